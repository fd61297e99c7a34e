// The temporary files writers make beside their target (a member being
// unpacked, a file being copied or downloaded) until it is complete and takes
// its final name, and the removal of those a crashed process left behind.
//
// A temporary is named ".pantrel-<pid>-<start>-<random>.part": the process that
// made it and when that process started (clock ticks after boot, as /proc
// tells), so that a later process can prove that its maker is gone. A
// temporary is stale, and RemoveStaleTemps removes it, only when its name has
// exactly that form, it is a file or a link (never a folder) owned by this
// user, and no process with that pid and start time runs any more. Temporaries
// of running processes, this one included, and every other name are kept.
//
// Threads: any thread.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

// A new temporary name for this process (a leaf; under 64 bytes).
std::string TempLeafName();
// Creates a temporary file in the folder open as `dirFd` (exclusively, never
// through a link) with `mode` before the umask and `extraFlags` added to
// O_WRONLY; its name in `*leaf`. A descriptor, or -1 with errno set.
int CreateTempIn(int dirFd, mode_t mode, std::string* leaf, int extraFlags = 0);

// Whether `leaf` has the form of a temporary name.
bool IsTempLeafName(std::string_view leaf);
// Removes the stale temporaries directly inside the folder open as `dirFd`
// (or at `folder`); the number removed.
size_t RemoveStaleTemps(int dirFd);
size_t RemoveStaleTemps(const std::string& folder);
