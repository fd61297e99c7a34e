// The search: the form turned into an expression and its predicate text, the
// content filter, and the walk over real folders (compared with find's answer),
// including another file system mounted inside the tree and a bind mount that
// shows a folder twice (inside a private mount namespace).
#include "platform/MessageCodes.h"
#include "query/ContentBatch.h"
#include "query/ContentFilter.h"
#include "query/QueryForm.h"
#include "query/QuerySearch.h"
#include "platform/Volumes.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <set>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;

namespace {

// Environment variable that tells a process whether it already runs inside the private mount
// namespace. The launcher test sets it before starting this same binary again, and skips itself
// when it finds it set, so the program does not go on starting itself; the mount tests skip when
// it is missing.
constexpr const char* kNamespaceFlag = "PANTREL_QUERY_NAMESPACE";

// Fills in the name criterion alone and leaves the other fields at their defaults, so a test can
// add a size, an age or dates to the returned form.
QueryForm NameForm(uint32_t op, const std::string& name)
{
    QueryForm form;
    form.nameOp = op;
    form.name = name;
    return form;
}

// Runs a whole search and returns the paths it reported, ready to compare with what Find returns.
// The callback fills the set without a lock, so it relies on Run not calling it from two threads
// at once. A path reported twice fails the test here, since the set alone would hide it.
std::set<std::string> Search(const QueryExpression& expression, const std::vector<std::string>& roots,
    std::optional<std::string> text = {}, QueryOutcome* outcome = nullptr)
{
    QuerySearch search(expression, roots, std::move(text));
    std::set<std::string> paths;
    size_t batches = 0;
    QueryOutcome result = search.Run([&](std::vector<QueryFound>&& found) {
        ++batches;
        for (auto& f : found)
            EXPECT_TRUE(paths.insert(f.path).second) << "found twice: " << f.path;
    }, 4);
    // The search keeps its own count of what it found. Comparing it with the number of distinct
    // paths shows a batch that was counted but not handed over, or the reverse.
    EXPECT_EQ(result.found, int64_t(paths.size()));
    if (outcome)
        *outcome = result;
    return paths;
}

// Asks the system's find for the expected answer. The arguments pass through the shell, so callers
// must quote their patterns, as in '*report*'. The root itself is left out by -mindepth 1, and
// names end in a zero byte, so a newline inside a name cannot split a path.
std::set<std::string> Find(const std::string& arguments)
{
    std::set<std::string> paths;
    FILE* p = popen(("find " + arguments + " -mindepth 1 -print0").c_str(), "r");
    std::string path;
    for (int c; (c = fgetc(p)) != EOF;) {
        if (c == 0) {
            paths.insert(path);
            path.clear();
        } else {
            path += char(c);
        }
    }
    pclose(p);
    return paths;
}

TEST(QueryForm, BuildsTheExpressionAndItsPredicate)
{
    // A fixed present moment makes the age terms exact: two weeks are 1209600 seconds, and
    // 1700000000 - 1209600 gives the 1698790400 expected below.
    const time_t now = 1700000000;
    struct Case {
        QueryForm form;
        std::string predicate;
    };
    std::vector<Case> cases;
    cases.push_back({NameForm(ID_QUERY_CONTAINS, "report"), R"(name=="*report*")"});
    cases.push_back({NameForm(ID_QUERY_ISNOT, "a"), R"(name!="a")"});
    // A star or a quote typed by the user is escaped in the predicate, so it stands for itself;
    // the unescaped stars are those that the contains, starts and ends operators add.
    cases.push_back({NameForm(ID_QUERY_IS, "a*b\"c"), R"(name=="a\*b\"c")"});
    cases.push_back({NameForm(ID_QUERY_STARTS, "pre"), R"(name=="pre*")"});
    cases.push_back({NameForm(ID_QUERY_ENDS, ".txt"), R"(name=="*.txt")"});
    {
        QueryForm f = NameForm(ID_QUERY_CONTAINS, "report");
        // The number is scaled by its unit, 10 * 1024 = 10240, and "greater than" is written as
        // >=, so a file of exactly that size matches.
        f.fileSize = true, f.sizeOp = ID_QUERY_SIZE_GT, f.size = "10", f.sizeUnit = ID_QUERY_KILOBYTES;
        f.notOlderThan = true, f.age = "2", f.ageUnit = ID_QUERY_WEEKS;
        cases.push_back({f, R"(((name=="*report*")&&(size>=10240))&&(last_modified>=1698790400))"});
    }
    {
        QueryForm f; // sizes past 2 GiB, a number with trailing letters
        // Reading stops at the first letter, leaving 4096, and 4096 * 1048576 is 4294967296. That
        // is one more than 32 unsigned bits can hold, so a narrower size would wrap to 0.
        f.fileSize = true, f.sizeOp = ID_QUERY_SIZE_LT, f.size = "4096MB", f.sizeUnit = ID_QUERY_MEGABYTES;
        cases.push_back({f, "size<=4294967296"});
    }
    {
        QueryForm f;
        // A size that does not begin with a digit counts as 0, and the term stays in the
        // expression instead of being dropped.
        f.fileSize = true, f.sizeOp = ID_QUERY_SIZE_EQ, f.size = "x12", f.sizeUnit = ID_QUERY_BYTES;
        cases.push_back({f, "size==0"});
    }
    {
        QueryForm f;
        // A year is 365.25 days of 86400 seconds, which is 31557600. The form is copied into the
        // list, so changing the unit afterwards leaves the first case as it was.
        f.notOlderThan = true, f.age = "1", f.ageUnit = ID_QUERY_YEARS;
        cases.push_back({f, "last_modified>=" + std::to_string(now - 31557600)});
        f.ageUnit = ID_QUERY_HOURS;
        cases.push_back({f, "last_modified>=" + std::to_string(now - 3600)});
    }
    for (const auto& c : cases) {
        std::vector<std::string> alerts;
        auto request = BuildQuery(c.form, now, &alerts);
        ASSERT_TRUE(request) << c.predicate;
        EXPECT_TRUE(alerts.empty());
        EXPECT_EQ(request->expression.Predicate(), c.predicate);
        EXPECT_FALSE(request->text);
    }
}

TEST(QueryForm, AlertsWhenThereIsNothingToSearch)
{
    struct Case {
        QueryForm form;
        std::vector<std::string> alerts;
    };
    QueryForm textOnly;
    textOnly.findText = true, textOnly.text = "needle";
    // Two equal dates make no range. Although this form also has a name to look for, the bad dates
    // refuse the whole search: both texts are reported, in this order, and no request comes back.
    QueryForm badDates = NameForm(ID_QUERY_CONTAINS, "x");
    badDates.dateBetween = true;
    badDates.month1 = "5", badDates.day1 = "2", badDates.year1 = "2020";
    badDates.month2 = "5", badDates.day2 = "2", badDates.year2 = "2020";
    for (const Case& c : {Case{QueryForm(), {kNoCriterionText}}, Case{textOnly, {kNoCriterionText}},
             Case{badDates, {kBadDatesText, kNoCriterionText}}}) {
        std::vector<std::string> alerts;
        EXPECT_FALSE(BuildQuery(c.form, 1700000000, &alerts));
        EXPECT_EQ(alerts, c.alerts);
    }
    // Dates in order give a range from midnight to midnight, local time (here
    // three hours east of UTC: 2 May 2020 begins at 21:00 UTC the day before).
    const std::string zone = std::getenv("TZ") ? std::getenv("TZ") : "";
    // Kept apart from the value because an unset TZ and an empty one both leave an empty string in
    // zone, yet the first must be unset again and the second set.
    const bool hadZone = std::getenv("TZ") != nullptr;
    setenv("TZ", "XST-3", 1);
    // The C library takes up a changed TZ for certain only after this call, so it follows the
    // change here and the restoring below.
    tzset();
    badDates.day2 = "3";
    std::vector<std::string> alerts;
    auto request = BuildQuery(badDates, 1700000000, &alerts);
    // The zone is put back before the first ASSERT that follows, since a failing ASSERT leaves the
    // test at once and later tests would then run in the wrong zone.
    hadZone ? setenv("TZ", zone.c_str(), 1) : unsetenv("TZ");
    tzset();
    ASSERT_TRUE(request);
    ASSERT_TRUE(request->expression.date && request->expression.date->to);
    // 1588377600 is midnight UTC on 2 May 2020. POSIX zone strings count westwards as positive, so
    // XST-3 lies three hours east and its midnight comes 10800 seconds earlier.
    EXPECT_EQ(request->expression.date->from, 1588377600 - 3 * 3600);
    // The end is the midnight that begins 3 May. This zone has no summer time, so the day is
    // exactly 86400 seconds long.
    EXPECT_EQ(*request->expression.date->to - request->expression.date->from, 86400);
}

TEST(ContentFilter, FindsTextAnywhereIncludingAcrossWindowsAndAfterZeroBytes)
{
    const std::string dir = MakeTempFolder("content");
    auto fileWith = [&](const std::string& name, const std::string& content) {
        WriteFile(dir + "/" + name, content);
        return dir + "/" + name;
    };
    const std::string needle = "NEEDLE";
    // Puts the needle across the end of the first window at each inner position. With split 2,
    // "NE" are the last two bytes of that window and "EDLE" begins the next, so a search that
    // forgot the tail of a window would miss it.
    for (size_t split = 1; split < needle.size(); ++split) {
        std::string content(kContentWindowBytes - split, 'a');
        content += needle + std::string(100, 'b');
        EXPECT_EQ(FileContains(fileWith("split", content), needle), ContentMatch::Found) << split;
    }
    // The length is given because a string built from the bare literal would end at its first zero
    // byte and be empty.
    EXPECT_EQ(FileContains(fileWith("binary", std::string("\0\0x", 3) + needle), needle), ContentMatch::Found);
    EXPECT_EQ(FileContains(fileWith("far", std::string(5 * kContentWindowBytes + 7, 'z') + needle), needle), ContentMatch::Found);
    // Filled with the needle's first letter, so each position looks like the start of a match and
    // none is one.
    EXPECT_EQ(FileContains(fileWith("none", std::string(3 * kContentWindowBytes, 'N')), needle), ContentMatch::NotFound);
    // Longer than a window, so no single window can hold the whole match.
    const std::string longNeedle(kContentWindowBytes + 10, 'q');
    EXPECT_EQ(FileContains(fileWith("long", "x" + longNeedle), longNeedle), ContentMatch::Found);
    EXPECT_EQ(FileContains(fileWith("empty", ""), ""), ContentMatch::Found);
    EXPECT_EQ(FileContains(fileWith("short", "NEEDL"), needle), ContentMatch::NotFound);
    // A FIFO is never opened for reading (it would block); a folder is not a file.
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
    EXPECT_EQ(FileContains(dir + "/fifo", needle), ContentMatch::NotFound);
    EXPECT_EQ(FileContains(dir, needle), ContentMatch::NotFound);
}

// The searcher looks for the text's rarest byte and compares the rest there:
// every place the text may be (first byte, last byte, both ends of the
// buffer, behind near misses and repeats of the rare byte) is checked against
// a plain search.
TEST(ContentFilter, FindAgreesWithAPlainSearch)
{
    const std::vector<std::string> texts = {"q", "uint32_t", "zzz", "aaz", "zaa", "e e", std::string("\0Q\0", 3), "QQQQQQQQQQ"};
    // The fixed seed gives the same data on each run, so a failure can be repeated.
    std::mt19937 random(7);
    // A small set of bytes, many of them taken from the texts, makes near misses and chance
    // matches frequent. The length 9 covers the characters up to the newline; the zero byte is
    // added separately.
    const std::string alphabet = std::string("eaz qQ_3\n", 9) + std::string(1, '\0');
    for (const std::string& text : texts) {
        const ContentSearcher searcher(text);
        for (int round = 0; round < 400; ++round) {
            std::string data(random() % 40, ' ');
            for (char& c : data)
                c = alphabet[random() % alphabet.size()];
            // Often the text itself somewhere (also at either end), or most of it.
            const size_t at = data.empty() ? 0 : random() % (data.size() + 1);
            // 0 leaves the random data alone, 1 inserts the whole text, 2 the text without its
            // last byte and 3 without its first. A one-byte text makes the last two insert
            // nothing.
            const int how = int(random() % 4);
            if (how == 1)
                data.insert(at, text);
            else if (how == 2)
                data.insert(at, text.substr(0, text.size() - 1));
            else if (how == 3)
                data.insert(at, text.substr(1));
            // The first occurrence is expected, not just any. Find reports no match with a null
            // pointer, which is turned into npos below so that both answers compare alike.
            const size_t expected = std::string_view(data).find(text);
            const char* found = searcher.Find(data.data(), data.data() + data.size());
            ASSERT_EQ(found ? size_t(found - data.data()) : std::string::npos, expected)
                << "text \"" << text << "\" in \"" << data << "\"";
        }
    }
}

// Files searched through the ring give what the plain reading gives: a match
// in the first read, after it and across its end, across the edge of two
// windows, none; a file gone, a link (not followed), a FIFO put where a file
// was (never waited on), and more files than one batch takes at once.
TEST(ContentFilter, BatchAgreesWithReadingEachFile)
{
    const std::string dir = MakeTempFolder("batch");
    const std::string needle = "NEEDLE";
    const size_t first = ContentBatch::kFirstRead;
    struct File {
        std::string name, content;
        bool found;
    };
    // Sizes are set from the length of the first read. In "at-first-edge" three filler bytes are
    // missing, so "NEE" ends that read and "DLE" lies beyond it; "window-edge" does the same with
    // "NE" one full window later.
    std::vector<File> files = {
        {"small", "say NEEDLE", true},
        {"none", std::string(1000, 'N'), false},
        {"empty", "", false},
        {"at-first-edge", std::string(first - 3, 'a') + needle, true},
        {"first-read-full", std::string(first, 'b'), false},
        {"after-first", std::string(first + 10, 'c') + needle, true},
        {"window-edge", std::string(first + kContentWindowBytes - 2, 'd') + needle + "dd", true},
        {"far-none", std::string(3 * kContentWindowBytes + 5, 'N'), false},
    };
    // Adds 40 small files, with a match in each third one (0, 3, up to 39), so a result stored
    // under the wrong index shows up as a mismatch.
    for (int i = 0; i < 40; ++i)
        files.push_back({"many" + std::to_string(i), i % 3 == 0 ? "x NEEDLE" : "x NEEDL", i % 3 == 0});
    for (const File& file : files)
        WriteFile(dir + "/" + file.name, file.content);
    // The link points at a file that does hold the needle, so the expected NotFound proves that it
    // was not followed.
    ASSERT_EQ(symlink((dir + "/small").c_str(), (dir + "/link").c_str()), 0);
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
    // These join the list only after the loop that writes the files. Earlier, that loop would have
    // created "gone", written through the link and tried to write to the FIFO, which has no
    // reader.
    for (const char* other : {"gone", "link", "fifo"})
        files.push_back({other, "", false});

    ContentSearcher searcher(needle);
    ContentBatch batch(searcher);
    if (!batch.Usable())
        GTEST_SKIP() << "this kernel gives no io_uring: the walk reads each file itself";
    const int folder = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    // One call takes at most kFiles names, which is also the size of the results array, so the
    // list goes through in slices and the last may be shorter. The name pointers stay valid
    // because the list no longer changes.
    for (size_t from = 0; from < files.size(); from += ContentBatch::kFiles) {
        const size_t count = std::min<size_t>(ContentBatch::kFiles, files.size() - from);
        std::vector<const char*> names;
        for (size_t i = 0; i < count; ++i)
            names.push_back(files[from + i].name.c_str());
        ContentMatch results[ContentBatch::kFiles];
        batch.Search(folder, names.data(), count, results, nullptr);
        for (size_t i = 0; i < count; ++i) {
            const File& file = files[from + i];
            EXPECT_EQ(int(results[i]), int(file.found ? ContentMatch::Found : ContentMatch::NotFound)) << file.name;
            // Ordinary files must also agree with the plain reader. The three special names are
            // checked against the table alone.
            if (file.name != "gone" && file.name != "link" && file.name != "fifo")
                EXPECT_EQ(int(results[i]), int(FileContains(dir + "/" + file.name, needle))) << file.name;
        }
    }
    close(folder);
}

// Builds a fresh tree for each test. Its sizes, times and names sit on the borders the tests ask
// about: 1023, 1024 and 1025 bytes around one KiB, and one file dated 1000000 while the date tests
// begin at that second or at 2000000.
class QueryWalk : public ::testing::Test {
protected:
    void SetUp() override
    {
        fRoot = MakeTempFolder("tree");
        MakeFolder(fRoot + "/report");
        MakeFile(fRoot + "/report/q1-report.txt", 1024);
        MakeFile(fRoot + "/report/q2-report.txt", 1023);
        MakeFile(fRoot + "/report/notes", 1025);
        MakeFolder(fRoot + "/a");
        MakeFolder(fRoot + "/a/b");
        MakeFolder(fRoot + "/a/b/c");
        MakeFile(fRoot + "/a/b/c/deep report", 4096);
        MakeFile(fRoot + "/a/b/c/old", 10, 1000000);
        WriteFile(fRoot + "/a/text1", "say NEEDLE twice");
        WriteFile(fRoot + "/a/b/text2", "no match here");
        // Points back at the root, so a walk that followed links would go round in a circle.
        MakeLink(fRoot, fRoot + "/a/loop");          // never followed
        MakeLink("/nonexistent", fRoot + "/a/broken report");
        for (int i = 0; i < 300; ++i)
            MakeFile(fRoot + "/a/b/many" + std::to_string(i), i);
    }
    std::string fRoot;
};

TEST_F(QueryWalk, FindsWhatFindFinds)
{
    QueryExpression contains;
    contains.name = NameTerm{NameOp::Contains, "report"};
    EXPECT_EQ(Search(contains, {fRoot}), Find(fRoot + " -xdev -name '*report*'"));

    QueryExpression sized = contains; // at least 1 KiB: 1024 is in
    // find compares strictly, so "+1023c" means 1024 bytes or more and "-1025c" means 1024 or
    // fewer. The c suffix counts single bytes; larger units would be rounded up first.
    sized.size = SizeTerm{SizeOp::AtLeast, 1024};
    EXPECT_EQ(Search(sized, {fRoot}), Find(fRoot + " -xdev -name '*report*' -size +1023c"));
    sized.size = SizeTerm{SizeOp::AtMost, 1024}; // at most 1 KiB: 1024 is in too
    EXPECT_EQ(Search(sized, {fRoot}), Find(fRoot + " -xdev -name '*report*' -size -1025c"));

    QueryExpression starts;
    // Matches many1, many10 to many19 and many100 to many199, which is 111 files, so the answer is
    // larger than a handful and is still told apart from the other numbers.
    starts.name = NameTerm{NameOp::StartsWith, "many1"};
    EXPECT_EQ(Search(starts, {fRoot}), Find(fRoot + " -xdev -name 'many1*'"));

    QueryExpression recent;
    recent.date = DateTerm{2000000, {}};
    EXPECT_EQ(Search(recent, {fRoot}), Find(fRoot + " -xdev -newermt @2000000"));
    // A range's first second is in it.
    QueryExpression between;
    between.date = DateTerm{1000000, 1000000 + 86400};
    EXPECT_EQ(Search(between, {fRoot}), std::set<std::string>{fRoot + "/a/b/c/old"});
}

TEST_F(QueryWalk, TheTextFilterKeepsReadableFilesWithTheTextAndCountsUnreadableOnes)
{
    // No entry has an empty name, so this term lets each one through and the text filter alone
    // decides.
    QueryExpression everything;
    everything.name = NameTerm{NameOp::IsNot, ""};
    EXPECT_EQ(Search(everything, {fRoot}, std::string("NEEDLE")), std::set<std::string>{fRoot + "/a/text1"});
    // An empty text keeps every readable file, and no folder.
    EXPECT_EQ(Search(everything, {fRoot}, std::string("")), Find(fRoot + " -xdev -type f"));

    // A file the searching user cannot read is counted, once; run as an
    // unprivileged user when the suite runs as root.
    WriteFile(fRoot + "/a/secret", "NEEDLE");
    chmod((fRoot + "/a/secret").c_str(), 0);
    // The check runs in a child because giving up root cannot be undone, and root would read the
    // file in spite of its mode 0. The child answers through its exit code: 0 for the expected
    // result, 1 for a wrong one, 3 when it could not change user.
    pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0) {
            // The fixture must be reachable for that user: open the folders
            // from the throw-away home down to it, and nothing above the home.
            const std::string home = InstallTempHome();
            // Climbs from the tree by cutting off the last path component each time, and stops
            // once the path is shorter than the home or no longer begins with it. This has to come
            // before the change of user, which takes away the right to change these modes.
            for (std::string p = fRoot; p.size() >= home.size() && p.compare(0, home.size(), home) == 0;
                 p = p.substr(0, p.rfind('/')))
                chmod(p.c_str(), 0755);
            // The group goes first: once the user id is no longer root's, the process may not
            // change its group any more.
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(3);
        }
        QuerySearch search(everything, {fRoot}, std::string("NEEDLE"));
        std::set<std::string> found;
        QueryOutcome outcome = search.Run([&](std::vector<QueryFound>&& batch) {
            for (auto& f : batch)
                found.insert(f.path);
        });
        // _exit ends the child without running the exit handlers or flushing the output buffers it
        // copied from the parent, and keeps it from going on with the remaining tests.
        _exit(outcome.unreadable == 1 && found == std::set<std::string>{fRoot + "/a/text1"} ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "unreadable file not counted once, or wrong results";
}

TEST_F(QueryWalk, StopEndsTheWalk)
{
    MakeFolder(fRoot + "/big");
    // Twice the batch size, so that the tree cannot fit into one batch. Otherwise the first
    // callback could already hold everything and Stop would have nothing left to cut short.
    for (size_t i = 0; i < 2 * QuerySearch::kBatch; ++i)
        MakeFile(fRoot + "/big/f" + std::to_string(i));
    QueryExpression everything;
    everything.name = NameTerm{NameOp::IsNot, ""};
    QuerySearch search(everything, {fRoot}, {});
    size_t seen = 0;
    QueryOutcome outcome = search.Run([&](std::vector<QueryFound>&& batch) {
        seen += batch.size();
        search.Stop();
    }, 1);
    EXPECT_TRUE(outcome.stopped);
    EXPECT_LT(seen, Find(fRoot).size());
}

// --- another file system inside the tree, and a folder shown twice

int RunProgram(const std::vector<std::string>& args)
{
    // Starts the program and waits for it. The result is its exit code, 127 when it could not be
    // started, or -1 when a signal ended it, so a caller that tests for 0 treats a missing program
    // like a failing one.
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Removes the chain of `depth` folders `name` below `root` that MakeDeepChain
// made, by descriptors (its paths are too long for one call).
void RemoveDeepChain(const std::string& root, const std::string& name, int depth, const char* file)
{
    // Entry 0 is the root and entry i the folder i levels below it. All stay open until the way
    // back, because each folder must be removed through its parent's descriptor.
    std::vector<int> fds{open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    for (int i = 0; i < depth && fds.back() >= 0; ++i)
        fds.push_back(openat(fds.back(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Works from the deepest folder upwards, as a folder can be removed only when it is empty. At
    // each level the file goes first, then the child folder that the step before has emptied.
    // Where a level holds no such file, unlinkat just fails and the loop goes on.
    for (size_t i = fds.size(); i-- > 0;) {
        if (fds[i] < 0)
            continue;
        unlinkat(fds[i], file, 0);
        if (i + 1 < fds.size())
            unlinkat(fds[i], name.c_str(), AT_REMOVEDIR);
        close(fds[i]);
    }
}

// Folders deeper than one path can name (PATH_MAX) are walked too: what they
// hold is found, with its full path, by name and by content.
TEST(QueryWalkDepth, EntriesBeyondPathMaxAreFound)
{
    const std::string root = MakeTempFolder("deep");
    const std::string name(200, 'd');
    // Each level adds 201 characters, the name and a slash, so 40 levels make 8040 against a
    // PATH_MAX of 4096.
    constexpr int kDepth = 40; // about twice PATH_MAX
    constexpr const char* kFile = "hit report";
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string path = root;
    std::set<std::string> expected;
    for (int level = 1; level <= kDepth; ++level) {
        ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
        // Each step opens the next folder relative to the one above, so a call is given 200
        // characters at most, however deep the chain is.
        const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = next;
        ASSERT_GE(fd, 0);
        path += "/" + name;
        // Files lie at levels 10, 20, 30 and 40. The last two are more than 6000 characters down,
        // past what one path can name, while the first checks the ordinary case in the same walk.
        if (level % 10 == 0) {
            const int file = openat(fd, kFile, O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            ASSERT_GE(file, 0);
            ASSERT_EQ(write(file, "NEEDLE", 6), 6);
            close(file);
            expected.insert(path + "/" + kFile);
        }
    }
    close(fd);
    ASSERT_GT(path.size(), size_t(2 * PATH_MAX - 1000));

    QueryExpression contains;
    contains.name = NameTerm{NameOp::Contains, "report"};
    // (Compared whole: the paths are too long to print.)
    QueryOutcome outcome;
    const std::set<std::string> byName = Search(contains, {root}, {}, &outcome);
    EXPECT_TRUE(byName == expected) << byName.size() << " of " << expected.size() << " found by name";
    const std::set<std::string> byText = Search(contains, {root}, std::string("NEEDLE"), &outcome);
    EXPECT_TRUE(byText == expected) << byText.size() << " of " << expected.size() << " found by content";
    // The outcome here is that of the search by content, the later of the two. Zero shows that the
    // deep files were really opened and not passed over as unreadable.
    EXPECT_EQ(outcome.unreadable, 0);
    RemoveDeepChain(root, name, kDepth, kFile);
}

TEST(QueryVolumesLauncher, RunsTheMountCasesInAPrivateMountNamespace)
{
    if (getenv(kNamespaceFlag))
        GTEST_SKIP() << "already inside";
    // A trial run with a harmless command, so a machine that refuses new namespaces, or has no
    // unshare, skips the test instead of failing it.
    if (RunProgram({"unshare", "-rm", "true"}) != 0)
        GTEST_SKIP() << "unshare -rm is refused on this machine: no second file system to test with";
    // readlink adds no ending zero. The cleared array and the one byte held back make sure that
    // the path is terminated.
    char exe[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    setenv(kNamespaceFlag, "1", 1);
    // The child inherits the variable set above and runs the mount tests alone. Its exit code is 0
    // only if none of them failed.
    EXPECT_EQ(RunProgram({"unshare", "-rm", exe, "--gtest_filter=QueryVolumes.*"}), 0);
    // Without this, the mount tests later in this process would take themselves to be inside the
    // namespace and try to mount on the real system.
    unsetenv(kNamespaceFlag);
}

TEST(QueryVolumes, TheWalkStaysOnItsVolumeAndReadsAFolderShownTwiceOnce)
{
    if (!getenv(kNamespaceFlag))
        GTEST_SKIP() << "runs inside the namespace only";
    const std::string root = MakeTempFolder("vol");
    MakeFolder(root + "/inner");
    MakeFile(root + "/inner/x-here", 1);
    MakeFolder(root + "/mnt");
    ASSERT_EQ(mount("tmpfs", (root + "/mnt").c_str(), "tmpfs", 0, "size=1m"), 0);
    MakeFile(root + "/mnt/x-other-volume", 1);
    MakeFolder(root + "/again");
    // A bind mount shows the same folder, with the same device and inode numbers, under a second
    // path, so the walk cannot tell the two apart by file system.
    ASSERT_EQ(mount((root + "/inner").c_str(), (root + "/again").c_str(), nullptr, MS_BIND, nullptr), 0);

    QueryExpression x;
    x.name = NameTerm{NameOp::StartsWith, "x-"};
    std::set<std::string> found = Search(x, {root});
    ASSERT_EQ(found.size(), 1u);
    const std::string only = *found.begin();
    // Either path is right: which of the two the walk meets first depends on the order in which
    // the root folder lists its entries.
    EXPECT_TRUE(only == root + "/inner/x-here" || only == root + "/again/x-here") << only;
    // The other volume is searched when it is a root of its own.
    EXPECT_EQ(Search(x, {root + "/mnt"}), std::set<std::string>{root + "/mnt/x-other-volume"});
    // Detaching takes the mounts out of the tree at once, even if something still uses them.
    umount2((root + "/again").c_str(), MNT_DETACH);
    umount2((root + "/mnt").c_str(), MNT_DETACH);
}

} // namespace

namespace {
TEST(QueryForm, VolumeChoiceNamesTheRootsToWalk)
{
    // Every storage volume, one mount point per device; one chosen volume alone.
    const std::vector<std::string> all = QueryRoots(0);
    // A device mounted in two places would fail the second insert, and its files would be found
    // twice.
    std::set<dev_t> devices;
    for (const auto& root : all) {
        struct stat st;
        ASSERT_EQ(stat(root.c_str(), &st), 0) << root;
        EXPECT_TRUE(devices.insert(st.st_dev).second) << "device walked twice: " << root;
    }
    Volume boot;
    if (!BootVolume(&boot))
        GTEST_SKIP() << "no storage volume at / on this machine";
    EXPECT_EQ(QueryRoots(boot.device), std::vector<std::string>{"/"});
    EXPECT_TRUE(std::find(all.begin(), all.end(), "/") != all.end());
    QueryForm form = NameForm(ID_QUERY_CONTAINS, "x");
    form.volume = boot.device;
    std::vector<std::string> alerts;
    // The time 0 does no harm here, as the form has no age for it to count back from.
    EXPECT_EQ(BuildQuery(form, 0, &alerts)->roots, std::vector<std::string>{"/"});
    form.volume = 0;
    EXPECT_EQ(BuildQuery(form, 0, &alerts)->roots, all);
}
} // namespace
