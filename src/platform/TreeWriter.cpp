/*
 * Creates folders, files and links below one destination folder, reaching each entry through its
 * parent's open descriptor and a single leaf name. OpenFolder yields a shared folder descriptor,
 * Create reserves space and opens a temporary there, and NewFile's writes fill it until Commit
 * renames it into place. Threads share the folder cache and the set of swept folders under fMutex,
 * and the count of used bytes and the full flag as atomics. A NewFile points back at its
 * TreeWriter to take and return space, so the writer must outlive it until Commit or Discard has
 * run. Once a noted failure concerns the whole destination, Create refuses further files.
 */
#include "platform/TreeWriter.h"

#include "platform/PlainName.h"
#include "platform/FileIO.h"
#include "platform/TempFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <utility>

namespace {
// O_NOFOLLOW guards only the last component of a path, which is enough because OpenFolder passes
// one component per call.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kNewFolderMode = 0777; // before the umask
constexpr int kLinkAttempts = 100;
// Folders kept open at most. Kept small: a cache of hundreds of open folders
// made untarring a tree of 850 folders a fifth slower (bench/tar.sh), while
// the folders written into recently are what the cache is for.
constexpr size_t kFallbackFolderLimit = 128;
constexpr size_t kMostFolders = 128;
constexpr rlim_t kDescriptorsKeptFree = 256;

// `f` must return a negative number and set errno on failure; errno is still that of the last
// attempt when this returns.
template <typename F>
auto RetryEintr(F f)
{
    decltype(f()) r;
    do {
        r = f();
    } while (r < 0 && errno == EINTR);
    return r;
}

// How many folders stay open: half of the descriptors this process may still
// open, so that the writing itself never runs out of them.
size_t FolderLimit()
{
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY)
        return kFallbackFolderLimit;
    // The soft limit counts here, not the descriptors in use. A limit of 1024 gives (1024 - 256) /
    // 2 = 384, cut to 128; a limit of 512 or less gives 0, which turns the cache off.
    return rl.rlim_cur > 2 * kDescriptorsKeptFree
               ? std::min<size_t>((rl.rlim_cur - kDescriptorsKeptFree) / 2, kMostFolders)
               : 0;
}

// The result is both the key of fFolders and fSwept and the path put into problems, so the two
// always agree. `count` must not exceed the number of components.
std::string Join(const std::vector<std::string>& components, size_t count)
{
    std::string path;
    for (size_t i = 0; i < count; ++i) {
        if (i)
            path += '/';
        path += components[i];
    }
    return path;
}

bool AllZero(const void* data, size_t size)
{
    const auto* p = static_cast<const unsigned char*>(data);
    // With the first byte zero, comparing the block with itself shifted by one byte proves that
    // each byte equals the one before it, so all are zero. An empty block is not all zero, and the
    // size test also keeps p[0] from being read then.
    return size > 0 && p[0] == 0 && std::memcmp(p, p + 1, size - 1) == 0;
}

WriteProblem MakeProblem(WriteProblem::Kind kind, std::string path, int error = 0)
{
    WriteProblem problem;
    problem.kind = kind;
    problem.path = std::move(path);
    problem.error = error;
    return problem;
}
} // namespace

// ---------------------------------------------------------------- WriteProblem

std::string WriteProblem::Text() const
{
    const std::string at = path.empty() ? std::string() : " at " + path;
    switch (kind) {
    case Kind::None: return {};
    case Kind::CannotOpenDestination:
        return "The destination folder cannot be opened: " + std::string(std::strerror(error)) + ".";
    case Kind::NotPlainName: return "\"" + path + "\" is not a name a file can have; nothing was written.";
    case Kind::LinkInTheWay: return "A link is in the way" + at + "; nothing is written through it.";
    case Kind::FileInTheWay: return "A file is in the way of the folder " + path + ".";
    case Kind::FolderInTheWay: return "A folder of that name is in the way.";
    case Kind::NoSpace: return "There is not enough free space for it.";
    case Kind::CannotCreate:
        return "Cannot create " + (path.empty() ? std::string("it") : path) + ": " + std::strerror(error) + ".";
    case Kind::CannotWrite: return "It cannot be written: " + std::string(std::strerror(error)) + ".";
    }
    return {};
}

std::string WriteProblem::Reason() const
{
    switch (kind) {
    case Kind::None: return {};
    case Kind::NotPlainName: return "it is not a name a file can have";
    case Kind::LinkInTheWay: return "a link is in the way; nothing is written through it";
    case Kind::FileInTheWay: return "a file of that name exists";
    case Kind::FolderInTheWay: return "a folder of that name is in the way";
    case Kind::NoSpace: return "there is not enough free space for it";
    case Kind::CannotOpenDestination:
    case Kind::CannotCreate:
    case Kind::CannotWrite: return std::strerror(error);
    }
    return {};
}

bool WriteProblem::DestinationFails() const
{
    // A file too large for the space left carries error 0 and does not condemn the destination,
    // since a smaller one may still fit; only ENOSPC does.
    if (kind == Kind::NoSpace)
        return error == ENOSPC;
    // Other errors, such as EACCES on one folder, concern that entry alone, and writing elsewhere
    // can go on.
    return (kind == Kind::CannotWrite || kind == Kind::CannotCreate) &&
           (error == ENOSPC || error == EDQUOT || error == EIO || error == EROFS);
}

// "a/b" gives "a" and "b". A leading, doubled or trailing slash makes an empty part and is
// refused. After a refusal `components` holds the parts before the bad one, so it is of use only
// when the result is true.
bool SplitPlainPath(const std::string& path, std::vector<std::string>* components)
{
    components->clear();
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('/', start);
        std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!IsPlainName(part))
            return false;
        components->push_back(std::move(part));
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

// ---------------------------------------------------------------- TreeWriter

TreeWriter::TreeWriter(const std::string& destination, uint64_t spaceReserve)
    : fDestination(destination), fReserve(spaceReserve), fFolderLimit(FolderLimit())
{
    // A destination of "/" keeps its only slash, which Shown relies on.
    while (fDestination.size() > 1 && fDestination.back() == '/')
        fDestination.pop_back();
    UniqueFd fd(RetryEintr([&] { return ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!fd.Valid()) {
        // fRoot stays null from here on, and OpenFolder and Create answer with this stored
        // problem.
        fOpenProblem = MakeProblem(WriteProblem::Kind::CannotOpenDestination, {}, errno);
        return;
    }
    struct statvfs vfs {};
    // If the free space cannot be read, fFree keeps UINT64_MAX, which Take and Give treat as no
    // limit.
    if (RetryEintr([&] { return ::fstatvfs(fd.Get(), &vfs); }) == 0) {
        // f_bavail counts the blocks open to unprivileged users, in units of f_frsize. With 5 MiB
        // available and a reserve of 1 MiB, fFree becomes 4 MiB; with less than the reserve it
        // becomes 0 instead of wrapping round.
        const uint64_t free = uint64_t(vfs.f_bavail) * (vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize);
        fFree = free > spaceReserve ? free - spaceReserve : 0;
    }
    // The destination itself is swept here because OpenFolder returns fRoot for a count of 0
    // without reaching its own sweep.
    RemoveStaleTemps(fd.Get());
    fRoot = std::make_shared<const UniqueFd>(std::move(fd));
}

std::string TreeWriter::Shown(const std::string& below) const
{
    if (below.empty())
        return fDestination;
    return fDestination == "/" ? "/" + below : fDestination + "/" + below;
}

// Checks the names, starts from the deepest cached ancestor and then opens or makes the remaining
// components one by one. For "a/b/c" with "a" cached, only "b" and "c" cost system calls. The
// returned handle shares ownership of the descriptor, so it stays usable after the cache drops it.
TreeWriter::Folder TreeWriter::OpenFolder(const std::vector<std::string>& components, size_t count,
                                          WriteProblem* problem)
{
    if (!fRoot) {
        *problem = fOpenProblem;
        return nullptr;
    }
    count = std::min(count, components.size());
    // All names are checked before the first folder is made, so a bad name late in the path leaves
    // no half-made tree behind.
    for (size_t i = 0; i < count; ++i)
        if (!IsPlainName(components[i])) {
            *problem = MakeProblem(WriteProblem::Kind::NotPlainName, Join(components, i + 1));
            return nullptr;
        }
    // The deepest folder on the way that is open already.
    Folder at = fRoot;
    size_t done = 0;
    {
        std::lock_guard lock(fMutex);
        for (size_t depth = count; depth > 0; --depth) {
            auto found = fFolders.find(Join(components, depth));
            if (found == fFolders.end())
                continue;
            // Failures are cached too: when "a" is a link, each later path below "a" gets the same
            // problem without another look at the disk, until the cache is cleared.
            if (!found->second.folder) {
                *problem = found->second.problem;
                return nullptr;
            }
            at = found->second.folder;
            done = depth;
            break;
        }
    }
    for (size_t depth = done + 1; depth <= count; ++depth) {
        const char* part = components[depth - 1].c_str();
        const std::string path = Join(components, depth);
        Cached next;
        // Opened first: folders mostly exist already, and a look-up takes no
        // lock on the folder that creating in it would.
        UniqueFd fd(RetryEintr([&] { return ::openat(at->Get(), part, kFolderFlags); }));
        bool made = false;
        if (!fd.Valid() && errno == ENOENT) {
            // EEXIST means that another thread or process made the entry since the first open. The
            // second open uses the same flags, so a link that appeared in between is still
            // refused.
            made = ::mkdirat(at->Get(), part, kNewFolderMode) == 0;
            if (!made && errno != EEXIST)
                next.problem = MakeProblem(WriteProblem::Kind::CannotCreate, path, errno);
            else
                fd.Reset(RetryEintr([&] { return ::openat(at->Get(), part, kFolderFlags); }));
        }
        if (!fd.Valid() && !next.problem) {
            const int err = errno;
            struct stat st;
            // Opening a link with both O_DIRECTORY and O_NOFOLLOW may fail with ENOTDIR as well as
            // ELOOP, so the error alone cannot tell a link from a file; the entry itself is looked
            // at. errno was saved first because fstatat may change it.
            const bool link = ::fstatat(at->Get(), part, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
            if (link || err == ELOOP)
                next.problem = MakeProblem(WriteProblem::Kind::LinkInTheWay, path, err);
            else if (err == ENOTDIR)
                next.problem = MakeProblem(WriteProblem::Kind::FileInTheWay, path, err);
            else
                next.problem = MakeProblem(WriteProblem::Kind::CannotCreate, path, err);
        }
        bool sweep = false;
        {
            // A folder is swept once, however often it is opened again after
            // the cache let it go; the cache keeps the folders opened last.
            std::lock_guard lock(fMutex);
            // The insert runs only for a folder that opened and was not made just now, and its
            // result picks one thread to do the sweep. A folder made here has no leftovers yet and
            // is not recorded, so it is swept if it is opened anew after the cache let it go.
            sweep = fd.Valid() && !made && fSwept.insert(path).second;
            if (fFolders.size() >= fFolderLimit)
                fFolders.clear(); // the files being written keep theirs open
        }
        // The sweep runs outside the lock, so reading a large folder does not hold up the other
        // threads.
        if (sweep)
            RemoveStaleTemps(fd.Get());
        if (fd.Valid())
            next.folder = std::make_shared<const UniqueFd>(std::move(fd));
        if (fFolderLimit > 0) {
            std::lock_guard lock(fMutex);
            // If another thread has cached this path meanwhile, emplace keeps that entry and this
            // call goes on with its own descriptor, which closes when its last holder lets go.
            fFolders.emplace(path, next);
        }
        if (!next.folder) {
            Note(next.problem);
            *problem = next.problem;
            return nullptr;
        }
        at = next.folder;
    }
    return at;
}

// Tries mkdirat first and looks at what is there only when that fails with EEXIST, so a new folder
// costs one call and no check can go out of date before it is made.
bool TreeWriter::MakeFolder(const std::vector<std::string>& components, WriteProblem* problem)
{
    if (components.empty())
        return bool(fRoot);
    const Folder parent = OpenFolder(components, components.size() - 1, problem);
    if (!parent)
        return false;
    const std::string& leaf = components.back();
    const std::string path = Join(components, components.size());
    // OpenFolder has checked only the parents, so the last component needs its own check.
    if (!IsPlainName(leaf)) {
        *problem = MakeProblem(WriteProblem::Kind::NotPlainName, path);
        return false;
    }
    if (::mkdirat(parent->Get(), leaf.c_str(), kNewFolderMode) == 0)
        return true;
    const int err = errno;
    struct stat st;
    // If the entry vanished again before this look, the EEXIST is reported as CannotCreate below.
    if (err == EEXIST && ::fstatat(parent->Get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode))
            return true;
        *problem = MakeProblem(S_ISLNK(st.st_mode) ? WriteProblem::Kind::LinkInTheWay : WriteProblem::Kind::FileInTheWay,
                               path, EEXIST);
        return false;
    }
    *problem = MakeProblem(WriteProblem::Kind::CannotCreate, path, err);
    Note(*problem);
    return false;
}

// A null folder and a failed look-up of whatever cause count as Nothing; a real obstacle then
// shows when the file is created or renamed.
TreeWriter::Existing TreeWriter::Look(const Folder& folder, const std::string& leaf) const
{
    struct stat st;
    if (!folder || ::fstatat(folder->Get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Existing::Nothing;
    return S_ISDIR(st.st_mode) ? Existing::Folder : Existing::FileOrLink;
}

// The answer holds for the moment of the look only. A folder that appears at the target later is
// still caught by the rename in Commit.
ExistingTarget TreeWriter::Decide(const Folder& folder, const std::string& leaf, const std::string& below,
                                  const std::function<ExistingTarget(const std::string& existingPath)>& ask,
                                  WriteProblem* problem) const
{
    switch (Look(folder, leaf)) {
    case Existing::Nothing: return ExistingTarget::Replace;
    case Existing::Folder: *problem = MakeProblem(WriteProblem::Kind::FolderInTheWay, below); return ExistingTarget::Keep;
    case Existing::FileOrLink: break;
    }
    return ask ? ask(Shown(below)) : ExistingTarget::Replace;
}

// Space is reserved before the temporary is made, so files begun by several threads cannot all
// count on the same free bytes. From then on each failure has to give the reservation back.
NewFile TreeWriter::Create(const Folder& folder, const std::string& leaf, const std::string& below, mode_t mode,
                           uint64_t declaredSize, WriteProblem* problem)
{
    NewFile file;
    if (!folder) {
        *problem = fRoot ? MakeProblem(WriteProblem::Kind::CannotCreate, below, EBADF) : fOpenProblem;
        return file;
    }
    if (!IsPlainName(leaf)) {
        *problem = MakeProblem(WriteProblem::Kind::NotPlainName, below);
        return file;
    }
    // Full is asked first, so a failed destination takes no reservation. With a reserve of 1 MiB
    // and 4 MiB left, a file of 6 MiB is refused with error 0 and smaller files may follow; with
    // half a MiB left the error is ENOSPC, and Note ends the writing.
    if (Full() || !Take(declaredSize)) {
        *problem = MakeProblem(WriteProblem::Kind::NoSpace, below, Full() ? ENOSPC : ShortOfSpace());
        Note(*problem);
        return file;
    }
    std::string temp;
    UniqueFd fd(CreateTempIn(folder->Get(), mode, &temp, O_NOCTTY));
    if (!fd.Valid()) {
        *problem = MakeProblem(WriteProblem::Kind::CannotWrite, below, errno);
        Give(declaredSize);
        Note(*problem);
        return file;
    }
    // The fields are set only once the temporary exists, because fTemp together with fFolder is
    // what makes Discard unlink. Holding fFolder keeps the folder open when the cache is cleared.
    file.fTree = this;
    file.fFolder = folder;
    file.fLeaf = leaf;
    file.fTemp = std::move(temp);
    file.fPath = below;
    file.fFd = std::move(fd);
    file.fTaken = declaredSize;
    return file;
}

// symlinkat cannot replace an existing entry, so the link is made under a temporary name and
// renamed over the target. Links take nothing from the counted free space.
bool TreeWriter::MakeLink(const Folder& folder, const std::string& leaf, const std::string& below,
                          const std::string& target, WriteProblem* problem)
{
    if (!folder || !IsPlainName(leaf)) {
        *problem = MakeProblem(folder ? WriteProblem::Kind::NotPlainName : WriteProblem::Kind::CannotCreate, below,
                               folder ? 0 : EBADF);
        return false;
    }
    std::string temp;
    bool made = false;
    for (int attempt = 0; attempt < kLinkAttempts && !made; ++attempt) {
        temp = TempLeafName();
        made = ::symlinkat(target.c_str(), folder->Get(), temp.c_str()) == 0;
        // Only a name collision is worth another random name; any other error would come back each
        // time.
        if (!made && errno != EEXIST)
            break;
    }
    if (!made) {
        *problem = MakeProblem(WriteProblem::Kind::CannotCreate, below, errno);
        Note(*problem);
        return false;
    }
    if (::renameat(folder->Get(), temp.c_str(), folder->Get(), leaf.c_str()) != 0) {
        // errno is saved because the unlinkat that removes the temporary may overwrite it.
        const int err = errno;
        ::unlinkat(folder->Get(), temp.c_str(), 0);
        *problem = err == EISDIR || err == ENOTEMPTY || err == EEXIST
                       ? MakeProblem(WriteProblem::Kind::FolderInTheWay, below, err)
                       : MakeProblem(WriteProblem::Kind::CannotCreate, below, err);
        Note(*problem);
        return false;
    }
    return true;
}

uint64_t TreeWriter::FreeLeft() const
{
    const uint64_t used = fUsed.load();
    // Take adds before it checks, so fUsed can pass fFree for a moment; the comparison keeps the
    // difference from wrapping to a huge number.
    return used >= fFree ? 0 : fFree - used;
}

bool TreeWriter::Take(uint64_t bytes)
{
    if (fFree == UINT64_MAX || bytes == 0)
        return true;
    // Adding first and checking the sum needs no lock, and two threads cannot both take the last
    // bytes. With fFree 100 and fUsed 90, Take(20) sees 110, puts fUsed back to 90 and refuses.
    // Until it is put back, another thread may be refused as well.
    if (fUsed.fetch_add(bytes) + bytes <= fFree)
        return true;
    fUsed.fetch_sub(bytes);
    return false;
}

void TreeWriter::Give(uint64_t bytes)
{
    // The condition mirrors that of Take: returning bytes that were never counted would wrap fUsed
    // below zero.
    if (fFree != UINT64_MAX && bytes)
        fUsed.fetch_sub(bytes);
}

void TreeWriter::Note(const WriteProblem& problem)
{
    // The flag is only ever set, never cleared, and guards no other data, so relaxed order is
    // enough.
    if (problem.DestinationFails())
        fFull.store(true, std::memory_order_relaxed);
}

// ---------------------------------------------------------------- NewFile

NewFile::NewFile(NewFile&& other) noexcept { *this = std::move(other); }

NewFile& NewFile::operator=(NewFile&& other) noexcept
{
    if (this == &other)
        return *this;
    // This object's own temporary is removed and its space returned before the fields that name
    // them are overwritten.
    Discard();
    fTree = std::exchange(other.fTree, nullptr);
    fFolder = std::move(other.fFolder);
    fLeaf = std::move(other.fLeaf);
    fTemp = std::move(other.fTemp);
    // A moved-from string may still hold text; an empty name makes sure the source's Discard has
    // nothing to unlink.
    other.fTemp.clear();
    fPath = std::move(other.fPath);
    fFd = std::move(other.fFd);
    fEnd = std::exchange(other.fEnd, 0);
    fTaken = std::exchange(other.fTaken, 0);
    fHoleAtEnd = std::exchange(other.fHoleAtEnd, false);
    fProblem = std::move(other.fProblem);
    return *this;
}

// Returns false so that callers can report and leave in one statement. The problem also stays in
// fProblem, which bars the file from Commit.
bool NewFile::Fail(WriteProblem::Kind kind, int error)
{
    fProblem = MakeProblem(kind, fPath, error);
    if (fTree)
        fTree->Note(fProblem);
    return false;
}

// Makes sure the space taken covers a file of `end` bytes. With 100 declared, an end of 80 takes
// nothing and an end of 130 takes 30 more. Holes count like data, since only the end matters.
bool NewFile::Account(int64_t end)
{
    if (uint64_t(end) <= fTaken)
        return true;
    const uint64_t extra = uint64_t(end) - fTaken;
    if (!fTree || !fTree->Take(extra))
        return Fail(WriteProblem::Kind::NoSpace, fTree ? fTree->ShortOfSpace() : 0);
    fTaken = uint64_t(end);
    return true;
}

bool NewFile::Write(const void* data, size_t size)
{
    if (!fFd.Valid())
        return Fail(WriteProblem::Kind::CannotWrite, EBADF);
    if (size == 0)
        return true;
    if (!Account(fEnd + int64_t(size)))
        return false;
    if (AllZero(data, size)) {
        // Skipping forward leaves a gap that reads as zeros, but does not lengthen the file. If
        // this was the last block, Commit has to set the length, which fHoleAtEnd records.
        if (::lseek(fFd.Get(), off_t(size), SEEK_CUR) < 0)
            return Fail(WriteProblem::Kind::CannotWrite, errno);
        fHoleAtEnd = true;
    } else {
        if (!WriteAll(fFd.Get(), static_cast<const char*>(data), size))
            return Fail(WriteProblem::Kind::CannotWrite, errno);
        fHoleAtEnd = false;
    }
    fEnd += int64_t(size);
    return true;
}

// pwrite leaves the descriptor's position alone, whereas Write goes on from that position, so fEnd
// matches it only while a file is filled through Write alone.
bool NewFile::WriteAt(const void* data, size_t size, int64_t offset)
{
    if (!fFd.Valid())
        return Fail(WriteProblem::Kind::CannotWrite, EBADF);
    const int64_t end = offset + int64_t(size);
    // Rewriting bytes inside the file takes no new space; only an end beyond fEnd can.
    if (!Account(std::max(end, fEnd)))
        return false;
    const char* p = static_cast<const char*>(data);
    for (size_t left = size; left > 0;) {
        const ssize_t n = ::pwrite(fFd.Get(), p, left, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno and would repeat forever, so it is reported as ENOSPC.
        if (n <= 0)
            return Fail(WriteProblem::Kind::CannotWrite, n < 0 ? errno : ENOSPC);
        p += n, left -= size_t(n), offset += n;
    }
    if (end >= fEnd) {
        fEnd = end;
        fHoleAtEnd = false;
    }
    return true;
}

bool NewFile::Rewind()
{
    if (!fFd.Valid())
        return Fail(WriteProblem::Kind::CannotWrite, EBADF);
    // Truncating is needed because Write skips zero blocks, and old bytes would show through those
    // gaps. ftruncate does not move the position, hence the seek. fTaken is kept, so the second
    // pass reuses the space already taken; an earlier problem is kept too.
    if (::ftruncate(fFd.Get(), 0) != 0 || ::lseek(fFd.Get(), 0, SEEK_SET) != 0)
        return Fail(WriteProblem::Kind::CannotWrite, errno);
    fEnd = 0;
    fHoleAtEnd = false;
    return true;
}

// Has to run before Commit, which closes the descriptor and replaces the target. fchmod ignores
// the umask, so the bits are copied exactly; a link at the target is not followed for its mode.
void NewFile::KeepModeOfTarget()
{
    struct stat st;
    if (fFd.Valid() && ::fstatat(fFolder->Get(), fLeaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        ::fchmod(fFd.Get(), st.st_mode & 07777);
}

bool NewFile::Commit(int64_t size)
{
    // A file that failed once is cut: it never takes its name.
    if (!fFd.Valid() || fProblem) {
        if (!fProblem)
            Fail(WriteProblem::Kind::CannotWrite, EBADF);
        Discard();
        return false;
    }
    const int64_t length = size >= 0 ? size : fEnd;
    bool ok = true;
    // After 4096 bytes of data and 4096 zeros the file on disk is 4096 long while fEnd is 8192;
    // ftruncate sets the missing length. The same call cuts or extends the file to an explicit
    // `size`.
    if (length != fEnd || fHoleAtEnd) {
        ok = Account(length);
        if (ok && ::ftruncate(fFd.Get(), off_t(length)) != 0)
            ok = Fail(WriteProblem::Kind::CannotWrite, errno);
    }
    // Some file systems report a failed write only on close, so the result is checked before the
    // rename, while the old target is still in place.
    if (fFd.Close() != 0 && ok)
        ok = Fail(WriteProblem::Kind::CannotWrite, errno);
    if (ok && ::renameat(fFolder->Get(), fTemp.c_str(), fFolder->Get(), fLeaf.c_str()) != 0) {
        const int err = errno;
        ok = err == EISDIR || err == ENOTEMPTY || err == EEXIST ? Fail(WriteProblem::Kind::FolderInTheWay, err)
                                                                : Fail(WriteProblem::Kind::CannotWrite, err);
    }
    if (!ok) {
        Discard();
        return false;
    }
    // With the name gone, the destructor's Discard cannot unlink anything. Dropping fTree without
    // Give leaves the space counted as used, since the finished file now occupies it.
    fTemp.clear();
    fTree = nullptr;
    fFolder = nullptr;
    return true;
}

// May run repeatedly, as after a failed Commit and again on destruction: the cleared fields turn
// the second run into nothing. fProblem is left alone so that the caller can still read why the
// file failed.
void NewFile::Discard()
{
    fFd.Reset();
    if (!fTemp.empty() && fFolder)
        ::unlinkat(fFolder->Get(), fTemp.c_str(), 0);
    fTemp.clear();
    if (fTree)
        fTree->Give(fTaken);
    fTaken = 0;
    fTree = nullptr;
    fFolder = nullptr;
}
