/*
 * Lists mounted volumes by parsing the kernel's mount table, and asks statvfs for their sizes.
 * ListVolumes reads the table afresh on each call and passes the text to ParseMountInfo, which can
 * leave out pseudo file systems; BootVolume and GetVolume search the resulting list. A Volume is
 * thus a snapshot of its mount, while its sizes are queried at the time of the call.
 */
#include "platform/Volumes.h"

#include "platform/Entry.h"

#include <fstream>
#include <set>
#include <sstream>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

namespace {
// mountinfo escapes blanks, tabs, newlines and backslashes as octal (\040 ...).
std::string Unescape(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // Without three octal digits after it, a backslash is copied as it stands. For \040, v
        // goes 0, 4, 32: a blank.
        if (s[i] == '\\' && i + 3 < s.size()) {
            int v = 0;
            bool ok = true;
            for (size_t k = 1; k <= 3; ++k) {
                if (i + k >= s.size() || s[i + k] < '0' || s[i + k] > '7') {
                    ok = false;
                    break;
                }
                v = v * 8 + (s[i + k] - '0');
            }
            if (ok) {
                out += char(v);
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}
} // namespace

std::string Volume::Name() const
{
    std::string leaf = LeafName(mountPoint);
    return leaf.empty() ? std::string("/") : leaf;
}

int64_t Volume::Capacity() const
{
    struct statvfs s;
    // Failure reads as 0, just like a volume that reports no blocks.
    if (statvfs(mountPoint.c_str(), &s) != 0)
        return 0;
    return int64_t(s.f_blocks) * int64_t(s.f_frsize);
}

int64_t Volume::FreeBytes() const
{
    struct statvfs s;
    if (statvfs(mountPoint.c_str(), &s) != 0)
        return 0;
    // f_bavail leaves out blocks reserved for root, so this can be less than all unused space.
    return int64_t(s.f_bavail) * int64_t(s.f_frsize);
}

bool IsPseudoFileSystem(const std::string& fsType, const std::string& mountPoint)
{
    static const std::set<std::string> pseudo = {"proc", "sysfs", "cgroup", "cgroup2", "devpts", "devtmpfs",
        "mqueue", "securityfs", "debugfs", "tracefs", "pstore", "bpf", "configfs", "fusectl", "hugetlbfs",
        "autofs", "binfmt_misc", "efivarfs", "rpc_pipefs", "nsfs", "selinuxfs", "overlay_internal"};
    if (pseudo.count(fsType))
        return true;
    // A tmpfs at /tmp counts as real, one at /run/user/1000 does not; the trailing slash keeps
    // "/running" from matching.
    if (fsType == "tmpfs" || fsType == "ramfs")
        return mountPoint == "/run" || mountPoint.rfind("/run/", 0) == 0 || mountPoint == "/dev/shm"
            || mountPoint.rfind("/sys/", 0) == 0 || mountPoint.rfind("/dev/", 0) == 0;
    return mountPoint.rfind("/proc/", 0) == 0 || mountPoint.rfind("/sys/", 0) == 0;
}

std::vector<Volume> ParseMountInfo(const std::string& text, bool realOnly)
{
    std::vector<Volume> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
        std::istringstream ls(line);
        std::string id, parent, majmin, root, mount, options;
        if (!(ls >> id >> parent >> majmin >> root >> mount >> options))
            continue;
        std::string word;
        // The optional fields vary in number, so only the lone "-" tells where the type begins.
        while (ls >> word && word != "-") {
        }
        Volume v;
        std::string super;
        ls >> v.fsType >> v.source >> super;
        unsigned major = 0, minor = 0;
        if (std::sscanf(majmin.c_str(), "%u:%u", &major, &minor) != 2)
            continue;
        v.device = makedev(major, minor);
        // Unescaped only after the split: a blank restored earlier would cut the path in two.
        v.mountPoint = Unescape(mount);
        v.source = Unescape(v.source);
        // "ro" must be the whole first option: "ro" and "ro,nosuid" match, "rw,nosuid" does not.
        v.readOnly = options.rfind("ro", 0) == 0 && (options.size() == 2 || options[2] == ',');
        if (realOnly && IsPseudoFileSystem(v.fsType, v.mountPoint))
            continue;
        out.push_back(std::move(v));
    }
    return out;
}

std::vector<Volume> ListVolumes(bool realOnly)
{
    // If the table cannot be opened, the text and therefore the list are empty.
    std::ifstream f("/proc/self/mountinfo");
    std::stringstream ss;
    ss << f.rdbuf();
    return ParseMountInfo(ss.str(), realOnly);
}

bool BootVolume(Volume* out)
{
    // The last mount at "/" is the one in effect.
    bool found = false;
    // Unfiltered, so the root is found whatever its file system type.
    for (const auto& v : ListVolumes(false)) {
        if (v.mountPoint == "/") {
            *out = v;
            found = true;
        }
    }
    return found;
}

// The path must equal the mount point: a folder inside a volume gives false and leaves *out
// untouched.
bool GetVolume(const std::string& path, Volume* out)
{
    if (path == "/boot")
        return BootVolume(out);
    // Of mounts stacked on one point, the last is the one in effect.
    bool found = false;
    for (const auto& v : ListVolumes(true)) {
        if (v.mountPoint == path) {
            *out = v;
            found = true;
        }
    }
    return found;
}
