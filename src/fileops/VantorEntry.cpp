#include "fileops/VantorEntry.h"

#include "fileops/CopyFile.h"
#include "fileops/CopyInternals.h"
#include "fileops/Trash.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

using fileops_detail::CopyWalk;
using fileops_detail::OpenDir;
using fileops_detail::Report;
using fileops_detail::RetryEintr;
using fileops_detail::UniqueDir;
using fileops_detail::UniqueFd;

namespace {
constexpr int kOpenFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// A destination folder is only a place to create entries in: no read access needed.
constexpr int kDestinationFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Folders deeper than this are not walked up by FolderChain (PATH_MAX allows
// no more than about half of it).
constexpr int kMaxFolderDepth = 4096;
// Threads a parallel size walk uses at most (the calling one included).
constexpr unsigned kMaxSizeThreads = 8;

bool SameNode(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string ErrnoText(int err)
{
    status_t status = StatusFromErrno(err);
    if (status == B_ERROR)
        return std::string(std::strerror(err)) + ".";
    return std::string(StatusText(status)) + ".";
}

void ReportErrno(TransferJob* job, TransferProblem::Kind kind, const std::string& path, int err)
{
    Report(job, kind, path, StatusFromErrno(err), ErrnoText(err));
}

struct Child {
    std::string name;
    struct stat st;
};

// Reads an open folder's entries: returns the sum of its files' sizes and hands
// each subfolder (name and status) to `onFolder`; links and other kinds weigh
// nothing. `counter` counts every entry.
template <typename OnFolder>
int64_t SumEntries(DIR* dir, const CancelToken* cancel, int32_t* counter, OnFolder&& onFolder)
{
    int64_t sum = 0;
    while (struct dirent* d = ::readdir(dir)) {
        if (cancel && cancel->Cancelled())
            break;
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0)
            continue;
        if (counter)
            ++*counter;
        if (d->d_type != DT_UNKNOWN && d->d_type != DT_REG && d->d_type != DT_DIR)
            continue;
        struct stat st;
        if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(st.st_mode))
            sum += int64_t(st.st_size);
        else if (S_ISDIR(st.st_mode))
            onFolder(d->d_name, st);
    }
    return sum;
}

// Sum of the sizes below an open folder; `counter` counts its immediate children.
int64_t FolderSize(UniqueFd dirFd, const CancelToken* cancel, std::vector<node_ref>* ancestors, int32_t* counter)
{
    UniqueDir dir = OpenDir(std::move(dirFd));
    if (!dir)
        return 0;
    int64_t below = 0;
    const int64_t sum = SumEntries(dir.get(), cancel, counter, [&](const char* name, const struct stat& st) {
        const node_ref node{st.st_dev, st.st_ino};
        for (const node_ref& a : *ancestors)
            if (a == node)
                return;
        UniqueFd fd(::openat(::dirfd(dir.get()), name, kOpenFolderFlags));
        if (!fd.Valid())
            return;
        ancestors->push_back(node);
        below += FolderSize(std::move(fd), cancel, ancestors, nullptr);
        ancestors->pop_back();
    });
    return sum + below;
}

// The folders above a folder of a parallel size walk (a folder met again below
// itself is not entered).
struct AncestorLink {
    node_ref node;
    std::shared_ptr<const AncestorLink> up;
};

bool HasAncestor(const std::shared_ptr<const AncestorLink>& chain, const node_ref& node)
{
    for (const AncestorLink* link = chain.get(); link; link = link->up.get())
        if (link->node == node)
            return true;
    return false;
}

// FolderSize on several threads: each folder below the first is read by
// whichever thread is free (folders wait as paths, not descriptors, so a wide
// tree holds no descriptors open). The same sum as FolderSize; `counter`
// counts the first folder's immediate children.
class ParallelFolderSize {
public:
    explicit ParallelFolderSize(const CancelToken* cancel) : fCancel(cancel) {}

    int64_t Run(const std::string& path, UniqueFd fd, const node_ref& self, int32_t* counter)
    {
        auto top = std::make_shared<const AncestorLink>(AncestorLink{self, nullptr});
        Read(path, std::move(fd), top, counter);
        Crew crew(fCancel ? *fCancel : CancelToken());
        const unsigned extra = std::min(HardwareThreads(), kMaxSizeThreads) - 1;
        for (unsigned i = 0; i < extra && HasWork(); ++i)
            crew.Run([this](const CancelToken&) { Work(); });
        Work();
        crew.Join();
        return fSum.load();
    }

private:
    struct Task {
        std::string path;
        std::shared_ptr<const AncestorLink> ancestors; // including the folder itself
    };

    bool HasWork()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        return !fTasks.empty();
    }

    void Work()
    {
        std::unique_lock<std::mutex> lock(fMutex);
        for (;;) {
            fChanged.wait(lock, [this] { return !fTasks.empty() || fBusy == 0; });
            if (fTasks.empty())
                return; // nothing queued and nobody reading: done
            Task task = std::move(fTasks.back());
            fTasks.pop_back();
            ++fBusy;
            lock.unlock();
            Read(task.path, UniqueFd(::open(task.path.c_str(), kOpenFolderFlags)), task.ancestors, nullptr);
            lock.lock();
            if (--fBusy == 0 && fTasks.empty())
                fChanged.notify_all();
        }
    }

    void Read(const std::string& path, UniqueFd dirFd, const std::shared_ptr<const AncestorLink>& ancestors,
        int32_t* counter)
    {
        UniqueDir dir = OpenDir(std::move(dirFd));
        if (!dir)
            return;
        const int64_t sum = SumEntries(dir.get(), fCancel, counter, [&](const char* name, const struct stat& st) {
            const node_ref node{st.st_dev, st.st_ino};
            if (HasAncestor(ancestors, node))
                return;
            Task task{JoinPath(path, name), std::make_shared<const AncestorLink>(AncestorLink{node, ancestors})};
            {
                std::lock_guard<std::mutex> lock(fMutex);
                fTasks.push_back(std::move(task));
            }
            fChanged.notify_one();
        });
        fSum.fetch_add(sum);
    }

    const CancelToken* const fCancel;
    std::atomic<int64_t> fSum{0};
    std::mutex fMutex;
    std::condition_variable fChanged;
    std::vector<Task> fTasks;
    int fBusy = 0;
};

Outcome CopyFolderAs(const std::string& source, const struct stat& st, const std::string& destination,
    TransferJob* job, CopyWalk* walk);
Outcome CopyLinkAs(const std::string& source, const struct stat& st, const std::string& destination, TransferJob* job,
    CopyWalk* walk);
} // namespace

namespace fileops_detail {

bool CopyWalk::IsDestination(dev_t dev, ino_t ino) const
{
    for (const node_ref& n : destinations)
        if (n.device == dev && n.node == ino)
            return true;
    return false;
}

void FinishFolder(int fd, const struct stat& st)
{
    ::fchmod(fd, (st.st_mode & 07777 & ~S_ISUID & ~S_ISGID) & ~ProcessUmask());
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(fd, times);
}

void CopyWalk::WriteInto(const std::string& folder)
{
    fTree = std::make_unique<TreeWriter>(folder, 0);
    fRoot = fTree->Destination();
    if (!fTree->IsOpen())
        fTree.reset();
}

bool CopyWalk::Below(const std::string& path, std::vector<std::string>* components) const
{
    const std::string prefix = fRoot == "/" ? fRoot : fRoot + "/";
    return fTree && path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
           SplitPlainPath(path.substr(prefix.size()), components);
}

Outcome CopyEntryAs(const std::string& source, const struct stat& st, const std::string& destination,
    TransferJob* job, CopyWalk* walk)
{
    if (S_ISDIR(st.st_mode)) {
        ++walk->depth;
        Outcome result = CopyFolderAs(source, st, destination, job, walk);
        if (--walk->depth == 0)
            result = Combine(result, walk->Finish());
        return result;
    }
    // What this thread tells the job comes after what the crew did before it.
    walk->Drain();
    if (S_ISREG(st.st_mode)) {
        VantorEntry entry(source);
        return CopyFile(&entry, RefOfPath(destination), job, true);
    }
    if (S_ISLNK(st.st_mode))
        return CopyLinkAs(source, st, destination, job, walk);
    Report(job, TransferProblem::Kind::Notice, source, B_BAD_VALUE, kNotFileDirLinkText);
    return Outcome::Failed;
}

std::vector<node_ref> FolderChain(const std::string& folder)
{
    std::vector<node_ref> chain;
    UniqueFd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (int depth = 0; fd.Valid() && depth < kMaxFolderDepth; ++depth) {
        struct stat here;
        if (::fstat(fd.Get(), &here) != 0)
            break;
        chain.push_back(node_ref{here.st_dev, here.st_ino});
        fd = UniqueFd(::openat(fd.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat parent;
        if (!fd.Valid() || ::fstat(fd.Get(), &parent) != 0 || SameNode(parent, here))
            break; // "/" is its own parent
    }
    return chain;
}

} // namespace fileops_detail

namespace {

bool InChain(const std::vector<node_ref>& chain, const struct stat& st)
{
    for (const node_ref& n : chain)
        if (n.device == st.st_dev && n.node == st.st_ino)
            return true;
    return false;
}

// Looks through the folders below the open folder `dirFd` (links not followed,
// mounts entered as a copy enters them) for one in `chain`; its path goes to
// `where`. `seen` keeps a folder met again through a mount from being walked twice.
bool FindChainFolder(UniqueFd dirFd, const std::string& path, const std::vector<node_ref>& chain,
    std::vector<node_ref>* seen, std::string* where)
{
    UniqueDir dir = OpenDir(std::move(dirFd));
    if (!dir)
        return false;
    while (struct dirent* d = ::readdir(dir.get())) {
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0)
            continue;
        if (d->d_type != DT_DIR && d->d_type != DT_UNKNOWN)
            continue;
        struct stat st;
        if (::fstatat(::dirfd(dir.get()), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
            continue;
        const std::string child = JoinPath(path, d->d_name);
        if (InChain(chain, st)) {
            *where = child;
            return true;
        }
        if (InChain(*seen, st))
            continue;
        seen->push_back(node_ref{st.st_dev, st.st_ino});
        if (FindChainFolder(UniqueFd(::openat(::dirfd(dir.get()), d->d_name, kOpenFolderFlags)), child, chain, seen,
                where))
            return true;
    }
    return false;
}

} // namespace

namespace fileops_detail {

bool TreeHoldsChainFolder(const std::string& root, const struct stat& rootSt, const std::vector<node_ref>& chain,
    bool rootMayBeFirst, std::string* where)
{
    for (size_t i = 0; i < chain.size(); ++i) {
        if (chain[i].device == rootSt.st_dev && chain[i].node == rootSt.st_ino && !(i == 0 && rootMayBeFirst)) {
            if (where)
                *where = root;
            return true;
        }
    }
    if (!S_ISDIR(rootSt.st_mode))
        return false;
    UniqueFd fd(RetryEintr([&] { return ::open(root.c_str(), kOpenFolderFlags); }));
    std::vector<node_ref> seen{node_ref{rootSt.st_dev, rootSt.st_ino}};
    std::string found;
    if (!FindChainFolder(std::move(fd), root, chain, &seen, &found))
        return false;
    if (where)
        *where = found;
    return true;
}

status_t RemoveTree(const std::string& path, TransferJob* job, TransferProblem::Kind kind,
    const std::vector<node_ref>* keep);

} // namespace fileops_detail

namespace {

status_t RemoveFolderAt(int parentFd, const std::string& name, const std::string& path, const struct stat& st,
    TransferJob* job, TransferProblem::Kind kind, const std::vector<node_ref>* keep);

// The mount that `name` in `dirFd` belongs to (links not followed), 0 when the
// kernel does not tell. A bind mount of the same file system has the device of
// the folder it sits in, but a mount of its own.
uint64_t MountIdAt(int dirFd, const char* name, int flags)
{
    struct statx sx;
    if (::statx(dirFd, name, flags | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &sx) != 0 || !(sx.stx_mask & STATX_MNT_ID))
        return 0;
    return sx.stx_mnt_id;
}

// Removes everything inside the open folder `dirFd` (whose path is `path`).
status_t RemoveContents(UniqueFd dirFd, const std::string& path, dev_t device, TransferJob* job,
    TransferProblem::Kind kind, const std::vector<node_ref>* keep)
{
    UniqueDir dir = OpenDir(std::move(dirFd));
    if (!dir) {
        int err = errno;
        ReportErrno(job, kind, path, err);
        return StatusFromErrno(err);
    }
    const int dirFdNo = ::dirfd(dir.get());
    const uint64_t mount = MountIdAt(dirFdNo, "", AT_EMPTY_PATH);
    std::vector<std::string> names;
    while (struct dirent* d = ::readdir(dir.get()))
        if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0)
            names.emplace_back(d->d_name);
    status_t result = B_OK;
    for (const std::string& name : names) {
        if (job && !job->CheckPoint())
            return B_ERROR;
        const std::string childPath = JoinPath(path, name);
        struct stat st;
        if (::fstatat(dirFdNo, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;
            ReportErrno(job, kind, childPath, errno);
            result = StatusFromErrno(errno);
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (st.st_dev != device || (mount != 0 && MountIdAt(dirFdNo, name.c_str(), 0) != mount)) {
                Report(job, kind, childPath, B_BUSY, "It is a mount point; its contents were left alone.");
                result = B_BUSY;
                continue;
            }
            status_t inner = RemoveFolderAt(dirFdNo, name, childPath, st, job, kind, keep);
            if (inner != B_OK)
                result = inner; // reported
        } else if (::unlinkat(dirFdNo, name.c_str(), 0) != 0 && errno != ENOENT) {
            ReportErrno(job, kind, childPath, errno);
            result = StatusFromErrno(errno);
        }
    }
    return result;
}

// Removes the folder `name` of the open folder `parentFd` (its path `path`, its
// lstat `st`) with everything in it. A folder the user owns but may not change
// or list (mode 0555 or less, as package and module caches make them) is made
// accessible to its owner just before it is emptied, and gets its mode back when
// it has to stay.
status_t RemoveFolderAt(int parentFd, const std::string& name, const std::string& path, const struct stat& st,
    TransferJob* job, TransferProblem::Kind kind, const std::vector<node_ref>* keep)
{
    if (keep && InChain(*keep, st)) {
        Report(job, kind, path, B_BUSY, kHoldsTheCopyText);
        return B_BUSY;
    }
    const mode_t mode = st.st_mode & 07777;
    const bool unlocked = st.st_uid == ::geteuid() && (mode & S_IRWXU) != S_IRWXU
        && ::fchmodat(parentFd, name.c_str(), mode | S_IRWXU, 0) == 0;
    auto fail = [&](int err) {
        ReportErrno(job, kind, path, err);
        return StatusFromErrno(err);
    };
    auto relock = [&] {
        if (unlocked)
            ::fchmodat(parentFd, name.c_str(), mode, 0);
    };
    UniqueFd fd(RetryEintr([&] { return ::openat(parentFd, name.c_str(), kOpenFolderFlags); }));
    struct stat opened;
    if (fd.Valid() && (::fstat(fd.Get(), &opened) != 0 || !SameNode(opened, st))) {
        fd.Reset(); // replaced meanwhile: not what was asked for
        errno = ENOENT;
    }
    if (!fd.Valid()) {
        const int err = errno;
        relock();
        return fail(err);
    }
    status_t status = RemoveContents(std::move(fd), path, st.st_dev, job, kind, keep);
    if (status != B_OK) {
        relock();
        return status; // reported; the folder stays with what is left
    }
    if (::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) != 0) {
        const int err = errno;
        relock();
        return fail(err);
    }
    return B_OK;
}

Outcome CopyFolderAs(const std::string& source, const struct stat& st, const std::string& destination,
    TransferJob* job, CopyWalk* walk)
{
    // Owner-writable while it is filled; the final permission bits come at the end.
    constexpr mode_t kFolderWhileFilling = 0700;
    // The folder is made relative to its parent, which the walk's tree writer
    // opened one component at a time below the destination without following
    // a link: a folder swapped for a link half-way never leads the copy
    // elsewhere. (Outside the tree, e.g. without a descriptor for its root, by path.)
    std::vector<std::string> components;
    TreeWriter* const tree = walk->Tree();
    const bool inTree = walk->Below(destination, &components);
    auto treeProblem = [&](const WriteProblem& problem) {
        walk->Drain();
        Report(job, TransferProblem::Kind::Copy, destination,
            problem.kind == WriteProblem::Kind::LinkInTheWay ? B_NOT_ALLOWED : StatusFromErrno(problem.error),
            problem.Text());
        return Outcome::Failed;
    };
    WriteProblem problem;
    const TreeWriter::Folder parent = inTree ? tree->OpenFolder(components, components.size() - 1, &problem) : nullptr;
    if (inTree && !parent)
        return treeProblem(problem);
    const int parentFd = parent ? parent->Get() : AT_FDCWD;
    const std::string leaf = parent ? components.back() : destination;
    bool createdNew = false;
    if (::mkdirat(parentFd, leaf.c_str(), kFolderWhileFilling) == 0) {
        createdNew = true;
    } else {
        const int mkdirErr = errno;
        // Whatever is said about this folder comes after what was done before it.
        walk->Drain();
        if (mkdirErr != EEXIST) {
            ReportErrno(job, TransferProblem::Kind::Copy, destination, mkdirErr);
            return Outcome::Failed;
        }
        struct stat existing;
        if (::fstatat(parentFd, leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0) {
            ReportErrno(job, TransferProblem::Kind::Copy, destination, errno);
            return Outcome::Failed;
        }
        if (S_ISLNK(existing.st_mode)) {
            // A link in the way is replaced by the folder (as a link, never followed).
            if (!job || !job->Overwrite().HasAsker() || !job->DecideCopy(destination, source))
                return Outcome::Skipped;
            if (::unlinkat(parentFd, leaf.c_str(), 0) != 0 || ::mkdirat(parentFd, leaf.c_str(), kFolderWhileFilling) != 0) {
                ReportErrno(job, TransferProblem::Kind::Copy, destination, errno);
                return Outcome::Failed;
            }
            createdNew = true;
        } else if (!S_ISDIR(existing.st_mode)) {
            Report(job, TransferProblem::Kind::Copy, destination, B_FILE_EXISTS,
                "A file of that name is in the way at the destination.");
            return Outcome::Failed;
        }
        // An existing folder: the copy merges into it.
    }
    // The files are created relative to the folder's descriptor (no path look-up
    // per file, and the folder cannot be swapped for a link meanwhile).
    const TreeWriter::Folder folder = inTree ? tree->OpenFolder(components, components.size(), &problem) : nullptr;
    if (inTree && !folder)
        return treeProblem(problem);
    // The folder's own mode and times come once everything in it is written,
    // on the folder the tree opens (again, if it let it go meanwhile).
    auto finish = [&] {
        if (!createdNew)
            return;
        if (inTree)
            walk->Later([tree, components, st] {
                WriteProblem ignored;
                if (const TreeWriter::Folder made = tree->OpenFolder(components, components.size(), &ignored))
                    fileops_detail::FinishFolder(made->Get(), st);
            });
        else
            walk->Later([destination, st] {
                const UniqueFd made(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (made.Valid())
                    fileops_detail::FinishFolder(made.Get(), st);
            });
    };
    // Without a descriptor of its own (out of descriptors), by path.
    UniqueFd destinationDir(folder ? RetryEintr([&] { return ::fcntl(folder->Get(), F_DUPFD_CLOEXEC, 0); })
                                   : RetryEintr([&] { return ::open(destination.c_str(), kDestinationFolderFlags); }));
    struct stat made;
    if (destinationDir.Valid() ? ::fstat(destinationDir.Get(), &made) == 0 : ::lstat(destination.c_str(), &made) == 0)
        walk->destinations.push_back(node_ref{made.st_dev, made.st_ino});

    UniqueDir dir = OpenDir(UniqueFd(RetryEintr([&] { return ::open(source.c_str(), kOpenFolderFlags); })));
    if (!dir) {
        const int err = errno;
        walk->Drain();
        ReportErrno(job, TransferProblem::Kind::Copy, source, err);
        finish();
        return Outcome::Failed;
    }
    std::vector<Child> others, folders;
    fileops_detail::FolderFiles files;
    Outcome result = Outcome::Done;
    while (struct dirent* d = ::readdir(dir.get())) {
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0)
            continue;
        if (d->d_type == DT_REG) {
            files.names.emplace_back(d->d_name); // CopyFile reads the rest from the open file
            continue;
        }
        Child child;
        child.name = d->d_name;
        if (::fstatat(::dirfd(dir.get()), d->d_name, &child.st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                const int err = errno;
                walk->Drain();
                ReportErrno(job, TransferProblem::Kind::Copy, JoinPath(source, child.name), err);
                result = Outcome::Failed;
            }
            continue;
        }
        if (S_ISREG(child.st.st_mode))
            files.names.push_back(std::move(child.name));
        else if (S_ISDIR(child.st.st_mode))
            folders.push_back(std::move(child));
        else
            others.push_back(std::move(child));
    }

    // Files first, relative to both folders' descriptors; the walk's crew
    // copies them while the walk goes on.
    files.from.dir = ::dirfd(dir.get());
    files.from.folder = source;
    files.to.dir = destinationDir.Valid() ? destinationDir.Get() : AT_FDCWD;
    files.to.folder = destination;
    files.sourceListing = std::move(dir);
    files.destinationDir = std::move(destinationDir);
    bool stopped = false;
    const Outcome copied = walk->CopyFiles(std::move(files));
    if (copied == Outcome::Stopped)
        stopped = true;
    else
        result = Combine(result, copied);

    for (const std::vector<Child>* list : {&others, &folders}) {
        if (stopped)
            break;
        for (const Child& child : *list) {
            if (!walk->CheckPoint()) {
                stopped = true;
                break;
            }
            // The copy itself, when a folder is copied into itself: not again.
            if (S_ISDIR(child.st.st_mode) && walk->IsDestination(child.st.st_dev, child.st.st_ino))
                continue;
            result = Combine(result, fileops_detail::CopyEntryAs(JoinPath(source, child.name), child.st,
                                         JoinPath(destination, child.name), job, walk));
        }
    }
    finish();
    return stopped ? Outcome::Stopped : result;
}

Outcome CopyLinkAs(const std::string& source, const struct stat& st, const std::string& destination, TransferJob* job,
    CopyWalk* walk)
{
    char resolved[PATH_MAX];
    if (!::realpath(source.c_str(), resolved)) {
        Report(job, TransferProblem::Kind::Notice, source, StatusFromErrno(errno), kBrokenLinkText);
        return Outcome::Failed;
    }
    // Made in its folder as the walk's tree writer opened it (never through a
    // link below the destination); outside the tree, by path.
    std::vector<std::string> components;
    TreeWriter::Folder parent;
    if (walk->Below(destination, &components)) {
        WriteProblem problem;
        parent = walk->Tree()->OpenFolder(components, components.size() - 1, &problem);
        if (!parent) {
            Report(job, TransferProblem::Kind::Copy, destination,
                problem.kind == WriteProblem::Kind::LinkInTheWay ? B_NOT_ALLOWED : StatusFromErrno(problem.error),
                problem.Text());
            return Outcome::Failed;
        }
    }
    const int dir = parent ? parent->Get() : AT_FDCWD;
    const std::string leaf = parent ? components.back() : destination;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::symlinkat(resolved, dir, leaf.c_str()) == 0) {
        ::utimensat(dir, leaf.c_str(), times, AT_SYMLINK_NOFOLLOW);
        return Outcome::Done;
    }
    if (errno != EEXIST) {
        ReportErrno(job, TransferProblem::Kind::Copy, destination, errno);
        return Outcome::Failed;
    }
    struct stat existing;
    if (::fstatat(dir, leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0) {
        ReportErrno(job, TransferProblem::Kind::Copy, destination, errno);
        return Outcome::Failed;
    }
    if (SameNode(existing, st))
        return Outcome::Skipped;
    if (S_ISDIR(existing.st_mode)) {
        Report(job, TransferProblem::Kind::Copy, destination, B_IS_A_DIRECTORY,
            "A folder of that name is in the way at the destination.");
        return Outcome::Failed;
    }
    if (!job || !job->Overwrite().HasAsker()) {
        Report(job, TransferProblem::Kind::Copy, destination, B_FILE_EXISTS, {});
        return Outcome::Failed;
    }
    if (!job->DecideCopy(destination, source))
        return Outcome::Skipped;
    // The new link is made beside the old entry and takes its place in one step.
    const std::string temp = fileops_detail::TempNameBeside(leaf);
    if (::symlinkat(resolved, dir, temp.c_str()) != 0 || ::renameat(dir, temp.c_str(), dir, leaf.c_str()) != 0) {
        int err = errno;
        ::unlinkat(dir, temp.c_str(), 0);
        ReportErrno(job, TransferProblem::Kind::Copy, destination, err);
        return Outcome::Failed;
    }
    ::utimensat(dir, leaf.c_str(), times, AT_SYMLINK_NOFOLLOW);
    return Outcome::Done;
}
} // namespace

namespace fileops_detail {
status_t RemoveTree(const std::string& path, TransferJob* job, TransferProblem::Kind kind,
    const std::vector<node_ref>* keep)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        int err = errno;
        ReportErrno(job, kind, path, err);
        return StatusFromErrno(err);
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(path.c_str()) != 0) {
            int err = errno;
            ReportErrno(job, kind, path, err);
            return StatusFromErrno(err);
        }
        return B_OK;
    }
    return RemoveFolderAt(AT_FDCWD, path, path, st, job, kind, keep);
}
} // namespace fileops_detail

VantorEntry::VantorEntry(const entry_ref& ref) : Entry(ref.path, false) {}

VantorEntry::VantorEntry(const std::string& path) : Entry(path, false) {}

int64_t VantorEntry::CopySize(const CancelToken* cancel, bool parallel)
{
    struct stat st;
    if (GetStat(&st) != B_OK)
        return 0;
    if (S_ISREG(st.st_mode)) {
        ++fNumFiles;
        return int64_t(st.st_size);
    }
    if (!S_ISDIR(st.st_mode))
        return 0;
    UniqueFd fd(RetryEintr([&] { return ::open(Path().c_str(), kOpenFolderFlags); }));
    if (!fd.Valid())
        return 0;
    if (parallel)
        return ParallelFolderSize(cancel).Run(Path(), std::move(fd), node_ref{st.st_dev, st.st_ino}, &fNumFiles);
    std::vector<node_ref> ancestors{node_ref{st.st_dev, st.st_ino}};
    return FolderSize(std::move(fd), cancel, &ancestors, &fNumFiles);
}

Outcome VantorEntry::CopyTo(const std::string& folder, TransferJob* job)
{
    struct stat st;
    status_t status = GetStat(&st);
    if (status != B_OK) {
        Report(job, TransferProblem::Kind::Copy, Path(), status, {});
        return Outcome::Failed;
    }
    const std::string destination = JoinPath(folder, Name());
    if (NormalizePath(destination) == NormalizePath(Path()))
        return Outcome::Skipped;
    struct stat existing;
    if (::lstat(destination.c_str(), &existing) == 0 && SameNode(existing, st))
        return Outcome::Skipped; // the same entry under another spelling, or a hard link of it
    // Copying a folder into itself makes one copy inside; into any other folder
    // of its own tree (also one seen through a bind mount) it is refused.
    if (S_ISDIR(st.st_mode)
        && fileops_detail::TreeHoldsChainFolder(Path(), st, fileops_detail::FolderChain(folder), true, nullptr)) {
        Report(job, TransferProblem::Kind::Notice, Path(), B_BAD_VALUE, kIntoOwnSubfolderText);
        return Outcome::Failed;
    }
    CopyWalk walk(job);
    walk.WriteInto(folder);
    return fileops_detail::CopyEntryAs(Path(), st, destination, job, &walk);
}

Outcome VantorEntry::MoveTo(const std::string& folder, TransferJob* job, bool* requestEnds)
{
    bool ignored = false;
    bool& ends = requestEnds ? *requestEnds : ignored;
    ends = false;
    struct stat st;
    status_t status = GetStat(&st);
    if (status != B_OK) {
        Report(job, TransferProblem::Kind::Move, Path(), status, {});
        ends = true;
        return Outcome::Failed;
    }
    const std::string destination = JoinPath(folder, Name());
    if (NormalizePath(destination) == NormalizePath(Path()))
        return Outcome::Skipped;
    struct stat existing;
    if (::lstat(destination.c_str(), &existing) == 0 && SameNode(existing, st))
        return Outcome::Skipped;
    if (S_ISDIR(st.st_mode) && IsSameOrInside(folder, Path())) {
        Report(job, TransferProblem::Kind::Notice, Path(), B_BAD_VALUE, kIntoOwnSubfolderText);
        return Outcome::Failed;
    }

    int r = ::renameat2(AT_FDCWD, Path().c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE);
    if (r != 0 && errno == EINVAL) {
        // The file system cannot rename without replacing: check by hand.
        if (::lstat(destination.c_str(), &existing) == 0)
            errno = EEXIST;
        else
            r = ::rename(Path().c_str(), destination.c_str());
    }
    if (r == 0)
        return Outcome::Done;
    if (errno == EEXIST) {
        if (!job || !job->DecideMove(destination, Path()))
            return Outcome::Skipped;
        if (::rename(Path().c_str(), destination.c_str()) != 0) {
            ReportErrno(job, TransferProblem::Kind::Move, Path(), errno);
            ends = true;
            return Outcome::Failed;
        }
        return Outcome::Done;
    }
    if (errno != EXDEV) {
        ReportErrno(job, TransferProblem::Kind::Move, Path(), errno);
        ends = true;
        return Outcome::Failed;
    }
    // Another volume: copy, and remove the source only when all of it arrived.
    // A source that cannot be removed (read-only, no write access to its
    // folder) is refused before anything is copied.
    if (::access(ParentPath(Path()).c_str(), W_OK | X_OK) != 0) {
        ReportErrno(job, TransferProblem::Kind::Move, Path(), errno);
        return Outcome::Failed;
    }
    // The rename failed across mounts: the destination may still lie inside the
    // source's tree when a bind mount shows it elsewhere. Copying there and
    // removing the source would remove the copy with it.
    std::vector<node_ref> keep = fileops_detail::FolderChain(folder);
    if (S_ISDIR(st.st_mode) && fileops_detail::TreeHoldsChainFolder(Path(), st, keep, false, nullptr)) {
        Report(job, TransferProblem::Kind::Notice, Path(), B_BAD_VALUE, kIntoOwnSubfolderText);
        return Outcome::Failed;
    }
    CopyWalk walk(job);
    walk.WriteInto(folder);
    const Outcome copied = fileops_detail::CopyEntryAs(Path(), st, destination, job, &walk);
    if (copied != Outcome::Done)
        return copied;
    if (job && job->StopRequested())
        return Outcome::Stopped;
    // The removal never enters the folders that hold the copy.
    struct stat copy;
    if (::lstat(destination.c_str(), &copy) == 0)
        keep.push_back(node_ref{copy.st_dev, copy.st_ino});
    return fileops_detail::RemoveTree(Path(), job, TransferProblem::Kind::Move, &keep) == B_OK ? Outcome::Done
                                                                                              : Outcome::Failed;
}

Outcome VantorEntry::LinkTo(const std::string& folder, TransferJob* job)
{
    const std::string destination = JoinPath(folder, Name());
    const std::string target = NormalizePath(Path());
    if (::symlink(target.c_str(), destination.c_str()) != 0) {
        ReportErrno(job, TransferProblem::Kind::Link, destination, errno);
        return Outcome::Failed;
    }
    return Outcome::Done;
}

status_t VantorEntry::DeleteEntry(TransferJob* job)
{
    status_t status = fileops_detail::RemoveTree(Path(), job, TransferProblem::Kind::Delete, nullptr);
    if (status == B_OK && IsTrashFilesFolder(ParentPath(Path())))
        ::unlink(TrashInfoPath(ParentPath(ParentPath(Path())), Name()).c_str());
    return status;
}

bool IsSameOrInside(const std::string& folder, const std::string& dir)
{
    struct stat target;
    if (::lstat(dir.c_str(), &target) != 0 || !S_ISDIR(target.st_mode))
        return false;
    return InChain(fileops_detail::FolderChain(folder), target);
}
