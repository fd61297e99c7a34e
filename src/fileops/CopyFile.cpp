#include "fileops/CopyFile.h"

#include "fileops/CopyInternals.h"
#include "fileops/VantorEntry.h"
#include "platform/FileIO.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <sys/statvfs.h>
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
// Files up to this size whose destination is new are written by the copy's
// pipeline thread. One such file is a single chunk (of the kernel copy and of
// the buffer), so its progress is counted once, when it is complete.
constexpr int64_t kPipelinedFileSize = int64_t(kCopyBufferSize);
// Files created and waiting for the pipeline thread at most (two descriptors each).
constexpr size_t kPipelineDepth = 16;
// A walk that found the pipeline full goes on when this many are left.
constexpr size_t kPipelineLowWater = kPipelineDepth / 2;
// How long either side of the pipeline spins for the other before it sleeps.
constexpr std::chrono::microseconds kPipelineSpin{2000};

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

// Copies from the current offsets `expected` bytes (the source's size when it
// was opened: what it gains meanwhile is not copied), or with `expected` 0 up
// to the end (a file of size 0 may be generated as it is read), in chunks;
// progress and Stop after every chunk, and Pause too with `checkpoints` (the
// walk's own thread; the pipeline thread only looks at Stop). `copied` receives
// the byte count. Failed sets `err` and `readSide` (the source failed, not the
// destination).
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
// never blocking on a FIFO or device. Returns the descriptor, or none (reported,
// after the walk's pipeline has finished what it holds).
UniqueFd OpenSource(const FilePlace& place, struct stat* st, TransferJob* job, fileops_detail::CopyWalk* walk)
{
    UniqueFd fd(RetryEintr([&] { return ::openat(place.dir, place.name.c_str(), kOpenSourceFlags); }));
    if (!fd.Valid()) {
        int err = errno;
        if (walk)
            walk->Drain();
        if (err == ELOOP || err == ENXIO)
            Report(job, TransferProblem::Kind::Notice, place.path, B_BAD_VALUE, kNotFileDirLinkText);
        else
            Report(job, TransferProblem::Kind::Copy, place.path, StatusFromErrno(err), ErrnoText(err));
        return fd;
    }
    if (::fstat(fd.Get(), st) != 0 || !S_ISREG(st->st_mode)) {
        if (walk)
            walk->Drain();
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
// Everything but a plain creation drains the walk's pipeline first.
UniqueFd CreateDestination(const FilePlace& source, const struct stat& sst, const FilePlace& destination,
    TransferJob* job, fileops_detail::CopyWalk* walk, Outcome* result, std::string* created)
{
    *result = Outcome::Failed;
    const mode_t mode = sst.st_mode & 0777;
    *created = destination.name;
    UniqueFd dst(RetryEintr([&] { return ::openat(destination.dir, destination.name.c_str(), kCreateFlags, mode); }));
    if (dst.Valid())
        return dst;
    int err = errno;
    if (walk)
        walk->Drain();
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
// `created` in destination.dir) and gives it the destination's name; with
// `metadata` first also the user attributes and the times. With `checkpoints`
// Stop and Pause are checked after every chunk, else Stop only. `dst` is closed
// on every way out; on any outcome but Done, `created` is removed and nothing
// new remains. `src` stays open.
Outcome WriteNewFile(int src, const struct stat& sst, const FilePlace& source, UniqueFd dst, const std::string& created,
    const FilePlace& destination, TransferJob* job, bool metadata, bool checkpoints)
{
    auto abandon = [&](Outcome how) {
        dst.Reset();
        ::unlinkat(destination.dir, created.c_str(), 0);
        return how;
    };
    auto fail = [&](const std::string& path, status_t status, const std::string& text) {
        abandon(Outcome::Failed);
        Report(job, TransferProblem::Kind::Copy, path, status, text);
        return Outcome::Failed;
    };
    if (job)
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
    const Outcome bytes = CopyBytes(src, dst.Get(), int64_t(sst.st_size), job, checkpoints, &copied, &err, &reading);
    if (bytes == Outcome::Stopped)
        return abandon(Outcome::Stopped);
    if (bytes != Outcome::Done)
        return fail(reading ? source.path : destination.path, StatusFromErrno(err),
            reading ? "Reading failed: " + ErrnoText(err) : ErrnoText(err));
    if (reserved && copied < int64_t(sst.st_size)) {
        // The source shrank: give back the blocks reserved beyond its end.
        ::fallocate(dst.Get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, copied, int64_t(sst.st_size) - copied);
    }
    if (metadata) {
        status_t status = fileops_detail::CopyUserAttributes(src, dst.Get());
        if (status != B_OK)
            return fail(destination.path, status, std::string("Copying the attributes failed: ") + StatusText(status) + ".");
        // The permission bits came with the creation (less the umask); the times last.
        const struct timespec times[2] = {sst.st_atim, sst.st_mtim};
        ::futimens(dst.Get(), times); // a file system without times still holds the data
    }
    if (dst.Close() != 0) {
        int e = errno;
        ::unlinkat(destination.dir, created.c_str(), 0);
        Report(job, TransferProblem::Kind::Copy, destination.path, StatusFromErrno(e), ErrnoText(e));
        return Outcome::Failed;
    }
    if (created != destination.name
        && ::renameat(destination.dir, created.c_str(), destination.dir, destination.name.c_str()) != 0) {
        int e = errno;
        ::unlinkat(destination.dir, created.c_str(), 0);
        Report(job, TransferProblem::Kind::Copy, destination.path, StatusFromErrno(e), ErrnoText(e));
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

namespace fileops_detail {

// Writes small new files on a second thread while the walk goes on: the walk
// opens each source and creates its destination (so every check, question and
// problem of the walk stays on its thread and in order), then hands both
// descriptors over; this thread copies the data, the attributes and the times,
// closes the file, and reports what fails. It never pauses by itself: the walk
// drains it before it pauses, and between two drains it holds at most
// kPipelineDepth files of at most kPipelinedFileSize bytes. On Stop it removes
// every file it still holds.
class CopyPipeline {
public:
    struct Item {
        UniqueFd src;
        UniqueFd dst;
        struct stat st;
        FilePlace source;
        FilePlace destination; // its folder descriptor stays open until Drain returns
    };

    explicit CopyPipeline(TransferJob* job) : fJob(job), fThread([this] { Run(); }) {}

    ~CopyPipeline()
    {
        {
            std::lock_guard<std::mutex> lock(fMutex);
            fQuit = true;
            Changed();
        }
        fHasWork.notify_one();
        fThread.join();
    }

    CopyPipeline(const CopyPipeline&) = delete;
    CopyPipeline& operator=(const CopyPipeline&) = delete;

    // Hands a file over. When kPipelineDepth files are waiting, waits until only
    // half of them are left (one wake-up for several files, not one for each).
    void Push(Item item)
    {
        std::unique_lock<std::mutex> lock(fMutex);
        if (fQueue.size() >= kPipelineDepth)
            WaitFor(lock, [this] { return fQueue.size() <= kPipelineLowWater; });
        fQueue.push_back(std::move(item));
        Changed();
        if (fWorkerWaiting)
            fHasWork.notify_one();
    }

    void Drain()
    {
        std::unique_lock<std::mutex> lock(fMutex);
        WaitFor(lock, [this] { return fQueue.empty() && !fBusy; });
    }

    bool Settle()
    {
        std::unique_lock<std::mutex> lock(fMutex);
        WaitFor(lock, [this] { return fQueue.empty() && !fBusy; });
        bool all = fAllWritten;
        fAllWritten = true;
        return all;
    }

private:
    // Marks a change of the queue or of fBusy (the lock held), for the spinning side.
    void Changed() { fChanges.fetch_add(1, std::memory_order_release); }

    // Waits until `ready` holds (the lock held on entry and exit): first by
    // spinning, the lock released, for up to kPipelineSpin (the other side
    // usually changes something within microseconds, and waking a sleeping
    // thread can take far longer, on a virtual machine above all), then asleep
    // on `wake` with `*sleeping` set, so the other side knows to notify.
    template <typename P>
    void WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, bool* sleeping, P ready)
    {
        const auto spinEnd = std::chrono::steady_clock::now() + kPipelineSpin;
        while (!ready()) {
            if (std::chrono::steady_clock::now() < spinEnd) {
                const uint64_t seen = fChanges.load(std::memory_order_acquire);
                lock.unlock();
                while (fChanges.load(std::memory_order_acquire) == seen && std::chrono::steady_clock::now() < spinEnd)
                    CpuRelax();
                lock.lock();
                continue;
            }
            *sleeping = true;
            wake.wait(lock);
            *sleeping = false;
        }
    }

    template <typename P>
    void WaitFor(std::unique_lock<std::mutex>& lock, P ready)
    {
        WaitFor(lock, fChanged, &fWalkerWaiting, ready);
    }

    void Run()
    {
        std::unique_lock<std::mutex> lock(fMutex);
        for (;;) {
            WaitFor(lock, fHasWork, &fWorkerWaiting, [this] { return !fQueue.empty() || fQuit; });
            if (fQueue.empty())
                return; // quitting, and nothing is left
            Item item = std::move(fQueue.front());
            fQueue.pop_front();
            fBusy = true;
            Changed();
            if (fWalkerWaiting && fQueue.size() == kPipelineLowWater)
                fChanged.notify_one();
            lock.unlock();
            const bool written = Write(item);
            lock.lock();
            fBusy = false;
            fAllWritten = fAllWritten && written;
            Changed();
            if (fWalkerWaiting && fQueue.empty())
                fChanged.notify_one();
        }
    }

    bool Write(Item& item)
    {
        if (fJob && fJob->StopRequested()) {
            item.dst.Reset();
            ::unlinkat(item.destination.dir, item.destination.name.c_str(), 0);
            return false;
        }
        return WriteNewFile(item.src.Get(), item.st, item.source, std::move(item.dst), item.destination.name,
                   item.destination, fJob, true, false)
            == Outcome::Done;
    }

    TransferJob* const fJob;
    std::mutex fMutex;
    std::condition_variable fHasWork; // the pipeline thread waits for files
    std::condition_variable fChanged; // the walk waits for room or for the end
    std::deque<Item> fQueue;
    bool fBusy = false;           // the pipeline thread holds a file outside the queue
    bool fQuit = false;
    bool fWorkerWaiting = false;
    bool fWalkerWaiting = false;
    bool fAllWritten = true;      // since the last Settle
    std::atomic<uint64_t> fChanges{0};
    std::thread fThread;          // last: started once everything above exists
};

CopyWalk::CopyWalk() = default;
CopyWalk::~CopyWalk() = default;

CopyPipeline* CopyWalk::Pipeline(TransferJob* job)
{
    if (!fPipeline && !fNoPipeline) {
        try {
            fPipeline = std::make_unique<CopyPipeline>(job);
        } catch (const std::system_error&) {
            fNoPipeline = true; // no thread to be had: this walk copies every file itself
        }
    }
    return fPipeline.get();
}

void CopyWalk::Drain()
{
    if (fPipeline)
        fPipeline->Drain();
}

bool CopyWalk::Settle()
{
    return fPipeline ? fPipeline->Settle() : true;
}

Outcome CopyFileAt(const FilePlace& source, const FilePlace& destination, TransferJob* job, bool preflight,
    CopyWalk* walk, bool* queued)
{
    if (queued)
        *queued = false;
    struct stat sst;
    UniqueFd src = OpenSource(source, &sst, job, walk);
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
            if (walk)
                walk->Drain();
            if (status == B_DEVICE_FULL)
                Report(job, TransferProblem::Kind::Notice, source.path, B_DEVICE_FULL, kInsufficientSpaceText);
            else
                Report(job, TransferProblem::Kind::Copy, destination.path, status, {});
            return Outcome::Failed;
        }
    }

    std::string created;
    Outcome result = Outcome::Failed;
    UniqueFd dst = CreateDestination(source, sst, destination, job, walk, &result, &created);
    if (!dst.Valid())
        return result;
    CopyPipeline* pipeline = walk && queued && created == destination.name
            && int64_t(sst.st_size) <= kPipelinedFileSize ? walk->Pipeline(job) : nullptr;
    if (pipeline) {
        if (preflight)
            NoteBlocksUsed(destination.folder, blocks);
        CopyPipeline::Item item;
        item.src = std::move(src);
        item.dst = std::move(dst);
        item.st = sst;
        item.source = source;
        item.destination = destination;
        pipeline->Push(std::move(item));
        *queued = true;
        return Outcome::Done; // as far as this thread knows; Settle tells
    }
    if (walk)
        walk->Drain(); // the progress of this file is this thread's alone
    result = WriteNewFile(src.Get(), sst, source, std::move(dst), created, destination, job, true, true);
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
