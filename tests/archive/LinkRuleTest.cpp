// The one rule for the links an unpacking makes, held for tar and zip alike on
// archives written by Python's tarfile and zipfile: no link left in the
// destination resolves outside it, whatever links the archive made before or
// after it, and each link refused is told by its name.
#include "ArchiveSupport.h"
#include "LinkOracle.h"
#include "archive/TarReader.h"
#include "archive/unzipper.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <set>

#include <sys/stat.h>

using namespace archivetest;
using namespace testsupport;

namespace {

// A test gives an archive as an ordered list of members. WriteArchives turns the list into a tar
// and a zip with the same contents, and UnpackWith registers the same members with the matching
// unpacker, runs it and returns the links left on disk together with the paths reported as
// problems. The test compares both sets with its table, while UnpackWith itself puts each new link
// to LinkResolvesOutside. The order of the list matters, because a link can change where an
// earlier or later one leads.
struct Member {
    char kind; // 'd' folder, 'f' file, 'l' link
    std::string name, target;
};

// Writes `members` in order as dir/links.tar and dir/links.zip.
void WriteArchives(const std::string& dir, const std::vector<Member>& members)
{
    // The script takes the folder first and then one argument per member. A tar has its own type
    // for links; in the zip a link is an entry with Unix mode 0o120777 in the upper 16 bits of its
    // attributes and the target as its data.
    std::vector<std::string> args = {"-c", R"PY(import io, sys, tarfile, zipfile
t = tarfile.open(sys.argv[1] + "/links.tar", "w")
z = zipfile.ZipFile(sys.argv[1] + "/links.zip", "w")
for spec in sys.argv[2:]:
    kind, name, target = spec.split("\t")
    i = tarfile.TarInfo(name)
    zi = zipfile.ZipInfo(name + ("/" if kind == "d" else ""), (2024, 5, 17, 13, 4, 6))
    zi.create_system = 3
    if kind == "d":
        i.type = tarfile.DIRTYPE; t.addfile(i)
        zi.external_attr = (0o40755 << 16) | 0x10; z.writestr(zi, b"")
    elif kind == "l":
        i.type = tarfile.SYMTYPE; i.linkname = target; t.addfile(i)
        zi.external_attr = 0o120777 << 16; z.writestr(zi, target.encode())
    else:
        i.size = 1; t.addfile(i, io.BytesIO(b"x"))
        zi.external_attr = 0o100644 << 16; z.writestr(zi, b"x")
t.close(); z.close()
)PY", dir};
    // The script splits at tabs into exactly three fields, so no name or target may hold one. An
    // empty target still counts: "d\tx\t" gives "d", "x" and "".
    for (const Member& m : members)
        args.push_back(std::string(1, m.kind) + '\t' + m.name + '\t' + m.target);
    const RunResult r = RunTool("python3", args);
    ASSERT_EQ(r.exitCode, 0) << r.out;
}

// Uses lstat, so a link to a folder is recorded as a link and not entered; a link to "." therefore
// cannot make the recursion endless. The paths are relative to `root`, the form
// LinkResolvesOutside takes.
std::set<std::string> Links(const std::string& root, const std::string& rel = "")
{
    std::set<std::string> links;
    for (const std::string& name : ListNames(rel.empty() ? root : root + "/" + rel)) {
        const std::string path = rel.empty() ? name : rel + "/" + name;
        struct stat st;
        if (lstat((root + "/" + path).c_str(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode))
            links.insert(path);
        else if (S_ISDIR(st.st_mode))
            links.merge(Links(root, path));
    }
    return links;
}

struct Outcome {
    std::set<std::string> links, told;
};

// Unpacks every member; each link left, but those the destination held
// before (`before`), must resolve inside.
Outcome UnpackWith(const std::string& archive, bool zip, const std::vector<Member>& members, const std::string& dest,
                   unsigned zipThreads = 1, const std::set<std::string>& before = {})
{
    Outcome out;
    std::vector<ArchiveProblem> problems;
    if (zip) {
        clsUnZipper unzipper(archive.c_str());
        unzipper.SetThreads(zipThreads);
        // Folders are named without the trailing slash the zip stores; the second argument says
        // that the member is one.
        for (const Member& m : members)
            unzipper.AddFileToUnzip(m.name.c_str(), m.kind == 'd');
        unzipper.ProcessFile((dest + "/").c_str());
        problems = unzipper.Problems();
    } else {
        clsTarReader reader(archive);
        for (const Member& m : members)
            reader.AddFileToUnpack(m.name, m.kind == 'd');
        reader.Unpack(dest);
        problems = reader.Problems();
    }
    for (const ArchiveProblem& p : problems)
        out.told.insert(p.path);
    out.links = Links(dest);
    for (const std::string& link : out.links)
        if (!before.count(link)) {
            EXPECT_FALSE(LinkResolvesOutside(dest, link)) << archive << ": " << link << " resolves outside";
        }
    return out;
}

TEST(LinkRule, NoLinkUnpackedResolvesOutsideWhateverCameBefore)
{
    using Names = std::set<std::string>;
    // In the first case "x/l" leads back to the destination. Read as text, "x/l/x/l/x/l/../../.."
    // goes six down and three up and stays inside; resolved, each "x/l" is the destination again
    // and the three ".." climb out of it. In the second case "passwd" is harmless until "x/l"
    // exists, so the later link is the one refused.
    const struct {
        const char* what;
        std::vector<Member> members;
        Names made, refused;
    } cases[] = {
        {"a target through a link made before it",
         {{'d', "x", ""}, {'l', "x/l", ".."}, {'l', "passwd", "x/l/x/l/x/l/../../../etc/passwd"}},
         {"x/l"}, {"passwd"}},
        {"the same with the links the other way round",
         {{'l', "passwd", "x/l/x/l/x/l/../../../etc/passwd"}, {'l', "x/l", ".."}},
         {"passwd"}, {"x/l"}},
        {"absolute targets", {{'l', "abs", "/etc/passwd"}, {'l', "root", "/"}}, {}, {"abs", "root"}},
        {"targets above the destination",
         {{'d', "deep", ""}, {'l', "up", "../outside"}, {'l', "deep/er", "../../x"}}, {}, {"up", "deep/er"}},
        {"a chain of links inside, and a target that leaves through one",
         {{'d', "c", ""}, {'f', "c/f", ""}, {'l', "a", "c"}, {'l', "b", "a"}, {'l', "g", "./c//f"}, {'l', "e", "a/../.."}},
         {"a", "b", "g"}, {"e"}},
    };
    for (const auto& c : cases) {
        const std::string dir = MakeTempFolder("links");
        WriteArchives(dir, c.members);
        for (bool zip : {false, true}) {
            const std::string dest = MakeTempFolder("links-out");
            const std::string archive = dir + (zip ? "/links.zip" : "/links.tar");
            const Outcome out = UnpackWith(archive, zip, c.members, dest);
            EXPECT_EQ(out.links, c.made) << c.what << (zip ? " (zip)" : " (tar)");
            // Whole sets are compared, so a link refused without need fails the test just as one
            // wrongly made does.
            EXPECT_EQ(out.told, c.refused) << c.what << (zip ? " (zip)" : " (tar)");
            // Workers side by side make the links in any order: whichever
            // stays, none leads out.
            if (zip)
                UnpackWith(archive, true, c.members, MakeTempFolder("links-threads"), 8);
        }
    }
}

// The destination already holds "mine", which leads to "/". "through" would pass it and "onto"
// would end at it, so both are refused; "fine" names the destination itself, which counts as
// inside.
TEST(LinkRule, LinksAlreadyInTheDestinationAreNotFollowed)
{
    const std::string dir = MakeTempFolder("had");
    const std::vector<Member> members = {{'l', "through", "mine/etc"}, {'l', "onto", "mine"}, {'l', "fine", "."}};
    WriteArchives(dir, members);
    for (bool zip : {false, true}) {
        const std::string dest = MakeTempFolder("had-out");
        MakeLink("/", dest + "/mine");
        // "mine" is passed as `before` because the check in UnpackWith would otherwise report the
        // test's own link.
        const Outcome out = UnpackWith(dir + (zip ? "/links.zip" : "/links.tar"), zip, members, dest, 1, {"mine"});
        EXPECT_EQ(out.links, (std::set<std::string>{"mine", "fine"})) << (zip ? "zip" : "tar");
        EXPECT_EQ(out.told, (std::set<std::string>{"through", "onto"})) << (zip ? "zip" : "tar");
    }
}

} // namespace
