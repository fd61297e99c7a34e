// A second real file system: moves across volumes, a full disk, and the trash
// of another volume, on small tmpfs mounts. The launcher test re-runs this
// program under `unshare -rm` (a private user and mount namespace) with
// kNamespaceFlag set; the OtherVolume tests only run there.
#include "FileOpsSupport.h"

#include "fileops/CopyFile.h"
#include "fileops/LocalTransfer.h"
#include "fileops/Trash.h"
#include "fileops/VantorEntry.h"
#include "platform/Directories.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;
using fileops_test::ScriptedAsker;

namespace {
constexpr const char* kNamespaceFlag = "PANTREL_FILEOPS_IN_NAMESPACE";
constexpr int64_t kKiB = 1024;

bool InNamespace()
{
    return std::getenv(kNamespaceFlag) != nullptr;
}

// Runs argv, quietly unless `showOutput`; returns its exit status (-1 when it could not run).
int RunProgram(const std::vector<std::string>& args, bool showOutput)
{
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (!showOutput) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
        }
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(OtherVolumeLauncher, RunsTheCasesInAPrivateMountNamespace)
{
    if (InNamespace())
        GTEST_SKIP() << "already inside";
    if (RunProgram({"unshare", "-rm", "true"}, false) != 0)
        GTEST_SKIP() << "unshare -rm is refused on this machine: no second file system to test with";
    char exe[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    setenv(kNamespaceFlag, "1", 1);
    int status = RunProgram({"unshare", "-rm", exe, "--gtest_filter=OtherVolume.*"}, true);
    unsetenv(kNamespaceFlag);
    EXPECT_EQ(status, 0) << "the cases inside the namespace failed (output above)";
}

class OtherVolume : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!InNamespace())
            GTEST_SKIP() << "runs inside the namespace only";
    }
    // A fresh tmpfs of `size` (mount option text, e.g. "1m").
    std::string Mount(const std::string& size)
    {
        std::string dir = MakeTempFolder("vol");
        std::string options = "size=" + size + ",mode=0755";
        if (mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0)
            ADD_FAILURE() << "cannot mount a tmpfs: " << std::strerror(errno);
        return dir;
    }
    // Shows the folder `from` again at `at` (a bind mount), until the test ends.
    void Bind(const std::string& from, const std::string& at)
    {
        if (mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0)
            ADD_FAILURE() << "cannot bind-mount " << from << ": " << std::strerror(errno);
        else
            fBinds.push_back(at);
    }
    void TearDown() override
    {
        for (auto it = fBinds.rbegin(); it != fBinds.rend(); ++it)
            umount2(it->c_str(), MNT_DETACH);
    }
    std::vector<std::string> fBinds;

    static entry_ref Ref(const std::string& path)
    {
        entry_ref ref;
        RefForPath(path, &ref);
        return ref;
    }
    static int64_t FreeBytes(const std::string& path)
    {
        struct statvfs vfs;
        statvfs(path.c_str(), &vfs);
        return int64_t(vfs.f_bavail) * int64_t(vfs.f_frsize);
    }
};

TEST_F(OtherVolume, MoveRemovesASourceOnlyAfterItsCopyCompleted)
{
    std::string vol = Mount("16m");
    std::string src = MakeTempFolder("src");
    MakeFile(src + "/f", 100 * kKiB);
    bool xattrs = fileops_test::SetXattr(src + "/f", "user.note", "moved") && [&] {
        WriteFile(vol + "/probe", "");
        return fileops_test::SetXattr(vol + "/probe", "user.x", "1");
    }();
    MakeFolder(src + "/tree");
    MakeFolder(src + "/tree/sub");
    MakeFile(src + "/tree/a", 5000);
    MakeFile(src + "/tree/sub/b", 7000);
    const std::string treeA = ReadFile(src + "/tree/a");

    TransferJob job;
    EXPECT_EQ(RunLocalTransfer({Ref(src + "/f"), Ref(src + "/tree")}, vol, TransferKind::Move, &job), 2);
    EXPECT_TRUE(job.Problems().empty());
    EXPECT_FALSE(Exists(src + "/f"));
    EXPECT_FALSE(Exists(src + "/tree")) << "a folder whose copy completed goes with its contents";
    EXPECT_EQ(ReadFile(vol + "/tree/a"), treeA);
    EXPECT_EQ(ReadFile(vol + "/tree/sub/b").size(), 7000u);
    if (xattrs) {
        EXPECT_EQ(fileops_test::GetXattr(vol + "/f", "user.note"), "moved");
    }

    // A folder whose copy was not complete (one file skipped) stays whole.
    MakeFolder(src + "/partial");
    WriteFile(src + "/partial/clash", "source");
    WriteFile(src + "/partial/other", "other");
    MakeFolder(vol + "/partial");
    WriteFile(vol + "/partial/clash", "kept");
    ScriptedAsker asker({ID_OVER_SKIP});
    TransferJob second(&asker);
    EXPECT_EQ(RunLocalTransfer({Ref(src + "/partial")}, vol, TransferKind::Move, &second), 0);
    EXPECT_EQ(ListNames(src + "/partial"), (std::vector<std::string>{"clash", "other"}));
    EXPECT_EQ(ReadFile(vol + "/partial/clash"), "kept");
    EXPECT_EQ(ReadFile(vol + "/partial/other"), "other");
}

TEST_F(OtherVolume, DiskFullKeepsTheOldTargetAndLeavesNoPartialFile)
{
    std::string vol = Mount("1m");
    std::string src = MakeTempFolder("src");
    MakeFile(vol + "/target", 200 * kKiB);
    const std::string oldData = ReadFile(vol + "/target");
    MakeFile(vol + "/filler", 500 * kKiB);
    MakeFile(src + "/target", 600 * kKiB, 0);
    MakeFile(src + "/fresh", 600 * kKiB, 0);
    const int64_t freeBefore = FreeBytes(vol);

    // The space check refuses before anything is written.
    {
        ScriptedAsker asker({ID_OVER_OVERWRITE});
        TransferJob job(&asker);
        EXPECT_EQ(VantorEntry(src + "/target").CopyTo(vol, &job), Outcome::Failed);
        ASSERT_EQ(job.Problems().size(), 1u);
        EXPECT_EQ(job.Problems()[0].text, kInsufficientSpaceText);
        EXPECT_EQ(job.Problems()[0].status, B_DEVICE_FULL);
    }
    // The check keeps kReservedBlocks free: a file that would fit only by using
    // them is refused; one block less fits.
    {
        std::string empty = Mount("4m");
        struct statvfs vfs;
        ASSERT_EQ(statvfs(empty.c_str(), &vfs), 0);
        const int64_t block = int64_t(vfs.f_frsize), freeBlocks = int64_t(vfs.f_bavail);
        // The estimate of n data blocks is n + 1 + 2 (the file's own and the folder entry's).
        for (bool fits : {false, true}) {
            const int64_t blocks = freeBlocks - kReservedBlocks - 3 + (fits ? 0 : 1);
            MakeFile(src + "/edge", blocks * block, 0);
            TransferJob job;
            EXPECT_EQ(VantorEntry(src + "/edge").CopyTo(empty, &job), fits ? Outcome::Done : Outcome::Failed) << fits;
            EXPECT_EQ(Exists(empty + "/edge"), fits);
            unlink((empty + "/edge").c_str());
        }
        // The same limit for a small file of a folder (such files go to the copy's crew).
        MakeFolder(src + "/smalls");
        MakeFile(src + "/smalls/one", block, 0);
        for (bool fits : {false, true}) {
            MakeFile(empty + "/filler", (freeBlocks - kReservedBlocks - 4 + (fits ? 0 : 1)) * block, 0);
            TransferJob job;
            EXPECT_EQ(VantorEntry(src + "/smalls").CopyTo(empty, &job), fits ? Outcome::Done : Outcome::Failed) << fits;
            EXPECT_EQ(Exists(empty + "/smalls/one"), fits) << fits;
            if (!fits) {
                ASSERT_EQ(job.Problems().size(), 1u);
                EXPECT_EQ(job.Problems()[0].text, kInsufficientSpaceText);
                EXPECT_EQ(job.Problems()[0].status, B_DEVICE_FULL);
            }
            std::filesystem::remove_all(empty + "/smalls");
            unlink((empty + "/filler").c_str());
        }
    }
    // Without the check the disk fills up during the copy: the error is named,
    // the old file keeps its data, and the partial data is gone.
    for (const char* name : {"target", "fresh"}) {
        ScriptedAsker asker({ID_OVER_OVERWRITE});
        TransferJob job(&asker);
        VantorEntry source(src + "/" + name);
        entry_ref to;
        to.path = vol + "/" + name;
        to.name = name;
        EXPECT_EQ(CopyFile(&source, to, &job, false), Outcome::Failed) << name;
        ASSERT_EQ(job.Problems().size(), 1u) << name;
        EXPECT_EQ(job.Problems()[0].status, B_DEVICE_FULL);
        EXPECT_EQ(job.Problems()[0].path, to.path);
        EXPECT_TRUE(job.Problems()[0].DisplayText().contains(QString::fromUtf8(name)));
        EXPECT_TRUE(fileops_test::Temporaries(vol).empty());
        EXPECT_EQ(FreeBytes(vol), freeBefore) << name;
    }
    EXPECT_EQ(ReadFile(vol + "/target"), oldData);
    EXPECT_FALSE(Exists(vol + "/fresh"));

    // A move that cannot complete keeps its source.
    TransferJob move;
    RunLocalTransfer({Ref(src + "/fresh")}, vol, TransferKind::Move, &move);
    EXPECT_TRUE(Exists(src + "/fresh"));
    EXPECT_FALSE(move.Problems().empty());
}

TEST_F(OtherVolume, TrashUsesTheVolumesOwnTrash)
{
    std::string vol = Mount("4m");
    const std::string uid = std::to_string(getuid());
    MakeFolder(vol + "/dir");
    WriteFile(vol + "/dir/a", "a");
    std::string trashed;
    ASSERT_EQ(VantorEntry(vol + "/dir/a").TrashIt(&trashed), B_OK);
    EXPECT_EQ(trashed, vol + "/.Trash-" + uid + "/files/a");
    EXPECT_EQ(ReadFile(trashed), "a");
    EXPECT_NE(ReadFile(vol + "/.Trash-" + uid + "/info/a.trashinfo").find("\nPath=dir/a\n"), std::string::npos);
    EXPECT_TRUE(IsTrashFilesFolder(vol + "/.Trash-" + uid + "/files"));
    // A $topdir/.Trash without the sticky bit is not an administrator's: not used.
    MakeFolder(vol + "/.Trash", 0777);
    chmod((vol + "/.Trash").c_str(), 0777);
    WriteFile(vol + "/dir/b", "b");
    ASSERT_EQ(VantorEntry(vol + "/dir/b").TrashIt(&trashed), B_OK);
    EXPECT_EQ(trashed, vol + "/.Trash-" + uid + "/files/b");

    // An administrator's shared $topdir/.Trash (sticky) is used first.
    std::string vol2 = Mount("4m");
    MakeFolder(vol2 + "/.Trash", 01777);
    chmod((vol2 + "/.Trash").c_str(), 01777);
    WriteFile(vol2 + "/b", "b");
    ASSERT_EQ(VantorEntry(vol2 + "/b").TrashIt(&trashed), B_OK);
    EXPECT_EQ(trashed, vol2 + "/.Trash/" + uid + "/files/b");
}

TEST_F(OtherVolume, WithoutAVolumeTrashTheEntryIsCopiedHomeAndDeleted)
{
    std::string vol = Mount("4m");
    const std::string uid = std::to_string(getuid());
    WriteFile(vol + "/.Trash-" + uid, "not a folder"); // makes the volume trash unusable
    MakeFolder(vol + "/c");
    WriteFile(vol + "/c/inner", "inner");
    EXPECT_EQ(VantorEntry(vol + "/c").TrashIt(), B_CROSS_DEVICE_LINK);
    TransferJob job;
    EXPECT_EQ(RunDelete({Ref(vol + "/c")}, vol, &job), 1);
    EXPECT_TRUE(job.Problems().empty());
    EXPECT_FALSE(Exists(vol + "/c"));
    EXPECT_EQ(ReadFile(TrashFilesFolder() + "/c/inner"), "inner");
    EXPECT_NE(ReadFile(HomeTrashFolder() + "/info/c.trashinfo").find("\nPath=" + EncodeTrashPath(vol) + "/c\n"),
        std::string::npos);
}
// A bind mount shows a folder of a tree outside it: the walk up from the
// destination never meets the source, the rename fails across the mounts, and
// a copy followed by the removal of the source would remove the copy too. Each
// is refused before anything is written, and nothing is lost.
TEST_F(OtherVolume, BindMountCannotDisguiseAFolderOfTheSourcesOwnTree)
{
    const std::string base = MakeTempFolder("bind");
    const std::string a = base + "/A", b = base + "/B";
    MakeFolder(a);
    MakeFolder(a + "/sub");
    WriteFile(a + "/f", "f");
    WriteFile(a + "/sub/g", "g");
    MakeFolder(b);
    Bind(a + "/sub", b);
    for (TransferKind kind : {TransferKind::Copy, TransferKind::Move}) {
        TransferJob job;
        EXPECT_EQ(RunLocalTransfer({Ref(a)}, b, kind, &job), 0);
        EXPECT_EQ(ListNames(a), (std::vector<std::string>{"f", "sub"}));
        EXPECT_EQ(ListNames(a + "/sub"), std::vector<std::string>{"g"}) << "nothing written into the tree";
        ASSERT_EQ(job.Problems().size(), 1u);
        EXPECT_EQ(job.Problems()[0].text, kIntoOwnSubfolderText);
    }

    // The home folder mounted a second time: its .local holds the Trash.
    WriteFile(base + "/old", "trashed before");
    TransferJob first;
    ASSERT_EQ(RunDelete({Ref(base + "/old")}, base, &first), 1);
    const std::string home = std::getenv("HOME");
    const std::string again = MakeTempFolder("again");
    Bind(home, again);
    const std::vector<std::string> files = ListNames(TrashFilesFolder()), infos = ListNames(HomeTrashFolder() + "/info");
    TransferJob job;
    EXPECT_EQ(RunDelete({Ref(again + "/.local")}, again, &job), 0);
    ASSERT_EQ(job.Problems().size(), 1u);
    EXPECT_EQ(job.Problems()[0].text, kHoldsTheTrashText);
    EXPECT_EQ(ReadFile(TrashFilesFolder() + "/old"), "trashed before");
    EXPECT_EQ(ListNames(TrashFilesFolder()), files);
    EXPECT_EQ(ListNames(HomeTrashFolder() + "/info"), infos);
}

// Deleting for good never empties a folder mounted inside the tree, a bind
// mount of the same file system included.
TEST_F(OtherVolume, DeleteLeavesTheContentsOfMountsInsideTheTree)
{
    const std::string base = MakeTempFolder("mounted");
    MakeFolder(base + "/elsewhere");
    WriteFile(base + "/elsewhere/precious", "p");
    MakeFolder(base + "/doomed");
    MakeFolder(base + "/doomed/seen");
    WriteFile(base + "/doomed/own", "o");
    Bind(base + "/elsewhere", base + "/doomed/seen");
    TransferJob job;
    EXPECT_NE(VantorEntry(base + "/doomed").DeleteEntry(&job), B_OK);
    EXPECT_EQ(ReadFile(base + "/elsewhere/precious"), "p");
    EXPECT_FALSE(Exists(base + "/doomed/own"));
    ASSERT_EQ(job.Problems().size(), 1u);
    EXPECT_EQ(job.Problems()[0].path, base + "/doomed/seen");
}

// On a read-only file system nothing can be trashed, deleted or written: each
// entry is named with the reason, and stays.
TEST_F(OtherVolume, ReadOnlyVolumeRefusalsAreNamed)
{
    std::string vol = Mount("4m");
    MakeFolder(vol + "/d");
    WriteFile(vol + "/d/f", "f");
    WriteFile(vol + "/g", "g");
    ASSERT_EQ(mount(nullptr, vol.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);

    TransferJob trash;
    EXPECT_EQ(RunDelete({Ref(vol + "/g"), Ref(vol + "/d")}, vol, &trash), 0);
    ASSERT_EQ(trash.Problems().size(), 2u);
    EXPECT_EQ(trash.Problems()[0].path, vol + "/g");
    EXPECT_EQ(trash.Problems()[0].status, B_READ_ONLY_DEVICE);
    EXPECT_EQ(trash.Problems()[1].path, vol + "/d");
    EXPECT_FALSE(Exists(TrashFilesFolder() + "/g")) << "nothing half-trashed into the home trash";
    EXPECT_FALSE(Exists(TrashFilesFolder() + "/d"));

    TransferJob del;
    EXPECT_NE(VantorEntry(vol + "/d").DeleteEntry(&del), B_OK);
    ASSERT_EQ(del.Problems().size(), 1u);
    EXPECT_EQ(del.Problems()[0].path, vol + "/d/f");
    EXPECT_EQ(del.Problems()[0].status, B_READ_ONLY_DEVICE);

    std::string local = MakeTempFolder("local");
    WriteFile(local + "/new", "n");
    TransferJob copy;
    EXPECT_EQ(VantorEntry(local + "/new").CopyTo(vol, &copy), Outcome::Failed);
    ASSERT_EQ(copy.Problems().size(), 1u);
    EXPECT_EQ(copy.Problems()[0].status, B_READ_ONLY_DEVICE);

    // A move off a read-only volume would copy but never remove: refused up front.
    TransferJob move;
    EXPECT_EQ(RunLocalTransfer({Ref(vol + "/g")}, local, TransferKind::Move, &move), 0);
    EXPECT_FALSE(Exists(local + "/g"));
    ASSERT_EQ(move.Problems().size(), 1u);
    EXPECT_EQ(move.Problems()[0].status, B_READ_ONLY_DEVICE);
    EXPECT_EQ(ReadFile(vol + "/g"), "g");
    EXPECT_EQ(ReadFile(vol + "/d/f"), "f");
}
} // namespace
