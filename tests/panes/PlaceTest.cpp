// Places and the hotlist: a place's line survives any bytes of its names, lines
// from a file that are not places are refused, and the hotlist file keeps its
// places in order within its bounds.
#include "panes/Hotlist.h"
#include "panes/Place.h"
#include "settings/Common.h"
#include "settings/SettingsKeys.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

using namespace testsupport;

TEST(PlaceTest, ALineGivesBackThePlace)
{
    const Place places[] = {
        {Place::Kind::Folder, "/home/me/a b#c%d", {}, {}, {}},
        {Place::Kind::Folder, "/odd/\xff\xfe\nline", {}, {}, {}},
        {Place::Kind::Archive, "/x/pack.zip", "inner/dir#1", {}, {}},
        {Place::Kind::Archive, "/x/pack.tar.gz", "", {}, {}},
        {Place::Kind::Server, "/pub/incoming", {}, "my server.session", {}},
    };
    for (const Place& place : places) {
        const std::string line = place.Text();
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        const std::optional<Place> back = Place::FromText(line);
        ASSERT_TRUE(back) << line;
        EXPECT_TRUE(*back == place) << line;
    }
}

TEST(PlaceTest, LinesThatAreNoPlaceAreRefused)
{
    for (const char* line : {"", "bogus:/x", "folder:", "folder:relative/path", "folder:/a%zz", "archive:/a.zip",
             "archive:/a.zip#x#y", "server:../../etc/passwd#/", "server:a/b#/", "server:#/", "folder:/a%00b"})
        EXPECT_FALSE(Place::FromText(line)) << line;
}

TEST(HotlistTest, PlacesAreKeptInOrderAndTheFileIsBounded)
{
    const std::vector<HotlistEntry> entries = {
        {"Work", {Place::Kind::Folder, "/work", {}, {}, {}}},
        {"Docs in the zip", {Place::Kind::Archive, "/a/docs.zip", "manual", {}, {}}},
        {"Mirror", {Place::Kind::Server, "/pub", {}, "mirror.session", {}}},
    };
    ASSERT_TRUE(SaveHotlist(entries));
    std::vector<HotlistEntry> back = LoadHotlist();
    ASSERT_EQ(back.size(), 3u);
    for (size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(back[i].name, entries[i].name);
        EXPECT_TRUE(back[i].place == entries[i].place);
    }
    // Fewer places later: the old ones are not read back.
    ASSERT_TRUE(SaveHotlist({entries[2]}));
    ASSERT_EQ(LoadHotlist().size(), 1u);

    // A path too long for a line is not kept, and the save says so.
    const Place deep{Place::Kind::Folder, "/" + std::string(400, 'd'), {}, {}, {}};
    EXPECT_FALSE(SaveHotlist({entries[0], {"deep", deep}}));
    ASSERT_EQ(LoadHotlist().size(), 1u);

    // A hostile file: a huge count, lines that are no places.
    std::string path;
    ASSERT_TRUE(GetSettingFullPath(keys::kFolder, kHotlistFile, &path));
    WriteFile(path, "Count=99999999\nName0=x\nPlace0=folder:relative\nName1=ok\nPlace1=folder:/ok\n"
                    "Place2=server:../up#/\n");
    back = LoadHotlist();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].name, "ok");
}
