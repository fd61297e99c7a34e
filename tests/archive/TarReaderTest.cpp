// The second archive reader: tar and its compressed forms, 7z and lone
// compressed files made by the real tools, listed and unpacked; hostile members
// made with Python's tarfile never write outside the destination; a truncated
// archive is reported and leaves no partial output.
#include "ArchiveSupport.h"
#include "archive/GzipIndex.h"
#include "archive/GzipTrailer.h"
#include "archive/KeptTarStream.h"
#include "archive/TarReader.h"
#include "archive/ZipListing.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace archivetest;
using namespace testsupport;

namespace {

// A Python script that writes the tar archive sys.argv[1] (opened with `mode`)
// from `members`, lines of add(name, data=defaultData, **TarInfo fields); a
// regular member gets its data, any other kind only its header.
std::string TarScript(const std::string& mode, const std::string& defaultData, const std::string& members)
{
    return "import io, os, sys, tarfile\n"
           "t = tarfile.open(sys.argv[1], " + mode + ")\n"
           "def add(name, data=" + defaultData + ", **kw):\n"
           "    i = tarfile.TarInfo(name)\n"
           "    for k, v in kw.items(): setattr(i, k, v)\n"
           "    if i.type == tarfile.REGTYPE:\n"
           "        i.size = len(data); t.addfile(i, io.BytesIO(data))\n"
           "    else:\n"
           "        t.addfile(i)\n"
        + members + "t.close()\n";
}

bool Have(const std::string& tool)
{
    return RunTool("sh", {"-c", "command -v " + tool}).exitCode == 0;
}

// A small tree: a/b.txt, a/run.sh (mode 0755), a/c/d.bin (binary), e.txt, a
// link a/l -> b.txt, and a sibling ab/f.txt whose name begins like a's.
std::string MakeTree()
{
    const std::string root = MakeTempFolder("src");
    MakeFolder(root + "/a");
    MakeFolder(root + "/a/c");
    MakeFolder(root + "/ab");
    WriteFile(root + "/a/b.txt", "bee\n");
    WriteFile(root + "/a/run.sh", "#!/bin/sh\n");
    chmod((root + "/a/run.sh").c_str(), 0755);
    WriteFile(root + "/a/c/d.bin", std::string("\0\1\2\xff", 4) + std::string(100000, 'z'));
    WriteFile(root + "/e.txt", "eee");
    WriteFile(root + "/ab/f.txt", "f");
    MakeLink("b.txt", root + "/a/l");
    return root;
}

std::set<std::string> Names(const std::vector<TarMember>& members)
{
    std::set<std::string> names;
    for (const auto& m : members)
        names.insert(m.name);
    return names;
}

unsigned ModeOf(const std::string& path)
{
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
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
        {"tar", "t.tar", {"tar", "-cf", out + "/t.tar", "a", "ab", "e.txt"}},
        {"gzip", "t.tar.gz", {"tar", "-czf", out + "/t.tar.gz", "a", "ab", "e.txt"}},
        {"gzip", "dot.tgz", {"tar", "-czf", out + "/dot.tgz", "."}}, // members ".", "./a", "./a/b.txt"...
        {"bzip2", "t.tar.bz2", {"tar", "-cjf", out + "/t.tar.bz2", "a", "ab", "e.txt"}},
        {"xz", "t.tar.xz", {"tar", "-cJf", out + "/t.tar.xz", "a", "ab", "e.txt"}},
        {"zstd", "t.tar.zst", {"tar", "--zstd", "-cf", out + "/t.tar.zst", "a", "ab", "e.txt"}},
        {"7z", "t.7z", {"7z", "a", "-bd", "-snl", out + "/t.7z", "a", "ab", "e.txt"}},
    };
    // Folder a and e.txt are unpacked: the sibling ab stays in the archive.
    std::map<std::string, std::string> expected = Snapshot(src);
    expected.erase("ab");
    expected.erase("ab/f.txt");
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
        EXPECT_EQ(Names(members), (std::set<std::string>{"a", "a/b.txt", "a/run.sh", "a/c", "a/c/d.bin", "a/l", "ab",
                                                         "ab/f.txt", "e.txt"}))
            << f.file;
        std::set<std::string> rows;
        for (const ZipRow& row : ZipRowsOf(clsTarReader::AsListing(members), ""))
            rows.insert(row.name + (row.folder ? "/" : ""));
        EXPECT_EQ(rows, (std::set<std::string>{"a/", "ab/", "e.txt"})) << f.file;
        auto link = std::find_if(members.begin(), members.end(), [](const TarMember& m) { return m.name == "a/l"; });
        ASSERT_NE(link, members.end());
        EXPECT_EQ(link->kind, TarMember::Kind::Symlink) << f.file;
        EXPECT_EQ(link->linkTarget, "b.txt") << f.file;

        // Everything, and a folder from inside the archive (names relative to it).
        const std::string dest = MakeTempFolder("all");
        clsTarReader all(archive);
        all.AddFileToUnpack("a", true);
        all.AddFileToUnpack("e.txt", false);
        ASSERT_TRUE(all.Unpack(dest).Whole()) << f.file << (all.Problems().empty() ? "" : ": " + all.Problems()[0].text);
        EXPECT_EQ(Snapshot(dest), expected) << f.file;
        EXPECT_EQ(ModeOf(dest + "/a/run.sh"), 0755u) << f.file;
        const std::string inner = MakeTempFolder("inner");
        clsTarReader part(archive);
        part.SetFileRoot("a/");
        part.AddFileToUnpack("c", true);
        ASSERT_TRUE(part.Unpack(inner).Whole()) << f.file;
        EXPECT_EQ(Snapshot(inner), (std::map<std::string, std::string>{{"c", "<dir>"}, {"c/d.bin", expected.at("a/c/d.bin")}}))
            << f.file;
    }
}

// A listing keeps the decompressed stream of a compressed tar: the stream is
// the tar's bytes (also from two gzip members back to back, and from gzip with
// zeros after it, which libarchive's filter reads), and the unpacking that
// follows reads it instead of the file, but never once the file changed. A
// damaged stream keeps nothing.
TEST(TarReader, AListingKeepsTheDecompressedStreamForTheUnpackingWhileTheFileIsUnchanged)
{
    const std::string src = MakeTree();
    const std::string out = MakeTempFolder("kept");
    const std::string plain = out + "/t.tar";
    ASSERT_EQ(RunTool("tar", {"-cf", plain, "a", "ab", "e.txt"}, src).exitCode, 0);
    const std::string tarBytes = ReadFile(plain);
    const size_t contentEnd = tarBytes.find_last_not_of('\0') + 1; // the last header or data byte
    const std::string half = std::to_string(tarBytes.size() / 2);
    struct Case {
        const char* tool;
        const char* file;
        std::string command; // run in out, from t.tar
    };
    const std::vector<Case> cases = {
        {"gzip", "t.tar.gz", "gzip -c t.tar > t.tar.gz"},
        {"gzip", "two.tar.gz", "head -c " + half + " t.tar | gzip -c > two.tar.gz && tail -c +$((" + half
                + " + 1)) t.tar | gzip -c >> two.tar.gz"},
        {"gzip", "zeros.tar.gz", "gzip -c t.tar > zeros.tar.gz && head -c 4096 /dev/zero >> zeros.tar.gz"},
        {"zstd", "t.tar.zst", "zstd -q -c t.tar > t.tar.zst"},
        {"xz", "t.tar.xz", "xz -c t.tar > t.tar.xz"},
    };
    std::map<std::string, std::string> expected = Snapshot(src);
    for (const Case& c : cases) {
        if (!Have(c.tool)) {
            std::printf("skipped %s: %s is not installed\n", c.file, c.tool);
            continue;
        }
        ASSERT_EQ(RunTool("sh", {"-c", c.command}, out).exitCode, 0) << c.file;
        const std::string archive = out + "/" + c.file;
        clsTarReader lister(archive);
        std::vector<TarMember> members;
        ASSERT_TRUE(lister.ReadMembers(&members)) << c.file << ": " << lister.OpenError();
        EXPECT_EQ(Names(members), (std::set<std::string>{"a", "a/b.txt", "a/run.sh", "a/c", "a/c/d.bin", "a/l", "ab",
                                                         "ab/f.txt", "e.txt"}))
            << c.file;
        const auto kept = KeptTarStream::Find(archive, *KeptTarStream::IdentityOf(archive));
        ASSERT_TRUE(kept) << c.file;
        ASSERT_GE(kept->Size(), contentEnd) << c.file;
        ASSERT_LE(kept->Size(), tarBytes.size()) << c.file;
        EXPECT_EQ(std::string(kept->Data(), kept->Size()), tarBytes.substr(0, kept->Size())) << c.file;
        const std::string dest = MakeTempFolder("from-kept");
        clsTarReader all(archive);
        for (const char* name : {"a", "ab"})
            all.AddFileToUnpack(name, true);
        all.AddFileToUnpack("e.txt", false);
        ASSERT_TRUE(all.Unpack(dest).Whole()) << c.file;
        EXPECT_EQ(Snapshot(dest), expected) << c.file;
    }

    // The unpacking reads what was kept for the file as it is: here a stream
    // of another tar, kept by hand for it, is what lands.
    const std::string archive = out + "/t.tar.gz";
    const std::string otherSrc = MakeTempFolder("other");
    WriteFile(otherSrc + "/only.txt", "from the kept stream");
    ASSERT_EQ(RunTool("tar", {"-cf", out + "/other.tar", "only.txt"}, otherSrc).exitCode, 0);
    const std::string other = ReadFile(out + "/other.tar");
    auto stream = std::make_shared<KeptTarStream::Buffer>(other.size());
    ASSERT_TRUE(stream->Append(other.data(), other.size()));
    KeptTarStream::Keep(archive, *KeptTarStream::IdentityOf(archive), stream);
    const std::string fromKept = MakeTempFolder("by-hand");
    clsTarReader byHand(archive);
    byHand.AddFileToUnpack("only.txt", false);
    ASSERT_TRUE(byHand.Unpack(fromKept).Whole());
    EXPECT_EQ(ReadFile(fromKept + "/only.txt"), "from the kept stream");

    // Once the file changed, what was kept for it is not used: the file is read.
    WriteFile(otherSrc + "/only.txt", "from the file");
    ASSERT_EQ(RunTool("sh", {"-c", "tar -cf - only.txt | gzip -c > " + archive + ".new && mv " + archive + ".new " + archive},
                  otherSrc)
                  .exitCode,
        0);
    EXPECT_FALSE(KeptTarStream::Find(archive, *KeptTarStream::IdentityOf(archive)));
    const std::string changed = MakeTempFolder("changed");
    clsTarReader again(archive);
    again.AddFileToUnpack("only.txt", false);
    ASSERT_TRUE(again.Unpack(changed).Whole());
    EXPECT_EQ(ReadFile(changed + "/only.txt"), "from the file");

    // A byte of the compressed data changed: the file is read as itself
    // (its listing may still end well, its unpacking does not), nothing kept.
    KeptTarStream::Forget();
    std::string damaged = ReadFile(out + "/two.tar.gz");
    damaged[damaged.size() / 3] ^= 0x55;
    WriteFile(out + "/damaged.tar.gz", damaged);
    clsTarReader broken(out + "/damaged.tar.gz");
    std::vector<TarMember> some;
    broken.ReadMembers(&some);
    EXPECT_FALSE(KeptTarStream::Find(out + "/damaged.tar.gz", *KeptTarStream::IdentityOf(out + "/damaged.tar.gz")));
}

// A gzip tar too long to keep: its listing notes access points, and each span
// decompressed from its point is the same bytes as from the start; the spans
// read side by side make the whole stream, the unpacking from them lands the
// tree, a byte changed in a span fails that span, and a file of two gzip
// members gets no points.
TEST(TarReader, ALongGzipTarIsUnpackedFromItsAccessPoints)
{
    const std::string src = MakeTempFolder("long");
    ASSERT_EQ(RunTool("python3", {"-c",
                  "import random, sys\n"
                  "r = random.Random(5)\n"
                  "words = [''.join(r.choice('abcdefghij') for _ in range(r.randint(2, 9))) for _ in range(3000)]\n"
                  "for f in range(6):\n"
                  "    with open(sys.argv[1] + '/part%d.txt' % f, 'w') as out:\n"
                  "        out.write(' '.join(r.choice(words) for _ in range(500000)))\n",
                  src})
                  .exitCode,
        0);
    const std::string out = MakeTempFolder("long-arch");
    const std::string archive = out + "/t.tar.gz";
    ASSERT_EQ(RunTool("sh", {"-c", "tar -cf - part*.txt | gzip -c > " + archive + " && gzip -dc " + archive + " > "
                                 + out + "/t.tar"},
                  src)
                  .exitCode,
        0);
    const std::string whole = ReadFile(out + "/t.tar");

    const int fd = open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    GzipIndex::Builder builder(fd);
    std::string fromStart;
    const void* block = nullptr;
    for (ptrdiff_t n; (n = builder.Read(&block)) != 0;) {
        ASSERT_GT(n, 0);
        fromStart.append(static_cast<const char*>(block), size_t(n));
    }
    ASSERT_EQ(fromStart, whole);
    const std::shared_ptr<const GzipIndex> index = builder.Take();
    ASSERT_TRUE(index);
    ASSERT_GE(index->Points().size(), 4u);
    for (size_t k = 0; k < index->Points().size(); ++k) {
        std::vector<unsigned char> span;
        ASSERT_TRUE(GzipIndex::InflateSpan(fd, *index, k, &span)) << k;
        EXPECT_EQ(std::string(span.begin(), span.end()), whole.substr(index->Points()[k].out, span.size())) << k;
    }
    {
        GzipIndex::SpanReader spans(fd, index, 3);
        std::string read;
        for (ptrdiff_t n; (n = spans.Read(&block)) != 0;) {
            ASSERT_GT(n, 0);
            read.append(static_cast<const char*>(block), size_t(n));
        }
        EXPECT_EQ(read, whole);
    }
    close(fd);

    // A byte of the third span changed in place: that span fails.
    std::string bytes = ReadFile(archive);
    const auto& third = index->Points()[2];
    bytes[(third.in + index->Points()[3].in) / 2] ^= 0x10;
    WriteFile(out + "/changed.tar.gz", bytes);
    const int changed = open((out + "/changed.tar.gz").c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<unsigned char> span;
    EXPECT_TRUE(GzipIndex::InflateSpan(changed, *index, 1, &span));
    EXPECT_FALSE(GzipIndex::InflateSpan(changed, *index, 2, &span));
    close(changed);

    // Two members: no points (libarchive's filter reads such files).
    ASSERT_EQ(RunTool("sh", {"-c", "cat t.tar.gz t.tar.gz > two.tar.gz"}, out).exitCode, 0);
    const int two = open((out + "/two.tar.gz").c_str(), O_RDONLY | O_CLOEXEC);
    GzipIndex::Builder twice(two);
    ptrdiff_t n;
    while ((n = twice.Read(&block)) > 0) {
    }
    EXPECT_EQ(n, -1);
    close(two);

    // Listed with a bound it passes: the points are kept, not the stream, and
    // the unpacking reads the spans.
    KeptTarStream::LimitBound(64 * 1024);
    clsTarReader lister(archive);
    std::vector<TarMember> members;
    ASSERT_TRUE(lister.ReadMembers(&members)) << lister.OpenError();
    EXPECT_EQ(members.size(), 6u);
    const auto identity = *KeptTarStream::IdentityOf(archive);
    EXPECT_FALSE(KeptTarStream::Find(archive, identity));
    EXPECT_TRUE(KeptTarStream::FindIndex(archive, identity));
    clsTarReader relisted(archive); // from the spans
    std::vector<TarMember> again;
    ASSERT_TRUE(relisted.ReadMembers(&again));
    EXPECT_EQ(Names(again), Names(members));
    const std::string dest = MakeTempFolder("long-dest");
    clsTarReader all(archive);
    for (const TarMember& m : members)
        all.AddFileToUnpack(m.name, false);
    ASSERT_TRUE(all.Unpack(dest).Whole());
    EXPECT_EQ(Snapshot(dest), Snapshot(src));

    // Points that do not fit the file (those of the same tar packed with
    // another level), kept for it by hand: the unpacking reads the spans
    // from them, finds them damaged and says so; nothing lands whole.
    ASSERT_EQ(RunTool("sh", {"-c", "gzip -1 -c t.tar > fast.tar.gz"}, out).exitCode, 0);
    const int fast = open((out + "/fast.tar.gz").c_str(), O_RDONLY | O_CLOEXEC);
    GzipIndex::Builder other(fast);
    while (other.Read(&block) > 0) {
    }
    close(fast);
    KeptTarStream::KeepIndex(archive, identity, other.Take());
    const std::string wrong = MakeTempFolder("long-wrong");
    clsTarReader misled(archive);
    for (const TarMember& m : members)
        misled.AddFileToUnpack(m.name, false);
    EXPECT_FALSE(misled.Unpack(wrong).Whole());
    EXPECT_FALSE(misled.Problems().empty());
    KeptTarStream::LimitBound(SIZE_MAX);
    KeptTarStream::Forget();
}

TEST(TarReader, ALoneCompressedFileIsOneMemberWhateverItsBytesAndPlainFilesAreNoArchive)
{
    const std::string dir = MakeTempFolder("lone");
    const std::string image = std::string(100000, '\0') + "data after the zeros";
    WriteFile(dir + "/notes.txt", "some notes\n");
    WriteFile(dir + "/disk.img", image);
    WriteFile(dir + "/x", "x");
    for (const char* tool : {"gzip", "xz"})
        for (const char* file : {"notes.txt", "disk.img"})
            ASSERT_EQ(RunTool(tool, {"-k", dir + "/" + file}).exitCode, 0) << tool << " " << file;
    ASSERT_EQ(RunTool("tar", {"-cf", dir + "/really-a-tar.zip", "x"}, dir).exitCode, 0);
    ASSERT_EQ(RunTool("tar", {"-cf", dir + "/empty.tar", "-T", "/dev/null"}, dir).exitCode, 0);
    // A compressed tar without members is a lone file, named as gzip -d names it.
    ASSERT_EQ(RunTool("sh", {"-c", "gzip -c empty.tar > empty.tgz"}, dir).exitCode, 0);
    // A lone file's member takes the date of the compressed file (its data records none).
    ASSERT_EQ(RunTool("touch", {"-d", "2001-02-03 04:05:06", dir + "/notes.txt.xz"}).exitCode, 0);
    struct stat xz {};
    ASSERT_EQ(stat((dir + "/notes.txt.xz").c_str(), &xz), 0);
    const struct {
        const char* file;
        bool archive;
        std::map<std::string, std::string> members; // a lone file's name and data
    } cases[] = {
        {"notes.txt.gz", true, {{"notes.txt", "some notes\n"}}},
        {"notes.txt.xz", true, {{"notes.txt", "some notes\n"}}},
        {"disk.img.gz", true, {{"disk.img", image}}}, // zeros first: not an empty tar
        {"disk.img.xz", true, {{"disk.img", image}}},
        {"really-a-tar.zip", true, {{"x", "x"}}}, // the content decides, not the name
        {"empty.tar", true, {}},
        {"empty.tgz", true, {{"empty.tar", std::string(10240, '\0')}}},
        {"notes.txt", false, {}},
        {"disk.img", false, {}}, // zeros first, and more after them
    };
    for (const auto& c : cases) {
        const std::string path = dir + "/" + c.file;
        EXPECT_EQ(clsTarReader::Recognises(path), c.archive) << c.file;
        if (!c.archive)
            continue;
        clsTarReader reader(path);
        std::vector<TarMember> members;
        ASSERT_TRUE(reader.ReadMembers(&members)) << c.file << ": " << reader.OpenError();
        std::set<std::string> names;
        for (const auto& m : members)
            names.insert(m.name);
        std::set<std::string> expected;
        for (const auto& [name, data] : c.members)
            expected.insert(name);
        EXPECT_EQ(names, expected) << c.file;
        if (std::string(c.file) == "notes.txt.xz") {
            ASSERT_EQ(members.size(), 1u);
            EXPECT_EQ(members[0].mtime, int64_t(xz.st_mtime));
        }
        const std::string dest = MakeTempFolder("out");
        clsTarReader unpack(path);
        for (const auto& m : members)
            unpack.AddFileToUnpack(m.name, false);
        EXPECT_TRUE(unpack.Unpack(dest).Whole()) << c.file;
        EXPECT_EQ(Snapshot(dest), c.members) << c.file;
    }
}

TEST(TarReader, HostileMembersNeverWriteOutsideTheDestination)
{
    const std::string dir = MakeTempFolder("hostile");
    const std::string archive = dir + "/evil.tar";
    // ../x, /etc-x, a link to / followed by a file through it, a link out, a
    // hard link to a file outside, a FIFO and a device, and one good file.
    const std::string script = TarScript(R"("w")", R"(b"evil")", R"PY(add("../escaped")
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
)PY");
    ASSERT_EQ(RunTool("python3", {"-c", script, archive}).exitCode, 0);
    const std::string outer = MakeTempFolder("outer");
    const std::string dest = outer + "/dest";
    MakeFolder(dest);
    clsTarReader reader(archive);
    for (const char* name : {"../escaped", "/abs-escaped", "a/../../escaped2", "root", "root/tmp/through-link", "out",
             "hard", "fifo", "dev", "inside", "good.txt", "good-hard"})
        reader.AddFileToUnpack(name, false);
    const ArchiveResult result = reader.Unpack(dest);
    EXPECT_FALSE(result.Whole()); // not everything could be unpacked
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
    // The result says the same as facts: what led outside is Unsafe, the
    // FIFO and the device Unsupported, and the outcome Partial.
    EXPECT_EQ(result.outcome, ArchiveOutcome::Partial);
    ASSERT_FALSE(result.problems.empty());
    for (const ArchiveProblem& p : result.problems) {
        const bool special = p.path == "fifo" || p.path == "dev";
        EXPECT_EQ(p.kind, special ? ArchiveProblem::Kind::Unsupported : ArchiveProblem::Kind::Unsafe) << p.path;
        EXPECT_EQ(p.status, B_NOT_ALLOWED) << p.path;
    }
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
    EXPECT_FALSE(reader.Unpack(dest).Whole());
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
    EXPECT_FALSE(reader.Unpack(dest).Whole());
    EXPECT_TRUE(ListNames(dest).empty());
}

} // namespace

namespace {
std::string ProblemText(const clsTarReader& reader)
{
    std::string text;
    for (const auto& p : reader.Problems())
        text += p.path + ": " + p.text + "\n";
    return text;
}
} // namespace

TEST(TarReader, EncryptedSevenZipMembersAreReportedAndNeverUnpacked)
{
    if (!Have("7z"))
        GTEST_SKIP() << "7z is not installed";
    const std::string src = MakeTempFolder("7zsrc");
    WriteFile(src + "/plain.txt", "plain\n");
    WriteFile(src + "/open.txt", "open\n");
    WriteFile(src + "/secret.txt", "secret\n");
    WriteFile(src + "/secret.bin", std::string(300000, 's'));
    const std::string dir = MakeTempFolder("7z");
    // Plain members, then encrypted ones added to the same archive (a folder of
    // their own that libarchive cannot decode), and one with its names encrypted too.
    const std::string mixed = dir + "/mixed.7z", hidden = dir + "/hidden.7z";
    ASSERT_EQ(RunTool("7z", {"a", "-bd", mixed, "plain.txt", "open.txt"}, src).exitCode, 0);
    ASSERT_EQ(RunTool("7z", {"a", "-bd", "-psecret", mixed, "secret.txt", "secret.bin"}, src).exitCode, 0);
    ASSERT_EQ(RunTool("7z", {"a", "-bd", "-psecret", "-mhe=on", hidden, "secret.txt"}, src).exitCode, 0);

    // The listing shows every member and knows which are encrypted.
    clsTarReader lister(mixed);
    std::vector<TarMember> members;
    ASSERT_TRUE(lister.ReadMembers(&members)) << lister.OpenError();
    std::map<std::string, bool> encrypted;
    for (const auto& m : members)
        encrypted[m.name] = m.encrypted;
    EXPECT_EQ(encrypted, (std::map<std::string, bool>{
                             {"plain.txt", false}, {"open.txt", false}, {"secret.txt", true}, {"secret.bin", true}}));

    // Unpacking everything: the plain members land, the encrypted ones are
    // reported as such, no file bar starts for them, and nothing says the
    // archive is damaged.
    for (bool everything : {true, false}) {
        const std::string dest = MakeTempFolder("7zout");
        clsTarReader reader(mixed);
        Recorder recorder;
        recorder.answer = [](const Recorder::Call&) { return 1; };
        reader.SetCallback(&Recorder::Callback, &recorder);
        if (everything) {
            for (const char* name : {"plain.txt", "open.txt", "secret.txt", "secret.bin"})
                reader.AddFileToUnpack(name, false);
        } else {
            reader.AddFileToUnpack("secret.bin", false);
        }
        EXPECT_FALSE(reader.Unpack(dest).Whole()) << "an encrypted member counted as unpacked";
        const std::string problems = ProblemText(reader);
        using Tree = std::map<std::string, std::string>;
        const Tree landed = everything ? Tree{{"plain.txt", "plain\n"}, {"open.txt", "open\n"}} : Tree{};
        EXPECT_EQ(Snapshot(dest), landed) << problems;
        std::set<std::string> reported;
        for (const auto& p : reader.Problems())
            reported.insert(p.path + ": " + p.text);
        std::set<std::string> expected = {"secret.bin: encrypted, not unpacked"};
        if (everything)
            expected.insert("secret.txt: encrypted, not unpacked");
        EXPECT_EQ(reported, expected);
        for (const auto& call : recorder.calls)
            EXPECT_TRUE(call.overall < 0 || call.text.find("secret") == std::string::npos) << call.text;
    }

    // Names encrypted too: it is a 7z archive still, and opening it says why
    // it cannot be listed or unpacked.
    EXPECT_TRUE(clsTarReader::Recognises(hidden));
    clsTarReader hiddenLister(hidden);
    EXPECT_FALSE(hiddenLister.ReadMembers(&members));
    EXPECT_TRUE(members.empty());
    EXPECT_NE(hiddenLister.OpenError().find("encrypted"), std::string::npos) << hiddenLister.OpenError();
    EXPECT_EQ(hiddenLister.OpenError().find("damaged"), std::string::npos) << hiddenLister.OpenError();
    const std::string dest = MakeTempFolder("7zhidden");
    clsTarReader hiddenReader(hidden);
    hiddenReader.AddFileToUnpack("secret.txt", false);
    EXPECT_FALSE(hiddenReader.Unpack(dest).Whole());
    EXPECT_TRUE(ListNames(dest).empty());
    EXPECT_NE(ProblemText(hiddenReader).find("password"), std::string::npos) << ProblemText(hiddenReader);
}

TEST(TarReader, CompressedDocumentsAreNoArchivesButOtherLoneFilesAndTarsAre)
{
    const std::string dir = MakeTempFolder("docs");
    const std::string svg = "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\">"
                            "<rect width=\"4\" height=\"4\"/></svg>\n";
    const std::string ps = "%!PS-Adobe-3.0\n/Times-Roman findfont 12 scalefont setfont\n72 720 moveto (x) show showpage\n";
    WriteFile(dir + "/drawing.svg", svg);
    WriteFile(dir + "/paper.ps", ps);
    WriteFile(dir + "/notes.txt", "notes\n");
    auto gzipTo = [&](const std::string& from, const std::string& to) {
        const RunResult r = RunTool("sh", {"-c", "gzip -c \"$0\" > \"$1\"", dir + "/" + from, dir + "/" + to});
        ASSERT_EQ(r.exitCode, 0) << to;
    };
    gzipTo("drawing.svg", "drawing.svgz");
    gzipTo("drawing.svg", "drawing.svg.gz");
    gzipTo("paper.ps", "paper.ps.gz");
    gzipTo("notes.txt", "notes.txt.gz");
    ASSERT_EQ(RunTool("tar", {"-czf", dir + "/bundle.svgz", "notes.txt"}, dir).exitCode, 0);
    ASSERT_EQ(RunTool("bzip2", {"-k", dir + "/paper.ps"}).exitCode, 0);
    const struct {
        const char* name;
        bool archive;
    } cases[] = {
        {"drawing.svgz", false},  // an SVG image kept compressed: its program opens it
        {"paper.ps.gz", false},   // so do document viewers a compressed PostScript file
        {"paper.ps.bz2", false},
        {"drawing.svg.gz", false}, // the same type by another name
        {"notes.txt.gz", true},   // a lone compressed file, shown as one member
        {"bundle.svgz", true},    // a tar whatever its name says
    };
    for (const auto& c : cases)
        EXPECT_EQ(clsTarReader::Recognises(dir + "/" + c.name), c.archive) << c.name;
}

TEST(TarReader, MembersLandInArchiveOrderWhileSeveralThreadsWrite)
{
    // Many files over several writing threads, one (20 MiB of random bytes)
    // larger than the data kept in flight, and names that come twice: the later member of a name
    // stays, whichever kinds the two are, and a hard link finds its target whole.
    const std::string dir = MakeTempFolder("order");
    const std::string archive = dir + "/order.tar.gz";
    const std::string script = TarScript(R"("w:gz", compresslevel=1)", R"(b"")", R"PY(add("d", type=tarfile.DIRTYPE)
for n in range(300):
    add("d/f%03d" % n, (b"%d " % n) * (n * 37 % 5000))
big = os.urandom(20 << 20)
open(sys.argv[2], "wb").write(big)
add("big", big)
add("twice", b"first")
add("twice", b"second")
add("hard", type=tarfile.LNKTYPE, linkname="twice")
add("file-then-link", b"file")
add("file-then-link", type=tarfile.SYMTYPE, linkname="twice")
add("link-then-file", type=tarfile.SYMTYPE, linkname="twice")
add("link-then-file", b"file wins")
add("file-then-folder", b"file")
add("file-then-folder", type=tarfile.DIRTYPE)
add("file-then-folder/inside", b"inside")
)PY");
    ASSERT_EQ(RunTool("python3", {"-c", script, archive, dir + "/big"}).exitCode, 0);
    clsTarReader lister(archive);
    std::vector<TarMember> members;
    ASSERT_TRUE(lister.ReadMembers(&members));
    const std::string dest = MakeTempFolder("order-out");
    clsTarReader reader(archive);
    for (const ZipRow& row : ZipRowsOf(clsTarReader::AsListing(members), ""))
        reader.AddFileToUnpack(row.name, row.folder);
    const bool whole = reader.Unpack(dest).Whole();
    const auto snapshot = Snapshot(dest);
    auto at = [&](const std::string& name) {
        auto found = snapshot.find(name);
        return found == snapshot.end() ? std::string("<missing>") : found->second;
    };
    EXPECT_TRUE(at("big") == ReadFile(dir + "/big")) << "the large member's bytes differ";
    for (int n = 0; n < 300; ++n) {
        std::string expected;
        for (int i = 0; i < n * 37 % 5000; ++i)
            expected += std::to_string(n) + " ";
        char name[16];
        snprintf(name, sizeof name, "d/f%03d", n);
        EXPECT_EQ(at(name), expected) << name;
    }
    EXPECT_EQ(at("twice"), "second");
    EXPECT_EQ(at("hard"), "second");
    struct stat a, b;
    ASSERT_EQ(lstat((dest + "/twice").c_str(), &a), 0);
    ASSERT_EQ(lstat((dest + "/hard").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(at("file-then-link"), "-> twice");
    EXPECT_EQ(at("link-then-file"), "file wins");
    // A folder member over a file of its name is not made; the member inside
    // it is refused, and both are reported.
    EXPECT_EQ(at("file-then-folder"), "file");
    EXPECT_FALSE(whole);
    EXPECT_EQ(snapshot.size(), 1u + 300 + 6) << ProblemText(reader);
}

// The free space of the destination, on a small tmpfs of its own: the test
// re-runs this program in a private user and mount namespace (unshare -rm),
// where the cases of TarReaderSmallVolume run.
namespace {
constexpr const char* kInNamespace = "PANTREL_TAR_IN_NAMESPACE";
}

TEST(TarReaderSmallVolumeLauncher, RunsTheCasesInAPrivateMountNamespace)
{
    if (std::getenv(kInNamespace))
        GTEST_SKIP() << "already inside";
    if (RunTool("unshare", {"-rm", "true"}).exitCode != 0)
        GTEST_SKIP() << "unshare -rm is refused on this machine: no small file system to test with";
    char exe[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    setenv(kInNamespace, "1", 1);
    const RunResult r = RunTool("unshare", {"-rm", exe, "--gtest_filter=TarReaderSmallVolume.*"});
    unsetenv(kInNamespace);
    EXPECT_EQ(r.exitCode, 0) << r.out;
}

TEST(TarReaderSmallVolume, TheDeclaredSizesAndTheBytesWrittenStopAtTheFreeSpace)
{
    if (!std::getenv(kInNamespace))
        GTEST_SKIP() << "runs inside the namespace only";
    const std::string dir = MakeTempFolder("space");
    const std::string volume = MakeTempFolder("volume");
    ASSERT_EQ(mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=8m,mode=0755"), 0) << std::strerror(errno);
    // A bomb (64 MiB of zeros, a few kilobytes packed) refused by its declared
    // size; then three files of 3 MiB that each fit but not all together.
    // (The tmpfs holds 8 MiB, of which 1 MiB is kept free.)
    const std::string script = TarScript(R"("w:gz", compresslevel=1)", R"(b"")", R"PY(add("bomb", bytes(64 << 20))
for n in "abc":
    add(n, n.encode() * (3 << 20))
)PY");
    const std::string archive = dir + "/space.tar.gz";
    ASSERT_EQ(RunTool("python3", {"-c", script, archive}).exitCode, 0);
    clsTarReader reader(archive);
    for (const char* name : {"bomb", "a", "b", "c"})
        reader.AddFileToUnpack(name, false);
    EXPECT_FALSE(reader.Unpack(volume).Whole());
    std::set<std::string> short_;
    for (const auto& p : reader.Problems())
        if (p.text.find("not enough free space") != std::string::npos)
            short_.insert(p.path);
    EXPECT_EQ(short_.count("bomb"), 1u) << ProblemText(reader);
    // Whichever files were written are whole, the others left nothing behind.
    const auto snapshot = Snapshot(volume);
    EXPECT_EQ(snapshot.count("bomb"), 0u);
    size_t landed = 0;
    for (const char* name : {"a", "b", "c"}) {
        auto found = snapshot.find(name);
        if (found == snapshot.end()) {
            EXPECT_EQ(short_.count(name), 1u) << name << " neither unpacked nor reported";
            continue;
        }
        ++landed;
        EXPECT_TRUE(found->second == std::string(3 << 20, name[0])) << name << " is not whole";
    }
    EXPECT_GE(landed, 1u);
    EXPECT_LE(landed, 2u);
    EXPECT_EQ(snapshot.size(), landed) << "temporaries left behind";

    // A lone compressed file declares no size: the bytes written stop it.
    ASSERT_EQ(RunTool("sh", {"-c", "head -c 67108864 /dev/zero | gzip -1 > \"$0\"", dir + "/zeros.gz"}).exitCode, 0);
    const std::string lone = volume + "/lone";
    MakeFolder(lone);
    clsTarReader loneReader(dir + "/zeros.gz");
    loneReader.AddFileToUnpack("zeros", false);
    EXPECT_FALSE(loneReader.Unpack(lone).Whole());
    EXPECT_NE(ProblemText(loneReader).find("zeros: There is not enough free space"), std::string::npos)
        << ProblemText(loneReader);
    EXPECT_TRUE(ListNames(lone).empty());
    umount2(volume.c_str(), MNT_DETACH);
}

TEST(TarReader, NamesTooDeepOrWithTooLongAComponentAreRefusedBeforeAnythingIsMade)
{
    // Long pax names of each kind beside a good member: each refused one is
    // told by its name, and nothing of its folders is made.
    const std::string dir = MakeTempFolder("deep");
    const std::string archive = dir + "/deep.tar";
    const std::string deep = [] {
        std::string name;
        for (int i = 0; i < 5000; ++i)
            name += "d/";
        return name + "leaf";
    }();
    const std::string longComponent = "l/" + std::string(300, 'x') + "/leaf";
    const std::string script = "import io, sys, tarfile\n"
                               "t = tarfile.open(sys.argv[1], 'w', format=tarfile.PAX_FORMAT)\n"
                               "for name in sys.argv[2:]:\n"
                               "    i = tarfile.TarInfo(name); i.size = 4; t.addfile(i, io.BytesIO(b'data'))\n"
                               "t.close()\n";
    ASSERT_EQ(RunTool("python3", {"-c", script, archive, deep, longComponent, "good"}).exitCode, 0);
    clsTarReader lister(archive);
    std::vector<TarMember> members;
    ASSERT_TRUE(lister.ReadMembers(&members)) << lister.OpenError();
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].name, deep);

    const std::string dest = MakeTempFolder("deep-out");
    clsTarReader reader(archive);
    for (const char* row : {"d", "l"})
        reader.AddFileToUnpack(row, true);
    reader.AddFileToUnpack("good", false);
    EXPECT_FALSE(reader.Unpack(dest).Whole());
    EXPECT_EQ(ListNames(dest), std::vector<std::string>{"good"});
    EXPECT_EQ(ReadFile(dest + "/good"), "data");
    std::set<std::string> told;
    for (const auto& p : reader.Problems())
        told.insert(p.path);
    EXPECT_EQ(told, (std::set<std::string>{deep, longComponent})) << ProblemText(reader);
}

TEST(TarReader, ASevenZipMemberWhoseCrcFailsIsReportedAndLeavesNothing)
{
    if (!Have("7z"))
        GTEST_SKIP() << "7z is not installed";
    // Stored (not compressed), so that one changed byte of the data reaches
    // the CRC check rather than the decoder.
    const std::string src = MakeTempFolder("crc7src");
    std::string payload;
    for (int i = 0; i < 5000; ++i)
        payload += "PAYLOAD-" + std::to_string(i) + "\n";
    WriteFile(src + "/payload.txt", payload);
    WriteFile(src + "/zz-after.txt", "after\n");
    const std::string dir = MakeTempFolder("crc7");
    const std::string archive = dir + "/bad.7z";
    ASSERT_EQ(RunTool("7z", {"a", "-bd", "-mx=0", archive, "payload.txt", "zz-after.txt"}, src).exitCode, 0);
    std::string bytes = ReadFile(archive);
    const size_t at = bytes.find("PAYLOAD-2500");
    ASSERT_NE(at, std::string::npos);
    bytes[at] ^= 1;
    WriteFile(archive, bytes);

    const std::string dest = MakeTempFolder("crc7out");
    WriteFile(dest + "/payload.txt", "the old file");
    clsTarReader reader(archive);
    reader.AddFileToUnpack("payload.txt", false);
    reader.AddFileToUnpack("zz-after.txt", false);
    EXPECT_FALSE(reader.Unpack(dest).Whole());
    EXPECT_EQ(Snapshot(dest), (std::map<std::string, std::string>{{"payload.txt", "the old file"}, {"zz-after.txt", "after\n"}}));
    ASSERT_EQ(reader.Problems().size(), 1u) << ProblemText(reader);
    EXPECT_EQ(reader.Problems()[0].path, "payload.txt");
    EXPECT_NE(reader.Problems()[0].text.find("damaged"), std::string::npos) << reader.Problems()[0].text;
}

TEST(TarReader, FilesTakeTheirMemberModeAsTheUmaskAllows)
{
    const std::string dir = MakeTempFolder("modes");
    const std::string archive = dir + "/modes.tar";
    const std::string script = TarScript(R"("w")", R"(b"m")", R"PY(add("m0755", mode=0o755)
add("m2777", mode=0o2777)
add("m4755", mode=0o4755)
add("m0644", mode=0o644)
add("m0400", mode=0o400)
)PY");
    ASSERT_EQ(RunTool("python3", {"-c", script, archive}).exitCode, 0);
    const struct {
        mode_t umask;
        std::map<std::string, unsigned> modes;
    } cases[] = {
        {022, {{"m0755", 0755}, {"m2777", 0755}, {"m4755", 0755}, {"m0644", 0644}, {"m0400", 0400}}},
        {077, {{"m0755", 0700}, {"m2777", 0700}, {"m4755", 0700}, {"m0644", 0600}, {"m0400", 0400}}},
    };
    for (const auto& c : cases) {
        const std::string dest = MakeTempFolder("modes-out");
        clsTarReader reader(archive);
        for (const auto& [name, mode] : c.modes)
            reader.AddFileToUnpack(name, false);
        const mode_t before = umask(c.umask);
        const bool whole = reader.Unpack(dest).Whole();
        umask(before);
        EXPECT_TRUE(whole) << ProblemText(reader);
        std::map<std::string, unsigned> modes;
        for (const auto& [name, mode] : c.modes)
            modes[name] = ModeOf(dest + "/" + name);
        EXPECT_EQ(modes, c.modes) << "umask " << std::oct << c.umask;
    }
}

TEST(TarReaderSmallVolume, AFullDestinationStopsTheUnpackingAtTheFirstFailure)
{
    if (!std::getenv(kInNamespace))
        GTEST_SKIP() << "runs inside the namespace only";
    const std::string dir = MakeTempFolder("full");
    const std::string archive = dir + "/many.tar";
    const std::string script = TarScript(R"("w")", R"(b"")", R"PY(for n in range(200):
    add("f%03d" % n, b"x" * 100)
)PY");
    ASSERT_EQ(RunTool("python3", {"-c", script, archive}).exitCode, 0);
    const struct {
        const char* what;
        const char* options;
        bool fill; // written full before the unpacking
    } cases[] = {
        {"no bytes left", "size=2m", true},
        {"no file records left", "size=8m,nr_inodes=40", false},
    };
    for (const auto& c : cases) {
        const std::string volume = MakeTempFolder("fullvol");
        ASSERT_EQ(mount("tmpfs", volume.c_str(), "tmpfs", 0, c.options), 0) << std::strerror(errno);
        if (c.fill)
            RunTool("sh", {"-c", "head -c 4194304 /dev/zero > \"$0\"", volume + "/filler"});
        const std::vector<std::string> before = ListNames(volume);
        clsTarReader reader(archive);
        for (int n = 0; n < 200; ++n) {
            char name[8];
            snprintf(name, sizeof name, "f%03d", n);
            reader.AddFileToUnpack(name, false);
        }
        EXPECT_FALSE(reader.Unpack(volume).Whole()) << c.what;
        EXPECT_EQ(reader.Problems().size(), 1u) << c.what << ":\n" << ProblemText(reader);
        // What landed is whole, and no temporary stayed.
        for (const std::string& name : ListNames(volume)) {
            const bool landed = std::find(before.begin(), before.end(), name) == before.end();
            EXPECT_TRUE(!landed || ReadFile(volume + "/" + name) == std::string(100, 'x')) << c.what << ": " << name;
        }
        umount2(volume.c_str(), MNT_DETACH);
    }
}

// A lone compressed file's size is the one its gzip trailer records (unless it
// cannot be the real one); the other formats record none ("--").
TEST(TarReader, ALoneCompressedFileShowsTheSizeItsTrailerRecords)
{
    const std::string dir = MakeTempFolder("lone-size");
    MakeFile(dir + "/data.bin", 300000);
    const std::string random = dir + "/random.bin";
    ASSERT_EQ(RunTool("sh", {"-c", "head -c 100000 /dev/urandom > \"$0\"", random}).exitCode, 0);
    const struct {
        const char* command;
        std::string input;
        const char* shown;
    } lone[] = {
        {"gzip", dir + "/data.bin", "300000"},
        {"gzip -1", random, "100000"}, // larger compressed than plain
        {"xz", dir + "/data.bin", "--"},
        {"bzip2", dir + "/data.bin", "--"},
    };
    for (const auto& c : lone) {
        const std::string packed = dir + "/packed.gz";
        ASSERT_EQ(RunTool("sh", {"-c", std::string(c.command) + " -c \"$0\" > \"$1\"", c.input, packed}).exitCode, 0)
            << c.command;
        clsTarReader reader(packed);
        std::vector<TarMember> members;
        ASSERT_TRUE(reader.ReadMembers(&members)) << c.command;
        ASSERT_EQ(members.size(), 1u) << c.command;
        EXPECT_EQ(ZipRowsOf(clsTarReader::AsListing(members), "")[0].sizeText, c.shown) << c.command;
    }
    // A recorded size below the compressed data's is one that wrapped round at
    // 4 GiB; a name in the header is not counted as data.
    const std::string wrapped = dir + "/wrapped.gz";
    ASSERT_EQ(RunTool("sh", {"-c", "gzip -c \"$0\" | head -c -4 > \"$1\"; printf '\\001\\0\\0\\0' >> \"$1\"", random,
                             wrapped}).exitCode, 0);
    EXPECT_EQ(GzipTrailerSize(wrapped), std::nullopt);
    WriteFile(dir + "/notes.txt", "some notes\n");
    ASSERT_EQ(RunTool("gzip", {"-k", dir + "/notes.txt"}).exitCode, 0);
    EXPECT_EQ(GzipTrailerSize(dir + "/notes.txt.gz"), 11u);
}
