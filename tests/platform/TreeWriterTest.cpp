// The tree writer's rules, each a row of a table: what is on the disk before,
// what is written, what must be there after (and what must not be touched).
#include "platform/TreeWriter.h"
#include "platform/TempFiles.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace testsupport;
using Kind = WriteProblem::Kind;

std::vector<std::string> Split(const std::string& path)
{
    std::vector<std::string> components;
    EXPECT_TRUE(SplitPlainPath(path, &components)) << path;
    return components;
}

// Writes `content` to `below` (folders on the way made), answering an existing
// target with `answer`; the first problem met, or none.
WriteProblem WriteTree(TreeWriter& tree, const std::string& below, const std::string& content,
                       ExistingTarget answer = ExistingTarget::Replace, int* asked = nullptr)
{
    WriteProblem problem;
    const std::vector<std::string> parts = Split(below);
    TreeWriter::Folder folder = tree.OpenFolder(parts, parts.size() - 1, &problem);
    if (!folder)
        return problem;
    auto ask = [&](const std::string&) {
        if (asked)
            ++*asked;
        return answer;
    };
    if (tree.Decide(folder, parts.back(), below, ask, &problem) != ExistingTarget::Replace || problem)
        return problem;
    NewFile file = tree.Create(folder, parts.back(), below, 0644, content.size(), &problem);
    if (!file.Valid())
        return problem;
    if (!file.Write(content.data(), content.size()) || !file.Commit())
        return file.Problem();
    return {};
}

bool HasTemporaries(const std::string& folder)
{
    for (const std::string& name : ListNames(folder))
        if (IsTempLeafName(name))
            return true;
    return false;
}

struct Case {
    const char* what;
    std::function<void(const std::string& dest, const std::string& outside)> before;
    const char* path;                // written below the destination
    ExistingTarget answer;
    Kind problem;                    // None: written
    const char* expectedAt;          // where the content (or the old content) must be
    const char* expectedContent;
    int questions;                   // how often the overwrite question came
};

TEST(TreeWriter, RulesForWhatIsInTheWay)
{
    const Case cases[] = {
        {"a fresh tree", {}, "a/b/c.txt", ExistingTarget::Replace, Kind::None, "a/b/c.txt", "new", 0},
        {"a link where a folder is needed is refused",
         [](const std::string& d, const std::string& o) { MakeLink(o, d + "/a"); }, "a/c.txt",
         ExistingTarget::Replace, Kind::LinkInTheWay, nullptr, nullptr, 0},
        {"a link deeper on the way is refused",
         [](const std::string& d, const std::string& o) {
             MakeFolder(d + "/a");
             MakeLink(o, d + "/a/b");
         },
         "a/b/c/d.txt", ExistingTarget::Replace, Kind::LinkInTheWay, nullptr, nullptr, 0},
        {"a link in the file's place is asked about and replaced, never followed",
         [](const std::string& d, const std::string& o) {
             WriteFile(o + "/victim", "old");
             MakeLink(o + "/victim", d + "/c.txt");
         },
         "c.txt", ExistingTarget::Replace, Kind::None, "c.txt", "new", 1},
        {"an existing file kept",
         [](const std::string& d, const std::string&) { WriteFile(d + "/c.txt", "old"); }, "c.txt",
         ExistingTarget::Keep, Kind::None, "c.txt", "old", 1},
        {"an existing file replaced",
         [](const std::string& d, const std::string&) { WriteFile(d + "/c.txt", "old"); }, "c.txt",
         ExistingTarget::Replace, Kind::None, "c.txt", "new", 1},
        {"a folder in the file's place",
         [](const std::string& d, const std::string&) { MakeFolder(d + "/c.txt"); }, "c.txt",
         ExistingTarget::Replace, Kind::FolderInTheWay, nullptr, nullptr, 0},
        {"a file in a folder's place",
         [](const std::string& d, const std::string&) { WriteFile(d + "/a", "old"); }, "a/c.txt",
         ExistingTarget::Replace, Kind::FileInTheWay, "a", "old", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dest = MakeTempFolder("tree");
        const std::string outside = MakeTempFolder("outside");
        if (c.before)
            c.before(dest, outside);
        TreeWriter tree(dest);
        ASSERT_TRUE(tree.IsOpen());
        int asked = 0;
        const WriteProblem problem = WriteTree(tree, c.path, "new", c.answer, &asked);
        EXPECT_EQ(problem.kind, c.problem) << problem.Text();
        EXPECT_EQ(asked, c.questions);
        if (c.expectedAt) {
            struct stat st;
            ASSERT_EQ(lstat((dest + "/" + c.expectedAt).c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(ReadFile(dest + "/" + c.expectedAt), c.expectedContent);
        }
        // Nothing went outside, and nothing was left half-made.
        for (const std::string& name : ListNames(outside))
            EXPECT_EQ(name == "victim" ? ReadFile(outside + "/victim") : std::string("a stray ") + name,
                      name == "victim" ? "old" : "");
        EXPECT_FALSE(HasTemporaries(dest));
    }
}

TEST(TreeWriter, NamesThatAreNotPlainAreRefusedBeforeAnythingIsMade)
{
    const std::string dest = MakeTempFolder("plain");
    TreeWriter tree(dest);
    for (const std::vector<std::string>& parts : std::vector<std::vector<std::string>>{
             {"..", "x"}, {"a", ".", "x"}, {"a", "", "x"}, {"a/b", "x"}, {std::string("a\0b", 3), "x"}}) {
        WriteProblem problem;
        EXPECT_EQ(tree.OpenFolder(parts, parts.size(), &problem), nullptr);
        EXPECT_EQ(problem.kind, Kind::NotPlainName);
    }
    WriteProblem problem;
    EXPECT_FALSE(tree.Create(tree.Root(), "..", "..", 0644, 0, &problem).Valid());
    EXPECT_EQ(problem.kind, Kind::NotPlainName);
    EXPECT_TRUE(ListNames(dest).empty());
    std::vector<std::string> components;
    EXPECT_FALSE(SplitPlainPath("a//b", &components));
    EXPECT_FALSE(SplitPlainPath("/a", &components));
    EXPECT_FALSE(SplitPlainPath("", &components));
    EXPECT_TRUE(SplitPlainPath("a/b", &components));
}

TEST(TreeWriter, AStopHalfWayLeavesNothingUnderTheFinalName)
{
    const std::string dest = MakeTempFolder("stop");
    WriteFile(dest + "/kept.txt", "old");
    {
        TreeWriter tree(dest);
        for (const char* leaf : {"kept.txt", "fresh.txt"}) {
            WriteProblem problem;
            NewFile file = tree.Create(tree.Root(), leaf, leaf, 0644, 10, &problem);
            ASSERT_TRUE(file.Valid()) << problem.Text();
            ASSERT_TRUE(file.Write("half", 4));
            // Stopped here: the file goes without Commit.
        }
        EXPECT_EQ(tree.FreeLeft(), tree.FreeAtStart()) << "the dropped files gave their space back";
    }
    EXPECT_EQ(ListNames(dest), std::vector<std::string>{"kept.txt"});
    EXPECT_EQ(ReadFile(dest + "/kept.txt"), "old");
}

TEST(TreeWriter, AFileEndingInZerosIsWholeAndARewindStartsAgain)
{
    const std::string dest = MakeTempFolder("holes");
    TreeWriter tree(dest);
    WriteProblem problem;
    NewFile file = tree.Create(tree.Root(), "z", "z", 0644, 0, &problem);
    ASSERT_TRUE(file.Valid());
    const std::string zeros(70000, '\0');
    ASSERT_TRUE(file.Write("first try", 9));
    ASSERT_TRUE(file.Rewind());
    ASSERT_TRUE(file.Write("ab", 2));
    ASSERT_TRUE(file.Write(zeros.data(), zeros.size()));
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(ReadFile(dest + "/z"), "ab" + zeros);
}

// A real small file system: the free space counted before writing, and a
// write the disk itself refuses. The cases run again in a private user and
// mount namespace, where a tmpfs of 4 MiB is mounted.
constexpr const char* kInNamespace = "PANTREL_TREE_WRITER_IN_NAMESPACE";

TEST(TreeWriterSmallVolumeLauncher, RunsTheCasesInAPrivateMountNamespace)
{
    if (std::getenv(kInNamespace))
        GTEST_SKIP() << "already inside";
    char exe[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    // Root needs no user namespace (and may not make one inside a chroot);
    // others map themselves to root in one. The tool itself is asked first:
    // inside a chroot it cannot make the root's mounts private and refuses.
    const char* flags = geteuid() == 0 ? "-m" : "-rm";
    const pid_t probe = fork();
    ASSERT_GE(probe, 0);
    if (probe == 0) {
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 2);
        execlp("unshare", "unshare", flags, "true", (char*)nullptr);
        _exit(127);
    }
    int probed = 0;
    ASSERT_EQ(waitpid(probe, &probed, 0), probe);
    if (!WIFEXITED(probed) || WEXITSTATUS(probed) != 0)
        GTEST_SKIP() << "no private mount namespace may be made here (unshare " << flags << " refuses)";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv(kInNamespace, "1", 1);
        execlp("unshare", "unshare", flags, exe, "--gtest_filter=TreeWriterSmallVolume.*",
               (char*)nullptr);
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 127)
        GTEST_SKIP() << "unshare cannot be run here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(TreeWriterSmallVolume, AFullDiskRefusesWhatDoesNotFitAndKeepsNothingCut)
{
    if (!std::getenv(kInNamespace))
        GTEST_SKIP() << "runs inside the namespace only";
    const std::string volume = MakeTempFolder("volume");
    if (mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=4m,mode=0755") != 0)
        GTEST_SKIP() << "no tmpfs may be mounted here: " << std::strerror(errno);
    const std::string chunk(256 << 10, 'x');
    {
        // Declared sizes: one that cannot fit is refused before a byte is
        // written; one that fits goes in whole; the reserve stays free.
        TreeWriter tree(volume, 1 << 20);
        WriteProblem problem;
        EXPECT_FALSE(tree.Create(tree.Root(), "big", "big", 0644, 8 << 20, &problem).Valid());
        EXPECT_EQ(problem.kind, Kind::NoSpace);
        EXPECT_EQ(problem.Text(), "There is not enough free space for it.");
        EXPECT_EQ(WriteTree(tree, "small", chunk).kind, Kind::None);
        // A file that declared nothing is stopped by its bytes.
        NewFile growing = tree.Create(tree.Root(), "growing", "growing", 0644, 0, &problem);
        ASSERT_TRUE(growing.Valid());
        bool refused = false;
        for (int i = 0; i < 64 && !refused; ++i)
            refused = !growing.Write(chunk.data(), chunk.size());
        EXPECT_TRUE(refused);
        EXPECT_EQ(growing.Problem().kind, Kind::NoSpace);
        EXPECT_TRUE(tree.Full());
        growing.Discard();
    }
    {
        // Another program fills the disk once the writer has counted its free
        // space: the disk's own refusal drops the file, the tree counts as full.
        TreeWriter tree(volume, 0);
        WriteProblem problem;
        NewFile file = tree.Create(tree.Root(), "raw", "raw", 0644, 0, &problem);
        ASSERT_TRUE(file.Valid());
        ASSERT_EQ(std::system(("head -c 8388608 /dev/urandom > " + volume + "/filler 2>/dev/null").c_str()) == 0,
                  false) << "the filler should not fit";
        bool refused = false;
        for (int i = 0; i < 64 && !refused; ++i)
            refused = !file.Write(chunk.data(), chunk.size());
        ASSERT_TRUE(refused);
        EXPECT_EQ(file.Problem().kind, Kind::CannotWrite);
        EXPECT_TRUE(file.Problem().DestinationFails()) << file.Problem().Text();
        EXPECT_TRUE(tree.Full());
        EXPECT_FALSE(file.Commit());
        ASSERT_EQ(unlink((volume + "/filler").c_str()), 0);
    }
    EXPECT_EQ(ListNames(volume), std::vector<std::string>{"small"});
    EXPECT_EQ(ReadFile(volume + "/small"), chunk);
    umount2(volume.c_str(), MNT_DETACH);
}

} // namespace
