// Helpers shared by the files of fileops (not for use outside this folder).
#pragma once
#include "fileops/CopyFile.h"
#include "fileops/TransferJob.h"
#include "platform/Entry.h"
#include "platform/TreeWriter.h"
#include "platform/UniqueFd.h"

#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fileops_detail {

// The platform's descriptor classes, used unqualified in this namespace.
using ::UniqueFd;
using ::UniqueDir;
using ::OpenDir;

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
// (less the umask), exclusively; returns its descriptor and its name, or -1
// with errno. `target` and the name are relative to the folder descriptor
// `dir` (AT_FDCWD: paths).
int CreateTempBeside(int dir, const std::string& target, mode_t mode, std::string* tempName);
// A fresh unused name for a temporary beside `target` (not created).
std::string TempNameBeside(const std::string& target);

// A file as the copy opens it: a name relative to an open folder (or a whole
// path with AT_FDCWD), and the path that reports and the window show.
struct FilePlace {
    int dir = AT_FDCWD;
    std::string name;
    std::string path;
    std::string folder; // the path of `dir`: the key of the free-space reading
};

class CopyCrew;

// The regular files of one folder, handed to a crew: names relative to the
// listed source folder and to the destination folder, whose descriptors the
// batch keeps open until every file is done.
struct FolderFiles {
    std::vector<std::string> names;
    FilePlace from, to; // dir and folder set; name and path unused
    UniqueDir sourceListing; // owns from.dir
    UniqueFd destinationDir; // owns to.dir (AT_FDCWD when it could not be opened)
};

// State of one recursive copy: the folders used as destinations, which are
// never copied again as sources (copying a folder into itself stops there),
// and the crew of threads that copies the small files of its folders while
// the walk goes on through the tree.
//
// The walk's own thread stays the one that talks to the job: it passes on what
// the crew did in the order a single thread would have done it. Whatever the
// walk itself tells the job (a problem, a question) comes after a Drain, and
// what must wait for the files of a folder (its final mode and times) goes
// through Later.
struct CopyWalk {
    explicit CopyWalk(TransferJob* job);
    ~CopyWalk(); // ends the crew's threads
    CopyWalk(const CopyWalk&) = delete;
    CopyWalk& operator=(const CopyWalk&) = delete;

    std::vector<node_ref> destinations;
    int depth = 0; // of the entry being copied; 0 at the top
    bool IsDestination(dev_t dev, ino_t ino) const;

    // The folders of the copy are made and opened through a tree writer
    // rooted at `folder` (the destination the user chose), never through a
    // link below it. Set once, before the walk.
    void WriteInto(const std::string& folder);
    TreeWriter* Tree() const { return fTree.get(); }
    // The components of `path` below the tree's root; false when it does not
    // lie below it (then the path itself is used).
    bool Below(const std::string& path, std::vector<std::string>* components) const;

    // Copies the files of a folder: hands them to the crew, or copies them
    // here and now when there is none (no thread to be had). Returns Stopped
    // when the job was stopped.
    Outcome CopyFiles(FolderFiles files);
    // Passes on everything handed over so far (doing the files left to this
    // thread), so that what this thread tells the job next comes after it.
    void Drain();
    // Runs `action` once everything handed over so far is done.
    void Later(std::function<void()> action);
    // The job's CheckPoint; before a pause the crew finishes the files it is on.
    bool CheckPoint();
    // The end of the walk: everything passed on (on Stop: what the crew
    // finished; the rest is dropped) and every Later action run. Returns the
    // outcome of the files handed over.
    Outcome Finish();

private:
    TransferJob* const fJob;
    std::unique_ptr<TreeWriter> fTree;
    std::string fRoot; // fTree's root, without a trailing "/"
    std::unique_ptr<CopyCrew> fCrew;
    bool fNoCrew = false;
    CopyCrew* Crew();
};

// Copies the regular file at `source` to `destination` (CopyFile's work on
// places), on this thread.
Outcome CopyFileAt(const FilePlace& source, const FilePlace& destination, TransferJob* job, bool preflight);

// Copies every user.* extended attribute of the open file `sourceFd` to
// `destFd`. A destination file system without user attributes is not an error
// (nothing to copy onto). Returns the first failing call's status.
status_t CopyUserAttributes(int sourceFd, int destFd);

// Copies the entry at `source` (its lstat in `st`) to the path `destination`,
// recursively. At the top of the walk (depth 0) it returns only when all is
// done (walk->Finish), with the outcome of every file in it.
Outcome CopyEntryAs(const std::string& source, const struct stat& st, const std::string& destination, TransferJob* job,
    CopyWalk* walk);

// Removes an entry, a folder with everything in it, links not followed. Entries
// that cannot be removed are reported with `kind`. B_OK when all is gone. A
// folder in `keep` (may be null) is neither entered nor removed (reported with
// kHoldsTheCopyText): a move removing its source keeps the copy it just made.
status_t RemoveTree(const std::string& path, TransferJob* job, TransferProblem::Kind kind,
    const std::vector<node_ref>* keep);

// `folder` and every folder above it up to "/", walked by ".." (through a bind
// mount, the folders its path shows), each by device and inode.
std::vector<node_ref> FolderChain(const std::string& folder);
// True when `root` (its lstat in `rootSt`) or a folder of its tree (links not
// followed, mounts entered) is one of `chain`: copying or moving `root` into
// chain[0] would write into its own tree. With `rootMayBeFirst`, `root` being
// chain[0] itself (a copy into itself) does not count. `where` receives the
// folder found.
bool TreeHoldsChainFolder(const std::string& root, const struct stat& rootSt, const std::vector<node_ref>& chain,
    bool rootMayBeFirst, std::string* where);

// Copies the permission bits (less the umask) and times of `st` onto the open folder `fd`.
void FinishFolder(int fd, const struct stat& st);

} // namespace fileops_detail
