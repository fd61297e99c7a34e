// The extractor and the listing of an archive's folders, on archives written by
// Info-ZIP zip, Python's zipfile (mkzip.py) and our own packer.
#include "ArchiveSupport.h"

#include "archive/ZipListing.h"
#include "archive/ZipNames.h"
#include "archive/unzipper.h"
#include "archive/zipper.h"
#include "platform/Entry.h"
#include "platform/TempFiles.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;
using namespace archivetest;
using Tree = std::map<std::string, std::string>;

namespace {
// Makes a new temporary folder on each call and has MakeCase write `<name>.zip` into it, so
// repeated calls for one case do not share an archive. The name picks the case and the leaf name;
// the argument goes through to MakeCase, as "3000" does for "many" or "." for "symlink".
std::string CaseArchive(const std::string& name, const std::string& argument = "")
{
    const std::string path = MakeTempFolder("case") + "/" + name + ".zip";
    MakeCase(path, name, argument);
    return path;
}

// Lists one folder level as plain strings, in the order ZipRowsOf gives them. The slash put after
// folders lets a single vector comparison check name, kind and order together. A failed read is
// recorded but does not end the helper, so the comparison in the caller then runs on whatever was
// read.
std::vector<std::string> RowTexts(const std::string& archive, const std::string& directory)
{
    std::vector<ZipMember> members;
    std::string error;
    EXPECT_TRUE(ReadZipMembers(archive.c_str(), &members, &error)) << error;
    std::vector<std::string> texts;
    for (const ZipRow& row : ZipRowsOf(members, directory))
        texts.push_back(row.name + (row.folder ? "/" : ""));
    return texts;
}

// A selection as a pane would hold it. The root is the shown folder with its trailing slash, or ""
// at the top; the names are relative to it and carry no slash, even for folders. So {"a/", {"x"},
// {}} stands for the member "a/x", and {"a/", {}, {"b"}} for everything below "a/b/".
struct Choice {
    std::string root;
    std::vector<std::string> files, folders;
};

// Unpacks the chosen rows as the transfer window does: files first, then folders.
bool Unpack(const std::string& archive, const Choice& choice, const std::string& destination,
            std::vector<ArchiveProblem>* problems = nullptr, Recorder* recorder = nullptr, unsigned threads = 0)
{
    clsUnZipper unzipper(archive.c_str());
    // Zero leaves the thread count as the unzipper sets it by itself.
    if (threads)
        unzipper.SetThreads(threads);
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
    // void.
    EXPECT_TRUE(unzipper.IsOpen()) << unzipper.OpenError();
    unzipper.SetFileRoot(choice.root.c_str());
    for (const std::string& name : choice.files)
        unzipper.AddFileToUnzip(name.c_str(), false);
    for (const std::string& name : choice.folders)
        unzipper.AddFileToUnzip(name.c_str(), true);
    if (recorder)
        unzipper.SetCallback(&Recorder::Callback, recorder);
    // The destination is handed over with a trailing slash. Whole() can be false while the problem
    // list is empty, for example when a callback stops a member, so callers check both.
    const bool ok = unzipper.ProcessFile((destination + "/").c_str()).Whole();
    // Assigned, not appended: a vector used for several unpackings in one test holds only the
    // problems of the last one.
    if (problems)
        *problems = unzipper.Problems();
    return ok;
}

// Every row at the archive's root, as a pane's selection of all rows.
Choice AllRows(const std::string& archive)
{
    // The result of the read is ignored here, so the choice covers whatever members were
    // delivered. The root stays "", which matches the level listed below.
    std::vector<ZipMember> members;
    ReadZipMembers(archive.c_str(), &members, nullptr);
    Choice choice;
    // Both branches are vectors of the same type, so the conditional yields a reference and
    // push_back changes the chosen vector itself.
    for (const ZipRow& row : ZipRowsOf(members, ""))
        (row.folder ? choice.folders : choice.files).push_back(row.name);
    return choice;
}

// One "path: text" line for each problem, for use in failure messages; an empty list gives an
// empty string.
std::string ProblemText(const std::vector<ArchiveProblem>& problems)
{
    std::string text;
    for (const ArchiveProblem& p : problems)
        text += p.path + ": " + p.text + "\n";
    return text;
}
} // namespace

TEST(ZipListingTest, RowsOfOneDirectoryLevel)
{
    // Walks down a/b/c.txt one level at a time. Each listing shows only the next part of the path,
    // not the whole path: "" gives "a/", then "a/" gives "b/", then "a/b/" gives "c.txt".
    const std::string nested = CaseArchive("nested");
    EXPECT_EQ(RowTexts(nested, ""), std::vector<std::string>{"a/"});
    EXPECT_EQ(RowTexts(nested, "a/"), std::vector<std::string>{"b/"});
    EXPECT_EQ(RowTexts(nested, "a/b/"), std::vector<std::string>{"c.txt"});
    EXPECT_EQ(RowTexts(CaseArchive("dirs"), ""), std::vector<std::string>{"a/"});
    EXPECT_EQ(RowTexts(CaseArchive("tree"), "a/"),
              (std::vector<std::string>{"b/", "data/", "empty/", "x.txt", "x", "xy"}));
    // Unsafe names give no row that would lead out ("..", "" from "/x").
    EXPECT_EQ(RowTexts(CaseArchive("unsafe"), ""),
              (std::vector<std::string>{"a/", "..\\evil3.txt", "a\\..\\..\\evil4.txt", "\\abs-evil5.txt",
                                        "safe.txt"}));

    // Info-ZIP's folder entries, sizes and dates.
    const std::string src = MakeTempFolder("izip");
    MakeFolder(src + "/d");
    MakeFile(src + "/d/f.txt", 1234, 1700000000);
    const std::string archive = src + "/../izip.zip";
    // Run inside src so that the stored names begin with "d/" and not with the temporary folder's
    // path.
    ASSERT_EQ(RunTool("zip", {"-qr", archive, "d"}, src).exitCode, 0);
    std::vector<ZipMember> members;
    ASSERT_TRUE(ReadZipMembers(archive.c_str(), &members, nullptr));
    std::vector<ZipRow> rows = ZipRowsOf(members, "d/");
    // The archive also has an entry for "d/" itself. Listing "d/" must not turn that entry into a
    // row with an empty name, so only f.txt counts.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].sizeText, "1234");
    struct tm local;
    const time_t when = 1700000000;
    localtime_r(&when, &local);
    char date[64];
    // Zip's DOS time field counts in steps of two seconds, so the expected second is rounded down
    // to an even one: 41 would become 40, and the 20 of this time stays 20. The numbers have no
    // leading zeros, tm_mon counts from 0 and tm_year from 1900.
    snprintf(date, sizeof date, "%d/%d/%d %d:%d:%d", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900,
             local.tm_hour, local.tm_min, local.tm_sec / 2 * 2);
    EXPECT_EQ(rows[0].dateText, date);
    // The entries "d/" and "d/f.txt" share their first part and fold into one row.
    EXPECT_EQ(ZipRowsOf(members, "").size(), 1u);

    // The parent keeps its trailing slash, so it can be passed straight back as a directory to
    // list. The root is its own parent.
    EXPECT_EQ(ZipParentDirectory("docs/img/"), "docs/");
    EXPECT_EQ(ZipParentDirectory("docs/"), "");
    EXPECT_EQ(ZipParentDirectory(""), "");
}

TEST(UnpackTest, ChosenRowsLandRelativeToTheShownFolder)
{
    const std::string archive = CaseArchive("tree");
    struct Case {
        const char* what;
        Choice choice;
        Tree expected;
    };
    // The expected paths have the root taken off. With root "a/" and the folder "data", the member
    // a/data/a/data.txt lands as data/a/data.txt: the second "a/" is part of the path and stays.
    // Choosing "x" must match the whole name, or "xy" and "x.txt" would come along.
    const Case cases[] = {
        {"file inside a/", {"a/", {"x.txt"}, {}}, {{"x.txt", "ax\n"}}},
        {"x, not xy", {"a/", {"x"}, {}}, {{"x", "x only\n"}}},
        {"folder inside a/", {"a/", {}, {"b"}}, {{"b", "<dir>"}, {"b/c.txt", "abc\n"}}},
        {"root removed at the start only",
         {"a/", {}, {"data"}},
         {{"data", "<dir>"}, {"data/a", "<dir>"}, {"data/a/data.txt", "nested data\n"}, {"data/z.txt", "z\n"}}},
        {"empty folder entry", {"a/", {}, {"empty"}}, {{"empty", "<dir>"}}},
        {"file at the root", {"", {"top.txt"}, {}}, {{"top.txt", "top\n"}}},
    };
    // The same trees must come out whether one thread writes the members or eight share them.
    for (unsigned threads : {1u, 8u}) {
        for (const Case& c : cases) {
            // Snapshot compares the whole folder, so every case needs a destination of its own.
            const std::string dest = MakeTempFolder("dest");
            std::vector<ArchiveProblem> problems;
            EXPECT_TRUE(Unpack(archive, c.choice, dest, &problems, nullptr, threads))
                << c.what << "\n" << ProblemText(problems);
            EXPECT_EQ(Snapshot(dest), c.expected) << c.what << ", " << threads << " threads";
        }
    }
}

TEST(UnpackTest, ArchivesOfOtherWritersUnpackWhole)
{
    // A tree with folders, an empty folder, UTF-8 names and a link, packed by
    // Info-ZIP (folder entries, links as links) and by our packer.
    const std::string src = MakeTempFolder("writers");
    MakeFolder(src + "/t");
    MakeFile(src + "/t/big.bin", 300000);
    MakeFolder(src + "/t/ünï");
    WriteFile(src + "/t/ünï/çødé.txt", "grüße\n");
    MakeFolder(src + "/t/empty");
    MakeFile(src + "/t/zero", 0);
    // The target is relative, so the same link text is right in the source and in any destination,
    // and the two snapshots can be equal.
    MakeLink("big.bin", src + "/t/link");
    // The archives are put beside src, not in it. Inside, they would appear in Snapshot(src) below
    // and spoil the expected tree.
    const std::string infozip = src + "/../infozip.zip";
    // With -y zip stores the link itself; without it the contents of big.bin would be packed under
    // the link's name.
    ASSERT_EQ(RunTool("zip", {"-qry", infozip, "t"}, src).exitCode, 0);
    const std::string ours = src + "/../ours.zip";
    {
        clsZipper zipper(ours.c_str(), "Pantrel Zip File");
        // This prefix is taken off the stored names, so src/t/big.bin is packed as t/big.bin and
        // unpacks to the same place as the Info-ZIP archive.
        zipper.SetFileRoot((src + "/").c_str());
        zipper.AddFile((src + "/t").c_str());
        ASSERT_TRUE(zipper.ProcessFile());
        // The archive is read only after Close has succeeded and the zipper has gone out of scope.
        ASSERT_TRUE(zipper.Close());
    }
    Tree expected = Snapshot(src);
    {
        const std::string dest = MakeTempFolder("from-infozip");
        std::vector<ArchiveProblem> problems;
        EXPECT_TRUE(Unpack(infozip, AllRows(infozip), dest, &problems)) << ProblemText(problems);
        EXPECT_EQ(Snapshot(dest), expected);
    }
    {
        // Our packer stores no folder entries and packs a link's contents.
        Tree packed = expected;
        packed.erase("t/empty");
        packed["t/link"] = packed["t/big.bin"];
        const std::string dest = MakeTempFolder("from-ours");
        EXPECT_TRUE(Unpack(ours, AllRows(ours), dest));
        EXPECT_EQ(Snapshot(dest), packed);
        // With -t unzip reads and checks every member without writing, so our archive is also
        // judged by a reader that shares no code with the packer.
        EXPECT_EQ(RunTool("unzip", {"-tq", ours}).exitCode, 0);
    }

    // Python's zipfile: UTF-8 names, zip64 records, stored members; Info-ZIP's
    // zip64 stream ("-" read from standard input).
    const struct {
        const char* name;
        Tree tree;
    } cases[] = {
        {"utf8", {{"ünï", "<dir>"}, {"ünï/çødé.txt", "grüße\n"}, {"日本", "<dir>"}, {"日本/名前.txt", "n\n"}}},
        {"zip64", {{"big", "<dir>"}, {"big/one.txt", [] {
                       // A lambda called on the spot builds the contents inside the table: 100
                       // lines of 4 bytes, 400 bytes in all.
                       std::string s;
                       for (int i = 0; i < 100; ++i)
                           s += "one\n";
                       return s;
                   }()},
                   {"two.txt", "two\n"}}},
        {"stored", {{"s", "<dir>"}, {"s/one.txt", std::string(10000, '1')}, {"s/two.txt", ""}}},
    };
    for (const auto& c : cases) {
        const std::string archive = CaseArchive(c.name);
        const std::string dest = MakeTempFolder("py");
        std::vector<ArchiveProblem> problems;
        EXPECT_TRUE(Unpack(archive, AllRows(archive), dest, &problems)) << c.name << "\n" << ProblemText(problems);
        EXPECT_EQ(Snapshot(dest), c.tree) << c.name;
    }
    const std::string streamed = MakeTempFolder("stream") + "/stream.zip";
    // The argument after the script becomes $0 in the shell, so the archive's path needs no
    // quoting inside the script text. Zip names a member read from standard input "-", which is
    // the row chosen below.
    ASSERT_EQ(RunTool("sh", {"-c", "printf 'streamed data' | zip -q \"$0\" -", streamed}).exitCode, 0);
    const std::string dest = MakeTempFolder("stream-dest");
    EXPECT_TRUE(Unpack(streamed, {"", {"-"}, {}}, dest));
    EXPECT_EQ(Snapshot(dest), (Tree{{"-", "streamed data"}}));
}

TEST(UnpackTest, NamesLeadingOutAreRefusedAndReportedOnce)
{
    const std::string archive = CaseArchive("unsafe");
    const std::string outside = MakeTempFolder("outside");
    // The destination lies one level inside the watched folder. A member "../x" that got out would
    // land in outside, where the snapshot sees it.
    const std::string dest = outside + "/dest";
    MakeFolder(dest);
    std::vector<ZipMember> members;
    ASSERT_TRUE(ReadZipMembers(archive.c_str(), &members, nullptr));
    Choice every;
    // Members are chosen by their full stored names, not through ZipRowsOf, since the listing
    // shows no row for names such as "../x" and they would never reach the extractor.
    for (const ZipMember& member : members)
        every.files.push_back(member.name);
    // This member is already among the files above, so it is also reached by two choices at once.
    every.folders = {"a"}; // "a/../../evil2.txt" is below a/ by its text
    std::vector<ArchiveProblem> problems;
    EXPECT_FALSE(Unpack(archive, every, dest, &problems));
    // The one harmless member still arrives: refusing names does not end the unpacking of the
    // others.
    EXPECT_EQ(Snapshot(outside), (Tree{{"dest", "<dir>"}, {"dest/safe.txt", "safe\n"}}));
    // An absolute name would land outside the folder that Snapshot covers, so its target is looked
    // for directly.
    EXPECT_FALSE(Exists("/tmp/abs-evil.txt"));
    // The refused members are gathered into one problem that gives their number, not one problem
    // each.
    ASSERT_EQ(problems.size(), 1u) << ProblemText(problems);
    EXPECT_NE(problems[0].text.find("7 members"), std::string::npos) << problems[0].text;

    // The check itself, on the names as they are opened.
    const char* refused[] = {"", "/", "./", "../x", "a/../../x", "a/..", "..\\x", "a\\..\\..\\x", "\\x", "/etc/x"};
    for (const char* name : refused)
        EXPECT_FALSE(SplitMemberName(name, nullptr)) << name;
    std::vector<std::string> parts;
    // Empty parts, "." and the trailing slash vanish, while a backslash between ordinary
    // characters stays in the name: "a//./b\c/d/" gives "a", "b\c" and "d".
    ASSERT_TRUE(SplitMemberName("a//./b\\c/d/", &parts));
    EXPECT_EQ(parts, (std::vector<std::string>{"a", "b\\c", "d"}));
    // The length is given because a string built from the bare literal would end at the NUL, and
    // the check would see only "a".
    EXPECT_FALSE(SplitMemberName(std::string("a\0b", 3), nullptr));
}

TEST(UnpackTest, NothingIsWrittenThroughALink)
{
    // A link member, then a member below it. Unpacked one by one, the link
    // (to the destination itself) is made and the member below it refused.
    const std::string outside = MakeTempFolder("victim");
    // The argument is the link's target, which Snapshot shows below as "-> .".
    const std::string archive = CaseArchive("symlink", ".");
    {
        const std::string dest = MakeTempFolder("linkdest");
        clsUnZipper unzipper(archive.c_str());
        EXPECT_TRUE(unzipper.UnZipFile("lnk", dest.c_str()));
        // Since lnk points to the destination itself, a write through it would leave through.txt
        // directly in dest, and the snapshot below would show it.
        EXPECT_FALSE(unzipper.UnZipFile("lnk/through.txt", dest.c_str()));
        EXPECT_TRUE(unzipper.UnZipFile("after.txt", dest.c_str()));
        EXPECT_EQ(Snapshot(dest), (Tree{{"lnk", "-> ."}, {"after.txt", "after\n"}}));
        ASSERT_EQ(unzipper.Problems().size(), 1u);
        EXPECT_EQ(unzipper.Problems()[0].path, "lnk/through.txt");
    }
    // Chosen as rows, the folder lnk is made first and the link cannot replace it.
    const std::string dest = MakeTempFolder("linkdest");
    std::vector<ArchiveProblem> problems;
    EXPECT_FALSE(Unpack(archive, AllRows(archive), dest, &problems));
    EXPECT_EQ(Snapshot(dest), (Tree{{"lnk", "<dir>"}, {"lnk/through.txt", "through\n"}, {"after.txt", "after\n"}}));
    ASSERT_EQ(problems.size(), 1u) << ProblemText(problems);
    EXPECT_EQ(problems[0].path, "lnk");
    // The next part points links at this folder and compares its whole contents, so it has to be
    // empty up to here.
    EXPECT_TRUE(ListNames(outside).empty());

    // Links already in the destination: a folder link and a file link.
    const std::string tree = CaseArchive("tree");
    const std::string dest2 = MakeTempFolder("linkdest2");
    MakeLink(outside, dest2 + "/a");
    WriteFile(outside + "/victim.txt", "keep me");
    MakeLink(outside + "/victim.txt", dest2 + "/top.txt");
    // False because the members below a/ would have to pass through the folder link and are
    // refused. The file link top.txt is different: it is the last part of its path and is replaced
    // by the new file.
    EXPECT_FALSE(Unpack(tree, {"", {"top.txt"}, {"a"}}, dest2, &problems));
    EXPECT_EQ(Snapshot(outside), (Tree{{"victim.txt", "keep me"}})); // nothing else arrived through either link
    EXPECT_EQ(ReadFile(dest2 + "/top.txt"), "top\n"); // the link was replaced, not written through
    struct stat st;
    // lstat looks at the name itself. stat would follow a link that was still there and report the
    // regular file victim.txt, so the check would pass for the wrong reason.
    ASSERT_EQ(lstat((dest2 + "/top.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(UnpackTest, DamagedMembersKeepTheOldFileAndLeaveNoPartialOutput)
{
    const struct {
        const char* archive;
        const char* member;
        const char* text;
    } damaged[] = {
        {"crc", "x.txt", "CRC mismatch: the member is damaged."},
        // Declared sizes beyond the data, whose CRC is right for what is there.
        {"short", "short.txt", "The archive is truncated in this member."},
        {"short", "stored.txt", "The archive is truncated in this member."},
        // Data that runs past the end of the archive file.
        {"overrun", "cut.txt", "The archive is truncated in this member."},
    };
    for (const auto& c : damaged) {
        const std::string dest = MakeTempFolder("damaged");
        // The old file serves two checks: its contents must survive the failure, and as the only
        // entry in the snapshot it shows that no temporary was left beside it.
        WriteFile(dest + "/" + c.member, "old contents");
        std::vector<ArchiveProblem> problems;
        EXPECT_FALSE(Unpack(CaseArchive(c.archive), {"", {c.member}, {}}, dest, &problems)) << c.member;
        EXPECT_EQ(Snapshot(dest), (Tree{{c.member, "old contents"}})) << c.member;
        ASSERT_EQ(problems.size(), 1u) << c.member;
        EXPECT_EQ(problems[0].path, c.member);
        EXPECT_EQ(problems[0].text, c.text);
    }
    {
        const std::string dest = MakeTempFolder("corrupt");
        std::vector<ArchiveProblem> problems;
        // The damaged member comes first, so good.txt shows that the unpacking goes on after it.
        // With no old file there, bad.txt must be absent altogether, not present and short.
        EXPECT_FALSE(Unpack(CaseArchive("corrupt"), {"", {"bad.txt", "good.txt"}, {}}, dest, &problems));
        EXPECT_EQ(Snapshot(dest), (Tree{{"good.txt", "fine\n"}}));
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].path, "bad.txt");
    }
    // An existing file is replaced without a question when the member is sound.
    const std::string dest = MakeTempFolder("replace");
    WriteFile(dest + "/top.txt", "old");
    EXPECT_TRUE(Unpack(CaseArchive("tree"), {"", {"top.txt"}, {}}, dest));
    EXPECT_EQ(Snapshot(dest), (Tree{{"top.txt", "top\n"}}));
}

TEST(UnpackTest, ArchivesThatCannotBeReadSaySo)
{
    const std::string folder = MakeTempFolder("bad");
    WriteFile(folder + "/text.zip", "this is not a zip archive at all\n");
    const std::string tree = CaseArchive("tree");
    const std::string data = ReadFile(tree);
    // A zip's directory and end record stand at the end of the file, so the first half has lost
    // them although its members begin as they should.
    WriteFile(folder + "/cut.zip", data.substr(0, data.size() / 2));
    for (const char* leaf : {"/text.zip", "/cut.zip", "/missing.zip"}) {
        std::vector<ZipMember> members;
        std::string error;
        EXPECT_FALSE(ReadZipMembers((folder + leaf).c_str(), &members, &error)) << leaf;
        EXPECT_NE(error.find("cannot be opened"), std::string::npos) << leaf << ": " << error;
    }
    std::string error;
    // The member list may be null when only the error is wanted. For a missing file the text also
    // gives the system's reason.
    ReadZipMembers((folder + "/missing.zip").c_str(), nullptr, &error);
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;

    // An end record that counts more members than the directory holds.
    std::vector<ZipMember> members;
    EXPECT_FALSE(ReadZipMembers(CaseArchive("miscount").c_str(), &members, &error));
    // A false result does not mean an empty list: the two members that were found are still
    // delivered, together with the error.
    EXPECT_EQ(members.size(), 2u);
    EXPECT_NE(error.find("damaged"), std::string::npos) << error;
}

TEST(UnpackTest, DeclaredSizesBeyondTheFreeSpaceAreRefused)
{
    const std::string dest = MakeTempFolder("space");
    std::vector<ArchiveProblem> problems;
    EXPECT_FALSE(Unpack(CaseArchive("huge"), {"", {"huge.bin"}, {}}, dest, &problems));
    // Neither the file nor a temporary may be there, since the refusal rests on the declared size
    // and comes before any output.
    EXPECT_TRUE(ListNames(dest).empty());
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].text.find("free"), std::string::npos) << problems[0].text;
}

TEST(UnpackTest, CallbackStopsAMemberAndItsPartialOutputGoes)
{
    const std::string archive = CaseArchive("stored");
    const std::string dest = MakeTempFolder("stopmember");
    Recorder recorder;
    // An answer of 0 stops the member being written; 1 lets it go on.
    recorder.answer = [](const Recorder::Call& call) { return call.text == "s/one.txt" ? 0 : 1; };
    std::vector<ArchiveProblem> problems;
    EXPECT_FALSE(Unpack(archive, {"", {}, {"s"}}, dest, &problems, &recorder));
    // A stop asked for by the callback makes the result less than whole but is not a problem to
    // report.
    EXPECT_TRUE(problems.empty()) << ProblemText(problems);
    EXPECT_EQ(Snapshot(dest), (Tree{{"s", "<dir>"}, {"s/two.txt", ""}}));
    // The only call is the one that stopped s/one.txt after its first 8192 bytes. The empty
    // s/two.txt is unpacked without a call.
    ASSERT_EQ(recorder.calls.size(), 1u);
    // 8192 * 100 / 10000 is 81.92, cut to 81. The overall figure equals the file's because the
    // other member adds no bytes to the total.
    EXPECT_EQ(recorder.calls[0].overall, 81); // 8192 of 10000 bytes
    EXPECT_EQ(recorder.calls[0].file, 81);
}

// The folders opened before the members are written are bounded by what the
// process may open; the members of folders beyond that open theirs themselves.
TEST(UnpackTest, FoldersBeyondTheDescriptorsKeptStillUnpack)
{
    const std::string src = MakeTempFolder("many-folders");
    // Each round makes two folders, d and d/sub, so the archive leads to 600 folders to open.
    for (int d = 0; d < 300; ++d) {
        const std::string folder = src + "/d" + std::to_string(d);
        MakeFolder(folder);
        MakeFolder(folder + "/sub");
        // Each file holds its own number, so a file written into the wrong folder shows up in the
        // snapshot.
        WriteFile(folder + "/sub/f.txt", std::to_string(d));
    }
    const std::string archive = src + "/../many-folders.zip";
    {
        clsZipper zipper(archive.c_str(), "Pantrel Zip File");
        zipper.SetFileRoot((src + "/").c_str());
        for (int d = 0; d < 300; ++d)
            zipper.AddFile((src + "/d" + std::to_string(d)).c_str());
        ASSERT_TRUE(zipper.ProcessFile());
        ASSERT_TRUE(zipper.Close());
    }
    const std::string dest = MakeTempFolder("many-folders-out");
    // The limit is set in a child because it holds for the whole process, and a lowered hard limit
    // cannot be raised again without privilege. The test process keeps its own limit for the tests
    // that follow.
    const pid_t child = fork();
    if (child == 0) {
        // 600 descriptors cannot cover 600 folders as well as the standard streams and the
        // archive, so some folders have to be opened again as their members are written.
        struct rlimit rl{600, 600}; // keeps fewer folders than the archive has
        setrlimit(RLIMIT_NOFILE, &rl);
        std::vector<ArchiveProblem> problems;
        const bool ok = Unpack(archive, AllRows(archive), dest, &problems, nullptr, 4);
        // The exit status is all that reaches the parent: failures gtest records in the child stay
        // in the child. _exit leaves without running exit handlers or flushing stdio buffers
        // copied by the fork.
        _exit(ok && problems.empty() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child that died from a signal has no exit status, so this is checked before WEXITSTATUS is
    // read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Snapshot(dest), Snapshot(src));
}

// Choosing many rows of a big archive picks exactly what a walk over every
// member per row would: the file of that name (all members of it), or every
// member below a folder, each once, in the order chosen.
TEST(UnpackTest, ManyChosenRowsPickExactlyTheirMembers)
{
    const std::string archive = CaseArchive("many", "3000");
    std::vector<ZipMember> members;
    ASSERT_TRUE(ReadZipMembers(archive.c_str(), &members, nullptr));
    // The first case mixes a row chosen twice, names that match nothing, a name outside ASCII, and
    // "x" both as a file and as a folder. The second takes every third member from index 12 on,
    // then folders that overlap (d2/s5 before d2) and "d1/s", which is also the beginning of
    // longer folder names.
    const struct {
        std::string root;
        std::vector<std::string> files, folders;
    } cases[] = {
        {"a/", {"x", "dup", "é", "missing", "x"}, {"x", "z", "nothing"}},
        {"", [&] {
             std::vector<std::string> rows;
             for (size_t i = 12; i < members.size(); i += 3)
                 rows.push_back(members[i].name);
             return rows;
         }(),
         {"d1", "d2/s5", "d2", "a/x", "d1/s"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> expected;
        // A member counts for the first row that picks it. After "d2/s5", the row "d2" adds only
        // the members not taken yet.
        std::vector<bool> taken(members.size(), false);
        auto choose = [&](const std::string& row, bool folder) {
            // The added slash keeps a folder row from matching mere beginnings of names: root "a/"
            // and folder "x" give "a/x/", which takes a/x/y but neither a/x nor a/xy. A file row
            // must equal the whole name.
            const std::string pattern = c.root + row + (folder ? "/" : "");
            for (size_t i = 0; i < members.size(); ++i)
                if (!taken[i] && (folder ? members[i].name.rfind(pattern, 0) == 0 : members[i].name == pattern)) {
                    taken[i] = true;
                    expected.push_back(members[i].name);
                }
        };
        clsUnZipper unzipper(archive.c_str());
        unzipper.SetFileRoot(c.root.c_str());
        // Each row goes to the unzipper and to the plain walk in the same step, so both lists grow
        // in the same order, files before folders.
        for (const std::string& row : c.files) {
            unzipper.AddFileToUnzip(row.c_str(), false);
            choose(row, false);
        }
        for (const std::string& row : c.folders) {
            unzipper.AddFileToUnzip(row.c_str(), true);
            choose(row, true);
        }
        EXPECT_EQ(unzipper.ChosenFiles(), expected) << "root " << c.root;
        EXPECT_EQ(unzipper.FilesCounted(), int32_t(expected.size()));
    }
    // Spot checks of the table above.
    clsUnZipper unzipper(archive.c_str());
    unzipper.SetFileRoot("a/");
    unzipper.AddFileToUnzip("dup", false);
    unzipper.AddFileToUnzip("x", true);
    // The chosen names keep the root. The file row "dup" brings both members of that name, and the
    // folder row "x" leaves the file a/x out.
    EXPECT_EQ(unzipper.ChosenFiles(), (std::vector<std::string>{"a/dup", "a/dup", "a/x/y", "a/x/z/w"}));
}

// A member of 5 GiB (zip64 sizes) from a sparse file: packed by Info-ZIP and by
// our packer, listed with its whole size and unpacked whole (its holes kept).
TEST(UnpackTest, MembersOfFourGiBAndMoreUnpackWhole)
{
    // 5,368,709,120 bytes, above the 4,294,967,295 that a 32-bit zip size can hold, so both
    // packers have to write zip64 sizes. The ull suffix keeps the shift from overflowing an int.
    constexpr uint64_t kHole = 5ull << 30;
    const std::string src = MakeTempFolder("zip64-src");
    const std::string big = src + "/big.bin";
    {
        FILE* f = fopen(big.c_str(), "w");
        ASSERT_TRUE(f);
        fputs("head", f);
        // Seeking past the end and writing there leaves a hole. The file is 4 + 5 GiB + 4 =
        // 5,368,709,128 bytes long but takes hardly any disk space.
        fseeko(f, off_t(kHole), SEEK_CUR);
        fputs("tail", f);
        fclose(f);
    }
    struct stat st;
    ASSERT_EQ(stat(big.c_str(), &st), 0);
    // st_blocks counts units of 512 bytes. More than 1 MiB in use means the hole was filled with
    // real zeros, and each copy made below could then cost 5 GiB.
    if (uint64_t(st.st_blocks) * 512 > (1u << 20))
        GTEST_SKIP() << "the file system of " << src << " keeps no holes; a 5 GiB file would fill it";
    const uint64_t size = uint64_t(st.st_size);

    const std::string infozip = src + "/../infozip64.zip";
    ASSERT_EQ(RunTool("zip", {"-q1", infozip, "big.bin"}, src).exitCode, 0);
    const std::string ours = src + "/../ours64.zip";
    {
        clsZipper zipper(ours.c_str(), "Pantrel Zip File");
        zipper.SetFileRoot((src + "/").c_str());
        zipper.AddFile(big.c_str());
        ASSERT_TRUE(zipper.ProcessFile());
        ASSERT_TRUE(zipper.Close());
    }
    for (const std::string& archive : {infozip, ours}) {
        std::vector<ZipMember> members;
        ASSERT_TRUE(ReadZipMembers(archive.c_str(), &members, nullptr));
        ASSERT_EQ(members.size(), 1u);
        EXPECT_EQ(members[0].size, size) << archive;
        // A size cut to 32 bits would read 1073741832 here, so the text is compared with the full
        // number.
        EXPECT_EQ(ZipRowsOf(members, "")[0].sizeText, std::to_string(size));

        const std::string dest = MakeTempFolder("zip64-dest");
        std::vector<ArchiveProblem> problems;
        EXPECT_TRUE(Unpack(archive, {"", {"big.bin"}, {}}, dest, &problems)) << archive << "\n" << ProblemText(problems);
        struct stat out;
        ASSERT_EQ(stat((dest + "/big.bin").c_str(), &out), 0) << archive;
        EXPECT_EQ(uint64_t(out.st_size), size);
        // Four bytes from each end and a final zero, so that both can be compared as the one
        // string "headtail".
        char ends[9] = {};
        FILE* f = fopen((dest + "/big.bin").c_str(), "r");
        ASSERT_TRUE(f);
        fread(ends, 1, 4, f);
        fseeko(f, -4, SEEK_END);
        fread(ends + 4, 1, 4, f);
        fclose(f);
        EXPECT_STREQ(ends, "headtail");
        // Allowing up to 64 MiB leaves room for how a file system allocates blocks, yet is far
        // below the 5 GiB that written zeros would take.
        EXPECT_LT(uint64_t(out.st_blocks) * 512, 64u << 20) << "the holes were written as data";
        unlink((dest + "/big.bin").c_str());
    }
    EXPECT_EQ(RunTool("unzip", {"-tq", ours}).exitCode, 0);
}

// Of two members of one name the later in the archive stays, whatever the
// threads do (chosen as a file row and as a folder row); the earlier ones
// are big, so they would finish last if both were written.
TEST(UnpackTest, OfMembersOfOneNameTheLaterStays)
{
    const std::string archive = CaseArchive("dup");
    for (unsigned threads : {1u, 8u}) {
        // The threads' timing differs from run to run, so one good run would prove little about
        // the order of writing.
        for (int run = 0; run < 20; ++run) {
            const std::string dest = MakeTempFolder("dup");
            std::vector<ArchiveProblem> problems;
            EXPECT_TRUE(Unpack(archive, {"", {"d.txt"}, {"f"}}, dest, &problems, nullptr, threads))
                << ProblemText(problems);
            // (Compared as a whole only when right: the earlier members are 12 MiB.)
            const bool later = ReadFile(dest + "/d.txt") == "second\n" && ReadFile(dest + "/f/e.txt") == "second e\n";
            // ASSERT ends the test at the first wrong run, before Snapshot puts the big contents
            // into a failure message.
            ASSERT_TRUE(later) << threads << " threads, run " << run;
            EXPECT_EQ(Snapshot(dest), (Tree{{"d.txt", "second\n"}, {"f", "<dir>"}, {"f/e.txt", "second e\n"}}));
        }
    }
}

// Members whose target exists are put to the decision before anything is
// written: replaced, kept, or the unpacking ends there.
TEST(UnpackTest, ExistingTargetsAreDecidedBeforeAnythingIsWritten)
{
    const std::string archive = CaseArchive("tree");
    struct Asked {
        std::string existing, member;
        uint64_t size;
    };
    // In the "stop" case a/xy is missing although nothing stood in its way: the question about
    // top.txt comes before any member is written, so stopping there leaves the destination as it
    // was.
    const struct {
        const char* what;
        ExistingTarget answer;
        Tree expected;
        bool whole;
    } cases[] = {
        {"replace", ExistingTarget::Replace, {{"top.txt", "top\n"}, {"a", "<dir>"}, {"a/x", "x only\n"}, {"a/xy", "xy\n"}}, true},
        {"keep", ExistingTarget::Keep, {{"top.txt", "old top"}, {"a", "<dir>"}, {"a/x", "old x"}, {"a/xy", "xy\n"}}, true},
        {"stop", ExistingTarget::Stop, {{"top.txt", "old top"}, {"a", "<dir>"}, {"a/x", "old x"}}, false},
    };
    for (const auto& c : cases) {
        const std::string dest = MakeTempFolder("exists");
        WriteFile(dest + "/top.txt", "old top");
        MakeFolder(dest + "/a");
        WriteFile(dest + "/a/x", "old x");
        std::vector<Asked> asked;
        clsUnZipper unzipper(archive.c_str());
        unzipper.SetThreads(4);
        unzipper.AddFileToUnzip("top.txt", false);
        unzipper.AddFileToUnzip("a/x", false);
        unzipper.AddFileToUnzip("a/xy", false);
        // The list is filled without a lock and read by index below, which needs the questions to
        // come one at a time and in the order the rows were chosen, even with four threads set.
        unzipper.SetExistingTarget([&](const std::string& existing, const std::string& member, uint64_t size, time_t) {
            asked.push_back({existing, member, size});
            return c.answer;
        });
        // Keeping an old file still counts as whole; only stopping does not.
        EXPECT_EQ(unzipper.ProcessFile((dest + "/").c_str()).Whole(), c.whole) << c.what;
        EXPECT_EQ(Snapshot(dest), c.expected) << c.what;
        // Three members are chosen but a/xy has no existing target, so at most two questions come.
        // Stop ends the asking after the first.
        ASSERT_EQ(asked.size(), c.answer == ExistingTarget::Stop ? 1u : 2u) << c.what;
        EXPECT_EQ(asked[0].existing, dest + "/top.txt");
        EXPECT_EQ(asked[0].member, "top.txt");
        // The size passed is that of the member, 4 bytes for "top\n", not the 7 of the "old top"
        // on disk.
        EXPECT_EQ(asked[0].size, 4u);
        if (asked.size() > 1) {
            EXPECT_EQ(asked[1].existing, dest + "/a/x");
        }
    }
}

// Killed while a member is written, the unpacking leaves no file under the
// member's name, only its temporary, which the next unpacking into that
// folder removes. Temporaries of running processes and other names stay.
TEST(UnpackTest, AKilledUnpackingLeavesNoPartialFileAndItsTemporaryGoesNextTime)
{
    const std::string src = MakeTempFolder("kill-src");
    MakeFile(src + "/big.bin", 4 << 20);
    WriteFile(src + "/small.txt", "small\n");
    const std::string archive = src + "/../kill.zip";
    // With -0 the members are stored uncompressed, so big.bin is a full 4 MiB to copy.
    ASSERT_EQ(RunTool("zip", {"-q0", archive, "big.bin", "small.txt"}, src).exitCode, 0);
    const std::string dest = MakeTempFolder("kill-dest");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        Recorder recorder;
        // The child reports through the pipe from within the member and then waits. The kill
        // therefore lands at a known point and does not depend on timing.
        recorder.answer = [&](const Recorder::Call&) {
            if (write(ready[1], "x", 1) == 1)
                pause(); // killed here, in the middle of the member
            return 1;
        };
        Unpack(archive, {"", {"big.bin"}, {}}, dest, nullptr, &recorder, 1);
        _exit(0);
    }
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    // SIGKILL cannot be caught, so no destructor or cleanup in the child gets to remove the
    // temporary.
    kill(child, SIGKILL);
    int status = 0;
    // Until it is reaped, the killed child remains as a zombie under its process id. Waiting here
    // makes sure its process is gone before the next unpacking looks at the temporary.
    waitpid(child, &status, 0);
    close(ready[0]);
    close(ready[1]);
    std::vector<std::string> left = ListNames(dest);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(IsTempLeafName(left[0])) << left[0];

    const std::string running = TempLeafName(); // this process's own
    WriteFile(dest + "/" + running, "in use");
    // This name resembles a temporary, but its last part is not a hex number. A near match has to
    // be left alone.
    WriteFile(dest + "/.pantrel-123-456-nothex.part", "not ours");
    // Only small.txt is chosen; removing the killed child's temporary happens along the way,
    // without big.bin being unpacked again.
    EXPECT_TRUE(Unpack(archive, {"", {"small.txt"}, {}}, dest));
    std::vector<std::string> expected{".pantrel-123-456-nothex.part", running, "small.txt"};
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> now = ListNames(dest);
    // Both lists are sorted because the order of directory entries is not fixed, and the running
    // temporary's name differs between runs.
    std::sort(now.begin(), now.end());
    EXPECT_EQ(now, expected);
}

// A legal name of 65,535 bytes, 32,767 folders deep, is refused by name
// before anything is made; the member beside it is unpacked.
TEST(UnpackTest, ADeepNameIsRefusedByNameAndLeavesNothing)
{
    const std::string archive = CaseArchive("deep");
    const std::string dest = MakeTempFolder("deep");
    std::vector<ArchiveProblem> problems;
    EXPECT_FALSE(Unpack(archive, AllRows(archive), dest, &problems, nullptr, 4));
    EXPECT_EQ(Snapshot(dest), (Tree{{"ok.txt", "ok\n"}}));
    ASSERT_EQ(problems.size(), 1u) << ProblemText(problems);
    // Two bytes for each of 32,767 folders and one for the last name make 65,535, the most that
    // zip's 16-bit name length can say. The problem carries the whole name, uncut.
    EXPECT_EQ(problems[0].path.size(), 65535u);
    EXPECT_NE(problems[0].text.find("nested too deep"), std::string::npos) << problems[0].text;
}

// The result of an unpacking, as the transfer reads it: the outcome, and each
// problem's kind and status (its sentence is for the user only).
TEST(UnpackTest, TheResultTellsTheOutcomeAndTheKindOfEachProblem)
{
    using K = ArchiveProblem::Kind;
    // Partial is expected where single members are damaged, refused or blocked, even if that was
    // the only member chosen. Failed is for an unpacking that could not go ahead at all, for want
    // of room or of a destination.
    const struct {
        const char* what;
        const char* archive;
        Choice choice;
        std::function<void(const std::string& dest)> before;
        ArchiveOutcome outcome;
        std::vector<std::pair<K, status_t>> problems;
    } cases[] = {
        {"whole", "nested", {"", {}, {"a"}}, {}, ArchiveOutcome::Done, {}},
        {"a damaged member", "crc", {"", {"x.txt"}, {}}, {}, ArchiveOutcome::Partial, {{K::Damaged, B_FILE_ERROR}}},
        {"unsafe names (every member chosen)", "unsafe", {}, {}, ArchiveOutcome::Partial,
         {{K::Unsafe, B_NOT_ALLOWED}}},
        {"a link on the way", "nested", {"", {}, {"a"}},
         [](const std::string& d) { MakeLink("/tmp", d + "/a"); }, ArchiveOutcome::Partial,
         {{K::InTheWay, B_NOT_ALLOWED}}},
        {"a folder in a file's place", "nested", {"", {}, {"a"}},
         [](const std::string& d) {
             MakeFolder(d + "/a");
             MakeFolder(d + "/a/b");
             // A folder now stands exactly where the file c.txt belongs. It must be reported and
             // not replaced, unlike an existing file.
             MakeFolder(d + "/a/b/c.txt");
         }, ArchiveOutcome::Partial,
         {{K::InTheWay, B_IS_A_DIRECTORY}}},
        {"a link member leading out", "symlink", {"", {"lnk", "after.txt"}, {}}, {}, ArchiveOutcome::Partial,
         {{K::Unsafe, B_NOT_ALLOWED}}},
        {"no room (every member chosen)", "huge", {}, {}, ArchiveOutcome::Failed, {{K::NoSpace, B_DEVICE_FULL}}},
        {"no destination", "nested", {"", {}, {"a"}},
         [](const std::string& d) { ASSERT_EQ(rmdir(d.c_str()), 0); }, ArchiveOutcome::Failed,
         {{K::CannotOpen, B_ENTRY_NOT_FOUND}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dest = MakeTempFolder("result");
        // An empty std::function tests false, so rows with {} keep the destination just as it was
        // made.
        if (c.before)
            c.before(dest);
        const std::string archive = CaseArchive(c.archive);
        clsUnZipper unzipper(archive.c_str());
        unzipper.SetFileRoot(c.choice.root.c_str());
        for (const std::string& name : c.choice.files)
            unzipper.AddFileToUnzip(name.c_str(), false);
        for (const std::string& name : c.choice.folders)
            unzipper.AddFileToUnzip(name.c_str(), true);
        // An empty choice stands for every member, taken by its stored name. Going through the
        // listing instead would leave out the names that have no row.
        if (c.choice.files.empty() && c.choice.folders.empty()) {
            std::vector<ZipMember> members;
            ReadZipMembers(archive.c_str(), &members, nullptr);
            for (const ZipMember& m : members)
                unzipper.AddFileToUnzip(m.name.c_str(), false);
        }
        const ArchiveResult result = unzipper.ProcessFile((dest + "/").c_str());
        EXPECT_EQ(result.outcome, c.outcome);
        std::vector<std::pair<K, status_t>> kinds;
        for (const ArchiveProblem& p : result.problems)
            kinds.emplace_back(p.kind, p.status);
        EXPECT_EQ(kinds, c.problems) << ProblemText(result.problems);
    }
    // Stopped is not failed.
    const std::string dest = MakeTempFolder("stopped");
    clsUnZipper unzipper(CaseArchive("tree").c_str());
    unzipper.AddFileToUnzip("a", true);
    // Stop comes before ProcessFile, so the request has to last into the call and must not be
    // cleared at its start.
    unzipper.Stop();
    const ArchiveResult stopped = unzipper.ProcessFile((dest + "/").c_str());
    EXPECT_EQ(stopped.outcome, ArchiveOutcome::Stopped);
    EXPECT_TRUE(stopped.problems.empty()) << ProblemText(stopped.problems);
}
