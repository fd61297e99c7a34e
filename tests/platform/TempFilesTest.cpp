// The temporaries writers make beside their targets, and the removal of those
// whose process is gone: only names of the temporaries' own form, files and
// links of this user, whose pid and start time run no more.
#include "platform/TempFiles.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;

namespace {
// A pid no process has any more (a child that ended and was reaped).
pid_t EndedPid()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// The start time a temporary name of this process records.
std::string OwnStart()
{
    const std::string leaf = TempLeafName();
    const size_t first = leaf.find('-'), second = leaf.find('-', first + 1), third = leaf.find('-', second + 1);
    return leaf.substr(second + 1, third - second - 1);
}
} // namespace

TEST(TempFiles, OnlyTheTemporariesOfEndedProcessesAreRemoved)
{
    const std::string dir = MakeTempFolder("temps");
    const std::string pid = std::to_string(getpid());
    const std::string ended = std::to_string(EndedPid());
    enum Kind { File, Link, Folder };
    const struct {
        std::string name;
        Kind kind;
        bool removed;
    } cases[] = {
        {".pantrel-" + ended + "-" + OwnStart() + "-0123456789ab.part", File, true},
        {".pantrel-" + ended + "-77-0123456789ac.part", Link, true},
        {".pantrel-" + pid + "-" + OwnStart() + "-0123456789ad.part", File, false}, // running
        {".pantrel-" + pid + "-1-0123456789ae.part", File, true}, // pid taken by another
        {".pantrel-" + ended + "-77-0123456789af.part", Folder, false},
        {".pantrel-" + ended + "-77-0123456789a.part", File, false}, // 11 digits
        {".pantrel-" + ended + "-77-0123456789AB.part", File, false},
        {".pantrel-" + ended + "-0123456789ab.part", File, false},
        {".pantrel-download-Ab12Cd", File, false},
        {"pantrel-" + ended + "-77-0123456789ab.part", File, false},
        {"notes.txt", File, false},
    };
    for (const auto& c : cases) {
        const std::string path = dir + "/" + c.name;
        if (c.kind == File)
            WriteFile(path, "x");
        else if (c.kind == Link)
            MakeLink("/etc/passwd", path);
        else
            MakeFolder(path);
    }
    std::vector<std::string> expected;
    for (const auto& c : cases)
        if (!c.removed)
            expected.push_back(c.name);
    std::sort(expected.begin(), expected.end());
    const size_t removed = RemoveStaleTemps(dir);
    std::vector<std::string> left = ListNames(dir);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, expected);
    EXPECT_EQ(removed, 3u);
    EXPECT_TRUE(Exists("/etc/passwd"));

    // A new name has the form, and a file made under one is this process's.
    EXPECT_TRUE(IsTempLeafName(TempLeafName()));
    const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    std::string leaf;
    const int fd = CreateTempIn(dirFd, 0600, &leaf);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(RemoveStaleTemps(dirFd), 0u);
    EXPECT_TRUE(Exists(dir + "/" + leaf));
    close(dirFd);
}

// Another user's temporary stays, even when its process is gone.
TEST(TempFiles, AnotherUsersTemporaryStays)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    const std::string dir = MakeTempFolder("temps-other");
    const std::string name = ".pantrel-" + std::to_string(EndedPid()) + "-77-0123456789ab.part";
    WriteFile(dir + "/" + name, "x");
    constexpr uid_t kNobody = 65534;
    ASSERT_EQ(chown((dir + "/" + name).c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(RemoveStaleTemps(dir), 0u);
    EXPECT_TRUE(Exists(dir + "/" + name));
}
