// The second archive reader: tar and its compressed forms, 7z and lone
// compressed files made by the real tools, listed and unpacked; hostile members
// made with Python's tarfile never write outside the destination; a truncated
// archive is reported and leaves no partial output.
#include "ArchiveSupport.h"
#include "archive/TarReader.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

using namespace archivetest;
using namespace testsupport;

namespace {

bool Have(const std::string& tool)
{
    return RunTool("sh", {"-c", "command -v " + tool}).exitCode == 0;
}

// A small tree: a/b.txt, a/c/d.bin (binary), e.txt, a link a/l -> b.txt.
std::string MakeTree()
{
    const std::string root = MakeTempFolder("src");
    MakeFolder(root + "/a");
    MakeFolder(root + "/a/c");
    WriteFile(root + "/a/b.txt", "bee\n");
    WriteFile(root + "/a/c/d.bin", std::string("\0\1\2\xff", 4) + std::string(100000, 'z'));
    WriteFile(root + "/e.txt", "eee");
    MakeLink("b.txt", root + "/a/l");
    return root;
}

std::set<std::string> Names(const std::vector<TarMember>& members)
{
    std::set<std::string> names;
    for (const auto& m : members) {
        std::string n = m.name;
        if (n.rfind("./", 0) == 0)
            n = n.substr(2);
        if (!n.empty() && n != ".")
            names.insert(n);
    }
    return names;
}

TEST(TarReader, ListsAndUnpacksWhatTheToolsMake)
{
    const std::string src = MakeTree();
    struct Format {
        const char* tool; // needed on PATH
        const char* file;
        std::vector<std::string> command; // run in src
    };
    const std::string out = MakeTempFolder("arch");
    std::vector<Format> formats = {
        {"tar", "t.tar", {"tar", "-cf", out + "/t.tar", "a", "e.txt"}},
        {"gzip", "t.tar.gz", {"tar", "-czf", out + "/t.tar.gz", "a", "e.txt"}},
        {"bzip2", "t.tar.bz2", {"tar", "-cjf", out + "/t.tar.bz2", "a", "e.txt"}},
        {"xz", "t.tar.xz", {"tar", "-cJf", out + "/t.tar.xz", "a", "e.txt"}},
        {"zstd", "t.tar.zst", {"tar", "--zstd", "-cf", out + "/t.tar.zst", "a", "e.txt"}},
        {"7z", "t.7z", {"7z", "a", "-bd", "-snl", out + "/t.7z", "a", "e.txt"}},
    };
    const std::map<std::string, std::string> expected = Snapshot(src);
    for (const auto& f : formats) {
        if (!Have(f.tool)) {
            std::printf("skipped %s: %s is not installed\n", f.file, f.tool);
            continue;
        }
        ASSERT_EQ(RunTool(f.command[0], {f.command.begin() + 1, f.command.end()}, src).exitCode, 0) << f.file;
        const std::string archive = out + "/" + f.file;
        EXPECT_TRUE(clsTarReader::Recognises(archive)) << f.file;
        clsTarReader reader(archive);
        std::vector<TarMember> members;
        ASSERT_TRUE(reader.ReadMembers(&members)) << f.file << ": " << reader.OpenError();
        EXPECT_EQ(Names(members), (std::set<std::string>{"a", "a/b.txt", "a/c", "a/c/d.bin", "a/l", "e.txt"})) << f.file;
        auto link = std::find_if(members.begin(), members.end(), [](const TarMember& m) { return m.name == "a/l"; });
        ASSERT_NE(link, members.end());
        EXPECT_EQ(link->kind, TarMember::Kind::Symlink) << f.file;
        EXPECT_EQ(link->linkTarget, "b.txt") << f.file;

        // Everything, and a folder from inside the archive (names relative to it).
        const std::string dest = MakeTempFolder("all");
        clsTarReader all(archive);
        all.AddFileToUnpack("a", true);
        all.AddFileToUnpack("e.txt", false);
        ASSERT_TRUE(all.Unpack(dest)) << f.file << (all.Problems().empty() ? "" : ": " + all.Problems()[0].text);
        EXPECT_EQ(Snapshot(dest), expected) << f.file;
        const std::string inner = MakeTempFolder("inner");
        clsTarReader part(archive);
        part.SetFileRoot("a/");
        part.AddFileToUnpack("c", true);
        ASSERT_TRUE(part.Unpack(inner)) << f.file;
        EXPECT_EQ(Snapshot(inner), (std::map<std::string, std::string>{{"c", "<dir>"}, {"c/d.bin", expected.at("a/c/d.bin")}}))
            << f.file;
    }
}

TEST(TarReader, ALoneCompressedFileIsOneMemberAndPlainFilesAreNoArchive)
{
    const std::string dir = MakeTempFolder("lone");
    WriteFile(dir + "/notes.txt", "some notes\n");
    ASSERT_EQ(RunTool("gzip", {"-k", dir + "/notes.txt"}).exitCode, 0);
    EXPECT_TRUE(clsTarReader::Recognises(dir + "/notes.txt.gz"));
    EXPECT_FALSE(clsTarReader::Recognises(dir + "/notes.txt")); // content decides, and this is text
    clsTarReader reader(dir + "/notes.txt.gz");
    std::vector<TarMember> members;
    ASSERT_TRUE(reader.ReadMembers(&members));
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].name, "notes.txt");
    const std::string dest = MakeTempFolder("out");
    clsTarReader unpack(dir + "/notes.txt.gz");
    unpack.AddFileToUnpack("notes.txt", false);
    ASSERT_TRUE(unpack.Unpack(dest));
    EXPECT_EQ(ReadFile(dest + "/notes.txt"), "some notes\n");
    // A tar named .zip is still a tar: the name does not decide.
    WriteFile(dir + "/x", "x");
    ASSERT_EQ(RunTool("tar", {"-cf", dir + "/really-a-tar.zip", "x"}, dir).exitCode, 0);
    EXPECT_TRUE(clsTarReader::Recognises(dir + "/really-a-tar.zip"));
}

TEST(TarReader, HostileMembersNeverWriteOutsideTheDestination)
{
    const std::string dir = MakeTempFolder("hostile");
    const std::string archive = dir + "/evil.tar";
    // ../x, /etc-x, a link to / followed by a file through it, a link out, a
    // hard link to a file outside, a FIFO and a device, and one good file.
    const std::string script = R"PY(
import io, sys, tarfile
t = tarfile.open(sys.argv[1], "w")
def add(name, data=b"evil", **kw):
    i = tarfile.TarInfo(name)
    for k, v in kw.items(): setattr(i, k, v)
    if i.type == tarfile.REGTYPE:
        i.size = len(data); t.addfile(i, io.BytesIO(data))
    else:
        t.addfile(i)
add("../escaped")
add("/abs-escaped")
add("a/../../escaped2")
add("root", type=tarfile.SYMTYPE, linkname="/")
add("root/tmp/through-link")
add("out", type=tarfile.SYMTYPE, linkname="../../outside")
add("hard", type=tarfile.LNKTYPE, linkname="/etc/passwd")
add("fifo", type=tarfile.FIFOTYPE)
add("dev", type=tarfile.CHRTYPE, devmajor=1, devminor=3)
add("inside", type=tarfile.SYMTYPE, linkname="sub/../good.txt")
add("good.txt", b"good")
add("good-hard", type=tarfile.LNKTYPE, linkname="good.txt")
t.close()
)PY";
    ASSERT_EQ(RunTool("python3", {"-c", script, archive}).exitCode, 0);
    const std::string outer = MakeTempFolder("outer");
    const std::string dest = outer + "/dest";
    MakeFolder(dest);
    clsTarReader reader(archive);
    for (const char* name : {"../escaped", "/abs-escaped", "a/../../escaped2", "root", "root/tmp/through-link", "out",
             "hard", "fifo", "dev", "inside", "good.txt", "good-hard"})
        reader.AddFileToUnpack(name, false);
    EXPECT_FALSE(reader.Unpack(dest)); // not everything could be unpacked
    EXPECT_EQ(ListNames(outer), std::vector<std::string>{"dest"});
    EXPECT_FALSE(Exists("/abs-escaped"));
    // The link to / was not made, so the member behind it went into a real
    // folder of that name inside the destination.
    auto snapshot = Snapshot(dest);
    EXPECT_EQ(snapshot, (std::map<std::string, std::string>{{"good.txt", "good"}, {"good-hard", "good"},
                            {"inside", "-> sub/../good.txt"}, {"root", "<dir>"}, {"root/tmp", "<dir>"},
                            {"root/tmp/through-link", "evil"}}));
    std::string problems;
    for (const auto& p : reader.Problems())
        problems += p.path + ": " + p.text + "\n";
    for (const char* named : {"root", "out", "hard", "fifo", "dev", "../escaped", "/abs-escaped", "a/../../escaped2"})
        EXPECT_NE(problems.find(named), std::string::npos) << named << " not reported in\n" << problems;
}

TEST(TarReader, ATruncatedArchiveIsReportedAndLeavesNoPartialFile)
{
    const std::string src = MakeTempFolder("big");
    std::string data;
    for (int i = 0; i < 200000; ++i)
        data += std::to_string(i * 7919) + "\n";
    WriteFile(src + "/big.txt", data);
    WriteFile(src + "/old.txt", "keep me");
    const std::string dir = MakeTempFolder("trunc");
    ASSERT_EQ(RunTool("tar", {"-czf", dir + "/t.tar.gz", "big.txt"}, src).exitCode, 0);
    struct stat st;
    ASSERT_EQ(stat((dir + "/t.tar.gz").c_str(), &st), 0);
    ASSERT_EQ(truncate((dir + "/t.tar.gz").c_str(), st.st_size / 2), 0);

    clsTarReader lister(dir + "/t.tar.gz");
    std::vector<TarMember> members;
    EXPECT_FALSE(lister.ReadMembers(&members));
    EXPECT_NE(lister.OpenError().find("damaged"), std::string::npos) << lister.OpenError();

    // Unpacking over an existing file of that name leaves the old one intact.
    const std::string dest = MakeTempFolder("dest");
    WriteFile(dest + "/big.txt", "the old content");
    clsTarReader reader(dir + "/t.tar.gz");
    reader.AddFileToUnpack("big.txt", false);
    EXPECT_FALSE(reader.Unpack(dest));
    EXPECT_EQ(ReadFile(dest + "/big.txt"), "the old content");
    EXPECT_EQ(ListNames(dest), std::vector<std::string>{"big.txt"}); // no temporary left
    ASSERT_FALSE(reader.Problems().empty());
    EXPECT_EQ(reader.Problems()[0].path, "big.txt");
}

TEST(TarReader, StopEndsTheUnpackingWithoutPartialOutput)
{
    const std::string src = MakeTempFolder("s");
    WriteFile(src + "/f.bin", std::string(3 << 20, 'q'));
    const std::string dir = MakeTempFolder("st");
    ASSERT_EQ(RunTool("tar", {"-cf", dir + "/t.tar", "f.bin"}, src).exitCode, 0);
    const std::string dest = MakeTempFolder("d");
    clsTarReader reader(dir + "/t.tar");
    Recorder recorder;
    recorder.answer = [&](const Recorder::Call&) {
        reader.Stop();
        return 1;
    };
    reader.SetCallback(&Recorder::Callback, &recorder);
    reader.AddFileToUnpack("f.bin", false);
    EXPECT_FALSE(reader.Unpack(dest));
    EXPECT_TRUE(ListNames(dest).empty());
}

} // namespace
