/*
 * Runs the settings reader and writer against a real file below XDG_CONFIG_HOME that holds one
 * Key=Value per line. The cases put text into the file or call SetPref, then check the values read
 * back and often the exact bytes, so line order, stray lines and the final newline count too. The
 * fixture removes the file before each case, though its folder may remain, and records the alerts
 * that failed writes raise. One case needs a user without root's rights and starts this program
 * again to get one.
 */
#include "settings/Common.h"
#include "settings/SettingsKeys.h"
#include "support/AlertRecorder.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;

namespace {
// XDG_CONFIG_HOME must be set by now: getenv gives null for a missing variable, and a std::string
// cannot be built from null.
std::string PrefPath()
{
    return std::string(std::getenv("XDG_CONFIG_HOME")) + "/Pantrel/Pantrel.pref";
}

// Runs this program again under setpriv as an unused uid with only `filter`; its
// exit status, or -1 when setpriv cannot be run.
int RerunAsThrowAwayUser(const std::string& filter)
{
    // The child ends with this status when setpriv cannot be started. The parent turns it into -1,
    // which keeps that apart from a failed test.
    constexpr int kCannotRun = 127;
    // readlink adds no terminating null, so the buffer starts out zeroed and its last byte is held
    // back.
    char exe[4096] = {};
    if (readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0)
        return -1;
    const std::string id = "48879", filterArg = "--gtest_filter=" + filter;
    const std::string reuid = "--reuid=" + id, regid = "--regid=" + id;
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        execlp("setpriv", "setpriv", reuid.c_str(), regid.c_str(), "--clear-groups", exe, filterArg.c_str(),
            static_cast<char*>(nullptr));
        // Reached only when execlp fails. _exit skips the exit handlers and buffered output that
        // the child copied from the parent, which would otherwise run and print twice.
        _exit(kCannotRun);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    // Death by a signal counts as a failure and not as "cannot run": signal 11 gives 139.
    if (!WIFEXITED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status) == kCannotRun ? -1 : WEXITSTATUS(status);
}

class SettingsFile : public ::testing::Test {
protected:
    // The result is ignored because a missing file is just as good. If a link stands there, the
    // link goes and its target stays.
    void SetUp() override { std::remove(PrefPath().c_str()); }
    AlertRecorder alerts;
};
} // namespace

TEST_F(SettingsFile, MissingFileReadsNothingAndFirstWriteCreatesIt)
{
    std::string value = "untouched";
    EXPECT_FALSE(GetPref("Width", &value));
    EXPECT_EQ(value, "untouched");
    EXPECT_EQ(GetPrefInt("Width", 77), 77);
    EXPECT_TRUE(SetPref("Width", "1000"));
    EXPECT_EQ(ReadFile(PrefPath()), "Width=1000\n");
    EXPECT_EQ(alerts.Count(), 0u);
}

TEST_F(SettingsFile, ReplacesInPlaceAndKeepsOtherLines)
{
    WriteFile(PrefPath(), "Left=5\nstray text\n\nWidth=1000\nHeight=700\n");
    EXPECT_TRUE(SetPref("Width", "800"));
    EXPECT_EQ(ReadFile(PrefPath()), "Left=5\nstray text\n\nWidth=800\nHeight=700\n");
}

TEST_F(SettingsFile, KeyMatchingIsExact)
{
    // Pane1 is only a prefix of Pane1_Sort, width differs from Width by case alone, and the
    // DateFormat value has a second '=' of its own.
    WriteFile(PrefPath(), "Pane1_Sort=3\nwidth=5\nDateFormat=%Y=%m\nWidth=1\nWidth=2\nCR=a\r\n");
    std::string v;
    EXPECT_FALSE(GetPref("Pane1", &v)) << "a prefix must be followed by '='";
    EXPECT_TRUE(SetPref("Pane1", "/tmp"));
    EXPECT_EQ(GetPrefInt("Pane1_Sort", 0), 3);
    EXPECT_TRUE(GetPref("Pane1", &v));
    EXPECT_EQ(v, "/tmp");
    EXPECT_EQ(GetPrefInt("Height", -1), -1);
    EXPECT_TRUE(GetPref("DateFormat", &v));
    EXPECT_EQ(v, "%Y=%m");
    EXPECT_EQ(GetPrefInt("Width", 0), 1) << "the first of two lines counts";
    EXPECT_TRUE(GetPref("CR", &v));
    EXPECT_EQ(v, "a\r") << "a carriage return belongs to the value";
    EXPECT_TRUE(SetPref("Width", "9"));
    // Only the first Width line changes, the one that reads use. Pane1 was new and went to the
    // end.
    EXPECT_EQ(ReadFile(PrefPath()), "Pane1_Sort=3\nwidth=5\nDateFormat=%Y=%m\nWidth=9\nWidth=2\nCR=a\r\nPane1=/tmp\n");
}

TEST_F(SettingsFile, NumbersAndColoursReadAsTheFormatSays)
{
    WriteFile(PrefPath(), "Left=-10\nbgRed=300\nbgGreen=12ab\nLast=7");
    // A sign is not read as part of a number, so "-10" gives 0; the default 99 does not apply
    // because the key is there.
    EXPECT_EQ(GetPrefInt("Left", 99), 0);
    rgb_color c = GetPrefColor("bg", {1, 2, 3, 4});
    // 300 is cut to a byte: 300 - 256 = 44. Blue and alpha have no line and keep 3 and 4 from the
    // default.
    EXPECT_EQ(c.red, 44);
    EXPECT_EQ(c.green, 12);
    EXPECT_EQ(c.blue, 3);
    EXPECT_EQ(c.alpha, 4);
    EXPECT_EQ(GetPrefInt("Last", 0), 7) << "a last line without newline";
    EXPECT_TRUE(SetPref("Next", "1"));
    // The unfinished last line gets its newline first, or the file would end in "Last=7Next=1".
    EXPECT_EQ(ReadFile(PrefPath()), "Left=-10\nbgRed=300\nbgGreen=12ab\nLast=7\nNext=1\n");
}

TEST_F(SettingsFile, ValuesThatWouldBreakALineAreNeverWritten)
{
    EXPECT_TRUE(SetPref("Pane0", "/home/old"));
    EXPECT_TRUE(SetPref("Other", "x"));
    // Written as it is, this value would end the Pane0 line early and add NumPanes=10 as a
    // setting. The refusal also removes the old Pane0 line.
    EXPECT_FALSE(SetPref("Pane0", "/tmp/evil\nNumPanes=10"));
    std::string v;
    EXPECT_FALSE(GetPref("Pane0", &v)) << "the refused key reads as absent";
    EXPECT_FALSE(GetPref("NumPanes", &v));
    EXPECT_EQ(ReadFile(PrefPath()), "Other=x\n");

    std::string longValue(254 - 6, 'a'); // "Pane0=" + value = 254 characters
    EXPECT_TRUE(SetPref("Pane0", longValue));
    EXPECT_FALSE(SetPref("Pane0", longValue + "a"));
    EXPECT_FALSE(GetPref("Pane0", &v));
}

TEST_F(SettingsFile, WritesAreAtomicAndKeepLinks)
{
    // This also creates the folder in which the link is placed below.
    EXPECT_TRUE(SetPref("A", "1"));
    // A settings file kept elsewhere behind a link stays a link.
    std::string real = MakeTempFolder() + "/real.pref";
    WriteFile(real, "A=1\n");
    std::remove(PrefPath().c_str());
    MakeLink(real, PrefPath());
    EXPECT_TRUE(SetPref("B", "2"));
    struct stat st;
    // lstat looks at the link itself; stat would follow it and report a regular file.
    ASSERT_EQ(lstat(PrefPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFile(real), "A=1\nB=2\n");
    // No temporary files are left beside it.
    EXPECT_EQ(ListNames(std::string(std::getenv("XDG_CONFIG_HOME")) + "/Pantrel").size(), 1u);
}

TEST_F(SettingsFile, UnwritableFolderAlertsAndFails)
{
    // In the second run geteuid() is 48879, so this branch is passed over and the body below runs.
    if (geteuid() == 0) {
        // Root ignores folder permissions: the case runs again as a throw-away user.
        const int status = RerunAsThrowAwayUser("SettingsFile.UnwritableFolderAlertsAndFails");
        if (status < 0)
            GTEST_SKIP() << "setpriv cannot be run: the case cannot run as another user";
        EXPECT_EQ(status, 0) << "the case failed as a throw-away user (output above)";
        return;
    }
    EXPECT_TRUE(SetPref("A", "1"));
    std::string folder = std::string(std::getenv("XDG_CONFIG_HOME")) + "/Pantrel";
    // Without write permission no new file can be made in the folder, although the settings file
    // itself could still be opened for writing.
    chmod(folder.c_str(), 0500);
    EXPECT_FALSE(SetPref("A", "2"));
    // Given back before the ASSERT, which leaves the function when it fails and would keep the
    // folder locked for later cases.
    chmod(folder.c_str(), 0700);
    ASSERT_EQ(alerts.Count(), 1u);
    EXPECT_EQ(alerts.Alerts()[0].title, "Hey");
    EXPECT_EQ(alerts.Alerts()[0].text, "Could not create the application preferences file.");
    EXPECT_EQ(ReadFile(PrefPath()), "A=1\n");
}

TEST_F(SettingsFile, BatchWritesKeepOrder)
{
    WriteFile(PrefPath(), "Width=1\n");
    // Width is changed where it stands; Left and Top are new and follow in the order given.
    EXPECT_TRUE(SetPrefs({{"Left", "3"}, {"Width", "2"}, {"Top", "4"}}));
    EXPECT_EQ(ReadFile(PrefPath()), "Width=2\nLeft=3\nTop=4\n");
}

TEST_F(SettingsFile, RewritingKeepsTheFileMode)
{
    SetPref("B", "0"); // the folder exists
    // A new file asked for with 0664 gets only 0644 under the common umask 022, so the old mode
    // has to be restored expressly.
    for (mode_t mode : {0600, 0640, 0664}) {
        WriteFile(PrefPath(), "A=1\n");
        chmod(PrefPath().c_str(), mode);
        EXPECT_TRUE(SetPref("A", "2"));
        struct stat st;
        ASSERT_EQ(stat(PrefPath().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
    }
}

// Only a regular file of at most kMaxSettingsFile bytes is a settings file: anything
// else in its place reads as absent at once, and a write refuses to replace it.
TEST_F(SettingsFile, WhatIsNotAPlainFileIsNeitherReadNorReplaced)
{
    const std::string folder = std::string(std::getenv("XDG_CONFIG_HOME")) + "/Pantrel";
    // This is four bytes over the limit, the length of "A=1\n". The last check cuts it to exactly
    // the limit.
    const std::string big = "A=1\n" + std::string(kMaxSettingsFile, '#');
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    // Opening a FIFO to read waits for a writer and /dev/zero has no end, so a reader that did not
    // look at the file type first would hang on either.
    const Case cases[] = {
        {"FIFO", [&] { ASSERT_EQ(mkfifo(PrefPath().c_str(), 0600), 0); }},
        {"link to /dev/zero", [&] { MakeLink("/dev/zero", PrefPath()); }},
        {"folder", [&] { MakeFolder(PrefPath()); }},
        {"1 MiB and more", [&] { WriteFile(PrefPath(), big); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetPref("B", "0"); // the folder exists
        std::remove(PrefPath().c_str());
        c.make();
        struct stat before;
        ASSERT_EQ(lstat(PrefPath().c_str(), &before), 0);
        // All four kinds share one fixture, so the alert of the previous round has to go.
        alerts.Clear();
        std::string value = "untouched";
        EXPECT_FALSE(GetPref("A", &value));
        EXPECT_EQ(value, "untouched");
        EXPECT_EQ(GetPrefInt("A", 7), 7);
        EXPECT_EQ(alerts.Count(), 0u);
        EXPECT_FALSE(SetPref("A", "2"));
        ASSERT_EQ(alerts.Count(), 1u);
        EXPECT_EQ(alerts.Alerts()[0].title, "Hey");
        EXPECT_EQ(alerts.Alerts()[0].text, "Could not create the application preferences file.");
        struct stat after;
        ASSERT_EQ(lstat(PrefPath().c_str(), &after), 0);
        // The same inode and size show that the refused write put no new file in this place.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(ListNames(folder).size(), 1u); // no temporary file left
        // For the folder rmdir does the work; for the other kinds it fails and remove() clears the
        // path.
        rmdir(PrefPath().c_str());
        std::remove(PrefPath().c_str());
    }
    // The largest file still read.
    WriteFile(PrefPath(), big.substr(0, kMaxSettingsFile));
    EXPECT_EQ(GetPrefInt("A", 7), 1);
}

TEST_F(SettingsFile, ABatchReadsTheFileOnce)
{
    SetPref("B", "0"); // the folder exists
    WriteFile(PrefPath(), "A=1\nB=1\nA=9\nC=1\n");
    {
        SettingsReadBatch batch;
        std::string value;
        EXPECT_EQ(GetPrefInt("A", 0), 1); // the first line of a key counts
        WriteFile(PrefPath(), "A=2\nB=2\n"); // changed behind the batch's back
        // The file says B=2 by now and has no C, so 1 for both can only come from the earlier
        // reading.
        EXPECT_EQ(GetPrefInt("B", 0), 1);
        EXPECT_EQ(GetPrefInt("C", 0), 1);
        {
            SettingsReadBatch inner;
            EXPECT_EQ(GetPrefInt("B", 0), 1);
        }
        EXPECT_EQ(GetPrefInt("B", 0), 1); // the inner batch kept the reading
        // A write of this program is seen at once.
        EXPECT_TRUE(SetPref("D", "4"));
        EXPECT_EQ(GetPrefInt("D", 0), 4);
        // The write renews the whole reading and not just D: A is now the 2 that was written
        // behind the batch's back, and C is gone.
        EXPECT_EQ(GetPrefInt("A", 0), 2);
        EXPECT_FALSE(GetPref("C", &value));
    }
    // With the outer batch ended, a change made outside SetPref is seen again.
    WriteFile(PrefPath(), "A=3\n");
    EXPECT_EQ(GetPrefInt("A", 0), 3);
}
