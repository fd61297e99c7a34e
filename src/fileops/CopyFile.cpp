#include "fileops/CopyFile.h"

#include "fileops/Checksum.h"
#include "fileops/CopyInternals.h"
#include "fileops/VantorEntry.h"
#include "platform/FileIO.h"
#include "platform/TempFiles.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <linux/futex.h>
#include <memory>
#include <mutex>
#include <new>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
constexpr size_t kRangeChunkSize = kKernelCopyChunkSize;
// Largest value of one extended attribute on Linux (XATTR_SIZE_MAX).
constexpr size_t kMaxAttributeSize = 64 * 1024;
// Most attribute values fit in this much (types, comments, tags).
constexpr size_t kSmallAttributeSize = 4096;
// Attributes are only counted by the space check when the data estimate comes
// this close to the limit: every Linux file system keeps a file's attributes
// well inside this many blocks.
constexpr int64_t kAttributeSlackBlocks = 16384;
// Blocks the space check always adds: room for the new inode and its folder
// entry (Linux has no attribute indices to count beside them).
constexpr int64_t kFixedExtraBlocks = 2;
constexpr int64_t kSpillExtraBlocks = 2;
// Files up to this size whose destination is new are created and written by
// the copy's crew. One such file is a single chunk (of the kernel copy and of
// the buffer), so its progress is counted once, when it is complete.
constexpr int64_t kCrewFileSize = int64_t(kCopyBufferSize);
// How many files the crew may run ahead of the ones the walk has passed on to
// the job. The threads spread over several folders while the walk passes on
// the files of the first one, so this must hold several folders' files.
constexpr size_t kCrewAheadFiles = 16384;
// Rounds a waiting thread spins (a few microseconds) before it sleeps on a futex.
constexpr int kSpinRounds = 200;

// Lets a spinning thread's core breathe (and its sibling hyperthread run).
inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

constexpr int kOpenSourceFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
constexpr const char* kUserPrefix = "user.";
constexpr size_t kUserPrefixLength = 5;

using fileops_detail::FilePlace;
using fileops_detail::Report;
using fileops_detail::RetryEintr;
using fileops_detail::UniqueFd;

// The read/write buffer, one per thread, kept between files (allocating 512 KiB
// per file would map and unmap it every time).
char* CopyBuffer(size_t* size)
{
    thread_local std::unique_ptr<char[]> buffer;
    thread_local size_t bufferSize = 0;
    for (size_t want = kCopyBufferSize; !buffer && want > 0; want -= kCopyBufferStep) {
        buffer.reset(new (std::nothrow) char[want]);
        if (buffer)
            bufferSize = want;
        if (want <= kCopyBufferStep)
            break;
    }
    *size = bufferSize;
    return buffer.get();
}

bool RangeUnsupported(int err)
{
    return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == ENOTSUP || err == EBADF
        || err == ETXTBSY || err == EPERM;
}

// fallocate errors that only mean the file system cannot reserve blocks.
bool FallocateUnsupported(int err)
{
    return err == EOPNOTSUPP || err == ENOTSUP || err == ENOSYS || err == EINVAL;
}

// Whether reserving a file's blocks first pays: on tmpfs a reservation is
// zeroed memory that the copy then writes over again.
bool ReservationPays(int fd)
{
    struct statfs fs;
    return ::fstatfs(fd, &fs) != 0 || fs.f_type != TMPFS_MAGIC;
}

// What a crew thread did with one file, kept until the walk passes it on to
// the job in the order of the files.
struct FileRecord {
    int64_t size = 0;   // of the source when opened
    int64_t bytes = 0;  // written
    int64_t blocks = 0; // taken from the free-space reading
    std::vector<TransferProblem> problems;
};

// Copies from the current offsets `expected` bytes (the source's size when it
// was opened: what it gains meanwhile is not copied), or with `expected` 0 up
// to the end (a file of size 0 may be generated as it is read), in chunks.
// With `checkpoints` (the walk's thread) progress goes to the job and Stop and
// Pause are checked after every chunk; without (a crew thread) only Stop is
// looked at. `copied` receives the byte count. Failed sets `err` and
// `readSide` (the source failed, not the destination).
Outcome CopyBytes(int src, int dst, int64_t expected, TransferJob* job, bool checkpoints, int64_t* copied, int* err,
    bool* readSide)
{
    bool useRange = true;
    *copied = 0;
    *readSide = false;
    for (;;) {
        const int64_t left = expected > 0 ? expected - *copied : INT64_MAX;
        ssize_t n;
        if (useRange) {
            const size_t want = size_t(std::min<int64_t>(left, int64_t(kRangeChunkSize)));
            n = RetryEintr([&] { return ::copy_file_range(src, nullptr, dst, nullptr, want, 0); });
            if (n < 0 && RangeUnsupported(errno)) {
                useRange = false;
                continue;
            }
            if (n == 0 && *copied == 0 && expected > 0) {
                // Some file systems report 0 for files they generate; read them instead.
                useRange = false;
                continue;
            }
            if (n < 0) {
                *err = errno;
                *readSide = !(errno == ENOSPC || errno == EDQUOT || errno == EFBIG || errno == EROFS);
                return Outcome::Failed;
            }
        } else {
            size_t size = 0;
            char* buffer = CopyBuffer(&size);
            if (!buffer) {
                *err = ENOMEM;
                return Outcome::Failed;
            }
            const size_t want = size_t(std::min<int64_t>(left, int64_t(size)));
            n = RetryEintr([&] { return ::read(src, buffer, want); });
            if (n < 0) {
                *err = errno;
                *readSide = true;
                return Outcome::Failed;
            }
            if (n > 0 && !WriteAll(dst, buffer, size_t(n))) {
                *err = errno;
                return Outcome::Failed;
            }
        }
        if (n == 0)
            break;
        *copied += n;
        if (job) {
            if (checkpoints)
                job->AddBytes(n);
            if (checkpoints ? !job->CheckPoint() : job->StopRequested())
                return Outcome::Stopped;
        }
        if (expected > 0 && *copied >= expected)
            break;
    }
    return Outcome::Done;
}

std::string FolderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string ErrnoText(int err)
{
    status_t status = StatusFromErrno(err);
    if (status == B_ERROR)
        return std::string(std::strerror(err)) + ".";
    return std::string(StatusText(status)) + ".";
}
} // namespace

namespace fileops_detail {

namespace {
mode_t ReadUmask()
{
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned value = 0;
        bool found = false;
        while (std::fgets(line, sizeof line, f)) {
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                found = true;
                break;
            }
        }
        std::fclose(f);
        if (found)
            return mode_t(value);
    }
    mode_t old = ::umask(022);
    ::umask(old);
    return old;
}
} // namespace

mode_t ProcessUmask()
{
    static const mode_t mask = ReadUmask();
    return mask;
}

// Read when the library is loaded, before any work thread exists.
[[maybe_unused]] static const mode_t gUmaskAtStart = ProcessUmask();

void Report(TransferJob* job, TransferProblem::Kind kind, const std::string& path, status_t status, const std::string& text)
{
    if (job)
        job->AddProblem(kind, path, status, text);
}

std::string TempNameBeside(const std::string& target)
{
    // Named as every writer's temporaries are, so that one a crash left is
    // known as stale by the next operation into its folder.
    std::string name = TempLeafName();
    if (target.find('/') == std::string::npos)
        return name; // relative to the same folder descriptor as `target`
    return JoinPath(FolderOf(target), name);
}

int CreateTempBeside(int dir, const std::string& target, mode_t mode, std::string* tempName)
{
    if (target.find('/') == std::string::npos)
        return CreateTempIn(dir, mode, tempName, O_NOCTTY);
    // A path: the temporary goes into the folder it names.
    const std::string folder = FolderOf(target);
    const UniqueFd folderFd(
        RetryEintr([&] { return ::openat(dir, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!folderFd.Valid())
        return -1;
    std::string leaf;
    const int fd = CreateTempIn(folderFd.Get(), mode, &leaf, O_NOCTTY);
    if (fd >= 0)
        *tempName = JoinPath(folder, leaf);
    return fd;
}

} // namespace fileops_detail

namespace {
// How long a reading of a destination's free space is trusted. Files close to
// the limit always read it anew, and the reading is lowered by what was written.
constexpr std::chrono::milliseconds kFreeSpaceCacheLife{250};

struct FreeSpace {
    int64_t blockSize = 0;
    int64_t freeBlocks = 0;
};

// The last reading of this thread (copies of one transfer run on one thread).
struct SpaceReading {
    std::string folder;
    FreeSpace space;
    std::chrono::steady_clock::time_point when;
};
thread_local SpaceReading tSpace;

// Reads the free space of the folder `folder` (open as `dir`, or AT_FDCWD)
// from its file system.
status_t ReadSpace(const std::string& folder, int dir, FreeSpace* out)
{
    struct statvfs vfs;
    if (RetryEintr([&] { return dir == AT_FDCWD ? ::statvfs(folder.c_str(), &vfs) : ::fstatvfs(dir, &vfs); }) != 0)
        return StatusFromErrno(errno);
    out->blockSize = int64_t(vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize);
    out->freeBlocks = int64_t(vfs.f_bavail);
    return B_OK;
}

// The free space of the folder `folder` (open as `dir`, or AT_FDCWD).
status_t DestinationSpace(const std::string& folder, int dir, bool fresh, FreeSpace* out)
{
    const auto now = std::chrono::steady_clock::now();
    if (!fresh && tSpace.folder == folder && now - tSpace.when < kFreeSpaceCacheLife) {
        *out = tSpace.space;
        return B_OK;
    }
    const status_t status = ReadSpace(folder, dir, &tSpace.space); // untouched on failure
    if (status != B_OK)
        return status;
    tSpace.folder = folder;
    tSpace.when = now;
    *out = tSpace.space;
    return B_OK;
}

void NoteBlocksUsed(const std::string& folder, int64_t blocks)
{
    if (tSpace.folder == folder)
        tSpace.space.freeBlocks -= blocks;
}

int64_t DataBlocks(int64_t size, int64_t blockSize)
{
    return (size + blockSize - 1) / blockSize + 1;
}

// The space check's estimate for a source of `size` bytes, open as `sourceFd`,
// copied into the folder `destinationFolder` (open as `destinationDir`, or AT_FDCWD).
status_t EstimateBlocks(int sourceFd, int64_t size,
    const std::string& destinationFolder, int destinationDir, int64_t* blocks, FreeSpace* space)
{
    status_t status = DestinationSpace(destinationFolder, destinationDir, false, space);
    if (status != B_OK)
        return status;
    int64_t estimate = DataBlocks(size, space->blockSize);
    if (estimate + kReservedBlocks + kAttributeSlackBlocks >= space->freeBlocks) {
        // Close to the limit: exact figures, attributes counted.
        status = DestinationSpace(destinationFolder, destinationDir, true, space);
        if (status != B_OK)
            return status;
        estimate = DataBlocks(size, space->blockSize);
        std::vector<char> buffer(kMaxAttributeSize);
        const char* names = buffer.data();
        ssize_t len = ::flistxattr(sourceFd, buffer.data(), buffer.size());
        bool spilled = false;
        for (ssize_t pos = 0; len > 0 && pos < len;) {
            const char* name = names + pos;
            pos += ssize_t(std::strlen(name)) + 1;
            if (std::strncmp(name, kUserPrefix, kUserPrefixLength) != 0)
                continue;
            ssize_t attrSize = ::fgetxattr(sourceFd, name, nullptr, 0);
            if (attrSize < 0)
                return StatusFromErrno(errno);
            estimate += DataBlocks(int64_t(attrSize), space->blockSize);
            spilled = true;
        }
        if (spilled)
            estimate += kSpillExtraBlocks;
    }
    *blocks = estimate + kFixedExtraBlocks;
    return B_OK;
}

// Opens a source for reading its data: regular files only, never through a link,
// never blocking on a FIFO or device. Returns the descriptor, or none (reported).
UniqueFd OpenSource(const FilePlace& place, struct stat* st, TransferJob* job)
{
    UniqueFd fd(RetryEintr([&] { return ::openat(place.dir, place.name.c_str(), kOpenSourceFlags); }));
    if (!fd.Valid()) {
        int err = errno;
        if (err == ELOOP || err == ENXIO)
            Report(job, TransferProblem::Kind::Notice, place.path, B_BAD_VALUE, kNotFileDirLinkText);
        else
            Report(job, TransferProblem::Kind::Copy, place.path, StatusFromErrno(err), ErrnoText(err));
        return fd;
    }
    if (::fstat(fd.Get(), st) != 0 || !S_ISREG(st->st_mode)) {
        Report(job, TransferProblem::Kind::Notice, place.path, B_BAD_VALUE, kNotFileDirLinkText);
        return UniqueFd();
    }
    return fd;
}

// Creates what the data of `source` (its fstat in `sst`) is written into: the
// destination itself, exclusively, or, when a file of that name exists and the
// answer is to replace it, a temporary beside it. Returns the new file's
// descriptor with its name (relative to destination.dir) in *created; or none
// with *result Skipped or Failed (reported).
UniqueFd CreateDestination(const FilePlace& source, const struct stat& sst, const FilePlace& destination,
    TransferJob* job, Outcome* result, std::string* created)
{
    *result = Outcome::Failed;
    const mode_t mode = sst.st_mode & 0777;
    *created = destination.name;
    UniqueFd dst(RetryEintr([&] { return ::openat(destination.dir, destination.name.c_str(), kCreateFlags, mode); }));
    if (dst.Valid())
        return dst;
    int err = errno;
    if (err == EEXIST) {
        struct stat dstat;
        if (::fstatat(destination.dir, destination.name.c_str(), &dstat, AT_SYMLINK_NOFOLLOW) != 0) {
            err = errno;
            Report(job, TransferProblem::Kind::Copy, destination.path, StatusFromErrno(err), ErrnoText(err));
            return dst;
        }
        if (dstat.st_dev == sst.st_dev && dstat.st_ino == sst.st_ino) {
            *result = Outcome::Skipped; // the destination is the source itself (a hard link)
            return dst;
        }
        if (S_ISDIR(dstat.st_mode)) {
            Report(job, TransferProblem::Kind::Copy, destination.path, B_IS_A_DIRECTORY,
                "A folder of that name is in the way at the destination.");
            return dst;
        }
        if (!job || !job->Overwrite().HasAsker()) {
            Report(job, TransferProblem::Kind::Copy, destination.path, B_FILE_EXISTS, {});
            return dst;
        }
        if (!job->DecideCopy(destination.path, source.path)) {
            *result = Outcome::Skipped;
            return dst;
        }
        // Replace: the new data goes into a temporary beside the old file, which
        // takes the old file's place only once it is complete.
        dst.Reset(fileops_detail::CreateTempBeside(destination.dir, destination.name, mode, created));
        if (dst.Valid())
            return dst;
        err = errno;
    }
    Report(job, TransferProblem::Kind::Copy, destination.path, StatusFromErrno(err), ErrnoText(err));
    return dst;
}

// Writes the data of the open source `src` into the new file `dst` (named
// `created` in destination.dir), then the user attributes and the times, and
// gives it the destination's name. On the walk's thread (`record` null) the
// job hears of everything as it happens and Stop and Pause are checked after
// every chunk; on a crew thread it all goes to `record` and only Stop is looked
// at. `dst` is closed on every way out; on any outcome but Done, `created` is
// removed and nothing new remains. `src` stays open.
// The SHA-256 of the file open as `fd`, read from its start (false when it
// cannot be read).
bool DigestOfFile(int fd, std::string* hex)
{
    Digester digester(ChecksumAlgorithm::Sha256);
    size_t size = 0;
    char* buffer = CopyBuffer(&size);
    for (off_t at = 0;;) {
        const ssize_t n = RetryEintr([&] { return ::pread(fd, buffer, size, at); });
        if (n < 0)
            return false;
        if (n == 0)
            break;
        digester.Add(buffer, size_t(n));
        at += n;
    }
    *hex = digester.Hex();
    return true;
}

// Whether the copy written to `created` holds what its source holds: the copy
// is flushed to the disk and read back from there (not from the cache), the
// source is opened again and read, and their checksums are compared.
bool CopyMatchesSource(const FilePlace& source, int dst, const FilePlace& destination, const std::string& created,
    std::string* why)
{
    if (::fdatasync(dst) != 0) {
        *why = "The copy could not be written to the disk: " + ErrnoText(errno);
        return false;
    }
    ::posix_fadvise(dst, 0, 0, POSIX_FADV_DONTNEED);
    UniqueFd copy(::openat(destination.dir, created.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    UniqueFd again(::openat(source.dir, source.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    std::string copyHex, sourceHex;
    if (!copy.Valid() || !DigestOfFile(copy.Get(), &copyHex)) {
        *why = "The copy could not be read back to verify it; it was not kept.";
        return false;
    }
    if (!again.Valid() || !DigestOfFile(again.Get(), &sourceHex)) {
        *why = "The source could not be read again to verify the copy; the copy was not kept.";
        return false;
    }
    if (copyHex != sourceHex) {
        *why = "The copy does not match its source (their SHA-256 checksums differ); it was not kept.";
        return false;
    }
    return true;
}

Outcome WriteNewFile(int src, const struct stat& sst, const FilePlace& source, UniqueFd dst, const std::string& created,
    const FilePlace& destination, TransferJob* job, FileRecord* record)
{
    auto report = [&](const std::string& path, status_t status, const std::string& text) {
        if (record)
            record->problems.push_back(TransferProblem::Make(TransferProblem::Kind::Copy, path, status, text));
        else
            Report(job, TransferProblem::Kind::Copy, path, status, text);
    };
    auto abandon = [&](Outcome how) {
        dst.Reset();
        ::unlinkat(destination.dir, created.c_str(), 0);
        return how;
    };
    auto fail = [&](const std::string& path, status_t status, const std::string& text) {
        abandon(Outcome::Failed);
        report(path, status, text);
        return Outcome::Failed;
    };
    if (record)
        record->size = int64_t(sst.st_size);
    else if (job)
        job->BeginFile(source.path, destination.path, int64_t(sst.st_size));
    // The blocks of a file of several chunks are reserved first: the file system
    // places it in one piece and writes into blocks it already has (measurably
    // faster than growing it chunk by chunk), and a disk that is too full says so
    // before anything is written. The size stays that of the data written, so a
    // copy cut short (the program killed, the power gone) never looks complete.
    // A file of one chunk is placed by its one write, and memory file systems
    // place nothing.
    const bool reserved = sst.st_size > off_t(kRangeChunkSize) && ReservationPays(dst.Get());
    if (reserved
        && RetryEintr([&] { return ::fallocate(dst.Get(), FALLOC_FL_KEEP_SIZE, 0, sst.st_size); }) != 0
        && !FallocateUnsupported(errno))
        return fail(destination.path, StatusFromErrno(errno), ErrnoText(errno));
    int64_t copied = 0;
    int err = 0;
    bool reading = false;
    const Outcome bytes = CopyBytes(src, dst.Get(), int64_t(sst.st_size), job, !record, &copied, &err, &reading);
    if (record)
        record->bytes = copied;
    if (bytes == Outcome::Stopped)
        return abandon(Outcome::Stopped);
    if (bytes != Outcome::Done)
        return fail(reading ? source.path : destination.path, StatusFromErrno(err),
            reading ? "Reading failed: " + ErrnoText(err) : ErrnoText(err));
    if (reserved && copied < int64_t(sst.st_size)) {
        // The source shrank: give back the blocks reserved beyond its end.
        ::fallocate(dst.Get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, copied, int64_t(sst.st_size) - copied);
    }
    if (job && job->VerifyCopies() && copied == int64_t(sst.st_size)) {
        std::string why;
        if (!CopyMatchesSource(source, dst.Get(), destination, created, &why))
            return fail(destination.path, B_ERROR, why);
    }
    status_t status = fileops_detail::CopyUserAttributes(src, dst.Get());
    if (status != B_OK)
        return fail(destination.path, status, std::string("Copying the attributes failed: ") + StatusText(status) + ".");
    // The permission bits came with the creation (less the umask); the times last.
    const struct timespec times[2] = {sst.st_atim, sst.st_mtim};
    ::futimens(dst.Get(), times); // a file system without times still holds the data
    if (dst.Close() != 0) {
        int e = errno;
        ::unlinkat(destination.dir, created.c_str(), 0);
        report(destination.path, StatusFromErrno(e), ErrnoText(e));
        return Outcome::Failed;
    }
    if (created != destination.name
        && ::renameat(destination.dir, created.c_str(), destination.dir, destination.name.c_str()) != 0) {
        int e = errno;
        ::unlinkat(destination.dir, created.c_str(), 0);
        report(destination.path, StatusFromErrno(e), ErrnoText(e));
        return Outcome::Failed;
    }
    return Outcome::Done;
}

FilePlace PlaceOfPath(const std::string& path)
{
    FilePlace place;
    place.dir = AT_FDCWD;
    place.name = path;
    place.path = path;
    place.folder = FolderOf(path);
    return place;
}

// A place in a folder of a batch: `base` gives the folder (dir and path).
FilePlace PlaceIn(const FilePlace& base, const std::string& name)
{
    FilePlace place;
    place.dir = base.dir;
    place.folder = base.folder;
    place.path = JoinPath(base.folder, name);
    place.name = base.dir == AT_FDCWD ? place.path : name;
    return place;
}

// A word threads wait on: a short spin, then a futex. Whoever changes what a
// waiter waits for calls Notify afterwards, which makes a system call only
// when someone sleeps. All accesses are sequentially consistent: a waiter
// announces itself before its last look, a notifier changes the state before
// it looks for waiters, so one of the two always sees the other.
class WakeWord {
public:
    void Notify()
    {
        fWord.fetch_add(1);
        if (fSleepers.load() > 0)
            ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&fWord), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    }

    template <typename P>
    void Wait(P ready)
    {
        for (int i = 0; i < kSpinRounds; ++i) {
            if (ready())
                return;
            CpuRelax();
        }
        while (!ready()) {
            fSleepers.fetch_add(1);
            const uint32_t seen = fWord.load();
            if (!ready())
                ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&fWord), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
            fSleepers.fetch_sub(1);
        }
    }

private:
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);
    std::atomic<uint32_t> fWord{0};
    std::atomic<int> fSleepers{0};
};

// The free space of the file systems a crew writes into, shared by its
// threads: each read anew when older than kFreeSpaceCacheLife, lowered by what
// each file takes.
class SharedSpace {
public:
    // Takes the estimate for a new file of `size` bytes in the folder `dir`
    // (path `folder`) of the device `device` into *blocks; false when the file
    // comes close to the limit or the space cannot be read (the walk then
    // checks that file itself, exactly, when its turn comes).
    bool Take(dev_t device, int dir, const std::string& folder, int64_t size, int64_t* blocks)
    {
        std::lock_guard<std::mutex> lock(fMutex);
        Reading* reading = nullptr;
        for (Reading& r : fReadings)
            if (r.device == device)
                reading = &r;
        const auto now = std::chrono::steady_clock::now();
        if (!reading || now - reading->when >= kFreeSpaceCacheLife) {
            FreeSpace space;
            if (ReadSpace(folder, dir, &space) != B_OK)
                return false;
            if (!reading)
                reading = &fReadings.emplace_back();
            reading->device = device;
            reading->space = space;
            reading->when = now;
        }
        const int64_t estimate = DataBlocks(size, reading->space.blockSize);
        if (estimate + kReservedBlocks + kAttributeSlackBlocks >= reading->space.freeBlocks)
            return false;
        *blocks = estimate + kFixedExtraBlocks;
        reading->space.freeBlocks -= *blocks;
        return true;
    }

    void Give(dev_t device, int64_t blocks)
    {
        std::lock_guard<std::mutex> lock(fMutex);
        for (Reading& r : fReadings)
            if (r.device == device)
                r.space.freeBlocks += blocks;
    }

private:
    struct Reading {
        dev_t device = 0;
        FreeSpace space;
        std::chrono::steady_clock::time_point when;
    };
    std::mutex fMutex;
    std::vector<Reading> fReadings;
};

unsigned CrewThreads()
{
    const unsigned cores = std::max(2u, HardwareThreads());
    return std::min(cores, kMaxCrewThreads) - 1; // the walk's own thread is one of the crew
}

} // namespace

namespace fileops_detail {

// Copies the small files of a copy's folders on several threads while the
// walk goes on through the tree. The walk hands over the files of each folder
// as a batch, in the order of the walk, and later passes on to the job, in
// that same order, what was done with each file, exactly as if it had copied
// it itself: its start, its bytes, its problems. The crew threads spread over
// the open batches (creating files in different folders is what scales; in one
// folder the file system takes them one at a time), each taking the next file
// of its batch: opening the source, creating the destination exclusively and
// writing data, attributes and times. A file a crew thread cannot simply
// create (it exists, it is large, it cannot be opened, the disk is nearly
// full) is left alone and done by the walk's thread when its turn comes, on
// the usual path with its question, its progress and its problems; the crew is
// held meanwhile, as it is before the walk pauses, so nothing moves while a
// question is open or the copy is paused. The crew never runs more than
// kCrewAheadFiles files ahead of what was passed on. On Stop a crew thread
// removes the file it is writing and takes no new one.
class CopyCrew {
public:
    CopyCrew(unsigned threads, TransferJob* job)
        : fJob(job), fMaxBatches(kCrewBatchesPerThread * (threads + 1)), fMaxEntries(4 * fMaxBatches)
    {
        // Fewer threads, or none: the walk copies the files itself.
        for (unsigned i = 0; i < threads && fThreads.Run([this](const CancelToken&) { Run(); }); ++i)
            ++fStarted;
    }

    ~CopyCrew()
    {
        fThreads.Cancel(); // the crew's own token: its threads quit
        fWork.Notify();
        fThreads.Join();
    }

    CopyCrew(const CopyCrew&) = delete;
    CopyCrew& operator=(const CopyCrew&) = delete;

    size_t Threads() const { return fStarted; }

    // --- the walk's thread ---

    // Hands the files of a folder over, after passing on what came before
    // while too much is open. False when the job was stopped (nothing handed over).
    bool Queue(FolderFiles files)
    {
        if (!MakeRoom())
            return false;
        auto batch = std::make_unique<Batch>();
        batch->count = files.names.size();
        batch->items = std::make_unique<Item[]>(batch->count);
        batch->files = std::move(files);
        struct stat folder;
        const int dir = batch->files.to.dir;
        if (dir == AT_FDCWD ? ::stat(batch->files.to.folder.c_str(), &folder) == 0 : ::fstat(dir, &folder) == 0) {
            batch->device = folder.st_dev;
            batch->hasDevice = true;
        }
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(fMutex);
            fUnclaimed += batch->count;
            fEntries.push_back(Entry{std::move(batch), {}});
            ++fBatches;
            wake = UpdateWork();
        }
        if (wake)
            fWork.Notify();
        return true;
    }

    void Later(std::function<void()> action)
    {
        MakeRoom(); // on Stop the action still runs, from Finish
        std::lock_guard<std::mutex> lock(fMutex);
        fEntries.push_back(Entry{nullptr, std::move(action)});
    }

    void Drain()
    {
        if (!fStopped)
            PassOn(Until::Empty);
        Release();
    }

    bool CheckPoint()
    {
        if (!fJob)
            return true;
        const bool go = fJob->CheckPoint(fHoldHook);
        Release();
        if (!go)
            fStopped = true;
        return go;
    }

    Outcome Finish()
    {
        if (!fStopped)
            PassOn(Until::Empty);
        if (fStopped || !fEntries.empty()) {
            // Stopped: the crew finishes the files it is on; what it finished
            // is passed on, the rest is dropped, and every action still runs.
            Hold();
            while (!fEntries.empty()) {
                Entry& entry = fEntries.front();
                if (entry.action) {
                    entry.action();
                } else {
                    Batch& batch = *entry.batch;
                    for (size_t i = batch.passed; i < batch.count; ++i) {
                        const uint32_t state = batch.items[i].state.load();
                        if (state == kWritten || state == kFailed)
                            Publish(batch, i, state);
                    }
                }
                PopFront();
            }
            fOutcome = Combine(fOutcome, Outcome::Stopped);
        }
        {
            std::lock_guard<std::mutex> lock(fMutex);
            fUnclaimed = 0;
            fAhead = 0;
            fHold = false;
            UpdateWork();
        }
        fHeld = false;
        fStopped = false;
        const Outcome outcome = fOutcome;
        fOutcome = Outcome::Done;
        return outcome;
    }

private:
    enum : uint32_t {
        kPending,  // not done yet
        kWritten,  // copied by the crew
        kFailed,   // the crew met a problem; nothing of it remains
        kStopped,  // abandoned on Stop; nothing of it remains
        kDeferred, // left for the walk's thread
    };

    struct Item {
        std::atomic<uint32_t> state{kPending};
        FileRecord record;
    };

    struct Batch {
        FolderFiles files;
        std::unique_ptr<Item[]> items;
        size_t count = 0;
        std::atomic<size_t> next{0}; // the next file to take (changed under fMutex)
        int workers = 0;             // crew threads on it (under fMutex)
        size_t passed = 0;           // walk's thread: files passed on
        dev_t device = 0;            // of the destination folder
        bool hasDevice = false;      // known (else the walk checks the space itself)
    };

    // A batch, or an action of Later.
    struct Entry {
        std::unique_ptr<Batch> batch;
        std::function<void()> action;
    };

    enum class Until { Room, Empty };

    // --- under fMutex ---

    // True when files became there to take (the crew is to be woken).
    bool UpdateWork()
    {
        const bool there = !fHold && fUnclaimed > 0 && fAhead < kCrewAheadFiles;
        const bool was = fWorkThere.exchange(there);
        return there && !was;
    }

    void Claimed(Batch* batch)
    {
        batch->next.store(batch->next.load() + 1);
        ++batch->workers;
        --fUnclaimed;
        ++fAhead;
        fInFlight.fetch_add(1);
        UpdateWork();
    }

    // The open batch with the fewest threads on it (the earliest of those).
    Batch* PickBatch()
    {
        if (fHold || fAhead >= kCrewAheadFiles)
            return nullptr;
        Batch* best = nullptr;
        for (Entry& entry : fEntries) {
            Batch* batch = entry.batch.get();
            if (!batch || batch->next.load() >= batch->count)
                continue;
            if (!best || batch->workers < best->workers)
                best = batch;
            if (best->workers == 0)
                break;
        }
        return best;
    }

    // --- crew threads (and the walk's thread when it helps) ---

    void Run()
    {
        for (;;) {
            fWork.Wait([this] { return fThreads.Token().Cancelled() || fWorkThere.load(); });
            if (fThreads.Token().Cancelled())
                return;
            Batch* batch = nullptr;
            size_t index = 0;
            {
                std::lock_guard<std::mutex> lock(fMutex);
                batch = PickBatch();
                if (!batch)
                    continue;
                index = batch->next.load();
                Claimed(batch);
            }
            Process(batch, index);
        }
    }

    void Process(Batch* batch, size_t index)
    {
        Item& item = batch->items[index];
        const uint32_t state = CopyOne(*batch, batch->files.names[index], &item.record);
        {
            std::lock_guard<std::mutex> lock(fMutex);
            --batch->workers;
        }
        item.state.store(state); // the last touch: the walk may drop the batch from here on
        const bool awaited = fAwaited.load() == &item;
        if (fInFlight.fetch_sub(1) == 1 || awaited)
            fDone.Notify();
    }

    uint32_t CopyOne(Batch& batch, const std::string& name, FileRecord* record)
    {
        if (fJob && fJob->StopRequested())
            return kStopped;
        const FilePlace source = PlaceIn(batch.files.from, name);
        UniqueFd src(RetryEintr([&] { return ::openat(source.dir, source.name.c_str(), kOpenSourceFlags); }));
        struct stat sst;
        if (!src.Valid() || ::fstat(src.Get(), &sst) != 0 || !S_ISREG(sst.st_mode)
            || int64_t(sst.st_size) > kCrewFileSize)
            return kDeferred;
        const FilePlace destination = PlaceIn(batch.files.to, name);
        if (!batch.hasDevice
            || !fSpace.Take(batch.device, destination.dir, destination.folder, int64_t(sst.st_size), &record->blocks))
            return kDeferred;
        UniqueFd dst(RetryEintr(
            [&] { return ::openat(destination.dir, destination.name.c_str(), kCreateFlags, sst.st_mode & 0777); }));
        if (!dst.Valid()) {
            fSpace.Give(batch.device, record->blocks);
            record->blocks = 0;
            return kDeferred;
        }
        const Outcome outcome
            = WriteNewFile(src.Get(), sst, source, std::move(dst), destination.name, destination, fJob, record);
        if (outcome == Outcome::Done)
            return kWritten;
        fSpace.Give(batch.device, record->blocks);
        record->blocks = 0;
        return outcome == Outcome::Stopped ? kStopped : kFailed;
    }

    // --- the walk's thread ---

    // Passes on from the front until there is room for another batch, or until
    // nothing is left; false when the job was stopped.
    bool PassOn(Until until)
    {
        while (!fEntries.empty()) {
            if (until == Until::Room && HasRoom())
                return true;
            Entry& entry = fEntries.front();
            if (entry.action) {
                entry.action();
                PopFront();
                continue;
            }
            Batch& batch = *entry.batch;
            while (batch.passed < batch.count) {
                const Item& item = batch.items[batch.passed];
                if (item.state.load() == kPending) {
                    Help(batch, item);
                    continue;
                }
                if (!CheckPoint())
                    return false;
                fOutcome = Combine(fOutcome, PassOnFile(batch, batch.passed));
                ++batch.passed;
                bool wake = false;
                {
                    std::lock_guard<std::mutex> lock(fMutex);
                    --fAhead;
                    wake = UpdateWork();
                }
                if (wake)
                    fWork.Notify();
            }
            PopFront();
        }
        return true;
    }

    bool HasRoom()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        return fBatches < fMaxBatches && fEntries.size() < fMaxEntries;
    }

    bool MakeRoom()
    {
        Release();
        if (fStopped)
            return false;
        const bool go = HasRoom() || PassOn(Until::Room);
        Release();
        return go;
    }

    void PopFront()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        if (fEntries.front().batch)
            --fBatches;
        fEntries.pop_front(); // a batch closes its folders here
    }

    // Waits for `item`, the next file of `batch` to pass on, taking files of
    // that batch meanwhile.
    void Help(Batch& batch, const Item& item)
    {
        Release();
        size_t index = 0;
        bool claimed = false;
        {
            std::lock_guard<std::mutex> lock(fMutex);
            index = batch.next.load();
            if (index < batch.count) {
                Claimed(&batch);
                claimed = true;
            }
        }
        if (claimed) {
            Process(&batch, index);
            return;
        }
        fAwaited.store(&item); // before the last look: whoever finishes it then wakes this thread
        fDone.Wait([&] { return item.state.load() != kPending; });
        fAwaited.store(nullptr);
    }

    // Tells the job what happened to the file `index`, or copies it now.
    Outcome PassOnFile(Batch& batch, size_t index)
    {
        const uint32_t state = batch.items[index].state.load();
        switch (state) {
        case kWritten: Publish(batch, index, state); return Outcome::Done;
        case kFailed: Publish(batch, index, state); return Outcome::Failed;
        case kStopped: return Outcome::Stopped;
        default: break;
        }
        Hold(); // released before the walk goes on
        const std::string& name = batch.files.names[index];
        return CopyFileAt(PlaceIn(batch.files.from, name), PlaceIn(batch.files.to, name), fJob, true);
    }

    // The job hears what a single thread's copy of the file would have told it.
    void Publish(const Batch& batch, size_t index, uint32_t state)
    {
        const FileRecord& record = batch.items[index].record;
        const std::string& name = batch.files.names[index];
        if (fJob) {
            fJob->BeginFile(JoinPath(batch.files.from.folder, name), JoinPath(batch.files.to.folder, name), record.size);
            if (record.bytes > 0)
                fJob->AddBytes(record.bytes);
            for (const TransferProblem& problem : record.problems)
                fJob->AddProblem(problem);
        }
        if (state == kWritten)
            NoteBlocksUsed(batch.files.to.folder, record.blocks);
    }

    // Lets the crew finish the files it is on and take no new one until Release.
    void Hold()
    {
        if (fHeld)
            return;
        {
            std::lock_guard<std::mutex> lock(fMutex);
            fHold = true;
            UpdateWork();
        }
        fDone.Wait([this] { return fInFlight.load() == 0; });
        fHeld = true;
    }

    void Release()
    {
        if (!fHeld)
            return;
        fHeld = false;
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(fMutex);
            fHold = false;
            wake = UpdateWork();
        }
        if (wake)
            fWork.Notify();
    }

    TransferJob* const fJob;
    const size_t fMaxBatches; // open batches at most
    const size_t fMaxEntries; // batches and actions at most

    // Under fMutex: the entries' list, the batches' counters and these.
    std::mutex fMutex;
    std::deque<Entry> fEntries; // pushed and popped by the walk's thread only
    size_t fBatches = 0;        // batches among fEntries
    size_t fUnclaimed = 0;      // files of open batches no thread has taken
    size_t fAhead = 0;          // files taken and not passed on
    bool fHold = false;

    SharedSpace fSpace;

    std::atomic<bool> fWorkThere{false}; // a file can be taken
    std::atomic<int> fInFlight{0}; // files being copied
    std::atomic<const Item*> fAwaited{nullptr}; // the file the walk waits for
    WakeWord fWork;                // the crew waits for files to take
    WakeWord fDone;                // the walk waits for a file to be done

    // The walk's thread only.
    bool fHeld = false;    // Hold has waited for the crew
    bool fStopped = false; // the job's CheckPoint said stop
    Outcome fOutcome = Outcome::Done;
    const std::function<void()> fHoldHook = [this] { Hold(); };

    size_t fStarted = 0;
    ::Crew fThreads; // last: started once everything above exists
};

CopyWalk::CopyWalk(TransferJob* job) : fJob(job) {}
CopyWalk::~CopyWalk() = default;

CopyCrew* CopyWalk::Crew()
{
    if (!fCrew && !fNoCrew) {
        auto crew = std::make_unique<CopyCrew>(CrewThreads(), fJob);
        if (crew->Threads() > 0)
            fCrew = std::move(crew);
        else
            fNoCrew = true; // no thread to be had: this walk copies every file itself
    }
    return fCrew.get();
}

Outcome CopyWalk::CopyFiles(FolderFiles files)
{
    if (files.names.empty())
        return Outcome::Done;
    if (CopyCrew* crew = Crew())
        return crew->Queue(std::move(files)) ? Outcome::Done : Outcome::Stopped;
    Outcome result = Outcome::Done;
    for (const std::string& name : files.names) {
        if (fJob && !fJob->CheckPoint())
            return Outcome::Stopped;
        result = Combine(result, CopyFileAt(PlaceIn(files.from, name), PlaceIn(files.to, name), fJob, true));
    }
    return result;
}

void CopyWalk::Drain()
{
    if (fCrew)
        fCrew->Drain();
}

void CopyWalk::Later(std::function<void()> action)
{
    if (fCrew)
        fCrew->Later(std::move(action));
    else
        action();
}

bool CopyWalk::CheckPoint()
{
    if (fCrew)
        return fCrew->CheckPoint();
    return !fJob || fJob->CheckPoint();
}

Outcome CopyWalk::Finish()
{
    return fCrew ? fCrew->Finish() : Outcome::Done;
}

Outcome CopyFileAt(const FilePlace& source, const FilePlace& destination, TransferJob* job, bool preflight)
{
    struct stat sst;
    UniqueFd src = OpenSource(source, &sst, job);
    if (!src.Valid())
        return Outcome::Failed;

    int64_t blocks = 0;
    if (preflight) {
        FreeSpace space;
        status_t status = EstimateBlocks(src.Get(), int64_t(sst.st_size), destination.folder,
            destination.dir, &blocks, &space);
        if (status == B_OK && blocks > space.freeBlocks - kReservedBlocks)
            status = B_DEVICE_FULL;
        if (status != B_OK) {
            if (status == B_DEVICE_FULL)
                Report(job, TransferProblem::Kind::Notice, source.path, B_DEVICE_FULL, kInsufficientSpaceText);
            else
                Report(job, TransferProblem::Kind::Copy, destination.path, status, {});
            return Outcome::Failed;
        }
    }

    std::string created;
    Outcome result = Outcome::Failed;
    UniqueFd dst = CreateDestination(source, sst, destination, job, &result, &created);
    if (!dst.Valid())
        return result;
    result = WriteNewFile(src.Get(), sst, source, std::move(dst), created, destination, job, nullptr);
    if (result == Outcome::Done && preflight)
        NoteBlocksUsed(destination.folder, blocks);
    return result;
}

status_t CopyUserAttributes(int sourceFd, int destFd)
{
    std::vector<char> names(4096);
    ssize_t len;
    for (;;) {
        len = ::flistxattr(sourceFd, names.data(), names.size());
        if (len >= 0)
            break;
        if (errno == ENOTSUP || errno == EOPNOTSUPP)
            return B_OK;
        if (errno != ERANGE)
            return StatusFromErrno(errno);
        ssize_t need = ::flistxattr(sourceFd, nullptr, 0);
        if (need < 0)
            return StatusFromErrno(errno);
        names.resize(size_t(need) + 1);
    }
    // Values are read into a small buffer first: the kernel sets aside (and
    // clears) as much memory as the buffer offered for every read, so the
    // largest size possible is offered only to a value that needs it.
    std::vector<char> value;
    for (ssize_t pos = 0; pos < len;) {
        const char* name = names.data() + pos;
        pos += ssize_t(std::strlen(name)) + 1;
        if (std::strncmp(name, kUserPrefix, kUserPrefixLength) != 0)
            continue;
        if (value.empty())
            value.resize(kSmallAttributeSize); // most files have no user attribute at all
        ssize_t size = ::fgetxattr(sourceFd, name, value.data(), value.size());
        if (size < 0 && errno == ERANGE) {
            value.resize(kMaxAttributeSize);
            size = ::fgetxattr(sourceFd, name, value.data(), value.size());
        }
        if (size < 0) {
            if (errno == ENODATA)
                continue; // removed meanwhile
            return StatusFromErrno(errno);
        }
        if (::fsetxattr(destFd, name, value.data(), size_t(size), 0) != 0) {
            if (errno == ENOTSUP || errno == EOPNOTSUPP)
                return B_OK; // the destination keeps no user attributes
            return StatusFromErrno(errno);
        }
    }
    return B_OK;
}

} // namespace fileops_detail

Outcome CopyFile(VantorEntry* source, const entry_ref& destination, TransferJob* job, bool preflight)
{
    return fileops_detail::CopyFileAt(PlaceOfPath(source->Path()), PlaceOfPath(destination.path), job, preflight);
}
