#include "fileops/CopyFile.h"

#include "fileops/CopyInternals.h"
#include "fileops/VantorEntry.h"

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

namespace {
// Bytes asked of one copy_file_range call (one progress chunk).
constexpr size_t kRangeChunkSize = kCopyBufferSize;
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

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = RetryEintr([&] { return ::write(fd, data, size); });
        if (n < 0)
            return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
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

status_t preflight_file_size(const entry_ref& source, const std::string& destinationFolder, int64_t* blocks,
    int64_t* blockSize, int64_t* freeBlocks)
{
    struct stat st;
    // lstat, never open: the space check must not block on a FIFO or a device.
    if (::lstat(source.path.c_str(), &st) != 0)
        return StatusFromErrno(errno);
    struct statvfs vfs;
    if (RetryEintr([&] { return ::statvfs(destinationFolder.c_str(), &vfs); }) != 0)
        return StatusFromErrno(errno);
    const int64_t bs = int64_t(vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize);
    const int64_t available = int64_t(vfs.f_bavail);
    int64_t estimate = (int64_t(st.st_size) + bs - 1) / bs + 1;
    if (estimate + kReservedBlocks + kAttributeSlackBlocks >= available) {
        char names[kMaxAttributeSize];
        ssize_t len = ::llistxattr(source.path.c_str(), names, sizeof names);
        bool spilled = false;
        for (ssize_t pos = 0; len > 0 && pos < len;) {
            const char* name = names + pos;
            pos += ssize_t(std::strlen(name)) + 1;
            if (std::strncmp(name, kUserPrefix, kUserPrefixLength) != 0)
                continue;
            ssize_t size = ::lgetxattr(source.path.c_str(), name, nullptr, 0);
            if (size < 0)
                return StatusFromErrno(errno);
            estimate += (int64_t(size) + bs - 1) / bs + 1;
            spilled = true;
        }
        if (spilled)
            estimate += kSpillExtraBlocks;
    }
    estimate += kFixedExtraBlocks;
    *blocks = estimate;
    if (blockSize)
        *blockSize = bs;
    if (freeBlocks)
        *freeBlocks = available;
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

status_t copy_data(VantorEntry* source, const entry_ref& destination, TransferJob* job, CopyOutcome* outcome,
    std::string* writtenPath, int* sourceFd, int* destFd)
{
    CopyOutcome ignored;
    CopyOutcome& result = outcome ? *outcome : ignored;
    result = CopyOutcome::Failed;
    const std::string& sourcePath = source->Path();
    const std::string& destPath = destination.path;

    int src = RetryEintr([&] { return ::open(sourcePath.c_str(), kOpenSourceFlags); });
    if (src < 0) {
        int err = errno;
        Report(job, TransferProblem::Kind::Copy, sourcePath, StatusFromErrno(err), ErrnoText(err));
        return StatusFromErrno(err);
    }
    struct stat sst;
    if (::fstat(src, &sst) != 0 || !S_ISREG(sst.st_mode)) {
        ::close(src);
        Report(job, TransferProblem::Kind::Notice, sourcePath, B_BAD_VALUE, kNotFileDirLinkText);
        return B_BAD_VALUE;
    }
    const mode_t mode = sst.st_mode & 0777;

    std::string created = destPath;
    int dst = RetryEintr([&] { return ::open(destPath.c_str(), kCreateFlags, mode); });
    if (dst < 0 && errno == EEXIST) {
        struct stat dstat;
        if (::lstat(destPath.c_str(), &dstat) != 0) {
            int err = errno;
            ::close(src);
            Report(job, TransferProblem::Kind::Copy, destPath, StatusFromErrno(err), ErrnoText(err));
            return StatusFromErrno(err);
        }
        if (dstat.st_dev == sst.st_dev && dstat.st_ino == sst.st_ino) {
            // The destination is the source itself (a hard link of it): nothing to do.
            ::close(src);
            result = CopyOutcome::Skipped;
            return B_OK;
        }
        if (S_ISDIR(dstat.st_mode)) {
            ::close(src);
            Report(job, TransferProblem::Kind::Copy, destPath, B_IS_A_DIRECTORY,
                "A folder of that name is in the way at the destination.");
            return B_IS_A_DIRECTORY;
        }
        if (!job || !job->Overwrite().HasAsker()) {
            ::close(src);
            Report(job, TransferProblem::Kind::Copy, destPath, B_FILE_EXISTS, {});
            return B_FILE_EXISTS;
        }
        if (!job->DecideCopy(destPath, sourcePath)) {
            ::close(src);
            result = CopyOutcome::Skipped;
            return B_OK;
        }
        // Replace: the new data goes into a temporary beside the old file, which
        // takes the old file's place only once it is complete.
        dst = fileops_detail::CreateTempBeside(destPath, mode, &created);
    }
    if (dst < 0) {
        int err = errno;
        ::close(src);
        Report(job, TransferProblem::Kind::Copy, destPath, StatusFromErrno(err), ErrnoText(err));
        return StatusFromErrno(err);
    }

    auto abandon = [&](CopyOutcome how) {
        ::close(dst);
        ::unlink(created.c_str());
        ::close(src);
        result = how;
    };

    if (job)
        job->BeginFile(sourcePath, destPath, int64_t(sst.st_size));
    // The final size first, so the file system can place the file in one piece.
    if (sst.st_size > 0 && ::ftruncate(dst, sst.st_size) != 0) {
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
        std::string text = bytes == BytesResult::ReadError ? "Reading failed: " + ErrnoText(err) : ErrnoText(err);
        Report(job, TransferProblem::Kind::Copy, bytes == BytesResult::ReadError ? sourcePath : destPath, status, text);
        return status;
    }
    if (copied != int64_t(sst.st_size) && ::ftruncate(dst, copied) != 0) {
        int e = errno;
        abandon(CopyOutcome::Failed);
        Report(job, TransferProblem::Kind::Copy, destPath, StatusFromErrno(e), ErrnoText(e));
        return StatusFromErrno(e);
    }

    if (sourceFd && destFd) {
        *sourceFd = src;
        *destFd = dst;
    } else {
        ::close(src);
        if (::close(dst) != 0) {
            int e = errno;
            ::unlink(created.c_str());
            Report(job, TransferProblem::Kind::Copy, destPath, StatusFromErrno(e), ErrnoText(e));
            return StatusFromErrno(e);
        }
        if (created != destPath && ::rename(created.c_str(), destPath.c_str()) != 0) {
            int e = errno;
            ::unlink(created.c_str());
            Report(job, TransferProblem::Kind::Copy, destPath, StatusFromErrno(e), ErrnoText(e));
            return StatusFromErrno(e);
        }
        created = destPath;
    }
    if (writtenPath)
        *writtenPath = created;
    result = CopyOutcome::Written;
    return B_OK;
}

status_t CopyFile(VantorEntry* source, const entry_ref& destination, TransferJob* job, bool preflight, CopyOutcome* outcome)
{
    CopyOutcome ignored;
    CopyOutcome& result = outcome ? *outcome : ignored;
    result = CopyOutcome::Failed;
    entry_ref sourceRef;
    sourceRef.path = source->Path();
    sourceRef.name = source->Name();

    if (preflight) {
        int64_t blocks = 0, blockSize = 0, freeBlocks = 0;
        status_t status = preflight_file_size(sourceRef, FolderOf(destination.path), &blocks, &blockSize, &freeBlocks);
        if (status != B_OK) {
            Report(job, TransferProblem::Kind::Copy, source->Path(), status, {});
            return status;
        }
        if (blocks > freeBlocks - kReservedBlocks) {
            Report(job, TransferProblem::Kind::Notice, source->Path(), B_DEVICE_FULL, kInsufficientSpaceText);
            return B_DEVICE_FULL;
        }
    }

    int src = -1, dst = -1;
    std::string written;
    status_t status = copy_data(source, destination, job, &result, &written, &src, &dst);
    if (result != CopyOutcome::Written)
        return status;

    status = copy_attributes_fd(src, dst);
    if (status != B_OK) {
        ::close(src);
        ::close(dst);
        ::unlink(written.c_str());
        result = CopyOutcome::Failed;
        Report(job, TransferProblem::Kind::Copy, destination.path, status,
            std::string("Copying the attributes failed: ") + StatusText(status) + ".");
        return status;
    }
    struct stat sst;
    if (::fstat(src, &sst) == 0) {
        const struct timespec times[2] = {sst.st_atim, sst.st_mtim};
        ::futimens(dst, times); // a file system without times still holds the data
    }
    ::close(src);
    src = -1;
    if (::close(dst) != 0) {
        int err = errno;
        dst = -1;
        ::unlink(written.c_str());
        result = CopyOutcome::Failed;
        Report(job, TransferProblem::Kind::Copy, destination.path, StatusFromErrno(err), ErrnoText(err));
        return StatusFromErrno(err);
    }
    dst = -1;
    if (written != destination.path && ::rename(written.c_str(), destination.path.c_str()) != 0) {
        int err = errno;
        ::unlink(written.c_str());
        result = CopyOutcome::Failed;
        Report(job, TransferProblem::Kind::Copy, destination.path, StatusFromErrno(err), ErrnoText(err));
        return StatusFromErrno(err);
    }
    result = CopyOutcome::Written;
    return B_OK;
}
