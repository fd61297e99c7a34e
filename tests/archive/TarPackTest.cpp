// The tar and 7z packer: archives it writes are read back by GNU tar and 7-Zip
// (never by our own reader), with links, modes and times as they were.
#include "ArchiveSupport.h"

#include "archive/TarPacker.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;
using namespace archivetest;

namespace {
// A fixed moment in the past, so a time that was really restored cannot be mistaken for the time
// of unpacking.
constexpr std::time_t kWhen = 1500000000;

// A small tree with everything a tar keeps: a file with its mode and time, an
// empty folder, a link, two names of one file, a name that is not UTF-8.
std::string MakeTree()
{
    const std::string src = MakeTempFolder("tarpack");
    MakeFolder(src + "/top");
    MakeFile(src + "/top/run.sh", 3000, kWhen, 0750);
    // 3 MiB: larger than both the 2 MiB at which a test below stops the packing and the 256 KiB
    // file limit of another.
    MakeFile(src + "/top/big.bin", 3 << 20, kWhen);
    MakeFolder(src + "/top/empty", 0700);
    MakeLink("run.sh", src + "/top/link");
    ::link((src + "/top/run.sh").c_str(), (src + "/top/same.sh").c_str());
    // The escape ends at the dot, which is no hex digit, so the name holds the single byte 0xE9,
    // which is not valid UTF-8 before a dot.
    WriteFile(src + "/top/caf\xe9.txt", "latin-1 name");
    // Set last: each entry made inside the folder would move its time to now again.
    SetMTime(src + "/top", kWhen);
    return src;
}

bool Pack(const std::string& src, const std::string& archive, PackFormat format,
          std::vector<ArchiveProblem>* problems = nullptr)
{
    TarPacker packer(archive, format);
    // Names are stored relative to this root, so src/top/run.sh becomes top/run.sh in the archive.
    packer.SetFileRoot(src + "/");
    packer.AddFile(src + "/top");
    const bool made = packer.Pack({});
    // Copied out whether or not the packing succeeded, because the packer ends with this function.
    if (problems)
        *problems = packer.Problems();
    return made;
}
} // namespace

TEST(TarPackTest, FormatFollowsTheNamesEnding)
{
    // Case does not matter, and the ending needs its dot: "tar" alone is no tar. A lone ".gz" or
    // an unknown name falls back to Zip.
    const std::pair<const char*, PackFormat> cases[] = {
        {"a.zip", PackFormat::Zip},      {"a.tar", PackFormat::Tar},       {"a.TAR.GZ", PackFormat::TarGz},
        {"a.tgz", PackFormat::TarGz},    {"a.tar.xz", PackFormat::TarXz},  {"a.tar.zst", PackFormat::TarZst},
        {"a.7z", PackFormat::SevenZip},  {"tar", PackFormat::Zip},         {"a.gz", PackFormat::Zip},
        {"Pantrel", PackFormat::Zip},
    };
    for (const auto& [name, format] : cases)
        EXPECT_EQ(PackFormatOfName(name), format) << name;
}

TEST(TarPackTest, GnuTarUnpacksWhatWasPackedWithLinksModesAndTimes)
{
    const std::string src = MakeTree();
    const std::pair<const char*, PackFormat> formats[] = {
        {"t.tar", PackFormat::Tar}, {"t.tar.gz", PackFormat::TarGz}, {"t.tar.xz", PackFormat::TarXz},
        {"t.tar.zst", PackFormat::TarZst}};
    for (const auto& [name, format] : formats) {
        // A new folder for each format, so the listing below can hold just this one archive.
        const std::string out = MakeTempFolder("tarpack-out");
        std::vector<ArchiveProblem> problems;
        ASSERT_TRUE(Pack(src, out + "/" + name, format, &problems)) << name;
        EXPECT_TRUE(problems.empty()) << name;
        EXPECT_EQ(ListNames(out), std::vector<std::string>{name}) << "no temporary is left";

        const std::string dest = MakeTempFolder("tarpack-dest");
        // With -p tar restores the recorded modes without cutting them by the umask.
        const RunResult r = RunTool("tar", {"-xpf", out + "/" + name, "-C", dest});
        ASSERT_EQ(r.exitCode, 0) << name << ": " << r.out;
        EXPECT_EQ(Snapshot(dest), Snapshot(src)) << name;

        struct stat run, same, empty, top;
        ASSERT_EQ(lstat((dest + "/top/run.sh").c_str(), &run), 0);
        ASSERT_EQ(lstat((dest + "/top/same.sh").c_str(), &same), 0);
        ASSERT_EQ(lstat((dest + "/top/empty").c_str(), &empty), 0);
        ASSERT_EQ(lstat((dest + "/top").c_str(), &top), 0);
        // The mask drops the file type bits and keeps the permissions with setuid, setgid and
        // sticky.
        EXPECT_EQ(run.st_mode & 07777, 0750u) << name;
        EXPECT_EQ(empty.st_mode & 07777, 0700u) << name;
        EXPECT_EQ(run.st_mtime, kWhen) << name;
        EXPECT_EQ(top.st_mtime, kWhen) << name;
        EXPECT_EQ(run.st_ino, same.st_ino) << name << ": the hard link stays one file";
    }
}

TEST(TarPackTest, SevenZipReadsTheSevenZipArchive)
{
    const std::string src = MakeTree();
    const std::string out = MakeTempFolder("7zpack-out");
    ASSERT_TRUE(Pack(src, out + "/t.7z", PackFormat::SevenZip));
    EXPECT_EQ(RunTool("7z", {"t", out + "/t.7z"}).exitCode, 0);
    const std::string dest = MakeTempFolder("7zpack-dest");
    // 7z takes the folder joined to -o, without a space.
    ASSERT_EQ(RunTool("7z", {"x", "-o" + dest, out + "/t.7z"}).exitCode, 0);
    for (const char* file : {"top/run.sh", "top/big.bin", "top/same.sh"})
        EXPECT_EQ(ReadFile(dest + "/" + file), ReadFile(src + "/" + file)) << file;
    EXPECT_TRUE(Exists(dest + "/top/empty"));
}

TEST(TarPackTest, NothingIsLeftWhenStoppedFailedOrTheNameIsTaken)
{
    const std::string src = MakeTree();

    // An existing entry of that name stays as it was.
    const std::string out = MakeTempFolder("tarpack-keep");
    WriteFile(out + "/t.tar", "precious");
    TarPacker taken(out + "/t.tar", PackFormat::Tar);
    taken.AddFile(src + "/top");
    EXPECT_FALSE(taken.Pack({}));
    EXPECT_FALSE(taken.Error().empty());
    EXPECT_EQ(ReadFile(out + "/t.tar"), "precious");

    // Stopped in the middle of the big file.
    TarPacker stopped(out + "/s.tar.zst", PackFormat::TarZst);
    stopped.SetFileRoot(src + "/");
    stopped.AddFile(src + "/top");
    int64_t read = 0;
    TarPacker::Callbacks stopHalfWay;
    // Returning false asks for the stop. The small files add only a few kilobytes, so the running
    // total can reach 2 MiB (2097152) only within big.bin, in whatever order the entries come.
    stopHalfWay.addBytes = [&](int64_t bytes) { return (read += bytes) < (2 << 20); };
    EXPECT_FALSE(stopped.Pack(stopHalfWay));
    EXPECT_TRUE(stopped.Error().empty()) << "a stop is no failure";
    EXPECT_EQ(ListNames(out), std::vector<std::string>{"t.tar"});

    // A disk that fills up (writes beyond 256 KiB fail with EFBIG).
    const pid_t child = fork();
    // The limit holds for the whole process, so it is set in a child and the test program keeps
    // writing freely.
    if (child == 0) {
        // By default SIGXFSZ would kill the child at the limit; ignored, it lets the write fail
        // with EFBIG, which the packer can report.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl{256 << 10, 256 << 10};
        setrlimit(RLIMIT_FSIZE, &rl);
        // Plain tar, since a compressed one might shrink the 3 MiB file below the limit.
        TarPacker full(out + "/f.tar", PackFormat::Tar);
        full.SetFileRoot(src + "/");
        full.AddFile(src + "/top");
        // The verdict travels as the exit code, as a failed expectation in the child would not
        // reach the parent. _exit also skips the exit handlers and buffered output inherited from
        // the test program.
        _exit(!full.Pack({}) && !full.Error().empty() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ListNames(out), std::vector<std::string>{"t.tar"});
}

TEST(TarPackTest, SpecialEntriesAndTheArchiveItselfAreLeftOut)
{
    const std::string src = MakeTree();
    ASSERT_EQ(mkfifo((src + "/top/pipe").c_str(), 0644), 0);
    // The archive is written inside the folder being packed.
    std::vector<ArchiveProblem> problems;
    // An entry left out is a problem to report, not a failure: the packing still returns true.
    ASSERT_TRUE(Pack(src, src + "/top/self.tar", PackFormat::Tar, &problems));
    // Only the pipe is reported; the archive leaves itself out silently.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].path, src + "/top/pipe");
    const RunResult list = RunTool("tar", {"-tf", src + "/top/self.tar"});
    EXPECT_EQ(list.out.find("pipe"), std::string::npos);
    EXPECT_EQ(list.out.find("self.tar"), std::string::npos);
    EXPECT_EQ(list.out.find(".part"), std::string::npos);
    // Proves the listing is not empty, which would let the three absence checks above pass for
    // nothing.
    EXPECT_NE(list.out.find("top/empty/"), std::string::npos);
}
