// Folders named at launch, the hand-over message between two launches, the lock
// that makes one of them the first, and where an installed program finds its files.
#include "app/HelpPages.h"
#include "app/LaunchArguments.h"
#include "app/SingleLaunch.h"
#include "platform/Directories.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Falls back to the root when getcwd fails, for instance because the path does not fit into 4096
// bytes. The expected values below treat the root specially, since joining it with a slash would
// give //Music instead of /Music.
std::string WorkingFolder()
{
    char buf[4096];
    return getcwd(buf, sizeof buf) ? buf : "/";
}

TEST(LaunchArguments, TurnsUrisAndRelativePathsIntoAbsoluteFolders)
{
    const std::string cwd = WorkingFolder();
    struct Case {
        std::string argument, folder;
    } cases[] = {
        {"/home/u/Documents", "/home/u/Documents"},
        {"/home/u/./a//b/", "/home/u/a/b"},
        {"Music", cwd == "/" ? "/Music" : cwd + "/Music"},
        {"file:///home/u/with%20space", "/home/u/with space"},
        {"file://localhost/srv/x", "/srv/x"},
        {"file:///bytes%FF%0Aname", "/bytes\xFF\nname"},
        {"file:///keep%zzodd%4", "/keep%zzodd%4"},
        {"file:///a/b?query#frag", "/a/b"},
        {"file://otherhost/x", "file://otherhost/x"},
        {"sftp://host/dir", "sftp://host/dir"},
        {std::string("raw\xFE", 4), (cwd == "/" ? "" : cwd) + std::string("/raw\xFE", 5)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FolderFromArgument(c.argument), c.folder) << c.argument;
}

TEST(HandOver, RoundTripsFoldersAndRejectsBadMessages)
{
    // The second folder holds a byte that is not UTF-8, a newline and a zero byte. Its length of 5
    // is given because a plain literal would end at the zero byte.
    const std::vector<std::string> folders = {"/a b", std::string("/\xFF\n\0x", 5), "/c"};
    const std::string wire = single_launch::EncodeHandOver(folders);
    std::vector<std::string> got;
    // Starts as true so that the check below proves the parser clears it.
    bool bad = true;
    ASSERT_TRUE(single_launch::ParseHandOver(wire, &got, &bad));
    EXPECT_FALSE(bad);
    EXPECT_EQ(got, folders);
    // Every prefix is "more needed", never a message or garbage.
    for (size_t n = 0; n < wire.size(); ++n) {
        EXPECT_FALSE(single_launch::ParseHandOver(wire.substr(0, n), &got, &bad)) << n;
        EXPECT_FALSE(bad) << n;
    }
    EXPECT_FALSE(single_launch::ParseHandOver("GET / HTTP/1.0\r\n", &got, &bad));
    EXPECT_TRUE(bad);
    // After the greeting come four bytes that form a huge number in either byte order. Such a
    // message must count as bad; treated like the prefixes above, it would leave the reader
    // waiting for data that never comes.
    std::string oversized = std::string(single_launch::kGreeting) + std::string("\x7f\xff\xff\xff", 4);
    EXPECT_FALSE(single_launch::ParseHandOver(oversized, &got, &bad));
    EXPECT_TRUE(bad);
}

TEST(SingleLaunchLock, OnlyOneClaimIsFirstAndItsEndFreesTheLock)
{
    const std::string folder = single_launch::RuntimeFolder();
    ASSERT_FALSE(folder.empty());
    {
        SingleLaunch first(folder);
        ASSERT_EQ(first.Claim({}), SingleLaunch::Role::First);
        // Another process finds the lock taken; no one listens, so it gets no answer.
        pid_t child = fork();
        // The child reports through its exit status, because a failed expectation recorded in its
        // copy of the process would not reach the parent. _exit skips the exit handlers and the
        // buffered output inherited from the parent.
        if (child == 0) {
            SingleLaunch second(folder, std::chrono::milliseconds(200));
            _exit(second.Claim({"/x"}) == SingleLaunch::Role::NoAnswer ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The block above destroyed the first claim, so this one can be First only if the lock went
    // with it.
    SingleLaunch next(folder);
    EXPECT_EQ(next.Claim({}), SingleLaunch::Role::First);
}

TEST(SingleLaunchLock, DistrustsARuntimeFolderOthersCanEnter)
{
    const std::string open = std::string(getenv("TMPDIR")) + "/open-runtime";
    ASSERT_EQ(mkdir(open.c_str(), 0777), 0);
    // mkdir applies the umask, so 0777 may have become 0755. chmod sets the exact bits.
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    setenv("XDG_RUNTIME_DIR", open.c_str(), 1);
    const std::string chosen = single_launch::RuntimeFolder();
    EXPECT_NE(chosen, open);
    struct stat st;
    // lstat looks at the entry itself, so a link to a private folder would not pass for one.
    ASSERT_EQ(lstat(chosen.c_str(), &st), 0);
    // No permission bit for group or others may be set: 0700 & 077 is 0, while 0755 & 077 leaves
    // 055.
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_EQ(st.st_uid, getuid());
}

// Run by install.sh from a copy of this program in <prefix>/bin.
TEST(InstalledProgram, FindsItsHelpPagesAndAddOnsUnderItsPrefix)
{
    const char* prefix = getenv("PANTREL_INSTALLED_PREFIX");
    if (!prefix)
        GTEST_SKIP() << "run by tests/app/install.sh from an installed copy";
    // The prefix is compared as text, so the variable must spell the path just as InstallPrefix
    // returns it, without an extra trailing slash.
    EXPECT_EQ(InstallPrefix(), prefix);
    struct stat st;
    EXPECT_EQ(stat(HelpPagePath(kHelpIndexPage).c_str(), &st), 0) << HelpPagePath(kHelpIndexPage);
    EXPECT_EQ(stat(HelpPagePath(kHelpKeysPage).c_str(), &st), 0) << HelpPagePath(kHelpKeysPage);
    EXPECT_EQ(stat(SystemAddOnsFolder().c_str(), &st), 0) << SystemAddOnsFolder();
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

} // namespace
