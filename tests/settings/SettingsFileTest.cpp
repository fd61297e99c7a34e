#include "settings/Common.h"
#include "settings/SettingsKeys.h"
#include "support/AlertRecorder.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;

namespace {
std::string PrefPath()
{
    return std::string(std::getenv("XDG_CONFIG_HOME")) + "/Pantrel/Pantrel.pref";
}

class SettingsFile : public ::testing::Test {
protected:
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
    EXPECT_EQ(ReadFile(PrefPath()), "Pane1_Sort=3\nwidth=5\nDateFormat=%Y=%m\nWidth=9\nWidth=2\nCR=a\r\nPane1=/tmp\n");
}

TEST_F(SettingsFile, NumbersAndColoursReadAsTheFormatSays)
{
    WriteFile(PrefPath(), "Left=-10\nbgRed=300\nbgGreen=12ab\nLast=7");
    EXPECT_EQ(GetPrefInt("Left", 99), 0);
    rgb_color c = GetPrefColor("bg", {1, 2, 3, 4});
    EXPECT_EQ(c.red, 44);
    EXPECT_EQ(c.green, 12);
    EXPECT_EQ(c.blue, 3);
    EXPECT_EQ(c.alpha, 4);
    EXPECT_EQ(GetPrefInt("Last", 0), 7) << "a last line without newline";
    EXPECT_TRUE(SetPref("Next", "1"));
    EXPECT_EQ(ReadFile(PrefPath()), "Left=-10\nbgRed=300\nbgGreen=12ab\nLast=7\nNext=1\n");
}

TEST_F(SettingsFile, ValuesThatWouldBreakALineAreNeverWritten)
{
    EXPECT_TRUE(SetPref("Pane0", "/home/old"));
    EXPECT_TRUE(SetPref("Other", "x"));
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
    EXPECT_TRUE(SetPref("A", "1"));
    // A settings file kept elsewhere behind a link stays a link.
    std::string real = MakeTempFolder() + "/real.pref";
    WriteFile(real, "A=1\n");
    std::remove(PrefPath().c_str());
    MakeLink(real, PrefPath());
    EXPECT_TRUE(SetPref("B", "2"));
    struct stat st;
    ASSERT_EQ(lstat(PrefPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFile(real), "A=1\nB=2\n");
    // No temporary files are left beside it.
    EXPECT_EQ(ListNames(std::string(std::getenv("XDG_CONFIG_HOME")) + "/Pantrel").size(), 1u);
}

TEST_F(SettingsFile, UnwritableFolderAlertsAndFails)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root ignores folder permissions";
    EXPECT_TRUE(SetPref("A", "1"));
    std::string folder = std::string(std::getenv("XDG_CONFIG_HOME")) + "/Pantrel";
    chmod(folder.c_str(), 0500);
    EXPECT_FALSE(SetPref("A", "2"));
    chmod(folder.c_str(), 0700);
    ASSERT_EQ(alerts.Count(), 1u);
    EXPECT_EQ(alerts.Alerts()[0].title, "Hey");
    EXPECT_EQ(alerts.Alerts()[0].text, "Could not create the application preferences file.");
    EXPECT_EQ(ReadFile(PrefPath()), "A=1\n");
}

TEST_F(SettingsFile, BatchWritesKeepOrder)
{
    WriteFile(PrefPath(), "Width=1\n");
    EXPECT_TRUE(SetPrefs({{"Left", "3"}, {"Width", "2"}, {"Top", "4"}}));
    EXPECT_EQ(ReadFile(PrefPath()), "Width=2\nLeft=3\nTop=4\n");
}
