// Copying entries: data, attributes, permission bits and times; Stop; the
// folder rules (into itself, into its own subfolder, merge); links, FIFOs,
// sockets and link loops; the same file; a link as destination.
#include "FileOpsSupport.h"

#include "fileops/CopyFile.h"
#include "fileops/CopyInternals.h"
#include "fileops/LocalTransfer.h"
#include "fileops/VantorEntry.h"
#include "platform/TempFiles.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace testsupport;
using fileops_test::LStat;
using fileops_test::Mode;
using fileops_test::ScriptedAsker;

namespace {
constexpr std::time_t kFileTime = 1'500'000'000;
constexpr std::time_t kFolderTime = 1'400'000'000;

std::vector<std::string> ProblemTexts(const TransferJob& job)
{
    std::vector<std::string> out;
    for (const TransferProblem& p : job.Problems())
        out.push_back(p.text);
    return out;
}

TEST(CopyTo, TreeKeepsDataAttributesModesAndTimes)
{
    std::string src = MakeTempFolder("src"), dst = MakeTempFolder("dst");
    std::string tree = src + "/tree";
    MakeFolder(tree, 0750);
    MakeFolder(tree + "/sub", 0700);
    MakeFile(tree + "/big", 3 * 1024 * 1024 + 17, kFileTime, 0640);
    MakeFile(tree + "/empty", 0, kFileTime, 0604);
    MakeFile(tree + "/sub/script", 100, kFileTime, 0755);
    ASSERT_TRUE(fileops_test::SetXattr(tree + "/big", "user.comment", "hello"));
    ASSERT_TRUE(fileops_test::SetXattr(tree + "/empty", "user.mime_type", "text/plain"));
    // Only user.* attributes travel (trusted.* can be set by root only).
    const bool trusted = fileops_test::SetXattr(tree + "/big", "trusted.note", "stays");
    // Set-user-ID and set-group-ID are dropped, on folders as on files.
    ASSERT_EQ(chmod((tree + "/sub").c_str(), 02700), 0);
    ASSERT_EQ(chmod((tree + "/sub/script").c_str(), 06755), 0);
    SetMTime(tree + "/sub", kFolderTime);
    SetMTime(tree, kFolderTime);

    TransferJob job;
    VantorEntry entry(tree);
    EXPECT_EQ(entry.CopySize(), 3 * 1024 * 1024 + 17 + 100);
    EXPECT_EQ(entry.CopyTo(dst, &job), Outcome::Done);
    EXPECT_TRUE(job.Problems().empty());

    const std::string out = dst + "/tree";
    const mode_t mask = fileops_test::CurrentUmask();
    for (const char* rel : {"/big", "/empty", "/sub/script"}) {
        EXPECT_EQ(ReadFile(out + rel), ReadFile(tree + rel)) << rel;
        EXPECT_EQ(Mode(out + rel), Mode(tree + rel) & 0777 & ~mask) << rel;
        EXPECT_EQ(LStat(out + rel).st_mtime, kFileTime) << rel;
    }
    EXPECT_EQ(fileops_test::GetXattr(out + "/big", "user.comment"), "hello");
    EXPECT_EQ(fileops_test::GetXattr(out + "/empty", "user.mime_type"), "text/plain");
    if (trusted) {
        EXPECT_EQ(fileops_test::GetXattr(out + "/big", "trusted.note"), "<none>");
    }
    EXPECT_EQ(Mode(out), 0750 & ~mask);
    EXPECT_EQ(Mode(out + "/sub"), 0700 & ~mask);
    EXPECT_EQ(LStat(out).st_mtime, kFolderTime);
    EXPECT_EQ(LStat(out + "/sub").st_mtime, kFolderTime);
    EXPECT_EQ(job.Progress().overallDone, 3 * 1024 * 1024 + 17 + 100);
}

TEST(CopyTo, ExistingFolderIsMergedInto)
{
    std::string src = MakeTempFolder("src"), dst = MakeTempFolder("dst");
    MakeFolder(src + "/d");
    WriteFile(src + "/d/a", "a");
    MakeFolder(dst + "/d");
    WriteFile(dst + "/d/b", "b");
    VantorEntry entry(src + "/d");
    EXPECT_EQ(entry.CopyTo(dst, nullptr), Outcome::Done);
    EXPECT_EQ(ListNames(dst + "/d"), (std::vector<std::string>{"a", "b"}));
    // A file that is already there as a hard link of itself is no question.
    WriteFile(src + "/d/same", "same");
    ASSERT_EQ(link((src + "/d/same").c_str(), (dst + "/d/same").c_str()), 0);
    ScriptedAsker asker;
    TransferJob job(&asker);
    EXPECT_EQ(entry.CopyTo(dst, &job), Outcome::Skipped); // "a" is asked about, and skipped
    ASSERT_EQ(asker.Questions().size(), 1u);
    EXPECT_EQ(asker.Questions()[0].existingPath, dst + "/d/a");
    EXPECT_EQ(ReadFile(dst + "/d/same"), "same");
}

// Stop after the first chunk: no partial new file, and an old file being
// replaced keeps its data.
TEST(CopyTo, StopLeavesNoPartialFile)
{
    for (bool replacing : {false, true}) {
        std::string src = MakeTempFolder("src"), dst = MakeTempFolder("dst");
        MakeFile(src + "/big", 4 * int64_t(kKernelCopyChunkSize));
        if (replacing)
            WriteFile(dst + "/big", "old data");
        ScriptedAsker asker({ID_OVER_OVERWRITE});
        TransferJob job(&asker);
        job.onProgress = [&job] {
            if (job.Progress().fileDone > 0)
                job.Stop();
        };
        VantorEntry entry(src + "/big");
        EXPECT_EQ(entry.CopyTo(dst, &job), Outcome::Stopped);
        if (replacing)
            EXPECT_EQ(ReadFile(dst + "/big"), "old data");
        else
            EXPECT_FALSE(Exists(dst + "/big"));
        EXPECT_TRUE(fileops_test::Temporaries(dst).empty());
        EXPECT_TRUE(job.Problems().empty()) << "a stop is not a failure";
        EXPECT_LT(job.Progress().overallDone, 4 * int64_t(kKernelCopyChunkSize));
    }
}

// A copy cut short without any clean-up (the program killed, the power gone)
// leaves a file shorter than its source, never one of the full size with zeros
// at its end.
TEST(CopyTo, CopyKilledHalfWayNeverLooksComplete)
{
    std::string src = MakeTempFolder("src"), dst = MakeTempFolder("dst");
    const int64_t size = 3 * int64_t(kKernelCopyChunkSize) + 5;
    MakeFile(src + "/big", size);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TransferJob job;
        job.onProgress = [&job] {
            if (job.Progress().fileDone > 0)
                _exit(0); // no destructor, no removal of the partial file
        };
        VantorEntry(src + "/big").CopyTo(dst, &job);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the copy was not cut short";
    ASSERT_TRUE(Exists(dst + "/big"));
    EXPECT_LT(LStat(dst + "/big").st_size, size);
}

// A temporary beside a target is named as every writer's are, and the stale ones a
// crashed process left in the destination go when the next transfer begins there.
TEST(CopyTo, TemporariesAreKnownAndStaleOnesGo)
{
    EXPECT_TRUE(IsTempLeafName(fileops_detail::TempNameBeside("f")));
    const std::string src = MakeTempFolder("src"), dst = MakeTempFolder("dst");
    WriteFile(src + "/f", "new");
    const std::string stale = dst + "/.pantrel-" + std::to_string(getpid()) + "-1-0123456789ae.part";
    WriteFile(stale, "cut");
    entry_ref ref;
    ASSERT_EQ(RefForPath(src + "/f", &ref), B_OK);
    TransferJob job;
    EXPECT_EQ(RunLocalTransfer({ref}, dst, TransferKind::Copy, &job), 1);
    EXPECT_FALSE(Exists(stale));
    EXPECT_EQ(ReadFile(dst + "/f"), "new");
}

// A source that grows while it is copied is copied up to the size it had when
// it was opened, exactly.
TEST(CopyTo, GrowingSourceIsCopiedToItsSizeWhenOpened)
{
    // The last chunk asked for would reach past the old end.
    for (int64_t size : {int64_t(kKernelCopyChunkSize) + 100, 2 * int64_t(kKernelCopyChunkSize) + 100}) {
        std::string src = MakeTempFolder("src"), dst = MakeTempFolder("dst");
        MakeFile(src + "/log", size);
        const std::string before = ReadFile(src + "/log");
        TransferJob job;
        bool grown = false;
        job.onProgress = [&] {
            if (!grown && job.Progress().fileDone > 0) {
                grown = true;
                std::FILE* f = std::fopen((src + "/log").c_str(), "ab");
                const std::string more(3 * kCopyBufferSize, 'x');
                std::fwrite(more.data(), 1, more.size(), f);
                std::fclose(f);
            }
        };
        EXPECT_EQ(VantorEntry(src + "/log").CopyTo(dst, &job), Outcome::Done) << size;
        EXPECT_TRUE(grown) << size;
        EXPECT_EQ(LStat(dst + "/log").st_size, size);
        EXPECT_TRUE(ReadFile(dst + "/log") == before) << size;
    }
}

TEST(CopyTo, PauseBlocksBetweenChunksUntilResumed)
{
    // A 4 MiB file alone and as the one file of a folder: its bytes are told a
    // chunk at a time, and a Pause made when the first chunk is told holds the
    // copy right after it, in the middle of the file.
    for (const bool inFolder : {false, true}) {
        std::string src = MakeTempFolder("src"), dst = MakeTempFolder("dst");
        MakeFolder(src + "/d");
        MakeFile(src + "/d/big", 4 << 20);
        TransferJob job;
        std::atomic<bool> pausedOnce{false};
        job.onProgress = [&] {
            if (job.Progress().fileDone > 0 && !pausedOnce.exchange(true))
                job.SetPaused(true);
        };
        std::thread worker([&] { VantorEntry(src + (inFolder ? "/d" : "/d/big")).CopyTo(dst, &job); });
        for (int i = 0; i < 500 && job.CurrentState() != TransferJob::State::Paused; ++i)
            usleep(10'000);
        EXPECT_EQ(job.CurrentState(), TransferJob::State::Paused) << inFolder;
        EXPECT_EQ(job.Progress().fileDone, int64_t(kCopyBufferSize)) << (inFolder ? "in a folder" : "alone");
        job.SetPaused(false);
        worker.join();
        EXPECT_EQ(ReadFile(dst + (inFolder ? "/d/big" : "/big")), ReadFile(src + "/d/big")) << inFolder;
    }
}

// The folder copies below hand small new files to the copy's crew of threads;
// these check that nothing about them is lost, half-written or reordered by that.
constexpr int kSmallFileCount = 300;
constexpr int64_t kSmallFileSize = 4096;

// A folder of kSmallFileCount small files, each of its own size, time and
// attribute; returns their names.
std::vector<std::string> MakeSmallFiles(const std::string& folder)
{
    MakeFolder(folder);
    std::vector<std::string> names;
    for (int i = 0; i < kSmallFileCount; ++i) {
        names.push_back("f" + std::to_string(i));
        const std::string path = folder + "/" + names.back();
        MakeFile(path, kSmallFileSize + i, kFileTime + i);
        fileops_test::SetXattr(path, "user.comment", names.back());
    }
    return names;
}

// The same files spread over kSmallFolderCount folders of d (s0, s1, ...); returns
// their paths relative to `folder`. The crew works on the files of a few folders
// per thread at once, and the walk passes on a folder's files before it hands
// over more: here a Stop or a Pause seen after the first files always finds
// files not yet copied. In one folder the crew may run thousands of files ahead
// of what the job has been told, and finish all of them first.
constexpr int kSmallFolderCount = 50;
std::vector<std::string> MakeSmallFileTree(const std::string& folder)
{
    MakeFolder(folder);
    std::vector<std::string> paths;
    for (int i = 0; i < kSmallFileCount; ++i) {
        const std::string sub = "s" + std::to_string(i % kSmallFolderCount);
        if (i < kSmallFolderCount)
            MakeFolder(folder + "/" + sub);
        paths.push_back(sub + "/f" + std::to_string(i));
        const std::string path = folder + "/" + paths.back();
        MakeFile(path, kSmallFileSize + i, kFileTime + i);
        fileops_test::SetXattr(path, "user.comment", paths.back());
    }
    return paths;
}

// The files of the folders of `tree` (as MakeSmallFileTree names them), and their temporaries.
std::vector<std::string> ListTreeFiles(const std::string& tree)
{
    std::vector<std::string> out;
    for (const std::string& sub : ListNames(tree))
        for (const std::string& name : ListNames(tree + "/" + sub))
            out.push_back(sub + "/" + name);
    return out;
}

std::vector<std::string> TreeTemporaries(const std::string& tree)
{
    std::vector<std::string> out;
    for (const std::string& sub : ListNames(tree))
        for (const std::string& name : fileops_test::Temporaries(tree + "/" + sub))
            out.push_back(sub + "/" + name);
    return out;
}

// True when `copy` holds the data, the user.comment attribute and the
// modification time of `original`.
bool SameFile(const std::string& copy, const std::string& original)
{
    return ReadFile(copy) == ReadFile(original)
        && fileops_test::GetXattr(copy, "user.comment") == fileops_test::GetXattr(original, "user.comment")
        && LStat(copy).st_mtim.tv_sec == LStat(original).st_mtim.tv_sec
        && LStat(copy).st_mtim.tv_nsec == LStat(original).st_mtim.tv_nsec;
}

// The names of a folder in the order the file system lists them (the order of a copy).
std::vector<std::string> ListedOrder(const std::string& folder)
{
    std::vector<std::string> out;
    DIR* dir = opendir(folder.c_str());
    while (struct dirent* d = dir ? readdir(dir) : nullptr)
        if (std::string(d->d_name) != "." && std::string(d->d_name) != "..")
            out.push_back(d->d_name);
    if (dir)
        closedir(dir);
    return out;
}

TEST(CopyTo, FolderOfManySizesKeepsDataAttributesModesTimesAndCounts)
{
    std::string src = MakeTempFolder("src"), dst = MakeTempFolder("dst");
    const std::string d = src + "/d";
    MakeFolder(d);
    // Empty, small, around the one-chunk limit, mixed; one file of several chunks among them.
    const int64_t sizes[] = {0, 1, 4096, int64_t(kCopyBufferSize) - 1, int64_t(kCopyBufferSize),
        int64_t(kCopyBufferSize) + 1, 70000, 3, 100000};
    constexpr int kSeveralChunks = 31;
    const unsigned modes[] = {0600, 0640, 0644, 0755, 0700};
    int64_t total = 0;
    for (int i = 0; i < 60; ++i) {
        const std::string path = d + "/file" + std::to_string(i);
        const int64_t size = i == kSeveralChunks ? 2 * int64_t(kKernelCopyChunkSize) + 5 : sizes[i % std::size(sizes)];
        total += size;
        MakeFile(path, size, kFileTime + i, modes[i % std::size(modes)]);
        if (i % 3 == 0) {
            ASSERT_TRUE(fileops_test::SetXattr(path, "user.comment", "note " + std::to_string(i)));
        }
    }
    TransferJob job;
    EXPECT_EQ(VantorEntry(d).CopyTo(dst, &job), Outcome::Done);
    EXPECT_TRUE(job.Problems().empty());
    const mode_t mask = fileops_test::CurrentUmask();
    for (int i = 0; i < 60; ++i) {
        const std::string name = "/file" + std::to_string(i);
        const std::string out = dst + "/d" + name;
        EXPECT_EQ(ReadFile(out), ReadFile(d + name)) << name;
        EXPECT_EQ(Mode(out), modes[i % std::size(modes)] & ~mask) << name;
        EXPECT_EQ(LStat(out).st_mtime, kFileTime + i) << name;
        EXPECT_EQ(fileops_test::GetXattr(out, "user.comment"), i % 3 == 0 ? "note " + std::to_string(i) : "<none>")
            << name;
    }
    EXPECT_TRUE(fileops_test::Temporaries(dst + "/d").empty());
    EXPECT_EQ(job.Progress().overallDone, total);
}

TEST(CopyTo, AttributesOfEverySizeTravelWhole)
{
    // Values are first read into a small buffer; a bigger one must still come
    // whole. tmpfs keeps values of any size (ext4 only what fits its block).
    char tmpl[] = "/dev/shm/pantrel-attrs.XXXXXX";
    if (!mkdtemp(tmpl))
        GTEST_SKIP() << "no /dev/shm to keep big attributes";
    const std::string root = tmpl;
    const std::string tree = root + "/tree", dst = root + "/out";
    MakeFolder(tree);
    MakeFolder(dst);
    const std::string sizes[] = {std::string(4095, 'a'), std::string(4096, 'b'), std::string(4097, 'c'),
        std::string(20000, 'd')};
    bool kept = true;
    for (size_t i = 0; i < std::size(sizes); ++i) {
        // A small file (copied by the crew) and a big one (by the walk) of each.
        const std::string n = std::to_string(i);
        MakeFile(tree + "/small" + n, 100);
        MakeFile(tree + "/big" + n, 3 * int64_t(kKernelCopyChunkSize));
        kept = kept && fileops_test::SetXattr(tree + "/small" + n, "user.v", sizes[i])
            && fileops_test::SetXattr(tree + "/big" + n, "user.v", sizes[i]);
    }
    if (kept) {
        TransferJob job;
        EXPECT_EQ(VantorEntry(tree).CopyTo(dst, &job), Outcome::Done);
        EXPECT_TRUE(job.Problems().empty());
        for (size_t i = 0; i < std::size(sizes); ++i)
            for (const char* kind : {"/small", "/big"})
                EXPECT_EQ(fileops_test::GetXattr(dst + "/tree" + kind + std::to_string(i), "user.v"), sizes[i])
                    << kind << i;
    }
    std::filesystem::remove_all(root);
    if (!kept)
        GTEST_SKIP() << "/dev/shm keeps no user attributes this big";
}

TEST(CopyTo, StopAmongSmallFilesLeavesOnlyCompleteFiles)
{
    // Stopped at the first file told, and at the twentieth: the crew finishes
    // the folders' files it has in flight and begins no others.
    constexpr size_t kInFlight = kCrewBatchesPerThread * kMaxCrewThreads * (kSmallFileCount / kSmallFolderCount);
    static_assert(kInFlight < size_t(kSmallFileCount));
    for (const int64_t stopAt : {int64_t(1), int64_t(20)}) {
        std::string src = MakeTempFolder("src"), dst = MakeTempFolder("dst");
        const std::vector<std::string> paths = MakeSmallFileTree(src + "/d");
        TransferJob job;
        job.onProgress = [&job, stopAt] {
            if (job.Progress().overallDone >= stopAt * kSmallFileSize)
                job.Stop();
        };
        EXPECT_EQ(VantorEntry(src + "/d").CopyTo(dst, &job), Outcome::Stopped) << stopAt;
        EXPECT_TRUE(job.Problems().empty()) << "a stop is not a failure";
        const std::vector<std::string> left = ListTreeFiles(dst + "/d");
        EXPECT_LE(left.size(), size_t(stopAt) + kInFlight) << "files begun after the Stop at " << stopAt;
        // Whatever stays is whole: data, attribute and time.
        for (const std::string& path : left)
            EXPECT_TRUE(SameFile(dst + "/d/" + path, src + "/d/" + path)) << path << " is partial";
        EXPECT_TRUE(TreeTemporaries(dst + "/d").empty());
    }
}

TEST(CopyTo, PauseAmongSmallFilesHoldsEverythingUntilResumed)
{
    std::string src = MakeTempFolder("src"), dst = MakeTempFolder("dst");
    const std::vector<std::string> names = MakeSmallFileTree(src + "/d");
    TransferJob job;
    std::atomic<bool> pausedOnce{false};
    // Progress reported while the job shows Paused means something still moved.
    std::atomic<bool> movedWhilePaused{false};
    job.onProgress = [&] {
        if (job.CurrentState() == TransferJob::State::Paused)
            movedWhilePaused = true;
        if (job.Progress().overallDone > 0 && !pausedOnce.exchange(true))
            job.SetPaused(true);
        usleep(1000); // a slow disk: files handed over earlier are still being written
    };
    Outcome result = Outcome::Failed;
    std::thread worker([&] { result = VantorEntry(src + "/d").CopyTo(dst, &job); });
    for (int i = 0; i < 5000 && job.CurrentState() != TransferJob::State::Paused; ++i)
        usleep(1000);
    ASSERT_EQ(job.CurrentState(), TransferJob::State::Paused);
    const int64_t done = job.Progress().overallDone;
    const size_t files = ListTreeFiles(dst + "/d").size();
    // Once Paused shows, every file handed over has been written whole.
    EXPECT_TRUE(TreeTemporaries(dst + "/d").empty()) << "a file was still being written while paused";
    for (const std::string& name : ListTreeFiles(dst + "/d"))
        EXPECT_EQ(ReadFile(dst + "/d/" + name), ReadFile(src + "/d/" + name)) << name << " incomplete while paused";
    EXPECT_EQ(job.Progress().overallDone, done) << "bytes were copied while paused";
    EXPECT_EQ(ListTreeFiles(dst + "/d").size(), files) << "files were created while paused";
    EXPECT_LT(files, names.size());
    job.SetPaused(false);
    worker.join();
    EXPECT_FALSE(movedWhilePaused) << "bytes were copied or files created while paused";
    EXPECT_EQ(result, Outcome::Done);
    for (const std::string& name : names)
        EXPECT_EQ(ReadFile(dst + "/d/" + name), ReadFile(src + "/d/" + name)) << name;
}

// Existing files among new ones: the questions come in the order of the files
// and every answer holds; nothing is left half-written.
TEST(CopyTo, QuestionsAmongSmallFilesComeInOrderAndAreObeyed)
{
    std::string src = MakeTempFolder("src"), dst = MakeTempFolder("dst");
    const std::vector<std::string> names = MakeSmallFiles(src + "/d");
    MakeFolder(dst + "/d");
    std::vector<std::string> asked; // in the order the copy meets them
    for (const std::string& name : ListedOrder(src + "/d")) {
        if (std::stoi(name.substr(1)) % 25 == 0) {
            WriteFile(dst + "/d/" + name, "old " + name);
            asked.push_back(name);
        }
    }
    std::deque<int32_t> answers;
    for (size_t i = 0; i < asked.size(); ++i)
        answers.push_back(i % 2 == 0 ? int32_t(ID_OVER_OVERWRITE) : int32_t(ID_OVER_SKIP));
    ScriptedAsker asker(answers);
    TransferJob job(&asker);
    EXPECT_EQ(VantorEntry(src + "/d").CopyTo(dst, &job), Outcome::Skipped); // some were skipped
    EXPECT_TRUE(job.Problems().empty());
    ASSERT_EQ(asker.Questions().size(), asked.size());
    for (size_t i = 0; i < asked.size(); ++i) {
        EXPECT_EQ(asker.Questions()[i].existingPath, dst + "/d/" + asked[i]);
        EXPECT_EQ(ReadFile(dst + "/d/" + asked[i]), i % 2 == 0 ? ReadFile(src + "/d/" + asked[i]) : "old " + asked[i]);
    }
    for (const std::string& name : names)
        if (std::stoi(name.substr(1)) % 25 != 0) {
            EXPECT_EQ(ReadFile(dst + "/d/" + name), ReadFile(src + "/d/" + name)) << name;
        }
    EXPECT_TRUE(fileops_test::Temporaries(dst + "/d").empty());
}

// An asker that also writes each question into the copy's event log.
class LoggingAsker : public ScriptedAsker {
public:
    LoggingAsker(std::deque<int32_t> answers, std::vector<std::string>* log)
        : ScriptedAsker(std::move(answers)), fLog(log)
    {
    }
    OverwriteAnswer Ask(const OverwriteQuestion& question) override
    {
        fLog->push_back("Q " + question.existingPath);
        return ScriptedAsker::Ask(question);
    }

private:
    std::vector<std::string>* fLog;
};

// A tree of small files whose copy meets existing files (questions) and
// folders in the way (problems) here and there: everything the user sees --
// each question, each file started, each problem -- comes in the order of the
// walk, every answer lands on the file it was asked about, Skip All holds for
// the clashes after it, and all the rest is copied whole.
TEST(CopyTo, TreeOfSmallFilesTellsEverythingInWalkOrder)
{
    std::string src = MakeTempFolder("src"), dst = MakeTempFolder("dst");
    const std::string top = src + "/t";
    MakeFolder(top);
    MakeFolder(dst + "/t");
    for (const char* sub : {"/s1", "/s2", "/s2/deep"}) {
        MakeFolder(top + sub);
        MakeFolder(dst + "/t" + sub); // merged into
    }
    for (const char* folder : {"", "/s1", "/s2", "/s2/deep"}) {
        for (int i = 0; i < 120; ++i) {
            const std::string path = top + folder + "/n" + std::to_string(i);
            WriteFile(path, path + std::string(size_t(i) * 37, 'x'));
            ASSERT_TRUE(fileops_test::SetXattr(path, "user.comment", path));
            SetMTime(path, kFileTime + i);
        }
    }
    // Clashes at every 13th and 29th file of each folder in the order it lists.
    enum class Clash { None, File, Folder };
    std::map<std::string, Clash> clashes; // by path below src
    int position = 0;
    for (const char* folder : {"", "/s1", "/s2", "/s2/deep"}) {
        for (const std::string& name : ListedOrder(top + folder)) {
            const std::string rel = std::string("/t") + folder + "/" + name;
            ++position;
            if (LStat(src + rel).st_mode & S_IFDIR)
                continue;
            if (position % 13 == 0) {
                WriteFile(dst + rel, "old" + rel);
                clashes[rel] = Clash::File;
            } else if (position % 29 == 0) {
                MakeFolder(dst + rel);
                clashes[rel] = Clash::Folder;
            }
        }
    }
    // Overwrite and Skip by turns, then Skip All at the seventh question.
    constexpr size_t kSkipAllAt = 6;
    std::deque<int32_t> answers;
    for (size_t i = 0; i < kSkipAllAt; ++i)
        answers.push_back(i % 2 == 0 ? int32_t(ID_OVER_OVERWRITE) : int32_t(ID_OVER_SKIP));
    answers.push_back(ID_OVER_SKIPALL);

    // What a walk in the listed order says: a folder's files, then its folders.
    std::vector<std::string> expected;
    std::map<std::string, bool> replaced; // clashing files: overwritten or kept
    size_t asked = 0;
    std::function<void(const std::string&)> walk = [&](const std::string& rel) {
        std::vector<std::string> folders;
        for (const std::string& name : ListedOrder(src + rel)) {
            const std::string child = rel + "/" + name;
            if (LStat(src + child).st_mode & S_IFDIR) {
                folders.push_back(child);
                continue;
            }
            const auto clash = clashes.find(child);
            if (clash == clashes.end()) {
                expected.push_back("F " + src + child);
            } else if (clash->second == Clash::Folder) {
                expected.push_back("P " + dst + child);
            } else if (asked <= kSkipAllAt) {
                expected.push_back("Q " + dst + child);
                replaced[child] = asked < kSkipAllAt && asked % 2 == 0;
                if (replaced[child])
                    expected.push_back("F " + src + child);
                ++asked;
            } else {
                replaced[child] = false;
            }
        }
        for (const std::string& folder : folders)
            walk(folder);
    };
    walk("/t");
    ASSERT_GT(asked, kSkipAllAt) << "the fixture has too few clashes";

    std::vector<std::string> log;
    LoggingAsker asker(answers, &log);
    TransferJob job(&asker);
    uint64_t serial = 0;
    size_t problems = 0;
    job.onProgress = [&] {
        const TransferJob::Snapshot now = job.Progress();
        if (now.fileSerial != serial) {
            serial = now.fileSerial;
            log.push_back("F " + now.from);
        }
        const std::vector<TransferProblem> all = job.Problems();
        for (; problems < all.size(); ++problems)
            log.push_back("P " + all[problems].path);
    };
    EXPECT_EQ(VantorEntry(top).CopyTo(dst, &job), Outcome::Failed); // the folders in the way
    EXPECT_EQ(log, expected);

    for (const char* folder : {"", "/s1", "/s2", "/s2/deep"}) {
        for (int i = 0; i < 120; ++i) {
            const std::string rel = std::string("/t") + folder + "/n" + std::to_string(i);
            const auto clash = clashes.find(rel);
            if (clash == clashes.end())
                EXPECT_TRUE(SameFile(dst + rel, src + rel)) << rel;
            else if (clash->second == Clash::Folder)
                EXPECT_TRUE(LStat(dst + rel).st_mode & S_IFDIR) << rel;
            else if (replaced[rel])
                EXPECT_TRUE(SameFile(dst + rel, src + rel)) << rel << " was to be overwritten";
            else
                EXPECT_EQ(ReadFile(dst + rel), "old" + rel) << rel << " was to be kept";
        }
        EXPECT_TRUE(fileops_test::Temporaries(dst + "/t" + folder).empty());
    }
}

TEST(CopyTo, FolderIntoItselfMakesOneCopyInside)
{
    std::string base = MakeTempFolder("self");
    std::string x = base + "/x";
    MakeFolder(x);
    WriteFile(x + "/file", "data");
    MakeFolder(x + "/inner");
    VantorEntry entry(x);
    TransferJob job;
    EXPECT_EQ(entry.CopyTo(x, &job), Outcome::Done);
    EXPECT_EQ(ListNames(x), (std::vector<std::string>{"file", "inner", "x"}));
    EXPECT_EQ(ListNames(x + "/x"), (std::vector<std::string>{"file", "inner"}));
    // A second copy merges into the first and still goes no deeper.
    EXPECT_EQ(entry.CopyTo(x, &job), Outcome::Failed); // "file" clashes: no asker
    EXPECT_FALSE(Exists(x + "/x/x"));
}

TEST(CopyTo, SubfolderOfTheSameNameIsCopied)
{
    std::string src = MakeTempFolder("src"), dst = MakeTempFolder("dst");
    MakeFolder(src + "/foo");
    MakeFolder(src + "/foo/foo");
    WriteFile(src + "/foo/foo/keep", "kept");
    VantorEntry entry(src + "/foo");
    EXPECT_EQ(entry.CopyTo(dst, nullptr), Outcome::Done);
    EXPECT_EQ(ReadFile(dst + "/foo/foo/keep"), "kept");
}

TEST(CopyTo, IntoOwnSubfolderIsRefusedByInodeNotByName)
{
    std::string base = MakeTempFolder("sub");
    MakeFolder(base + "/foo");
    MakeFolder(base + "/foo/deeper");
    MakeFolder(base + "/foobar");
    MakeLink(base + "/foo/deeper", base + "/alias"); // the same folder by another path
    WriteFile(base + "/foo/f", "f");
    for (TransferKind kind : {TransferKind::Copy, TransferKind::Move}) {
        for (const char* into : {"/foo/deeper", "/alias"}) {
            TransferJob job;
            entry_ref ref;
            RefForPath(base + "/foo", &ref);
            RunLocalTransfer({ref}, base + into, kind, &job);
            EXPECT_EQ(ListNames(base + "/foo/deeper"), std::vector<std::string>{}) << into;
            ASSERT_EQ(job.Problems().size(), 1u) << into;
            EXPECT_EQ(job.Problems()[0].text, kIntoOwnSubfolderText);
        }
    }
    VantorEntry foo(base + "/foo");
    EXPECT_EQ(foo.CopyTo(base + "/foobar", nullptr), Outcome::Done);
    EXPECT_EQ(ReadFile(base + "/foobar/foo/f"), "f");
    EXPECT_TRUE(IsSameOrInside(base + "/foo/deeper", base + "/foo"));
    EXPECT_FALSE(IsSameOrInside(base + "/foobar", base + "/foo"));
}

TEST(CopyTo, SameFileLosesNothing)
{
    std::string a = MakeTempFolder("a"), b = MakeTempFolder("b");
    WriteFile(a + "/f", "precious");
    ASSERT_EQ(link((a + "/f").c_str(), (b + "/f").c_str()), 0);
    ScriptedAsker asker({ID_OVER_OVERWRITEALL});
    TransferJob job(&asker);
    VantorEntry entry(a + "/f");
    EXPECT_EQ(entry.CopyTo(a, &job), Outcome::Skipped);         // its own folder
    EXPECT_EQ(entry.CopyTo(a + "/./", &job), Outcome::Skipped); // spelled differently
    EXPECT_EQ(entry.CopyTo(b, &job), Outcome::Skipped);         // a hard link of it
    EXPECT_EQ(entry.MoveTo(b, &job), Outcome::Skipped);
    EXPECT_EQ(ReadFile(a + "/f"), "precious");
    EXPECT_EQ(ReadFile(b + "/f"), "precious");
    EXPECT_TRUE(asker.Questions().empty());
    EXPECT_TRUE(fileops_test::Temporaries(a).empty());
}

// A folder of the destination swapped for a link while the copy waits on an
// overwrite question: what follows goes into the folder the copy opened (now
// under another name), never through the link.
TEST(CopyTo, AFolderSwappedForALinkIsNotWrittenThrough)
{
    const std::string src = MakeTempFolder("src"), dst = MakeTempFolder("dst"), outside = MakeTempFolder("outside");
    MakeFolder(src + "/top");
    WriteFile(src + "/top/target", "t");
    MakeLink("target", src + "/top/link"); // asked about by the walk itself, before any subfolder
    MakeFolder(src + "/top/sub");
    WriteFile(src + "/top/sub/f", "new");
    MakeFolder(dst + "/top");
    WriteFile(dst + "/top/link", "old");
    struct Swapper : OverwriteAsker {
        std::string dst, outside;
        int asked = 0;
        OverwriteAnswer Ask(const OverwriteQuestion&) override
        {
            ++asked;
            if (::rename((dst + "/top").c_str(), (dst + "/moved").c_str()) != 0 ||
                ::symlink(outside.c_str(), (dst + "/top").c_str()) != 0)
                return OverwriteAnswer::Cancel;
            return OverwriteAnswer::Overwrite;
        }
    } swapper;
    swapper.dst = dst;
    swapper.outside = outside;
    TransferJob job(&swapper);
    VantorEntry(src + "/top").CopyTo(dst, &job);
    EXPECT_EQ(swapper.asked, 1);
    EXPECT_EQ(ListNames(outside), std::vector<std::string>{});
    EXPECT_EQ(ReadFile(dst + "/moved/sub/f"), "new");
    EXPECT_TRUE(S_ISLNK(LStat(dst + "/moved/link").st_mode));
}

TEST(CopyTo, LinkAtTheDestinationIsReplacedNotWrittenThrough)
{
    std::string src = MakeTempFolder("src"), dst = MakeTempFolder("dst"), other = MakeTempFolder("other");
    WriteFile(src + "/f", "new");
    WriteFile(other + "/target", "must stay");
    MakeLink(other + "/target", dst + "/f");
    MakeLink(other + "/target", dst + "/g");
    MakeFolder(src + "/g");
    WriteFile(src + "/g/inside", "x");
    ScriptedAsker asker({ID_OVER_OVERWRITE, ID_OVER_OVERWRITE});
    TransferJob job(&asker);
    EXPECT_EQ(VantorEntry(src + "/f").CopyTo(dst, &job), Outcome::Done);
    EXPECT_EQ(VantorEntry(src + "/g").CopyTo(dst, &job), Outcome::Done);
    EXPECT_TRUE(S_ISREG(LStat(dst + "/f").st_mode));
    EXPECT_EQ(ReadFile(dst + "/f"), "new");
    EXPECT_TRUE(S_ISDIR(LStat(dst + "/g").st_mode));
    EXPECT_EQ(ReadFile(other + "/target"), "must stay");
    EXPECT_EQ(ListNames(other), std::vector<std::string>{"target"});
    EXPECT_EQ(asker.Questions().size(), 2u);
}

TEST(CopyTo, LinksBecomeAbsoluteAndBrokenOnesAreReported)
{
    std::string src = MakeTempFolder("src"), dst = MakeTempFolder("dst");
    WriteFile(src + "/real", "r");
    MakeLink("real", src + "/rel");
    MakeLink("missing", src + "/broken");
    TransferJob job;
    EXPECT_EQ(VantorEntry(src + "/rel").CopyTo(dst, &job), Outcome::Done);
    char target[4096] = {};
    ASSERT_GT(readlink((dst + "/rel").c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), src + "/real");
    EXPECT_EQ(VantorEntry(src + "/broken").CopyTo(dst, &job), Outcome::Failed);
    EXPECT_FALSE(Exists(dst + "/broken"));
    EXPECT_EQ(ProblemTexts(job), std::vector<std::string>{kBrokenLinkText});
}

// FIFOs, sockets and link loops neither hang nor stop the rest of the folder.
TEST(CopyTo, SpecialFilesAndLinkLoopsNeverHang)
{
    alarm(60); // a hang fails the test instead of blocking the run
    std::string src = MakeTempFolder("src"), dst = MakeTempFolder("dst");
    std::string d = src + "/d";
    MakeFolder(d);
    WriteFile(d + "/plain", "plain");
    ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0644), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sockPath = d + "/sock";
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sockPath.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    MakeLink("loop2", d + "/loop1");
    MakeLink("loop1", d + "/loop2");
    MakeLink(".", d + "/dot"); // a link back to its own folder

    VantorEntry entry(d);
    EXPECT_EQ(entry.CopySize(), 5);
    TransferJob job;
    EXPECT_EQ(entry.CopyTo(dst, &job), Outcome::Failed);
    EXPECT_EQ(ReadFile(dst + "/d/plain"), "plain");
    EXPECT_FALSE(Exists(dst + "/d/fifo"));
    EXPECT_FALSE(Exists(dst + "/d/sock"));
    EXPECT_TRUE(S_ISLNK(LStat(dst + "/d/dot").st_mode));
    int notKind = 0, broken = 0;
    for (const TransferProblem& p : job.Problems()) {
        notKind += p.text == kNotFileDirLinkText;
        broken += p.text == kBrokenLinkText;
    }
    EXPECT_EQ(notKind, 2);
    EXPECT_EQ(broken, 2);
    // A FIFO handed to the file copy directly is refused, not opened for reading.
    entry_ref to;
    to.path = dst + "/fifo-copy";
    VantorEntry fifo(d + "/fifo");
    EXPECT_EQ(CopyFile(&fifo, to, nullptr), Outcome::Failed);
    EXPECT_FALSE(Exists(to.path));
    close(sock);
    alarm(0);
}

// The permission cases run as a user the permissions apply to: as root, the
// launcher runs them again as a throw-away user.
class CopyToAsUser : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() == 0)
            GTEST_SKIP() << "runs as a throw-away user (CopyToAsUserLauncher)";
    }
};

TEST(CopyToAsUserLauncher, RunsThePermissionCasesAsAnotherUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "not root: the permission cases run directly";
    const int status = fileops_test::RerunAsThrowAwayUser("CopyToAsUser.*");
    if (status < 0)
        GTEST_SKIP() << "cannot switch to another user here (setpriv missing or refused): the permission cases did not run";
    EXPECT_EQ(status, 0) << "the permission cases failed (output above)";
}

TEST_F(CopyToAsUser, UnreadableSourceIsNamedAndLeavesNoFile)
{
    std::string src = MakeTempFolder("src"), dst = MakeTempFolder("dst");
    MakeFile(src + "/secret", 10, 0, 0000);
    TransferJob job;
    EXPECT_EQ(VantorEntry(src + "/secret").CopyTo(dst, &job), Outcome::Failed);
    EXPECT_FALSE(Exists(dst + "/secret"));
    ASSERT_EQ(job.Problems().size(), 1u);
    EXPECT_EQ(job.Problems()[0].path, src + "/secret");
    EXPECT_EQ(job.Problems()[0].status, B_PERMISSION_DENIED);
    EXPECT_TRUE(job.Problems()[0].DisplayText().contains("secret"));
}

TEST(CopySize, CountsFilesAndIgnoresLinks)
{
    // One thread, and several (a transfer's totals): the same sums and counts.
    for (bool parallel : {false, true}) {
        std::string src = MakeTempFolder("size");
        EXPECT_EQ(VantorEntry(src).CopySize(nullptr, parallel), 0);
        MakeFile(src + "/a", 10);
        MakeFolder(src + "/d");
        MakeFile(src + "/d/b", 20);
        MakeLink(src + "/a", src + "/link");
        int64_t total = 30;
        // Wide and deep enough that every thread gets folders to read.
        for (int i = 0; i < 30; ++i) {
            const std::string wide = src + "/d/w" + std::to_string(i);
            MakeFolder(wide);
            MakeLink(src + "/d", wide + "/up"); // never followed
            for (int j = 0; j < 4; ++j) {
                MakeFolder(wide + "/x" + std::to_string(j));
                MakeFile(wide + "/x" + std::to_string(j) + "/f", i * 7 + j);
                total += i * 7 + j;
            }
        }
        VantorEntry entry(src);
        EXPECT_EQ(entry.CopySize(nullptr, parallel), total) << parallel;
        EXPECT_EQ(entry.GetNumFiles(), 3) << parallel; // immediate children only
        EXPECT_EQ(VantorEntry(src + "/link").CopySize(nullptr, parallel), 0);
    }
}
} // namespace
