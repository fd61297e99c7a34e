// Restoring entries from the home trash (a clash, a missing folder, names that are
// not UTF-8), info files read as written by any tool, and entries leaving the
// Trash by other commands; the desktop's trash tools (gio over GVfs, trash-cli)
// must agree with what is left.
#include "fileops/LocalTransfer.h"
#include "fileops/Trash.h"
#include "fileops/TrashRestore.h"
#include "fileops/VantorEntry.h"
#include "platform/Directories.h"
#include "platform/Entry.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

using namespace testsupport;

namespace {
// Reads everything the shell command writes to standard output. The exit status is dropped, and a
// command that cannot start gives an empty string, just as a listing without entries does. That is
// why the restore test first expects three entries from the listings and only later none.
std::string Run(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        // The count from fread goes to append, as the buffer is not terminated and the output may
        // hold bytes that are not UTF-8.
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// The lines of `text` that contain `part`, sorted.
std::vector<std::string> LinesWith(const std::string& text, const std::string& part)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline ends at the end of the text. For "a\nb" the second round
        // finds no newline, takes end as 3 and sets start to 4, which ends the loop.
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (line.find(part) != std::string::npos)
            lines.push_back(line);
        start = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// What GVfs's trash (files/ with their info) and trash-cli (info/) list of `folder`.
std::vector<std::string> GioTrash(const std::string& folder)
{
    // The tab before the folder and the slash after it tie the match to the original path, so a
    // sibling folder whose name only begins the same is not counted.
    return LinesWith(Run("dbus-run-session -- gio trash --list 2>/dev/null"), "\t" + folder + "/");
}
std::vector<std::string> TrashCliList(const std::string& folder)
{
    // Here a space comes before the original path, since trash-list prints the deletion date and
    // time in front of it.
    return LinesWith(Run("trash-list 2>/dev/null"), " " + folder + "/");
}

// Returns where the entry now lies in the Trash. The check is an EXPECT because gtest's ASSERT
// macros cannot be used in a function that returns a value; after a failure the caller carries on.
std::string Trash(const std::string& path)
{
    std::string trashed;
    EXPECT_EQ(VantorEntry(path).TrashIt(&trashed), B_OK);
    return trashed;
}

TEST(TrashInfo, ParsesWhatTrashToolsWrite)
{
    struct Case {
        const char* name;
        std::string text;
        // Empty stands for the home trash, where Path has to be absolute. Otherwise a relative
        // Path is joined to it: docs/c under /media/usb gives /media/usb/docs/c.
        std::string topdir;
        bool ok;
        std::string path;
    };
    const Case cases[] = {
        {"home trash", "[Trash Info]\nPath=/home/u/a%20b%FF\nDeletionDate=2026-12-31T23:59:01\n", "", true, "/home/u/a b\xff"},
        {"CRLF, comment, other group", "# x\r\n[Other]\r\nPath=/no\r\n[Trash Info]\r\nPath=/home/u/c\r\nDeletionDate=2026-12-31T23:59:01\r\n", "",
            true, "/home/u/c"},
        {"volume trash, relative", "[Trash Info]\nPath=docs/c\nDeletionDate=2026-12-31T23:59:01\n", "/media/usb", true,
            "/media/usb/docs/c"},
        {"relative in the home trash", "[Trash Info]\nPath=docs/c\nDeletionDate=2026-12-31T23:59:01\n", "", false, ""},
        {"climbs out", "[Trash Info]\nPath=../../etc/passwd\nDeletionDate=2026-12-31T23:59:01\n", "/media/usb", false, ""},
        {"dot-dot inside", "[Trash Info]\nPath=/home/u/../../etc\nDeletionDate=2026-12-31T23:59:01\n", "", false, ""},
        {"nul byte", "[Trash Info]\nPath=/home/u/a%00b\nDeletionDate=2026-12-31T23:59:01\n", "", false, ""},
        {"no date", "[Trash Info]\nPath=/home/u/c\n", "", false, ""},
        {"no group", "Path=/home/u/c\nDeletionDate=2026-12-31T23:59:01\n", "", false, ""},
    };
    for (const Case& c : cases) {
        std::string path, date;
        EXPECT_EQ(ParseTrashInfo(c.text, c.topdir, &path, &date), c.ok) << c.name;
        // What a refused text leaves in path and date is not part of the contract tested here.
        if (c.ok) {
            EXPECT_EQ(path, c.path) << c.name;
            EXPECT_EQ(date, "2026-12-31T23:59:01") << c.name;
        }
    }
}

TEST(TrashRestore, PutsEntriesBackAndTheTrashToolsAgree)
{
    // Starts from an empty Trash, so that entries left by other tests cannot take the names used
    // here.
    ASSERT_EQ(EmptyTrash(), B_OK);
    const std::string home = MakeTempFolder("restore");
    const std::string odd = "not utf8 \xfe\xff";
    MakeFolder(home + "/kept");
    WriteFile(home + "/kept/" + odd, "odd");
    MakeFolder(home + "/gone");
    MakeFolder(home + "/gone/deeper");
    WriteFile(home + "/gone/deeper/f.txt", "deep");
    WriteFile(home + "/clash.txt", "old");
    const std::string oddTrashed = Trash(home + "/kept/" + odd);
    const std::string deepTrashed = Trash(home + "/gone/deeper/f.txt");
    const std::string clashTrashed = Trash(home + "/clash.txt");
    // rmdir removes only empty folders, so the inner one goes first, and both calls succeed only
    // because f.txt has really left.
    ASSERT_EQ(::rmdir((home + "/gone/deeper").c_str()), 0);
    ASSERT_EQ(::rmdir((home + "/gone").c_str()), 0);
    WriteFile(home + "/clash.txt", "new"); // made again after the delete
    EXPECT_EQ(GioTrash(home).size(), 3u);
    EXPECT_EQ(TrashCliList(home).size(), 3u);

    struct Case {
        std::string trashed;
        std::string original;
        status_t status;
        std::string content; // at the original place afterwards
    };
    const Case cases[] = {
        {oddTrashed, home + "/kept/" + odd, B_OK, "odd"},
        {deepTrashed, home + "/gone/deeper/f.txt", B_OK, "deep"}, // its folders made again
        {clashTrashed, home + "/clash.txt", B_FILE_EXISTS, "new"}, // never replaced
    };
    for (const Case& c : cases) {
        TrashedEntry entry;
        // Has to come before the restore, which removes the info file when it succeeds.
        ASSERT_EQ(ReadTrashedEntry(c.trashed, &entry), B_OK) << c.original;
        EXPECT_EQ(entry.originalPath, c.original);
        TransferJob job;
        EXPECT_EQ(RestoreTrashedEntry(entry, entry.originalPath, &job), c.status) << c.original;
        EXPECT_EQ(ReadFile(c.original), c.content);
        // A successful restore takes both the trashed entry and its info file away. A refused one
        // leaves both, so the clash can be read again and restored under another name below.
        EXPECT_EQ(Exists(c.trashed), c.status != B_OK);
        EXPECT_EQ(Exists(entry.infoPath), c.status != B_OK);
    }
    // The clash restored beside the newer file.
    TrashedEntry clash;
    ASSERT_EQ(ReadTrashedEntry(clashTrashed, &clash), B_OK);
    // The suffix goes before the extension. With clash.txt taken the result is "clash
    // (restored).txt"; once that exists too, the same call gives "clash (restored 2).txt".
    const std::string beside = FreeRestoreName(clash.originalPath);
    EXPECT_EQ(beside, home + "/clash (restored).txt");
    EXPECT_EQ(RestoreTrashedEntry(clash, beside, nullptr), B_OK);
    EXPECT_EQ(ReadFile(beside), "old");
    EXPECT_EQ(FreeRestoreName(clash.originalPath), home + "/clash (restored 2).txt");

    EXPECT_EQ(GioTrash(home), std::vector<std::string>{});
    EXPECT_EQ(TrashCliList(home), std::vector<std::string>{});
}

// Three ways out of the Trash are compared: a move and a delete must drop the info file, while a
// copy must leave the entry and its info file in place.
TEST(TrashRestore, EntriesLeavingTheTrashOtherwiseTakeTheirInfoAlong)
{
    ASSERT_EQ(EmptyTrash(), B_OK);
    const std::string home = MakeTempFolder("leave");
    const std::string out = MakeTempFolder("out");
    WriteFile(home + "/moved", "m");
    WriteFile(home + "/copied", "c");
    WriteFile(home + "/deleted", "d");
    const std::string moved = Trash(home + "/moved");
    const std::string copied = Trash(home + "/copied");
    const std::string deleted = Trash(home + "/deleted");
    entry_ref ref;
    ASSERT_EQ(RefForPath(moved, &ref), B_OK);
    EXPECT_EQ(RunLocalTransfer({ref}, out, TransferKind::Move, nullptr), 1);
    ASSERT_EQ(RefForPath(copied, &ref), B_OK);
    EXPECT_EQ(RunLocalTransfer({ref}, out, TransferKind::Copy, nullptr), 1);
    ASSERT_EQ(RefForPath(deleted, &ref), B_OK);
    // The second argument is the folder the entries are deleted from. As it is the Trash's own
    // files folder, the entry is removed for good instead of being trashed again.
    EXPECT_EQ(RunDelete({ref}, TrashFilesFolder(), nullptr), 1);
    EXPECT_EQ(ReadFile(out + "/moved"), "m");
    // What is left: the copied entry, still in the Trash with its info.
    const std::vector<std::string> left = TrashCliList(home);
    // Has to stop the test on failure, because the next line reads left[0].
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NE(left[0].find(home + "/copied"), std::string::npos);
    EXPECT_EQ(GioTrash(home).size(), 1u);
}
} // namespace
