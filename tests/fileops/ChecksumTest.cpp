// Checksums: the files written match what sha256sum, sha1sum, md5sum and b2sum
// print for the same files, and the files those tools write verify (OK, FAILED,
// MISSING), while hostile checksum files are bounded and refused.
#include "FileOpsSupport.h"

#include "fileops/Checksum.h"
#include "fileops/ChecksumOperations.h"
#include "fileops/TransferJob.h"
#include "platform/Entry.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <unistd.h>

using namespace testsupport;
using fileops_test::ScriptedAsker;
using S = VerifyResult::Status;

namespace {
// Names that need care: a space, a star, a backslash and a line break (which
// the tools escape), and bytes that are not UTF-8.
const std::vector<std::string> kNames = {"empty", "one byte", "*star", "big", "back\\slash", "line\nbreak",
    "\xff\xfe-latin"};

// Creates one file for each entry of kNames, and the two must stay in step: the tests hand kNames
// to the tools and take its size as the number of files in the folder.
void MakeFiles(const std::string& folder)
{
    WriteFile(folder + "/empty", "");
    WriteFile(folder + "/one byte", "x");
    WriteFile(folder + "/*star", "star");
    MakeFile(folder + "/big", int64_t(3 * kChecksumBlockSize + 123)); // several blocks and a rest
    WriteFile(folder + "/back\\slash", "b");
    WriteFile(folder + "/line\nbreak", "n");
    WriteFile(folder + "/\xff\xfe-latin", "l");
}

// Makes one shell word of any text. Within single quotes only the quote itself is special, so each
// one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. The
// star, backslash and line break in kNames pass through unchanged.
std::string Quote(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// What `command` prints in `folder` (the shell runs it there).
std::string RunIn(const std::string& folder, const std::string& command, int* status = nullptr)
{
    // With && the command does not run at all when cd fails, so it cannot act on the wrong folder.
    // Only standard output is captured.
    FILE* pipe = ::popen(("cd " + Quote(folder) + " && " + command).c_str(), "r");
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    // This is a wait status, not a bare exit code. Comparing it with 0 is still right, as 0 means
    // a normal exit with code 0.
    const int rc = ::pclose(pipe);
    if (status)
        *status = rc;
    return out;
}

// The order of `names` is the order of the lines, which matters because callers compare the whole
// text. `tool` may carry options, as in "sha256sum --tag", since the -- that ends them is added
// after it.
std::string ToolLines(const std::string& folder, const std::string& tool, const std::vector<std::string>& names)
{
    std::string command = tool + " --";
    for (const std::string& name : names)
        command += " " + Quote(name);
    return RunIn(folder, command);
}

entry_ref Ref(const std::string& path)
{
    entry_ref ref;
    ref.path = path;
    ref.name = LeafName(path);
    return ref;
}

// Holds copies of the problem texts, because the job they come from ends with RunRequest.
struct Outcome {
    std::vector<std::string> problems;
};

// With `stopAt`, Stop is pressed once that many bytes were read.
Outcome RunRequest(TransferRequest request, const std::string& destination, OverwriteAsker* asker = nullptr,
    int64_t stopAt = 0)
{
    // Registration comes before Make, which has to find an operation for the request's kind. It is
    // repeated on every call, so no test depends on another having run first.
    RegisterChecksumOperations();
    request.destination = destination;
    auto operation = TransferOperations::Make(request);
    TransferJob job(asker);
    if (stopAt)
        job.onProgress = [&job, stopAt] {
            if (job.Progress().overallDone >= stopAt)
                job.Stop();
        };
    operation->Run(job);
    // A stopped job is expected to end as Done too, so this state does not tell a stop from a full
    // run; the tests look at the files instead.
    EXPECT_EQ(job.CurrentState(), TransferJob::State::Done);
    Outcome outcome;
    for (const TransferProblem& problem : job.Problems())
        outcome.problems.push_back(problem.text);
    return outcome;
}

// A name in `oneFile` asks for a single checksum file for all entries, an empty one for a file
// beside each entry. With an empty `label` the files come out as .sha256.
TransferRequest CalculateRequest(const std::string& folder, const std::vector<std::string>& names,
    const std::string& label, const std::string& oneFile)
{
    TransferRequest request;
    request.kind = TransferKind::Checksum;
    for (const std::string& name : names)
        request.entries.push_back(Ref(folder + "/" + name));
    request.source = folder;
    auto details = std::make_shared<ChecksumDetails>();
    details->algorithm = label;
    details->oneFile = oneFile;
    request.details = std::move(details);
    return request;
}

// The request carries a pointer to the local `report`, which works because RunRequest returns only
// after the operation has run. The job's own problems are dropped here; callers read
// report.problems.
ChecksumReport Verify(const std::string& checksumFile)
{
    ChecksumReport report;
    TransferRequest request;
    request.kind = TransferKind::Verify;
    auto details = std::make_shared<VerifyDetails>();
    details->checksumFile = checksumFile;
    details->report = &report;
    request.details = std::move(details);
    RunRequest(request, ParentPath(checksumFile));
    return report;
}

// Keyed by name, so the order of the results is not compared, and a name listed twice keeps its
// last status.
std::map<std::string, S> Statuses(const ChecksumReport& report)
{
    std::map<std::string, S> out;
    for (const VerifyResult& result : report.results)
        out[result.name] = result.status;
    return out;
}

// Pairs the algorithm name a request takes with the command that prints the same digest.
struct Tool {
    const char* label;
    const char* command;
};
const Tool kTools[] = {{"SHA-256", "sha256sum"}, {"SHA-1", "sha1sum"}, {"MD5", "md5sum"}, {"BLAKE2b", "b2sum"}};
} // namespace

TEST(ChecksumTest, OneFileForAllIsWhatTheToolsWrite)
{
    for (const Tool& tool : kTools) {
        SCOPED_TRACE(tool.command);
        const std::string folder = MakeTempFolder("all");
        MakeFiles(folder);
        MakeFolder(folder + "/sub");
        WriteFile(folder + "/sub/inner", "inner");
        std::vector<std::string> marked = kNames;
        marked.push_back("sub");
        const Outcome outcome = RunRequest(CalculateRequest(folder, marked, tool.label, "sums"), folder);
        EXPECT_TRUE(outcome.problems.empty());
        std::vector<std::string> expected = kNames;
        // The marked folder is expected to be walked: its file appears by its path relative to the
        // destination, and last, because "sub" was marked last.
        expected.push_back("sub/inner");
        EXPECT_EQ(ReadFile(folder + "/sums"), ToolLines(folder, tool.command, expected));
        // Checks the other direction as well: the tool itself must accept the file. Starting at -1
        // keeps a status that was never set from passing.
        int status = -1;
        RunIn(folder, std::string(tool.command) + " --quiet -c sums", &status);
        EXPECT_EQ(status, 0);
    }
}

TEST(ChecksumTest, OneFilePerEntryBesideEachFile)
{
    const std::string folder = MakeTempFolder("each");
    MakeFiles(folder);
    MakeFolder(folder + "/sub");
    std::vector<std::string> marked = kNames;
    marked.push_back("sub");
    const Outcome outcome = RunRequest(CalculateRequest(folder, marked, "", ""), folder);
    ASSERT_EQ(outcome.problems.size(), 1u); // the folder is left out, and the problem says so
    EXPECT_NE(outcome.problems[0].find("folder"), std::string::npos);
    for (const std::string& name : kNames) {
        SCOPED_TRACE(name);
        // The tool runs inside the folder, so the expected line holds the bare name without a
        // path.
        EXPECT_EQ(ReadFile(folder + "/" + name + ".sha256"), ToolLines(folder, "sha256sum", {name}));
    }
    EXPECT_FALSE(Exists(folder + "/sub.sha256"));
}

TEST(ChecksumTest, StoppedWritesNothingAndExistingFileIsReplacedOnlyWhenAsked)
{
    const std::string folder = MakeTempFolder("keep");
    MakeFiles(folder);
    // Stopped in the middle of "big", the small files most likely done.
    const int64_t middle = 2 * int64_t(kChecksumBlockSize);
    // The other files add up to 8 bytes (0+1+4+1+1+1), so two blocks can only be reached while
    // "big", of three blocks and 123 bytes, is being read.
    RunRequest(CalculateRequest(folder, kNames, "MD5", "sums.md5"), folder, nullptr, middle);
    EXPECT_FALSE(Exists(folder + "/sums.md5"));
    RunRequest(CalculateRequest(folder, kNames, "MD5", ""), folder, nullptr, middle);
    // In this mode too nothing may stay behind, not even the checksum files of small entries that
    // were finished before the stop.
    EXPECT_EQ(ListNames(folder).size(), kNames.size());

    WriteFile(folder + "/sums.md5", "old");
    ScriptedAsker skip({ID_OVER_SKIP});
    Outcome outcome = RunRequest(CalculateRequest(folder, kNames, "MD5", "sums.md5"), folder, &skip);
    EXPECT_EQ(ReadFile(folder + "/sums.md5"), "old");
    // Skipping leaves the old file alone, but the run then has no checksum file to show for it,
    // and that is told as one problem.
    EXPECT_EQ(outcome.problems.size(), 1u);
    ScriptedAsker replace({ID_OVER_OVERWRITE});
    outcome = RunRequest(CalculateRequest(folder, kNames, "MD5", "sums.md5"), folder, &replace);
    EXPECT_TRUE(outcome.problems.empty());
    EXPECT_EQ(ReadFile(folder + "/sums.md5"), ToolLines(folder, "md5sum", kNames));
    EXPECT_EQ(ListNames(folder).size(), kNames.size() + 1); // no temporary file left
}

TEST(ChecksumTest, VerifiesTheToolsFilesWithFailedAndMissing)
{
    // Text mode, binary mode ("*name") and the tagged lines of every tool.
    for (const Tool& tool : kTools) {
        for (const char* flags : {"", "-b", "--tag"}) {
            SCOPED_TRACE(std::string(tool.command) + " " + flags);
            const std::string folder = MakeTempFolder("verify");
            MakeFiles(folder);
            WriteFile(folder + "/list", ToolLines(folder, std::string(tool.command) + " " + flags, kNames));
            // The list was made from the untouched files, and only now does one change and another
            // go. "y" is as long as "x", so only the digest can give the change away.
            WriteFile(folder + "/one byte", "y");
            ASSERT_EQ(::unlink((folder + "/big").c_str()), 0);
            const ChecksumReport report = Verify(folder + "/list");
            EXPECT_TRUE(report.problems.empty());
            std::map<std::string, S> expected;
            for (const std::string& name : kNames)
                expected[name] = S::Ok;
            expected["one byte"] = S::Failed;
            expected["big"] = S::Missing;
            EXPECT_EQ(Statuses(report), expected);
            // With the seven names this reads "5 OK, 1 FAILED, 1 MISSING".
            EXPECT_EQ(report.Summary(), std::to_string(kNames.size() - 2) + " OK, 1 FAILED, 1 MISSING");
        }
    }
}

TEST(ChecksumTest, HostileChecksumFiles)
{
    const std::string outer = MakeTempFolder("outer");
    const std::string folder = outer + "/in";
    MakeFolder(folder);
    WriteFile(outer + "/secret", "s");
    WriteFile(folder + "/good", "g");
    const std::string good = DigestOf(ChecksumAlgorithm::Sha256, "g");
    // The digest is the right one for the file outside, so reading it would give Ok; Refused must
    // therefore come from the path. "x/../../secret" leads out as well, though it does not begin
    // with "..".
    const std::string secret = DigestOf(ChecksumAlgorithm::Sha256, "s");
    ::mkfifo((folder + "/fifo").c_str(), 0644); // would block a plain read
    // `statuses` holds the lines that gave a result for a name, `problems` counts what is reported
    // apart from them.
    struct Case {
        const char* what;
        std::string content;
        std::map<std::string, S> statuses;
        size_t problems;
    };
    // The garbage case counts three problems: "not a line", a digest one digit short, and a digest
    // with no separator before the name. The comment and the empty line cost nothing, and the line
    // ending in \r\n still means "good". In the case of too many lines the line breaks alone use
    // up the limit, so the valid line after them gives no result.
    const std::vector<Case> cases = {
        {"leading outside", secret + "  ../secret\n" + secret + "  " + outer + "/secret\n" + secret
                + "  x/../../secret\n" + good + "  good\n",
            {{"../secret", S::Refused}, {outer + "/secret", S::Refused}, {"x/../../secret", S::Refused},
                {"good", S::Ok}},
            0},
        {"garbage, comments and lengths", "# comment\n\nnot a line\n" + good.substr(1) + "  good\n" + good
                + "good\n" + good + "  good\r\n",
            {{"good", S::Ok}}, 3},
        {"a line too long", good + "  " + std::string(kMaxChecksumLineLength, 'a') + "\n" + good + "  good\n",
            {{"good", S::Ok}}, 1},
        {"too many lines", std::string(kMaxChecksumLines, '\n') + good + "  good\n", {}, 1},
        {"not a file", good + "  fifo\n", {{"fifo", S::Unreadable}}, 0},
        {"unknown escape", "\\" + good + "  a\\qb\n", {}, 1},
        {"lines not read, listed up to a bound", [] {
             std::string text;
             // Three times as many bad lines as may be listed, yet only one entry more than the
             // bound is expected, so the report does not grow with the file.
             for (size_t i = 0; i < kMaxListedChecksumProblems * 3; ++i)
                 text += "junk\n";
             return text;
         }(), {}, kMaxListedChecksumProblems + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case overwrites the same list, while "good", the FIFO and the file outside are
        // shared by all.
        WriteFile(folder + "/list.sha256", c.content);
        const ChecksumReport report = Verify(folder + "/list.sha256");
        EXPECT_EQ(Statuses(report), c.statuses);
        EXPECT_EQ(report.problems.size(), c.problems);
    }
}
