#include "fileops/CopyFile.h"

#include "fileops/CopyInternals.h"
#include "fileops/VantorEntry.h"
#include "platform/FileIO.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/statvfs.h>
#include <sys/xattr.h>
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
// Blocks the space check always adds (the original's inode and index figures;
// Linux has no attribute indices).
constexpr int64_t kFixedExtraBlocks = 2;
constexpr int64_t kSpillExtraBlocks = 2;

constexpr int kOpenSourceFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
constexpr const char* kUserPrefix = "user.";
constexpr size_t kUserPrefixLength = 5;

using fileops_detail::Report;
using fileops_detail::RetryEintr;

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

enum class BytesResult { Done, ReadError, WriteError, Stopped, NoMemory };

// Copies from the current offsets to the end of the source, in chunks; progress
// and Stop after every chunk. `copied` receives the byte count.
BytesResult CopyBytes(int src, int dst, int64_t expected, TransferJob* job, int64_t* copied, int* err)
{
    bool useRange = true;
    *copied = 0;
    for (;;) {
        ssize_t n;
        if (useRange) {
            n = RetryEintr([&] { return ::copy_file_range(src, nullptr, dst, nullptr, kRangeChunkSize, 0); });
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
                bool writeSide = errno == ENOSPC || errno == EDQUOT || errno == EFBIG || errno == EROFS;
                return writeSide ? BytesResult::WriteError : BytesResult::ReadError;
            }
        } else {
            size_t size = 0;
            char* buffer = CopyBuffer(&size);
            if (!buffer) {
                *err = ENOMEM;
                return BytesResult::NoMemory;
            }
            n = RetryEintr([&] { return ::read(src, buffer, size); });
            if (n < 0) {
                *err = errno;
                return BytesResult::ReadError;
            }
            if (n > 0 && !WriteAll(dst, buffer, size_t(n))) {
                *err = errno;
                return BytesResult::WriteError;
            }
        }
        if (n == 0)
            break;
        *copied += n;
        if (job) {
            job->AddBytes(n);
            if (!job->CheckPoint())
                return BytesResult::Stopped;
        }
        // The size the file had when it was opened is what is copied; a file
        // of size 0 (possibly generated) is read until its end.
        if (expected > 0 && *copied >= expected)
            break;
    }
    return BytesResult::Done;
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
    return JoinPath(FolderOf(target), name);
}

int CreateTempBeside(const std::string& target, mode_t mode, std::string* tempPath)
{
    constexpr int kAttempts = 100;
    for (int i = 0; i < kAttempts; ++i) {
        std::string path = TempNameBeside(target);
        int fd = RetryEintr([&] { return ::open(path.c_str(), kCreateFlags, mode); });
        if (fd >= 0) {
            *tempPath = path;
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

status_t DestinationSpace(const std::string& folder, bool fresh, FreeSpace* out)
{
    const auto now = std::chrono::steady_clock::now();
    if (!fresh && tSpace.folder == folder && now - tSpace.when < kFreeSpaceCacheLife) {
        *out = tSpace.space;
        return B_OK;
    }
    struct statvfs vfs;
    if (RetryEintr([&] { return ::statvfs(folder.c_str(), &vfs); }) != 0)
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

// The space check's estimate for a source of `size` bytes at `sourcePath`.
status_t EstimateBlocks(const std::string& sourcePath, int64_t size, const std::string& destinationFolder,
    int64_t* blocks, FreeSpace* space)
{
    status_t status = DestinationSpace(destinationFolder, false, space);
    if (status != B_OK)
        return status;
    int64_t estimate = DataBlocks(size, space->blockSize);
    if (estimate + kReservedBlocks + kAttributeSlackBlocks >= space->freeBlocks) {
        // Close to the limit: exact figures, attributes counted.
        status = DestinationSpace(destinationFolder, true, space);
        if (status != B_OK)
            return status;
        estimate = DataBlocks(size, space->blockSize);
        std::vector<char> buffer(kMaxAttributeSize);
        const char* names = buffer.data();
        ssize_t len = ::llistxattr(sourcePath.c_str(), buffer.data(), buffer.size());
        bool spilled = false;
        for (ssize_t pos = 0; len > 0 && pos < len;) {
            const char* name = names + pos;
            pos += ssize_t(std::strlen(name)) + 1;
            if (std::strncmp(name, kUserPrefix, kUserPrefixLength) != 0)
                continue;
            ssize_t attrSize = ::lgetxattr(sourcePath.c_str(), name, nullptr, 0);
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
// never blocking on a FIFO or device. Returns the descriptor or -1 (reported).
int OpenSource(const std::string& path, struct stat* st, TransferJob* job, status_t* status)
{
    int fd = RetryEintr([&] { return ::open(path.c_str(), kOpenSourceFlags); });
    if (fd < 0) {
        int err = errno;
        *status = StatusFromErrno(err);
        if (err == ELOOP || err == ENXIO)
            Report(job, TransferProblem::Kind::Notice, path, B_BAD_VALUE, kNotFileDirLinkText);
        else
            Report(job, TransferProblem::Kind::Copy, path, *status, ErrnoText(err));
        return -1;
    }
    if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        ::close(fd);
        *status = B_BAD_VALUE;
        Report(job, TransferProblem::Kind::Notice, path, B_BAD_VALUE, kNotFileDirLinkText);
        return -1;
    }
    return fd;
}

// The data of the open source `src` into `destination`: creates it (or, when it
// exists and the answer is to replace it, a temporary beside it), copies, and on
// Written leaves the new file open in *dstOut with its path in *created. On any
// other outcome nothing new is left behind. `src` stays open either way.
status_t CopyOpenedData(const std::string& sourcePath, int src, const struct stat& sst, const entry_ref& destination,
    TransferJob* job, CopyOutcome* result, std::string* created, int* dstOut)
{
    *result = CopyOutcome::Failed;
    const std::string& destPath = destination.path;
    const mode_t mode = sst.st_mode & 0777;
    *created = destPath;
    int dst = RetryEintr([&] { return ::open(destPath.c_str(), kCreateFlags, mode); });
    if (dst < 0 && errno == EEXIST) {
        struct stat dstat;
        if (::lstat(destPath.c_str(), &dstat) != 0) {
            int err = errno;
            Report(job, TransferProblem::Kind::Copy, destPath, StatusFromErrno(err), ErrnoText(err));
            return StatusFromErrno(err);
        }
        if (dstat.st_dev == sst.st_dev && dstat.st_ino == sst.st_ino) {
            *result = CopyOutcome::Skipped; // the destination is the source itself (a hard link)
            return B_OK;
        }
        if (S_ISDIR(dstat.st_mode)) {
            Report(job, TransferProblem::Kind::Copy, destPath, B_IS_A_DIRECTORY,
                "A folder of that name is in the way at the destination.");
            return B_IS_A_DIRECTORY;
        }
        if (!job || !job->Overwrite().HasAsker()) {
            Report(job, TransferProblem::Kind::Copy, destPath, B_FILE_EXISTS, {});
            return B_FILE_EXISTS;
        }
        if (!job->DecideCopy(destPath, sourcePath)) {
            *result = CopyOutcome::Skipped;
            return B_OK;
        }
        // Replace: the new data goes into a temporary beside the old file, which
        // takes the old file's place only once it is complete.
        dst = fileops_detail::CreateTempBeside(destPath, mode, created);
    }
    if (dst < 0) {
        int err = errno;
        Report(job, TransferProblem::Kind::Copy, destPath, StatusFromErrno(err), ErrnoText(err));
        return StatusFromErrno(err);
    }
    auto abandon = [&](CopyOutcome how) {
        ::close(dst);
        ::unlink(created->c_str());
        *result = how;
    };
    if (job)
        job->BeginFile(sourcePath, destPath, int64_t(sst.st_size));
    // The final size first, so the file system can place a file of several
    // chunks in one piece (a file of one chunk is placed by its one write).
    if (sst.st_size > off_t(kRangeChunkSize) && ::ftruncate(dst, sst.st_size) != 0) {
        int err = errno;
        abandon(CopyOutcome::Failed);
        Report(job, TransferProblem::Kind::Copy, destPath, StatusFromErrno(err), ErrnoText(err));
        return StatusFromErrno(err);
    }
    int64_t copied = 0;
    int err = 0;
    BytesResult bytes = CopyBytes(src, dst, int64_t(sst.st_size), job, &copied, &err);
    if (bytes == BytesResult::Stopped) {
        abandon(CopyOutcome::Stopped);
        return kCopyStopped;
    }
    if (bytes != BytesResult::Done) {
        abandon(CopyOutcome::Failed);
        status_t status = StatusFromErrno(err);
        bool reading = bytes == BytesResult::ReadError;
        Report(job, TransferProblem::Kind::Copy, reading ? sourcePath : destPath, status,
            reading ? "Reading failed: " + ErrnoText(err) : ErrnoText(err));
        return status;
    }
    if (copied < int64_t(sst.st_size) && ::ftruncate(dst, copied) != 0) {
        int e = errno;
        abandon(CopyOutcome::Failed);
        Report(job, TransferProblem::Kind::Copy, destPath, StatusFromErrno(e), ErrnoText(e));
        return StatusFromErrno(e);
    }
    *dstOut = dst;
    *result = CopyOutcome::Written;
    return B_OK;
}

// Closes the new file and gives it the destination's name; on failure removes it.
status_t Complete(int dst, const std::string& created, const std::string& destPath, TransferJob* job, CopyOutcome* result)
{
    if (::close(dst) != 0) {
        int err = errno;
        ::unlink(created.c_str());
        *result = CopyOutcome::Failed;
        Report(job, TransferProblem::Kind::Copy, destPath, StatusFromErrno(err), ErrnoText(err));
        return StatusFromErrno(err);
    }
    if (created != destPath && ::rename(created.c_str(), destPath.c_str()) != 0) {
        int err = errno;
        ::unlink(created.c_str());
        *result = CopyOutcome::Failed;
        Report(job, TransferProblem::Kind::Copy, destPath, StatusFromErrno(err), ErrnoText(err));
        return StatusFromErrno(err);
    }
    *result = CopyOutcome::Written;
    return B_OK;
}
} // namespace

status_t preflight_file_size(const entry_ref& source, const std::string& destinationFolder, int64_t* blocks,
    int64_t* blockSize, int64_t* freeBlocks)
{
    struct stat st;
    // lstat, never open: the space check must not block on a FIFO or a device.
    if (::lstat(source.path.c_str(), &st) != 0)
        return StatusFromErrno(errno);
    FreeSpace space;
    status_t status = EstimateBlocks(source.path, int64_t(st.st_size), destinationFolder, blocks, &space);
    if (status != B_OK)
        return status;
    if (blockSize)
        *blockSize = space.blockSize;
    if (freeBlocks)
        *freeBlocks = space.freeBlocks;
    return B_OK;
}

status_t copy_attributes_fd(int sourceFd, int destFd)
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

status_t copy_attributes(const entry_ref& source, const entry_ref& destination)
{
    int src = RetryEintr([&] { return ::open(source.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
    if (src < 0)
        return StatusFromErrno(errno);
    int dst = RetryEintr([&] { return ::open(destination.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
    if (dst < 0) {
        int err = errno;
        ::close(src);
        return StatusFromErrno(err);
    }
    status_t status = copy_attributes_fd(src, dst);
    ::close(src);
    ::close(dst);
    return status;
}

status_t copy_data(VantorEntry* source, const entry_ref& destination, TransferJob* job, CopyOutcome* outcome)
{
    CopyOutcome ignored;
    CopyOutcome* result = outcome ? outcome : &ignored;
    *result = CopyOutcome::Failed;
    struct stat sst;
    status_t status = B_OK;
    int src = OpenSource(source->Path(), &sst, job, &status);
    if (src < 0)
        return status;
    std::string created;
    int dst = -1;
    status = CopyOpenedData(source->Path(), src, sst, destination, job, result, &created, &dst);
    ::close(src);
    if (*result != CopyOutcome::Written)
        return status;
    return Complete(dst, created, destination.path, job, result);
}

status_t CopyFile(VantorEntry* source, const entry_ref& destination, TransferJob* job, bool preflight, CopyOutcome* outcome)
{
    CopyOutcome ignored;
    CopyOutcome* result = outcome ? outcome : &ignored;
    *result = CopyOutcome::Failed;
    const std::string& sourcePath = source->Path();
    struct stat sst;
    status_t status = B_OK;
    int src = OpenSource(sourcePath, &sst, job, &status);
    if (src < 0)
        return status;

    const std::string folder = FolderOf(destination.path);
    int64_t blocks = 0;
    if (preflight) {
        FreeSpace space;
        status = EstimateBlocks(sourcePath, int64_t(sst.st_size), folder, &blocks, &space);
        if (status != B_OK) {
            ::close(src);
            Report(job, TransferProblem::Kind::Copy, destination.path, status, {});
            return status;
        }
        if (blocks > space.freeBlocks - kReservedBlocks) {
            ::close(src);
            Report(job, TransferProblem::Kind::Notice, sourcePath, B_DEVICE_FULL, kInsufficientSpaceText);
            return B_DEVICE_FULL;
        }
    }

    std::string created;
    int dst = -1;
    status = CopyOpenedData(sourcePath, src, sst, destination, job, result, &created, &dst);
    if (*result != CopyOutcome::Written) {
        ::close(src);
        return status;
    }
    status = copy_attributes_fd(src, dst);
    ::close(src);
    if (status != B_OK) {
        ::close(dst);
        ::unlink(created.c_str());
        *result = CopyOutcome::Failed;
        Report(job, TransferProblem::Kind::Copy, destination.path, status,
            std::string("Copying the attributes failed: ") + StatusText(status) + ".");
        return status;
    }
    // The permission bits came with the creation (less the umask); the times last.
    const struct timespec times[2] = {sst.st_atim, sst.st_mtim};
    ::futimens(dst, times); // a file system without times still holds the data
    status = Complete(dst, created, destination.path, job, result);
    if (status == B_OK && preflight)
        NoteBlocksUsed(folder, blocks);
    return status;
}
