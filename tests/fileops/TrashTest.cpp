// Moving to the freedesktop home trash (names, info files), deleting for good,
// and entries that cannot be trashed or removed.
#include "FileOpsSupport.h"

#include "fileops/LocalTransfer.h"
#include "fileops/Trash.h"
#include "fileops/VantorEntry.h"
#include "platform/Directories.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <unistd.h>

using namespace testsupport;

namespace {
// Takes the name the entry has in the Trash, which after a clash differs from its original name.
// The suffix is added to the whole name, extension included.
std::string Info(const std::string& name)
{
    return ReadFile(HomeTrashFolder() + "/info/" + name + ".trashinfo");
}

TEST(Trash, UsesTheTestsOwnDataHome)
{
    // An empty path would be a prefix of any string, so without this check the next one could pass
    // without proving anything.
    ASSERT_FALSE(TempHome().empty());
    // rfind with position 0 looks only at the start of the string, so the result is 0 exactly when
    // the trash path begins with the temporary home.
    EXPECT_EQ(HomeTrashFolder().rfind(TempHome(), 0), 0u);
}

TEST(Trash, NameClashesGetCopySuffixesAndInfoFiles)
{
    std::string folder = MakeTempFolder("trash");
    std::time_t before = std::time(nullptr);
    // A space, a percent sign and a byte that is not UTF-8 each need escaping in the info file.
    const std::string name = "a b%\xff";
    // The same name is made and trashed three times. The contents v0, v1 and v2 tell afterwards
    // which round got the plain name, " copy" and " copy2".
    for (int i = 0; i < 3; ++i) {
        WriteFile(folder + "/" + name, "v" + std::to_string(i));
        std::string trashed;
        ASSERT_EQ(VantorEntry(folder + "/" + name).TrashIt(&trashed), B_OK);
        EXPECT_FALSE(Exists(folder + "/" + name));
    }
    const std::string files = TrashFilesFolder();
    EXPECT_EQ(ReadFile(files + "/" + name), "v0");
    EXPECT_EQ(ReadFile(files + "/" + name + " copy"), "v1");
    EXPECT_EQ(ReadFile(files + "/" + name + " copy2"), "v2");

    for (const std::string& n : {name, name + " copy", name + " copy2"}) {
        EXPECT_EQ(fileops_test::Mode(TrashInfoPath(HomeTrashFolder(), n)), 0600u) << "only the user reads where it was";
        std::string info = Info(n);
        std::smatch m;
        // regex_match has to cover the whole text, so an extra line or a missing final newline
        // fails. The matches point into info, which therefore has to be a named string that
        // outlives them.
        ASSERT_TRUE(std::regex_match(info, m,
            std::regex("\\[Trash Info\\]\nPath=(.*)\nDeletionDate=(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)\n")))
            << info;
        // The path recorded is the original one, so it is the same in all three info files
        // although their names in the Trash differ.
        EXPECT_EQ(m[1].str(), EncodeTrashPath(folder) + "/a%20b%25%FF");
        EXPECT_EQ(DecodeTrashPath(m[1].str()), folder + "/" + name);
        struct tm tm {};
        strptime(m[2].str().c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
        // The date is local time without a zone. The value -1 makes mktime work out itself whether
        // daylight saving time applies; the 0 from the initialisation would claim that it does
        // not.
        tm.tm_isdst = -1;
        std::time_t when = mktime(&tm);
        // The info file holds whole seconds, so a second of slack is allowed on either side.
        EXPECT_GE(when, before - 1);
        EXPECT_LE(when, std::time(nullptr) + 1);
    }
}

TEST(Trash, AnInfoFileAloneAlsoTakesTheName)
{
    std::string folder = MakeTempFolder("trash");
    TrashLocation home;
    ASSERT_EQ(HomeTrash(&home), B_OK);
    // No entry called lonely exists in the files folder. The info file alone must push the new
    // entry to "lonely copy", or its own info file would clash with this one.
    WriteFile(home.Info() + "/lonely.trashinfo", "[Trash Info]\n");
    WriteFile(folder + "/lonely", "x");
    std::string trashed;
    ASSERT_EQ(VantorEntry(folder + "/lonely").TrashIt(&trashed), B_OK);
    EXPECT_EQ(trashed, home.Files() + "/lonely copy");
}

TEST(Trash, DeleteFromTheTrashIsForGoodAndDropsTheInfo)
{
    std::string folder = MakeTempFolder("trash");
    MakeFolder(folder + "/tree");
    WriteFile(folder + "/tree/x", "x");
    std::string trashed;
    ASSERT_EQ(VantorEntry(folder + "/tree").TrashIt(&trashed), B_OK);
    entry_ref ref;
    RefForPath(trashed, &ref);
    TransferJob job;
    // Deleting from the Trash's files folder removes the whole tree for good, counts it as one
    // entry and takes its info file along.
    EXPECT_EQ(RunDelete({ref}, TrashFilesFolder(), &job), 1);
    EXPECT_FALSE(Exists(trashed));
    EXPECT_FALSE(Exists(HomeTrashFolder() + "/info/" + LeafName(trashed) + ".trashinfo"));
    EXPECT_TRUE(job.Problems().empty());
}

TEST(Trash, RunDeleteTrashesElsewhereAndEmptyTrashClearsIt)
{
    std::string folder = MakeTempFolder("trash");
    WriteFile(folder + "/one", "1");
    MakeFolder(folder + "/two");
    entry_ref a, b;
    RefForPath(folder + "/one", &a);
    RefForPath(folder + "/two", &b);
    TransferJob job;
    // This folder is not a trash, so the same call that deletes for good elsewhere moves both
    // entries to the Trash here.
    EXPECT_EQ(RunDelete({a, b}, folder, &job), 2);
    EXPECT_TRUE(ListNames(folder).empty());
    // The value is 1 after two entries, so it does not count entries.
    EXPECT_EQ(job.Progress().overallDone, 1);
    // Named like a volume's trash, but not below a .Trash: an ordinary folder,
    // whose entries go to the trash rather than away for good.
    const std::string lookalike = folder + "/backup/" + std::to_string(getuid()) + "/files";
    std::filesystem::create_directories(lookalike);
    WriteFile(lookalike + "/three", "3");
    entry_ref c;
    RefForPath(lookalike + "/three", &c);
    EXPECT_FALSE(IsTrashFilesFolder(lookalike));
    EXPECT_EQ(RunDelete({c}, lookalike, &job), 1);
    EXPECT_EQ(ReadFile(TrashFilesFolder() + "/three"), "3");
    // By now the Trash holds one, two and three. Both the files and the info folder must end up
    // empty, so no info file stays behind without its entry.
    EXPECT_EQ(EmptyTrash(&job), B_OK);
    EXPECT_TRUE(ListNames(TrashFilesFolder()).empty());
    EXPECT_TRUE(ListNames(HomeTrashFolder() + "/info").empty());
}

// The permission cases run as a user the permissions apply to: as root, the
// launcher runs them again as a throw-away user.
class TrashAsUser : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() == 0)
            GTEST_SKIP() << "runs as a throw-away user (TrashAsUserLauncher)";
    }
};

TEST(TrashAsUserLauncher, RunsThePermissionCasesAsAnotherUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "not root: the permission cases run directly";
    // The dot in the filter keeps the launcher itself out of the second run, as its suite name
    // goes on after TrashAsUser. A negative result means that the user could not be switched; zero
    // means that the cases passed.
    const int status = fileops_test::RerunAsThrowAwayUser("TrashAsUser.*");
    if (status < 0)
        GTEST_SKIP() << "cannot switch to another user here (setpriv missing or refused): the permission cases did not run";
    EXPECT_EQ(status, 0) << "the permission cases failed (output above)";
}

// Entries that cannot be moved or removed are named, never counted as done.
TEST_F(TrashAsUser, RefusedEntriesAreNamedAndStay)
{
    std::string folder = MakeTempFolder("locked");
    MakeFolder(folder + "/ro");
    WriteFile(folder + "/ro/keep", "k");
    MakeFolder(folder + "/ro/sub");
    WriteFile(folder + "/ro/sub/deep", "d");
    // The modes are set only after the contents are made. Without write permission on a folder,
    // its user can neither add entries to it nor remove or rename them.
    chmod((folder + "/ro/sub").c_str(), 0555);
    chmod((folder + "/ro").c_str(), 0555);
    entry_ref keep;
    RefForPath(folder + "/ro/keep", &keep);

    TransferJob trashJob;
    EXPECT_EQ(RunDelete({keep}, folder, &trashJob), 0);
    ASSERT_EQ(trashJob.Problems().size(), 1u);
    EXPECT_EQ(trashJob.Problems()[0].path, folder + "/ro/keep");
    EXPECT_EQ(trashJob.Problems()[0].kind, TransferProblem::Kind::Trash);
    EXPECT_EQ(trashJob.Problems()[0].status, B_PERMISSION_DENIED);
    EXPECT_TRUE(ListNames(HomeTrashFolder() + "/info").empty()) << "no info file left for a failed move";

    // ro/sub is emptied (it is the user's), but ro may not lose it: sub is named
    // and stays, with its mode.
    TransferJob deleteJob;
    // Removing deep needs write permission on sub, which its owner can grant. Removing sub itself
    // needs it on ro, which is refused, so the check below expects sub to have its 0555 back.
    EXPECT_NE(VantorEntry(folder + "/ro/sub").DeleteEntry(&deleteJob), B_OK);
    ASSERT_EQ(deleteJob.Problems().size(), 1u);
    EXPECT_EQ(deleteJob.Problems()[0].path, folder + "/ro/sub");
    EXPECT_EQ(deleteJob.Problems()[0].status, B_PERMISSION_DENIED);
    EXPECT_EQ(fileops_test::Mode(folder + "/ro/sub"), 0555u);
    EXPECT_EQ(ReadFile(folder + "/ro/keep"), "k");
    // Gives write permission back so that the tree can be removed afterwards.
    chmod((folder + "/ro").c_str(), 0755);
    chmod((folder + "/ro/sub").c_str(), 0755);
}

// Trees the user owns with folders of mode 0555 (package and module caches) or
// less are deleted for good completely: from a pane showing the Trash and by
// Empty Trash.
TEST_F(TrashAsUser, ReadOnlyFoldersOfTheUserAreDeletedForGood)
{
    for (bool emptyTrash : {false, true}) {
        std::string folder = MakeTempFolder("cache");
        const std::string tree = folder + "/pkg";
        MakeFolder(tree);
        MakeFolder(tree + "/mod");
        MakeFolder(tree + "/mod/deeper");
        WriteFile(tree + "/mod/a.py", "a");
        WriteFile(tree + "/mod/deeper/b.py", "b");
        MakeFolder(tree + "/sealed");
        WriteFile(tree + "/sealed/c", "c");
        std::string trashed;
        // Trashed while the modes are still ordinary, then locked at its place in the Trash, so
        // that only the deletion has to cope with the modes.
        ASSERT_EQ(VantorEntry(tree).TrashIt(&trashed), B_OK);
        chmod((trashed + "/mod/deeper").c_str(), 0555);
        chmod((trashed + "/mod").c_str(), 0555);
        // With mode 0000 the folder cannot even be listed, so the deletion has to open it up
        // before it can find c. The 0500 on the root below still lets the owner read and enter it,
        // but not remove entries.
        chmod((trashed + "/sealed").c_str(), 0000);
        chmod(trashed.c_str(), 0500);
        TransferJob job;
        if (emptyTrash) {
            EXPECT_EQ(EmptyTrash(&job), B_OK);
        } else {
            entry_ref ref;
            RefForPath(trashed, &ref);
            EXPECT_EQ(RunDelete({ref}, TrashFilesFolder(), &job), 1);
        }
        // Reports each problem with its path and text, which says more than a failed check for an
        // empty list would.
        for (const TransferProblem& p : job.Problems())
            ADD_FAILURE() << p.path << ": " << p.text;
        EXPECT_FALSE(Exists(trashed)) << emptyTrash;
        EXPECT_FALSE(Exists(TrashInfoPath(HomeTrashFolder(), LeafName(trashed))));
    }
}

TEST(Trash, EncodingKeepsUnreservedAndSlashes)
{
    // Letters, digits, "-", "_", ".", "~" and the slash stay as they are; the space becomes %20,
    // "#" becomes %23 and "%" becomes %25.
    EXPECT_EQ(EncodeTrashPath("/home/u/A-z_0.9~/x y#%"), "/home/u/A-z_0.9~/x%20y%23%25");
    // An escape cut short after one digit is kept as it stands.
    EXPECT_EQ(DecodeTrashPath("%2"), "%2");
}
} // namespace
