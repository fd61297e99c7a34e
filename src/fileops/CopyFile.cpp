#include "fileops/CopyFile.h"

#include "fileops/CopyInternals.h"
#include "fileops/VantorEntry.h"
#include "platform/FileIO.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/futex.h>
#include <memory>
#include <mutex>
#include <new>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
constexpr size_t kRangeChunkSize = kKernelCopyChunkSize;
// Largest value of one extended attribute on Linux (XATTR_SIZE_MAX).
constexpr size_t kMaxAttributeSize = 64 * 1024;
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
// Folders with fewer files than this are copied on the walk's own thread.
constexpr size_t kCrewMinFiles = 4;
// Threads of a crew at most, the walk's own thread (which helps) included.
constexpr unsigned kMaxCrewThreads = 8;
// How many files the crew may run ahead of the ones the walk has passed on to
// the job, per thread: enough that no thread waits for the walk, few enough
// that little has moved on while a question is shown.
constexpr size_t kCrewAheadPerThread = 8;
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
// On the walk's thread (`record` null) progress goes to the job and Stop and
// Pause are checked after every chunk; on a crew thread the bytes go to
// `record` and only Stop is looked at. `copied` receives the byte count.
// Failed sets `err` and `readSide` (the source failed, not the destination).
Outcome CopyBytes(int src, int dst, int64_t expected, TransferJob* job, FileRecord* record, int64_t* copied, int* err,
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
        if (record) {
            record->bytes += n;
            if (job && job->StopRequested())
                return Outcome::Stopped;
        } else if (job) {
            job->AddBytes(n);
            if (!job->CheckPoint())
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
    static std::atomic<uint64_t> counter{0};
    uint64_t stamp = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    char name[80];
    std::snprintf(name, sizeof name, ".pantrel-%x-%llx-%llx.part", unsigned(::getpid()),
        static_cast<unsigned long long>(counter.fetch_add(1)), static_cast<unsigned long long>(stamp & 0xffffffffu));
    if (target.find('/') == std::string::npos)
        return name; // relative to the same folder descriptor as `target`
    return JoinPath(FolderOf(target), name);
}

int CreateTempBeside(int dir, const std::string& target, mode_t mode, std::string* tempName)
{
    constexpr int kAttempts = 100;
    for (int i = 0; i < kAttempts; ++i) {
        std::string name = TempNameBeside(target);
        int fd = RetryEintr([&] { return ::openat(dir, name.c_str(), kCreateFlags, mode); });
        if (fd >= 0) {
            *tempName = name;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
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

// The free space of the folder `folder` (open as `dir`, or AT_FDCWD).
status_t DestinationSpace(const std::string& folder, int dir, bool fresh, FreeSpace* out)
{
    const auto now = std::chrono::steady_clock::now();
    if (!fresh && tSpace.folder == folder && now - tSpace.when < kFreeSpaceCacheLife) {
        *out = tSpace.space;
        return B_OK;
    }
    struct statvfs vfs;
    if (RetryEintr([&] { return dir == AT_FDCWD ? ::statvfs(folder.c_str(), &vfs) : ::fstatvfs(dir, &vfs); }) != 0)
        return StatusFromErrno(errno);
    tSpace.folder = folder;
    tSpace.space.blockSize = int64_t(vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize);
    tSpace.space.freeBlocks = int64_t(vfs.f_bavail);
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
    // A file of one chunk is placed by its one write.
    const bool reserved = sst.st_size > off_t(kRangeChunkSize);
    if (reserved
        && RetryEintr([&] { return ::fallocate(dst.Get(), FALLOC_FL_KEEP_SIZE, 0, sst.st_size); }) != 0
        && !FallocateUnsupported(errno))
        return fail(destination.path, StatusFromErrno(errno), ErrnoText(errno));
    int64_t copied = 0;
    int err = 0;
    bool reading = false;
    const Outcome bytes = CopyBytes(src, dst.Get(), int64_t(sst.st_size), job, record, &copied, &err, &reading);
    if (bytes == Outcome::Stopped)
        return abandon(Outcome::Stopped);
    if (bytes != Outcome::Done)
        return fail(reading ? source.path : destination.path, StatusFromErrno(err),
            reading ? "Reading failed: " + ErrnoText(err) : ErrnoText(err));
    if (reserved && copied < int64_t(sst.st_size)) {
        // The source shrank: give back the blocks reserved beyond its end.
        ::fallocate(dst.Get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, copied, int64_t(sst.st_size) - copied);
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
} // namespace


namespace {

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

// The free space of the folder a crew writes into, shared by its threads:
// read anew when older than kFreeSpaceCacheLife, lowered by what each file takes.
class SharedSpace {
public:
    void Reset(int dir, const std::string& folder)
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fDir = dir;
        fFolder = folder;
        fRead = false;
    }

    // Takes the estimate for a new file of `size` bytes into *blocks; false
    // when the file comes close to the limit or the space cannot be read (the
    // walk then checks that file itself, exactly, when its turn comes).
    bool Take(int64_t size, int64_t* blocks)
    {
        std::lock_guard<std::mutex> lock(fMutex);
        const auto now = std::chrono::steady_clock::now();
        if (!fRead || now - fWhen >= kFreeSpaceCacheLife) {
            struct statvfs vfs;
            if (RetryEintr([&] { return fDir == AT_FDCWD ? ::statvfs(fFolder.c_str(), &vfs) : ::fstatvfs(fDir, &vfs); })
                != 0)
                return false;
            fBlockSize = int64_t(vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize);
            fFree = int64_t(vfs.f_bavail);
            fWhen = now;
            fRead = true;
        }
        const int64_t estimate = DataBlocks(size, fBlockSize);
        if (estimate + kReservedBlocks + kAttributeSlackBlocks >= fFree)
            return false;
        *blocks = estimate + kFixedExtraBlocks;
        fFree -= *blocks;
        return true;
    }

    void Give(int64_t blocks)
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fFree += blocks;
    }

private:
    std::mutex fMutex;
    int fDir = AT_FDCWD;
    std::string fFolder;
    bool fRead = false;
    int64_t fBlockSize = 0;
    int64_t fFree = 0;
    std::chrono::steady_clock::time_point fWhen;
};

unsigned CrewThreads()
{
    const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    return std::min(cores, kMaxCrewThreads) - 1; // the walk's own thread is one of the crew
}

} // namespace

namespace fileops_detail {

// Copies the small files of a folder on several threads. The walk's thread
// opens a batch (the files of one folder) and then goes through it in order:
// for each file it waits until the file is done (helping with the next ones
// meanwhile) and passes on to the job what was done with it, exactly as if it
// had copied it itself: the start of the file, its bytes, its problems. The
// crew threads take the files in order, each opening its source, creating its
// destination exclusively and writing data, attributes and times, but never
// more than a few dozen files ahead of the walk. A file a crew thread cannot
// simply create (it exists, it is large, it cannot be opened, the disk is
// nearly full) is left alone and done by the walk's thread when its turn
// comes, on the usual path with its question, its progress and its problems;
// the crew is held meanwhile, as it is before the walk pauses, so nothing
// moves while a question is open or the copy is paused. On Stop a crew thread
// removes the file it is writing and takes no new one.
class CopyCrew {
public:
    explicit CopyCrew(unsigned threads) : fAhead(kCrewAheadPerThread * (threads + 1))
    {
        for (unsigned i = 0; i < threads; ++i) {
            try {
                fThreads.emplace_back([this] { Run(); });
            } catch (const std::system_error&) {
                break; // fewer threads, or none: the walk copies the files itself
            }
        }
    }

    ~CopyCrew()
    {
        fQuit.store(true);
        fWork.Notify();
        for (std::thread& t : fThreads)
            t.join();
    }

    CopyCrew(const CopyCrew&) = delete;
    CopyCrew& operator=(const CopyCrew&) = delete;

    size_t Threads() const { return fThreads.size(); }

    Outcome CopyFiles(const std::vector<std::string>& names, const FilePlace& from, const FilePlace& to,
        TransferJob* job, bool* stopped)
    {
        const size_t count = names.size();
        if (fCapacity < count) {
            fItems = std::make_unique<Item[]>(count);
            fCapacity = count;
        }
        for (size_t i = 0; i < count; ++i) {
            fItems[i].state.store(kPending, std::memory_order_relaxed);
            fItems[i].record = FileRecord();
        }
        fNames = &names;
        fFrom = from;
        fTo = to;
        fJob = job;
        fSpace.Reset(to.dir, to.folder);
        fNext.store(0);
        fPassed.store(0);
        fCount.store(count);
        fOpen.store(true); // the crew reads the batch only after seeing this
        fWork.Notify();

        const std::function<void()> hold = [this] { Hold(); };
        Outcome result = Outcome::Done;
        size_t next = 0;
        for (; next < count; ++next) {
            if (job && !job->CheckPoint(hold))
                break;
            Release();
            WaitFor(next);
            result = Combine(result, PassOn(next));
            fPassed.store(next + 1);
            fWork.Notify();
        }
        fOpen.store(false);
        fDone.Wait([this] { return fInFlight.load() == 0; });
        fHold.store(false);
        fHeld = false;
        if (next < count) {
            // Stopped: what the crew finished stays, and the job hears of it.
            *stopped = true;
            for (size_t i = next; i < count; ++i) {
                const uint32_t state = fItems[i].state.load();
                if (state == kWritten || state == kFailed)
                    Publish(i, state);
            }
            result = Outcome::Stopped;
        }
        fNames = nullptr;
        return result;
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

    // --- crew threads (and the walk's thread when it helps) ---

    bool Claimable() const
    {
        if (!fOpen.load() || fHold.load())
            return false;
        const size_t next = fNext.load();
        return next < fCount.load() && next < fPassed.load() + fAhead;
    }

    bool Claim(size_t* index)
    {
        size_t next = fNext.load();
        do {
            if (next >= fCount.load() || next >= fPassed.load() + fAhead)
                return false;
        } while (!fNext.compare_exchange_weak(next, next + 1));
        *index = next;
        return true;
    }

    void Run()
    {
        for (;;) {
            fWork.Wait([this] { return fQuit.load() || Claimable(); });
            if (fQuit.load())
                return;
            // Announced before looking again: the walk that holds or closes the
            // batch waits until no thread is inside.
            fInFlight.fetch_add(1);
            size_t index = 0;
            if (fOpen.load() && !fHold.load() && Claim(&index))
                Process(index);
            fInFlight.fetch_sub(1);
            fDone.Notify();
        }
    }

    void Process(size_t index)
    {
        Item& item = fItems[index];
        item.state.store(CopyOne((*fNames)[index], &item.record));
    }

    uint32_t CopyOne(const std::string& name, FileRecord* record)
    {
        if (fJob && fJob->StopRequested())
            return kStopped;
        const FilePlace source = PlaceIn(fFrom, name);
        UniqueFd src(RetryEintr([&] { return ::openat(source.dir, source.name.c_str(), kOpenSourceFlags); }));
        struct stat sst;
        if (!src.Valid() || ::fstat(src.Get(), &sst) != 0 || !S_ISREG(sst.st_mode)
            || int64_t(sst.st_size) > kCrewFileSize)
            return kDeferred;
        if (!fSpace.Take(int64_t(sst.st_size), &record->blocks))
            return kDeferred;
        const FilePlace destination = PlaceIn(fTo, name);
        UniqueFd dst(RetryEintr(
            [&] { return ::openat(destination.dir, destination.name.c_str(), kCreateFlags, sst.st_mode & 0777); }));
        if (!dst.Valid()) {
            fSpace.Give(record->blocks);
            record->blocks = 0;
            return kDeferred;
        }
        const Outcome outcome = WriteNewFile(src.Get(), sst, source, std::move(dst), destination.name, destination, fJob, record);
        if (outcome == Outcome::Done)
            return kWritten;
        fSpace.Give(record->blocks);
        record->blocks = 0;
        return outcome == Outcome::Stopped ? kStopped : kFailed;
    }

    // --- the walk's thread ---

    // Waits until the file `index` is done, doing the next files meanwhile.
    void WaitFor(size_t index)
    {
        const Item& item = fItems[index];
        for (;;) {
            if (item.state.load() != kPending)
                return;
            size_t other = 0;
            if (Claim(&other)) {
                Process(other);
                continue;
            }
            fDone.Wait([&] { return item.state.load() != kPending || Claimable(); });
        }
    }

    // Tells the job what happened to the file `index`, or copies it now.
    Outcome PassOn(size_t index)
    {
        const uint32_t state = fItems[index].state.load();
        switch (state) {
        case kWritten: Publish(index, state); return Outcome::Done;
        case kFailed: Publish(index, state); return Outcome::Failed;
        case kStopped: return Outcome::Stopped;
        default: break;
        }
        Hold(); // released before the next file
        const std::string& name = (*fNames)[index];
        return CopyFileAt(PlaceIn(fFrom, name), PlaceIn(fTo, name), fJob, true);
    }

    // The job hears what a single thread's copy of the file would have told it.
    void Publish(size_t index, uint32_t state)
    {
        const FileRecord& record = fItems[index].record;
        const std::string& name = (*fNames)[index];
        if (fJob) {
            fJob->BeginFile(JoinPath(fFrom.folder, name), JoinPath(fTo.folder, name), record.size);
            if (record.bytes > 0)
                fJob->AddBytes(record.bytes);
            for (const TransferProblem& problem : record.problems)
                fJob->AddProblem(problem);
        }
        if (state == kWritten)
            NoteBlocksUsed(fTo.folder, record.blocks);
    }

    // Lets the crew finish the files it is on and take no new one until Release.
    void Hold()
    {
        if (fHeld)
            return;
        fHold.store(true);
        fDone.Wait([this] { return fInFlight.load() == 0; });
        fHeld = true;
    }

    void Release()
    {
        if (!fHeld)
            return;
        fHeld = false;
        fHold.store(false);
        fWork.Notify();
    }

    // The batch: written by the walk's thread while no crew thread is inside
    // (fOpen false, fInFlight 0), read by the crew after it sees fOpen.
    const std::vector<std::string>* fNames = nullptr;
    FilePlace fFrom, fTo;
    TransferJob* fJob = nullptr;
    std::unique_ptr<Item[]> fItems;
    size_t fCapacity = 0;
    SharedSpace fSpace;

    const size_t fAhead;                // files taken at most beyond those passed on
    std::atomic<size_t> fCount{0};      // files of the batch
    std::atomic<size_t> fNext{0};       // the next file to take
    std::atomic<size_t> fPassed{0};     // files passed on to the job
    std::atomic<bool> fOpen{false};     // a batch is there to work on
    std::atomic<bool> fHold{false};     // take no new file
    std::atomic<bool> fQuit{false};
    std::atomic<int> fInFlight{0};      // crew threads inside the batch
    bool fHeld = false;                 // walk's thread: Hold has waited for the crew
    WakeWord fWork;                     // the crew waits for files to take
    WakeWord fDone;                     // the walk waits for a file or for the crew to leave
    std::vector<std::thread> fThreads;  // last: started once everything above exists
};

CopyWalk::CopyWalk() = default;
CopyWalk::~CopyWalk() = default;

CopyCrew* CopyWalk::Crew()
{
    if (!fCrew && !fNoCrew) {
        auto crew = std::make_unique<CopyCrew>(CrewThreads());
        if (crew->Threads() > 0)
            fCrew = std::move(crew);
        else
            fNoCrew = true; // no thread to be had: this walk copies every file itself
    }
    return fCrew.get();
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

Outcome CopyFolderFiles(const std::vector<std::string>& names, const FilePlace& from, const FilePlace& to,
    TransferJob* job, CopyWalk* walk, bool* stopped)
{
    *stopped = false;
    if (CopyCrew* crew = names.size() >= kCrewMinFiles ? walk->Crew() : nullptr)
        return crew->CopyFiles(names, from, to, job, stopped);
    Outcome result = Outcome::Done;
    for (const std::string& name : names) {
        if (job && !job->CheckPoint()) {
            *stopped = true;
            return Outcome::Stopped;
        }
        result = Combine(result, CopyFileAt(PlaceIn(from, name), PlaceIn(to, name), job, true));
    }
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
    std::vector<char> value;
    for (ssize_t pos = 0; pos < len;) {
        const char* name = names.data() + pos;
        pos += ssize_t(std::strlen(name)) + 1;
        if (std::strncmp(name, kUserPrefix, kUserPrefixLength) != 0)
            continue;
        if (value.empty())
            value.resize(kMaxAttributeSize);
        ssize_t size = ::fgetxattr(sourceFd, name, value.data(), value.size());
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
