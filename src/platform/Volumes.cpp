#include "platform/Volumes.h"

#include "platform/Entry.h"

#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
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
    struct Mount {
        std::string id, parent;
        Volume volume;
    };
    std::vector<Mount> mounts;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
        std::istringstream ls(line);
        std::string id, parent, majmin, root, mount, options;
        if (!(ls >> id >> parent >> majmin >> root >> mount >> options))
            continue;
        std::string word;
        while (ls >> word && word != "-") {
        }
        Volume v;
        std::string super;
        ls >> v.fsType >> v.source >> super;
        unsigned major = 0, minor = 0;
        if (std::sscanf(majmin.c_str(), "%u:%u", &major, &minor) != 2)
            continue;
        v.device = makedev(major, minor);
        v.mountPoint = Unescape(mount);
        v.source = Unescape(v.source);
        v.readOnly = options.rfind("ro", 0) == 0 && (options.size() == 2 || options[2] == ',');
        mounts.push_back({id, parent, std::move(v)});
    }
    std::vector<Volume> out;
    if (!realOnly) {
        for (auto& m : mounts)
            out.push_back(std::move(m.volume));
        return out;
    }
    // A mount is pseudo when its type says so or when it sits on a pseudo mount
    // (a tmpfs under /sys/fs/cgroup, the /dev of a chroot): parents come first.
    std::set<std::string> pseudoIds;
    for (const auto& m : mounts)
        if (IsPseudoFileSystem(m.volume.fsType, m.volume.mountPoint) || pseudoIds.count(m.parent))
            pseudoIds.insert(m.id);
    for (size_t i = 0; i < mounts.size(); ++i) {
        if (pseudoIds.count(mounts[i].id))
            continue;
        // Of mounts stacked on one point, only the last is in effect.
        bool covered = false;
        for (size_t k = i + 1; k < mounts.size() && !covered; ++k)
            covered = mounts[k].volume.mountPoint == mounts[i].volume.mountPoint;
        if (!covered)
            out.push_back(std::move(mounts[i].volume));
    }
    return out;
}

std::vector<Volume> DistinctFileSystems(const std::vector<Volume>& volumes)
{
    std::vector<Volume> out;
    std::set<dev_t> seen;
    for (const Volume& v : volumes)
        if (seen.insert(v.device).second)
            out.push_back(v);
    return out;
}

std::vector<Volume> ListVolumes(bool realOnly)
{
    std::ifstream f("/proc/self/mountinfo");
    std::stringstream ss;
    ss << f.rdbuf();
    std::vector<Volume> volumes = ParseMountInfo(ss.str(), realOnly);
    // In a chroot or a container whose root is a folder of a larger file system, no
    // mount of this view is at "/"; the root is still the volume everything else is on.
    bool haveRoot = false;
    for (const Volume& v : volumes)
        haveRoot = haveRoot || v.mountPoint == "/";
    struct stat root;
    if (!haveRoot && ::stat("/", &root) == 0) {
        Volume v;
        v.device = root.st_dev;
        v.mountPoint = "/";
        volumes.insert(volumes.begin(), std::move(v));
    }
    return volumes;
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

bool GetVolume(const std::string& path, Volume* out)
{
    for (const auto& v : ListVolumes(true)) {
        if (v.mountPoint == path) {
            *out = v;
            return true;
        }
    }
    return false;
}
