// Facts of the information window and attribute value texts, against real files.
#include "info/AttrText.h"
#include "info/InfoFacts.h"
#include "platform/Attributes.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <fcntl.h>
#include <unistd.h>

using namespace testsupport;

namespace {
// Checks the texts and facts shown for files by calling the reading functions directly and
// comparing their results with expected values. Tables cover the conversions of values and paths,
// while the disk tests build their entries in new temporary folders and read them back through the
// same calls. No test relies on another's files. The attribute test first probes whether its
// folder can hold user attributes and skips itself if not.
std::string Bytes(int32_t value)
{
    // The string gets its full four bytes first, because memcpy needs existing storage to write
    // into. The bytes keep the machine's own order: on a little-endian one, -5 becomes FB FF FF
    // FF.
    std::string bytes(sizeof value, '\0');
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// Tries a real write, since support depends on the file system under the folder. Pass the folder
// the test will use: another one may sit on a different file system.
bool UserXattrsWork(const std::string& folder)
{
    const std::string probe = folder + "/.probe";
    MakeFile(probe);
    const bool ok = WriteAttribute(probe, "probe", "1") == B_OK;
    ::unlink(probe.c_str());
    return ok;
}
} // namespace

TEST(AttrText, ValueTextByType)
{
    // Bytes that hold a NUL need an explicit length, or the string would end at it. The 6 in the
    // first row keeps the terminator of "hello", which the expected text then drops. Where no
    // value can be shown, the type's name or four-character code is expected instead.
    struct Case {
        uint32_t type;
        std::string bytes;
        std::string text;
    } cases[] = {
        {B_STRING_TYPE, std::string("hello\0", 6), "hello"},
        {B_STRING_TYPE, "two\nlines", "two\\x0Alines"},
        {B_INT32_TYPE, Bytes(-5), "-5"},
        {B_INT32_TYPE, "ab", "B_INT32_TYPE"}, // too short to hold one
        {B_TIME_TYPE, Bytes(12345), "B_TIME_TYPE"},
        {B_RAW_TYPE, std::string("\x01\xff", 2), "B_RAW_TYPE"},
        {0x42505E54 /* 'BP^T' */, "x", "'BP^T'"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadAttr(c.type, c.bytes), c.text) << c.text;
    // Long strings are cut.
    EXPECT_EQ(ReadAttr(B_STRING_TYPE, std::string(10000, 'a')).size(), kMaxAttrValueBytes);
}

TEST(AttrText, RowsInNodeOrderWithoutTheFileType)
{
    const std::string folder = MakeTempFolder("attrs");
    if (!UserXattrsWork(folder))
        GTEST_SKIP() << "the temporary folder's file system has no user attributes";
    const std::string file = folder + "/notes.txt";
    MakeFile(file, 10);
    ASSERT_EQ(WriteAttribute(file, kTypeAttribute, "text/plain"), B_OK);
    ASSERT_EQ(WriteAttribute(file, "count", "-5"), B_OK);
    ASSERT_EQ(WriteAttribute(file, "blob", std::string("\x00\x01\x02", 3)), B_OK);
    const auto rows = ReadAttributeRows(file);
    // Three attributes were written, but the file type is left out of the rows, so two remain.
    ASSERT_EQ(rows.size(), 2u);
    // Keyed by name, so the checks below do not depend on the order of the rows.
    std::map<std::string, std::string> byName;
    for (const auto& row : rows)
        byName[row.name] = row.value;
    EXPECT_EQ(byName["count"], "-5");
    EXPECT_EQ(byName["blob"], "B_RAW_TYPE");
    // count() leaves the map as it is, while operator[] would insert the name it looks for.
    EXPECT_EQ(byName.count("BEOS:TYPE"), 0u);
    EXPECT_EQ(byName.count("mime_type"), 0u);

    // A link lists its target's attributes (a link itself cannot hold user ones).
    MakeLink(file, folder + "/link");
    EXPECT_EQ(ReadAttributeRows(folder + "/link").size(), 2u);
    EXPECT_TRUE(ReadAttributeRows(folder + "/missing").empty());
}

TEST(InfoFacts, Texts)
{
    // A slash at the end does not make a path its own folder: "/home/u/dir/" still gives
    // "/home/u/". Only the root is its own folder.
    struct {
        std::string path, folder;
    } folders[] = {
        {"/home/u/notes.txt", "/home/u/"}, {"/boot", "/"}, {"/", "/"}, {"/home/u/dir/", "/home/u/"}};
    for (const auto& c : folders)
        EXPECT_EQ(FolderText(c.path), c.folder) << c.path;
    // The arguments are the total and the free bytes, and the used part is their difference: 3 G -
    // 1 G = 2 G. Exactly 1 GiB free reads as 1024 M, not 1 G.
    EXPECT_EQ(VolumeSizeText(3LL << 30, 1LL << 30), "3 G(2 G used -- 1024 M free)");
    EXPECT_EQ(FolderSizeText(200, 2), "200 Bytes (2 files)");
    // Time 0 falls in 1969 or 1970 depending on the time zone, so no year is written here. The
    // comparison holds for a text of at most four characters.
    EXPECT_EQ(DateText(0, "%Y"), DateText(0, "%Y").substr(0, 4));
}

TEST(InfoFacts, FolderTotalIsExactPast16MiB)
{
    // 16 MiB + 1 is 16777217, the first whole number a 32-bit float cannot hold. The second size
    // does not fit in 32 bits at all.
    const std::string folder = MakeTempFolder("big");
    // Sparse files: a 32-bit float total would round these.
    const int64_t sizes[] = {(16LL << 20) + 1, (5LL << 30) + 3};
    int64_t expected = 0;
    for (int i = 0; i < 2; ++i) {
        const std::string path = folder + "/f" + std::to_string(i);
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, sizes[i]), 0);
        ::close(fd);
        expected += sizes[i];
    }
    MakeFolder(folder + "/sub");
    MakeFile(folder + "/sub/x", 7);
    const FolderTotal total = MeasureFolder(folder, nullptr);
    // Bytes are summed through subfolders, so the 7 in sub/x count. The file count stays at this
    // level: f0, f1 and sub make 3, without x.
    EXPECT_EQ(total.bytes, expected + 7);
    EXPECT_EQ(total.files, 3); // the folder's own entries
    EXPECT_FALSE(total.cancelled);

    // Cancelled before the call, so the outcome does not depend on timing. The null pointer above
    // means a measurement that cannot be cancelled.
    CancelToken cancel;
    cancel.Cancel();
    EXPECT_TRUE(MeasureFolder(folder, &cancel).cancelled);
}

TEST(InfoFacts, EntryKinds)
{
    const std::string folder = MakeTempFolder("kinds");
    MakeFile(folder + "/a.txt", 100);
    MakeLink(folder + "/a.txt", folder + "/link");
    MakeFolder(folder + "/sub");

    InfoFacts file = GatherInfo(folder + "/a.txt", "%D %R");
    EXPECT_EQ(file.sizeText, "100 Bytes");
    EXPECT_EQ(file.folderText, folder + "/");
    EXPECT_FALSE(file.isLink);
    EXPECT_FALSE(file.modified.empty());
    EXPECT_NE(file.kind, "Generic File"); // sniffed: plain text

    // A time set back is the modification's; the creation stays when it was.
    MakeFile(folder + "/dated", 10, 990000000); // May 2001
    // With "%Y" both texts shrink to the year, and a date in May is 2001 in every time zone.
    InfoFacts dated = GatherInfo(folder + "/dated", "%Y");
    EXPECT_EQ(dated.modified, "2001");
    EXPECT_NE(dated.created, "2001");

    // Bytes of no known kind: the generic file and its icon.
    std::string noise;
    // The same bytes on every run, from 3 to 253: the first is 13 + 3 = 16, the second 7932 % 251
    // + 3 = 154.
    for (int i = 0; i < 4096; ++i)
        noise += char((i * 7919 + 13) % 251 + 3);
    WriteFile(folder + "/noise", noise);
    InfoFacts generic = GatherInfo(folder + "/noise", "%D %R");
    EXPECT_EQ(generic.kind, "Generic File");
    EXPECT_EQ(generic.iconName, "application-octet-stream");

    InfoFacts link = GatherInfo(folder + "/link", "%D %R");
    EXPECT_TRUE(link.isLink);
    EXPECT_EQ(link.kind, "Symbolic Link");
    EXPECT_EQ(link.linkTarget, folder + "/a.txt");
    // A symbolic link's size is the length of the path it stores, not the 100 bytes of its target.
    EXPECT_EQ(link.sizeText, std::to_string((folder + "/a.txt").size()) + " Bytes"); // the link itself

    // A link to a folder has the link's own size too, not a folder's total.
    MakeLink(folder + "/sub", folder + "/to-sub");
    InfoFacts toFolder = GatherInfo(folder + "/to-sub", "%D %R");
    EXPECT_TRUE(toFolder.isLink);
    EXPECT_EQ(toFolder.sizeText, std::to_string((folder + "/sub").size()) + " Bytes");

    InfoFacts sub = GatherInfo(folder + "/sub", "%D %R");
    EXPECT_TRUE(sub.isFolder);
    EXPECT_EQ(sub.kind, "Folder");
    EXPECT_TRUE(sub.sizeText.empty()); // measured by the window

    InfoFacts root = GatherInfo("/", "%D %R");
    EXPECT_TRUE(root.isVolume);
    EXPECT_EQ(root.kind, "Volume");
    EXPECT_EQ(root.folderText, "/");
    // The amounts differ between machines, so only the fixed words between them are looked for.
    EXPECT_NE(root.sizeText.find(" used -- "), std::string::npos);

    InfoFacts broken = GatherInfo(folder + "/nothing", "%D %R");
    EXPECT_FALSE(broken.exists);
}

TEST(InfoFacts, VersionFromDesktopEntries)
{
    const std::string folder = MakeTempFolder("versions");
    // A version needs both a .desktop name and the key inside the [Desktop Entry] group; spaces
    // around the equals sign are dropped. The other rows each miss some part of that and give an
    // empty text.
    struct {
        const char* name;
        const char* content;
        const char* version;
    } cases[] = {
        {"app.desktop", "# comment\n[Desktop Entry]\nName=App\nX-AppImage-Version = 2.4.1\n", "2.4.1"},
        {"plain.desktop", "[Desktop Entry]\nVersion=1.0\nName=App\n", ""}, // the format's version, not the app's
        {"other.desktop", "[Desktop Action x]\nX-AppImage-Version=9\n", ""},
        {"notes.txt", "X-AppImage-Version=3\n", ""},
    };
    for (const auto& c : cases) {
        WriteFile(folder + "/" + c.name, c.content);
        EXPECT_EQ(GetAppVersion(folder + "/" + c.name), c.version) << c.name;
    }
    // An ELF program has none.
    EXPECT_EQ(GetAppVersion("/bin/sh"), "");
}
