// Helpers shared by the files of fileops (not for use outside this folder).
#pragma once
#include "fileops/CopyFile.h"
#include "fileops/TransferJob.h"
#include "platform/Entry.h"

#include <string>
#include <sys/stat.h>
#include <vector>

namespace fileops_detail {

// The process's umask, read once (from /proc/self/status where possible, so no
// thread ever changes it).
mode_t ProcessUmask();

// Retries a system call interrupted by a signal.
template <typename F>
auto RetryEintr(F f)
{
    decltype(f()) r;
    do {
        r = f();
    } while (r < 0 && errno == EINTR);
    return r;
}

// Reports a problem when there is a job.
void Report(TransferJob* job, TransferProblem::Kind kind, const std::string& path, status_t status,
    const std::string& text = {});

// Creates a new, empty, hidden file beside `target` (same folder) with `mode`
// (less the umask), exclusively; returns its descriptor and path, or -1 with errno.
int CreateTempBeside(const std::string& target, mode_t mode, std::string* tempPath);
// A fresh unused name for a temporary beside `target` (not created).
std::string TempNameBeside(const std::string& target);

// State of one recursive copy: the folders used as destinations, which are
// never copied again as sources (copying a folder into itself stops there).
struct CopyWalk {
    std::vector<node_ref> destinations;
    bool IsDestination(dev_t dev, ino_t ino) const;
};

// Copies the entry at `source` (its lstat in `st`) to the path `destination`,
// recursively. Returns VantorEntry::kDone or kNotDone.
int CopyEntryAs(const std::string& source, const struct stat& st, const std::string& destination, TransferJob* job,
    CopyWalk* walk);

// Removes an entry, a folder with everything in it, links not followed. Entries
// that cannot be removed are reported with `kind`. B_OK when all is gone.
status_t RemoveTree(const std::string& path, TransferJob* job, TransferProblem::Kind kind);

// Copies the permission bits (less the umask) and times of `st` onto a folder.
void FinishFolder(const std::string& path, const struct stat& st);

} // namespace fileops_detail
