// The folder walker and the packer: names, order, chunks and callbacks of
// clsZipper, checked with Info-ZIP's unzip and Python's zipfile.
#include "ArchiveSupport.h"

#include "archive/ZipNames.h"
#include "archive/dirwalk.h"
#include "archive/unzipper.h"
#include "archive/zipper.h"
#include "platform/Attributes.h"
#include "platform/Entry.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;
using namespace archivetest;

namespace {
// Most tests build a small folder tree, pack it with clsZipper through Pack, and read the archive
// back with unzip or Python, so that the packer is not judged by the project's own reader. Walk
// supplies the walker's order, from which ExpectedNames derives the names an archive should list.
// Tests that need the problem list, a stop or the replace flag drive clsZipper directly, in the
// order Pack uses: settings, added paths, ProcessFile, Close. Failing writes are provoked in a
// child process with a limit on file size.
std::vector<std::string> Walk(const std::string& folder)
{
    std::vector<std::string> seen;
    dirwalk(folder.c_str(), [&](const char* path) { seen.emplace_back(path); });
    return seen;
}

// Member names in archive order, as unzip lists them.
std::vector<std::string> UnzipNames(const std::string& archive)
{
    RunResult r = RunTool("unzip", {"-Z1", archive});
    std::vector<std::string> names;
    size_t start = 0;
    while (start < r.out.size()) {
        size_t end = r.out.find('\n', start);
        names.push_back(r.out.substr(start, end - start));
        // Without a final newline `end` is npos: substr cuts the oversized count to what is left,
        // and `start` must be set to the end by hand, since npos + 1 wraps to 0 and the loop would
        // start over.
        start = end == std::string::npos ? r.out.size() : end + 1;
    }
    return names;
}

// The names a packing pass gives below `folder`, in the walker's order.
void ExpectedNames(const std::string& folder, const std::string& prefix, std::vector<std::string>* out)
{
    // A folder adds no name itself, only those of its contents at the place where the walker met
    // it, so an empty folder leaves no trace. lstat keeps a link to a folder as a plain name
    // instead of descending into it.
    for (const std::string& path : Walk(folder)) {
        struct stat st;
        lstat(path.c_str(), &st);
        // `folder` must come without a trailing slash, as the + 1 skips the separator:
        // "/t/docs/a.txt" below "/t/docs" with prefix "docs/" becomes "docs/a.txt".
        const std::string name = prefix + path.substr(folder.size() + 1);
        if (S_ISDIR(st.st_mode))
            ExpectedNames(path, name + "/", out);
        else
            out->push_back(name);
    }
}

// True only when both ProcessFile and Close succeed; a thread count of 0 leaves the packer's own
// setting alone.
bool Pack(const std::string& archive, const std::string& root, const std::vector<std::string>& paths,
          Recorder* recorder = nullptr, unsigned threads = 0)
{
    clsZipper zipper(archive.c_str(), "Pantrel Zip File");
    EXPECT_TRUE(zipper.InitCheck()) << zipper.CreateError();
    if (threads)
        zipper.SetThreads(threads);
    zipper.SetFileRoot(root.c_str());
    if (recorder)
        zipper.SetCallback(&Recorder::Callback, recorder);
    for (const std::string& path : paths)
        zipper.AddFile(path.c_str());
    const bool processed = zipper.ProcessFile();
    // Close stands first in the condition so that it runs even when processing failed; the other
    // way round && would skip it.
    return zipper.Close() && processed;
}
} // namespace

TEST(DirwalkTest, CallsOncePerEntryOfOneLevel)
{
    const std::string empty = MakeTempFolder("empty");
    EXPECT_TRUE(Walk(empty).empty());

    const std::string folder = MakeTempFolder("walk");
    MakeFile(folder + "/file.txt", 3);
    MakeFolder(folder + "/sub");
    MakeFile(folder + "/sub/inner.txt", 3);
    MakeLink("sub", folder + "/link");
    std::vector<std::string> seen = Walk(folder);
    // Compared as sets, because the order in which a folder lists its entries is up to the file
    // system. "sub/inner.txt" must be missing, and the link must appear under its own path.
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()),
              (std::set<std::string>{folder + "/file.txt", folder + "/sub", folder + "/link"}));
    // A trailing slash on the folder gives the same paths.
    seen = Walk(folder + "/");
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_TRUE(std::find(seen.begin(), seen.end(), folder + "/sub") != seen.end());
}

TEST(DirwalkTest, MissingFolderWritesMessageOnly)
{
    const std::string missing = TempHome() + "/no-such-folder";
    testing::internal::CaptureStderr();
    EXPECT_TRUE(Walk(missing).empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "dirwalk: can't open " + missing + "\n");
}

TEST(PackTest, NamesAreRelativeToTheRootInWalkerOrder)
{
    const std::string src = MakeTempFolder("src");
    const std::string out = MakeTempFolder("out");
    MakeFile(src + "/single.txt", 100);
    MakeFolder(src + "/docs");
    MakeFile(src + "/docs/a.txt", 20000);
    MakeFolder(src + "/docs/sub");
    MakeFile(src + "/docs/sub/b.txt", 0);
    MakeFolder(src + "/docs/empty");
    MakeFolder(src + "/docs/a");
    MakeFolder(src + "/docs/a/docs"); // the root text again inside: removed once only
    MakeFile(src + "/docs/a/docs/b.txt", 5);
    const std::string archive = out + "/Pantrel.zip";

    ASSERT_TRUE(Pack(archive, src + "/", {src + "/single.txt", src + "/docs"}));

    // Added paths are packed in the order of the AddFile calls, so "single.txt" comes before
    // everything from "docs". "docs/empty" is not expected at all, since ExpectedNames yields
    // nothing for it.
    std::vector<std::string> expected{"single.txt"};
    ExpectedNames(src + "/docs", "docs/", &expected);
    EXPECT_EQ(UnzipNames(archive), expected);
    // Makes sure the expectation itself holds the nested "docs", so that the comparison above
    // really covers a root text that occurs twice in a path.
    EXPECT_TRUE(std::find(expected.begin(), expected.end(), "docs/a/docs/b.txt") != expected.end());
    EXPECT_EQ(RunTool("unzip", {"-tq", archive}).exitCode, 0);
    RunResult comment = RunTool("unzip", {"-zq", archive});
    EXPECT_NE(comment.out.find("Pantrel Zip File"), std::string::npos) << comment.out;
    std::map<std::string, std::string> members = PythonRead(archive);
    EXPECT_EQ(members["docs/a.txt"], ReadFile(src + "/docs/a.txt"));
    EXPECT_EQ(members["single.txt"], ReadFile(src + "/single.txt"));
    std::string type;
    // The type is checked only where the attribute can be read; otherwise this part is passed
    // over.
    if (ReadAttribute(archive, kTypeAttribute, &type) == B_OK) {
        EXPECT_EQ(type, "application/zip");
    }
    // Nothing but the archive is left in the destination.
    EXPECT_EQ(ListNames(out), std::vector<std::string>{"Pantrel.zip"});
}

TEST(PackTest, CallbackGetsOneCallPerChunkWithData)
{
    struct Case {
        int64_t size;
        std::vector<int> filePercents;
    };
    // The percentages follow from chunks of 8192 bytes, rounded down. For 20000 bytes: 8192 gives
    // 40.96, so 40; 16384 gives 81.92, so 81; the rest gives 100. For 8193 the first chunk gives
    // 99 and the last byte 100. An empty file has no chunk and so no call.
    const Case cases[] = {
        {0, {}}, {1, {100}}, {8192, {100}}, {8193, {99, 100}}, {20000, {40, 81, 100}},
    };
    for (const Case& c : cases) {
        const std::string src = MakeTempFolder("chunks");
        MakeFile(src + "/f.bin", c.size);
        Recorder recorder;
        ASSERT_TRUE(Pack(src + "/../chunks-" + std::to_string(c.size) + ".zip", src + "/", {src + "/f.bin"}, &recorder));
        EXPECT_EQ(recorder.FilePercents(src + "/f.bin"), c.filePercents) << "size " << c.size;
    }

    // The overall percentage runs over both files from the start.
    const std::string src = MakeTempFolder("overall");
    // Together the files have four chunks of 8192 bytes, one in "a" and three in "b", so each call
    // moves the overall figure by 25.
    MakeFile(src + "/a", 8192);
    MakeFile(src + "/b", 8192 * 3);
    Recorder recorder;
    ASSERT_TRUE(Pack(src + "/../overall.zip", src + "/", {src + "/a", src + "/b"}, &recorder));
    std::vector<int> overall;
    for (const Recorder::Call& call : recorder.calls)
        overall.push_back(call.overall);
    EXPECT_EQ(overall, (std::vector<int>{25, 50, 75, 100}));
}

TEST(PackTest, CallbackResultZeroShortensOnlyTheCurrentFile)
{
    const std::string src = MakeTempFolder("stopfile");
    MakeFile(src + "/first.bin", 20000);
    MakeFile(src + "/second.bin", 20000);
    // Deflated in several blocks; ended half way, within its second block.
    MakeFile(src + "/big.bin", 3 << 19);
    std::string archives[2];
    for (unsigned threads : {1u, 4u}) {
        Recorder recorder;
        // Zero ends the file after the chunk just reported, which is still kept. "first.bin" stops
        // at its first call with 8192 bytes. "big.bin" has 192 chunks; chunk 95 reports 49 and
        // chunk 96 reports 50, so it keeps 96 * 8192 = 786432 bytes, which is 3 << 18.
        recorder.answer = [&](const Recorder::Call& call) {
            return call.text == src + "/first.bin" || (call.text == src + "/big.bin" && call.file >= 50) ? 0 : 1;
        };
        const std::string archive = src + "/../stopfile" + std::to_string(threads) + ".zip";
        Pack(archive, src + "/", {src + "/first.bin", src + "/second.bin", src + "/big.bin"}, &recorder, threads);

        EXPECT_EQ(RunTool("unzip", {"-tq", archive}).exitCode, 0);
        std::map<std::string, std::string> members = PythonRead(archive);
        EXPECT_EQ(members["first.bin"], ReadFile(src + "/first.bin").substr(0, 8192)) << threads << " threads";
        // A zero for one file must not carry over: "second.bin" lies between the two shortened
        // files and has to be complete.
        EXPECT_EQ(members["second.bin"], ReadFile(src + "/second.bin")) << threads << " threads";
        EXPECT_EQ(members["big.bin"], ReadFile(src + "/big.bin").substr(0, 3 << 18)) << threads << " threads";
        archives[threads == 1 ? 0 : 1] = ReadFile(archive);
    }
    EXPECT_EQ(archives[0], archives[1]); // the same bytes whatever the number of threads
}

TEST(PackTest, ThreadsDoNotChangeTheArchive)
{
    // Small and big files (the big ones are streamed, not deflated ahead), an
    // empty one, a link to a folder and entries that are left out.
    const std::string src = MakeTempFolder("threads");
    // The sizes are spread over 0 to 69999 by a fixed formula, so each run packs the same mixture:
    // file 0 of d0 is empty, file 1 has 7919 bytes, and file 0 of d1 has 104729 % 70000 = 34729.
    for (int d = 0; d < 4; ++d) {
        const std::string folder = src + "/d" + std::to_string(d);
        MakeFolder(folder);
        for (int f = 0; f < 40; ++f)
            MakeFile(folder + "/f" + std::to_string(f), (f * 7919 + d * 104729) % 70000, 1600000000 + f);
    }
    MakeFile(src + "/d1/big", 5 << 20);
    MakeFile(src + "/d1/tail", 5 << 18); // two and a half blocks
    MakeFile(src + "/d2/empty", 0);
    MakeLink("../d0", src + "/d3/to-folder");
    MakeLink("missing", src + "/d3/dangling");
    ASSERT_EQ(mkfifo((src + "/d2/fifo").c_str(), 0644), 0);

    std::string described[2];
    std::vector<Recorder::Call> calls[2];
    const unsigned threads[2] = {1, 8};
    for (int i = 0; i < 2; ++i) {
        const std::string archive = src + "/../threads" + std::to_string(threads[i]) + ".zip";
        Recorder recorder;
        // False is the right result here, because the dangling link and the fifo cannot be packed.
        // The archive is still finished, and the checks below apply to everything else in it.
        EXPECT_FALSE(Pack(archive, src + "/", {src + "/d0", src + "/d1", src + "/d2", src + "/d3"}, &recorder,
                          threads[i]));
        described[i] = PythonDescribe(archive);
        calls[i] = recorder.calls;
        EXPECT_EQ(RunTool("unzip", {"-tq", archive}).exitCode, 0);
        const std::map<std::string, std::string> members = PythonRead(archive);
        // Compared inside EXPECT_TRUE so that a mismatch does not print more than a megabyte of
        // file contents.
        EXPECT_TRUE(members.at("d1/tail") == ReadFile(src + "/d1/tail")) << threads[i] << " threads";
    }
    // The same members at the same offsets with the same stored bytes. (Only
    // the internal "text" flag may differ: the library sets it from what it
    // deflated itself.)
    EXPECT_EQ(described[0], described[1]);
    // Fatal, because the loop indexes both lists by the length of the first. The calls must also
    // agree in order: threads may not show in what the callback sees.
    ASSERT_EQ(calls[0].size(), calls[1].size());
    for (size_t i = 0; i < calls[0].size(); ++i) {
        EXPECT_EQ(calls[0][i].overall, calls[1][i].overall) << i;
        EXPECT_EQ(calls[0][i].file, calls[1][i].file) << i;
        EXPECT_EQ(calls[0][i].text, calls[1][i].text) << i;
    }
}

TEST(PackTest, PackingAFolderIntoItselfSkipsTheArchive)
{
    const std::string src = MakeTempFolder("self");
    MakeFile(src + "/a.txt", 50000);
    MakeFolder(src + "/sub");
    MakeFile(src + "/sub/b.txt", 10);
    const std::string archive = src + "/Pantrel.zip";
    // The archive is created inside the folder being packed, so the walker can come across it.
    // Leaving it out is no problem for the packer, and Pack must still return true.
    ASSERT_TRUE(Pack(archive, ParentPath(src) + "/", {src}));
    std::vector<std::string> names = UnzipNames(archive);
    std::sort(names.begin(), names.end());
    const std::string leaf = LeafName(src);
    // The root is the parent of the packed folder, so the names begin with the folder's own name.
    // They were sorted first, as the walker's order is not fixed.
    EXPECT_EQ(names, (std::vector<std::string>{leaf + "/a.txt", leaf + "/sub/b.txt"}));
    EXPECT_EQ(RunTool("unzip", {"-tq", archive}).exitCode, 0);
}

TEST(PackTest, UnreadableAndSpecialEntriesAreReportedNotPacked)
{
    const std::string src = MakeTempFolder("odd");
    MakeFile(src + "/target.txt", 300);
    MakeLink("target.txt", src + "/to-file");
    MakeLink("missing", src + "/dangling");
    MakeFolder(src + "/dir");
    MakeFile(src + "/dir/in.txt", 1);
    MakeLink("dir", src + "/to-dir");
    MakeLink(".", src + "/dir/loop"); // a walk through links would never end
    ASSERT_EQ(mkfifo((src + "/fifo").c_str(), 0644), 0);

    const std::string archive = src + "/../odd.zip";
    // Driven directly, since Problems() is read from the packer after Close.
    clsZipper zipper(archive.c_str(), "Pantrel Zip File");
    zipper.SetFileRoot((src + "/").c_str());
    Recorder recorder;
    zipper.SetCallback(&Recorder::Callback, &recorder);
    for (const char* leaf : {"/to-file", "/dangling", "/to-dir", "/fifo", "/dir"})
        zipper.AddFile((src + leaf).c_str());
    EXPECT_FALSE(zipper.ProcessFile());
    // Close succeeds although ProcessFile returned false: entries that could not be packed are
    // reported, and the archive with the others is kept.
    ASSERT_TRUE(zipper.Close());

    std::map<std::string, std::string> members = PythonRead(archive);
    EXPECT_EQ(members["to-file"], ReadFile(src + "/target.txt")); // a link packs its file's contents
    EXPECT_EQ(members["to-dir"], "");                              // a link to a folder: an empty entry
    EXPECT_EQ(members["dir/loop"], "");
    // count looks a name up without inserting it, as operator[] would, so a sum of zero means that
    // neither name is in the archive.
    EXPECT_EQ(members.count("dangling") + members.count("fifo"), 0u);
    std::set<std::string> reported;
    for (const ArchiveProblem& problem : zipper.Problems())
        reported.insert(problem.path);
    EXPECT_EQ(reported, (std::set<std::string>{src + "/dangling", src + "/fifo"}));
    std::vector<std::string> texts;
    // An overall value of -1 marks a call that carries a message instead of progress. Both
    // messages expected below concern the dangling link; the fifo is listed among the problems but
    // brings no message.
    for (const Recorder::Call& call : recorder.calls)
        if (call.overall == -1)
            texts.push_back(call.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"can't access " + src + "/dangling\n",
                                               "fsize: can't access " + src + "/dangling\n"}));
}

TEST(PackTest, ExistingNamesStayAndAStoppedPackLeavesNothing)
{
    const std::string src = MakeTempFolder("keep");
    MakeFile(src + "/a.bin", 100000);
    const std::string out = MakeTempFolder("keep-out");
    WriteFile(out + "/Pantrel.zip", "precious");
    {
        // Without the replace flag an existing file makes InitCheck fail. The block ends the
        // packer's life before the file is read again, so its destructor is covered by the check
        // too.
        clsZipper zipper((out + "/Pantrel.zip").c_str(), "Pantrel Zip File");
        EXPECT_FALSE(zipper.InitCheck());
        EXPECT_FALSE(zipper.ProcessFile());
        EXPECT_FALSE(zipper.Problems().empty());
    }
    EXPECT_EQ(ReadFile(out + "/Pantrel.zip"), "precious");

    {
        clsZipper zipper((out + "/Stopped.zip").c_str(), "Pantrel Zip File");
        zipper.SetFileRoot((src + "/").c_str());
        zipper.AddFile((src + "/a.bin").c_str());
        Recorder recorder;
        // The callback returns 1, so it is Stop alone that ends the packing. The file would need
        // 13 chunks (100000 / 8192, rounded up), yet only one call may be recorded.
        recorder.answer = [&](const Recorder::Call&) {
            zipper.Stop();
            return 1;
        };
        zipper.SetCallback(&Recorder::Callback, &recorder);
        EXPECT_FALSE(zipper.ProcessFile());
        EXPECT_FALSE(zipper.Close());
        EXPECT_EQ(recorder.calls.size(), 1u);
    }
    // Both the unfinished archive and any temporary file must be gone by now, while the older
    // archive stays.
    EXPECT_EQ(ListNames(out), std::vector<std::string>{"Pantrel.zip"});

    // Told to replace it, the packer does so once the new archive is complete.
    clsZipper zipper((out + "/Pantrel.zip").c_str(), "Pantrel Zip File", true);
    zipper.SetFileRoot((src + "/").c_str());
    zipper.AddFile((src + "/a.bin").c_str());
    EXPECT_TRUE(zipper.ProcessFile());
    EXPECT_TRUE(zipper.Close());
    EXPECT_EQ(PythonRead(out + "/Pantrel.zip")["a.bin"], ReadFile(src + "/a.bin"));
}

// Runs `body` in a child process whose files may grow to `limit` bytes at most
// (writes beyond fail with EFBIG); the child's exit code is body's result.
int WithFileSizeLimit(rlim_t limit, const std::function<int()>& body)
{
    // The limit is set in a child because it holds for a whole process and, with the hard limit
    // lowered as well, an ordinary process could not raise it again.
    const pid_t child = fork();
    if (child == 0) {
        // By default SIGXFSZ kills the process at the first write beyond the limit; ignored, it
        // lets that write fail with an error the code under test can handle.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl{limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        // _exit skips exit handlers and does not flush stdio buffers inherited from the parent, so
        // no test output appears twice. Failed expectations in the child would not reach the
        // parent either, which is why `body` answers with a number.
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal gives -1, which differs from the 0 the callers expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PackTest, WritesThatFailLeaveNothingBehind)
{
    const std::string src = MakeTempFolder("full");
    // Random bytes hardly shrink when deflated, so the archive is sure to pass the limit of 256 <<
    // 10 = 262144 bytes. A file with a regular pattern might fit below it.
    WriteFile(src + "/random.bin", RunTool("head", {"-c", "2000000", "/dev/urandom"}).out);
    MakeFile(src + "/small.txt", 100);
    for (unsigned threads : {1u, 4u}) {
        const std::string out = MakeTempFolder("full-out");
        const int result = WithFileSizeLimit(256 << 10, [&] {
            clsZipper zipper((out + "/Pantrel.zip").c_str(), "Pantrel Zip File");
            zipper.SetThreads(threads);
            zipper.SetFileRoot((src + "/").c_str());
            zipper.AddFile((src + "/random.bin").c_str());
            zipper.AddFile((src + "/small.txt").c_str());
            const bool processed = zipper.ProcessFile();
            const bool closed = zipper.Close();
            // The exit code is 0 only if every sign of failure is there: both calls return false,
            // Failed() is set and a problem is listed.
            return !processed && !closed && zipper.Failed() && !zipper.Problems().empty() ? 0 : 1;
        });
        EXPECT_EQ(result, 0) << threads << " threads";
        EXPECT_TRUE(ListNames(out).empty()) << threads << " threads"; // no archive, no temporary file
    }

    // Unpacking: the member that cannot be written is reported and removed.
    const std::string archive = src + "/../full.zip";
    {
        // Packed in the parent, without a limit, so that the unpacking below starts from a
        // complete archive.
        clsZipper zipper(archive.c_str(), "Pantrel Zip File");
        zipper.SetFileRoot((src + "/").c_str());
        zipper.AddFile((src + "/random.bin").c_str());
        zipper.AddFile((src + "/small.txt").c_str());
        ASSERT_TRUE(zipper.ProcessFile());
        ASSERT_TRUE(zipper.Close());
    }
    const std::string dest = MakeTempFolder("full-dest");
    const int result = WithFileSizeLimit(256 << 10, [&] {
        clsUnZipper unzipper(archive.c_str());
        unzipper.SetThreads(1);
        unzipper.AddFileToUnzip("random.bin", false);
        unzipper.AddFileToUnzip("small.txt", false);
        const bool ok = unzipper.ProcessFile((dest + "/").c_str()).Whole();
        // The limit applies to each file separately, so "small.txt" still fits. Exactly one
        // problem is allowed, which shows that the failure of the first member does not stop the
        // second.
        return !ok && unzipper.Problems().size() == 1 && unzipper.Problems()[0].path == "random.bin" ? 0 : 1;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ListNames(dest), std::vector<std::string>{"small.txt"});
}

TEST(PackTest, EntryNamesNeverAbsolute)
{
    struct Case {
        const char *path, *root, *name;
    };
    // The root is removed only as a whole prefix, slash included, and only once: "docsx" does not
    // match "docs/", and a second "docs" further down stays. A path outside the root keeps all its
    // folders and loses just the leading slashes, even two of them.
    const Case cases[] = {
        {"/home/u/docs/a/docs/b.txt", "/home/u/docs/", "a/docs/b.txt"},
        {"/elsewhere/x.txt", "/home/u/docs/", "elsewhere/x.txt"},
        {"/home/u/docsx/y", "/home/u/docs/", "home/u/docsx/y"},
        {"//two/slashes", "", "two/slashes"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EntryNameFor(c.path, c.root), c.name) << c.path;
}

// Names beyond ASCII come out of Info-ZIP's unzip as they went in: every entry
// is made on Unix, and a name in UTF-8 beyond ASCII carries the UTF-8 flag.
TEST(PackTest, NamesBeyondAsciiUnpackAsTheyWereWithUnzip)
{
    struct Case {
        const char* name;
        bool utf8Flag;
    };
    const Case cases[] = {
        {"plain.txt", false},
        {"grüße.txt", true},
        {"日本語/名前.txt", true},
        {"emoji-🙂.txt", true},
        {"Ελληνικά κείμενο.txt", true},
        {"latin1-\xe9t\xe9.txt", false}, // not UTF-8: bytes as they are
    };
    const std::string src = MakeTempFolder("names");
    std::vector<std::string> paths;
    for (const Case& c : cases) {
        const std::string path = src + "/" + c.name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        WriteFile(path, std::string("contents of ") + c.name);
        // A fixed mode makes the result independent of the umask; it returns below as 0o100640,
        // where 0o100000 marks a regular file.
        chmod(path.c_str(), 0640);
        paths.push_back(path);
    }
    const std::string archive = src + "/../names.zip";
    ASSERT_TRUE(Pack(archive, src + "/", paths));

    const std::string dest = MakeTempFolder("names-unzip");
    RunResult unzip = RunTool("unzip", {"-q", archive, "-d", dest});
    EXPECT_EQ(unzip.exitCode, 0) << unzip.out;
    // Prints one line per member: the system that made it (3 is Unix), bit 0x800 of the flags,
    // which marks a UTF-8 name and prints as 2048 when set, and the Unix mode from the upper half
    // of the external attributes.
    const std::string script = "import sys, zipfile\n"
                               "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                               "    print(i.create_system, i.flag_bits & 0x800, oct(i.external_attr >> 16))\n";
    RunResult described = RunTool("python3", {"-c", script, archive});
    std::vector<std::string> lines;
    for (size_t start = 0, end; start < described.out.size(); start = end + 1) {
        end = described.out.find('\n', start);
        lines.push_back(described.out.substr(start, end - start));
    }
    // Fatal, because the loop below pairs line i with case i. That pairing holds since the paths
    // were added in the order of the table.
    ASSERT_EQ(lines.size(), std::size(cases)) << described.out;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(ReadFile(dest + "/" + c.name), std::string("contents of ") + c.name) << c.name;
        EXPECT_EQ(lines[i], std::string("3 ") + (c.utf8Flag ? "2048" : "0") + " 0o100640") << c.name;
    }
}
