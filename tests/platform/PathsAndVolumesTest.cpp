// Path helpers, the shown form of byte names, and the volume table.
#include "platform/Entry.h"
#include "platform/FileIO.h"
#include "platform/Volumes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include <sched.h>
#include <set>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Checks the path helpers against tables of input and expected output, parses a fixed mount table,
// and then asks for the volumes of the machine it runs on. The path tests work on strings alone,
// apart from the current folder, which the relative cases need. What is mounted differs between
// machines, so the last test compares answers with each other and with "/" instead of with fixed
// devices.
struct PathCase {
    std::string in;
    std::string out;
};
} // namespace

TEST(Paths, NormalizePath)
{
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const std::string here = cwd;
    // Dots are resolved by part: in "/a/./b/../c" the "." goes and ".." takes "b" with it, leaving
    // "/a/c". A ".." at the root stays at the root, while "..b" and "..." are ordinary names.
    // Relative and empty paths start from the current folder, and bytes that are not UTF-8 pass
    // unchanged.
    const std::vector<PathCase> cases = {
        {"/", "/"},
        {"//a//b/", "/a/b"},
        {"/a/./b/../c", "/a/c"},
        {"/..", "/"},
        {"/a/b/../../..", "/"},
        {"/a/..b/c", "/a/..b/c"},
        {"/a/...", "/a/..."},
        {"rel/x", JoinPath(here, "rel/x")},
        {"", here},
        {"/na\xffme/", "/na\xffme"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NormalizePath(c.in), c.out) << "in: " << c.in;
}

TEST(Paths, JoinLeafAndParent)
{
    // Exactly one slash ends up between the parts, whether or not the folder brings its own. An
    // empty folder adds none, so a relative name does not turn into an absolute one.
    EXPECT_EQ(JoinPath("/", "a"), "/a");
    EXPECT_EQ(JoinPath("/x", "a"), "/x/a");
    EXPECT_EQ(JoinPath("/x/", "a b"), "/x/a b");
    EXPECT_EQ(JoinPath("", "a"), "a");

    const std::vector<PathCase> leaves = {
        {"/a/b", "b"}, {"/a/b/", "b"}, {"/", ""}, {"b", "b"}, {"", ""}, {"/a b/c d", "c d"}};
    for (const auto& c : leaves)
        EXPECT_EQ(LeafName(c.in), c.out) << "in: " << c.in;

    // The parent of "/" is "/" itself, so a loop that climbs must stop there and not wait for an
    // empty string.
    const std::vector<PathCase> parents = {{"/", "/"}, {"/a", "/"}, {"/a/b", "/a"}, {"/a/b/", "/a"}, {"/a//b", "/a"}};
    for (const auto& c : parents)
        EXPECT_EQ(ParentPath(c.in), c.out) << "in: " << c.in;
}

TEST(Paths, DisplayNameEscapesWhatIsNotText)
{
    struct Case {
        std::string bytes;
        QString shown;
    };
    // Valid UTF-8 text is shown as it is; other bytes become \x and two capital hex digits, one
    // escape per byte. Control characters are escaped even when their encoding is valid, as with
    // U+0080.
    const std::vector<Case> cases = {
        {"plain.txt", "plain.txt"},
        {"caf\xc3\xa9", QString::fromUtf8("caf\xc3\xa9")},
        {"\xff", "\\xFF"},
        {"a\nb", "a\\x0Ab"},
        {"tab\t", "tab\\x09"},
        {"\xc0\xaf", "\\xC0\\xAF"},         // overlong "/"
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"}, // a surrogate
        {"back\\slash", "back\\slash"},     // a backslash alone stays readable
        {"\\xFF", "\\x5CxFF"},              // looks like an escape: the backslash is escaped
        {"del\x7f", "del\\x7F"},             // DEL
        {"\xc2\x80", "\\xC2\\x80"},           // U+0080, the first C1 control
        {"\xc2\x9f", "\\xC2\\x9F"},           // U+009F, the last one
        {"\xc2\xa0", QString(QChar(0xA0))},   // U+00A0 is text again
    };
    for (const auto& c : cases)
        EXPECT_EQ(DisplayName(c.bytes), c.shown) << "bytes: " << c.bytes;

    // Names that differ in their bytes never look the same.
    const std::vector<std::string> lookalikes = {"\xff", "\\xFF", "\\x5CxFF", "\\\xff", "\\\\xFF", "\xc3\xbf",
        "\x7f", "\\x7F", "a\\", "a\\x5C", "\xc2\x80", "\\xC2\\x80"};
    // Two names with the same shown form would fall together in the set and make it smaller than
    // the list.
    std::set<QString> shown;
    for (const auto& name : lookalikes)
        shown.insert(DisplayName(name));
    EXPECT_EQ(shown.size(), lookalikes.size());
}

TEST(Volumes, ParseMountInfo)
{
    const std::string text = "25 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                             "22 25 0:21 / /proc rw,nosuid shared:12 - proc proc rw\n"
                             "23 25 0:22 / /sys rw,nosuid shared:2 - sysfs sysfs rw\n"
                             "30 25 0:25 / /run rw,nosuid - tmpfs tmpfs rw,size=1604k\n"
                             "31 25 0:26 / /tmp/scratch rw - tmpfs tmpfs rw\n"
                             "36 25 98:3 /sub /mnt/parent\\040dir rw,noatime master:1 - ext3 /dev/my\\040disk rw\n"
                             "40 25 8:17 / /media/usb\\134stick\\011x ro,relatime - vfat /dev/sdb1 rw\n"
                             "41 25 0:40 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
                             "garbage line\n"
                             // a chroot's pseudo file systems and what sits on them
                             "50 25 0:22 / /srv/jail/sys rw - sysfs sysfs rw\n"
                             "51 50 0:41 / /srv/jail/sys/fs/cgroup rw - tmpfs tmpfs rw,mode=755\n"
                             "52 25 0:5 / /srv/jail/dev rw - devtmpfs devtmpfs rw\n"
                             "53 52 0:42 / /srv/jail/dev/shm rw - tmpfs tmpfs rw\n"
                             // a second mount stacked on /tmp/scratch; the first is hidden
                             "60 31 0:43 / /tmp/scratch rw - tmpfs tmpfs rw\n"
                             // the root file system once more, bound elsewhere
                             "61 25 8:1 /home /srv/home rw - ext4 /dev/sda1 rw\n";
    const auto all = ParseMountInfo(text, false);
    ASSERT_EQ(all.size(), 14u);

    const auto real = ParseMountInfo(text, true);
    std::vector<std::string> points;
    for (const auto& v : real)
        points.push_back(v.mountPoint);
    EXPECT_EQ(points,
        (std::vector<std::string>{"/", "/mnt/parent dir", "/media/usb\\stick\tx", "/tmp/scratch", "/srv/home"}));
    EXPECT_EQ(real[3].device, makedev(0, 43)) << "the stacked mount in effect";

    std::vector<std::string> distinct;
    for (const auto& v : DistinctFileSystems(real))
        distinct.push_back(v.mountPoint);
    EXPECT_EQ(distinct, (std::vector<std::string>{"/", "/mnt/parent dir", "/media/usb\\stick\tx", "/tmp/scratch"}));

    const Volume& root = real[0];
    EXPECT_EQ(root.device, makedev(8, 1));
    EXPECT_EQ(root.fsType, "ext4");
    EXPECT_EQ(root.source, "/dev/sda1");
    EXPECT_FALSE(root.readOnly);
    EXPECT_EQ(root.Name(), "/");

    const Volume& blank = real[1];
    EXPECT_EQ(blank.device, makedev(98, 3));
    EXPECT_EQ(blank.source, "/dev/my disk");
    EXPECT_EQ(blank.Name(), "parent dir");

    EXPECT_TRUE(real[2].readOnly);
    EXPECT_EQ(real[2].fsType, "vfat");
}

TEST(Volumes, GetVolume)
{
    Volume boot;
    ASSERT_TRUE(BootVolume(&boot));
    EXPECT_EQ(boot.mountPoint, "/");

    Volume v;
    // A folder is a volume only when something is mounted on it.
    bool bootMounted = false;
    for (const auto& volume : ListVolumes(true))
        bootMounted = bootMounted || volume.mountPoint == "/boot";
    EXPECT_EQ(GetVolume("/boot", &v), bootMounted);
    if (bootMounted) {
        EXPECT_EQ(v.mountPoint, "/boot");
    }
    EXPECT_FALSE(GetVolume("/boot/", &v));
    EXPECT_FALSE(GetVolume("/proc", &v)) << "pseudo file systems are no volumes";
    EXPECT_FALSE(GetVolume("/no/such/mount", &v));

    // A real mount other than "/" is found by its exact mount point only.
    for (const auto& volume : ListVolumes(true)) {
        if (volume.mountPoint == "/")
            continue;
        EXPECT_TRUE(GetVolume(volume.mountPoint, &v)) << volume.mountPoint;
        EXPECT_FALSE(GetVolume(volume.mountPoint + "/", &v)) << volume.mountPoint;
        break;
    }
}

// In a chroot whose root is a folder of a larger file system, mountinfo names no mount
// at "/" (only the /proc bound in, say); "/" is still the volume the rest is on.
TEST(Volumes, RootOfAChrootIsAVolume)
{
    char dir[] = "/tmp/pantrel-chroot-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string proc = std::string(dir) + "/proc";
    ASSERT_EQ(mkdir(proc.c_str(), 0755), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // 2: no way to chroot here (no user namespaces either); 1: the check failed.
        if (geteuid() != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            _exit(2);
        if (geteuid() == 0 && unshare(CLONE_NEWNS) != 0)
            _exit(2);
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
        if (mount("/proc", proc.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 || chroot(dir) != 0
            || chdir("/") != 0)
            _exit(2);
        Volume boot, root;
        const bool ok = BootVolume(&boot) && boot.mountPoint == "/" && GetVolume("/", &root)
            && root.Name() == "/" && !GetVolume("/proc", &root);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    rmdir(proc.c_str());
    rmdir(dir);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "no chroot possible here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "\"/\" of a chroot is no volume";
}

// A file of outside origin is read only when it is a regular file within its bound;
// a FIFO in its place is refused without waiting for a writer.
TEST(Files, ReadBoundedFileTakesOnlyRegularFilesWithinTheBound)
{
    char dir[] = "/tmp/pantrel-bounded-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string d = dir;
    std::ofstream(d + "/small") << "12345";
    ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((d + "/folder").c_str(), 0700), 0);
    const struct {
        const char* name;
        size_t most;
        bool read;
        int error;
    } cases[] = {
        {"small", 5, true, 0},
        {"small", 4, false, EFBIG},
        {"fifo", 100, false, EINVAL},
        {"folder", 100, false, EINVAL},
        {"missing", 100, false, ENOENT},
    };
    for (const auto& c : cases) {
        std::string out = "untouched";
        errno = 0;
        EXPECT_EQ(ReadBoundedFile(d + "/" + c.name, c.most, &out), c.read) << c.name;
        EXPECT_EQ(out, c.read ? "12345" : "untouched") << c.name;
        if (!c.read) {
            EXPECT_EQ(errno, c.error) << c.name;
        }
    }
    unlink((d + "/small").c_str());
    unlink((d + "/fifo").c_str());
    rmdir((d + "/folder").c_str());
    rmdir(dir);
}
