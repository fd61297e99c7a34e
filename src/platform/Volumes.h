// Mounted volumes, read from /proc/self/mountinfo. Only storage file systems
// count as volumes; kernel and runtime pseudo file systems are left out.
#pragma once
#include "platform/Status.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

struct Volume {
    dev_t device = 0;          // from the major:minor of the mount
    std::string mountPoint;    // the volume's "name prefixed with /"
    std::string fsType;
    std::string source;
    bool readOnly = false;

    // The name shown for the volume: the leaf of its mount point, "/" for root.
    std::string Name() const;
    int64_t Capacity() const;
    int64_t FreeBytes() const;
    bool KnowsQuery() const { return true; }
};

// Every mount, in mount order. realOnly: only storage file systems, and of mounts
// stacked on one point only the one in effect.
std::vector<Volume> ListVolumes(bool realOnly = true);
// Each file system once (a bind mount shows it twice): the first mount of each device.
std::vector<Volume> DistinctFileSystems(const std::vector<Volume>& volumes);
// The volume mounted at "/".
bool BootVolume(Volume* out);
// The volume mounted exactly at `path`: a folder is a volume only when it is a
// mount point.
bool GetVolume(const std::string& path, Volume* out);
// Whether a file system type is a kernel or runtime pseudo file system.
bool IsPseudoFileSystem(const std::string& fsType, const std::string& mountPoint);
// Parses mountinfo text (for tests and for the mount watcher).
std::vector<Volume> ParseMountInfo(const std::string& text, bool realOnly);
