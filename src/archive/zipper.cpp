#include "archive/zipper.h"

#include "archive/ZipNames.h"
#include "archive/dirwalk.h"
#include "platform/Attributes.h"
#include "platform/Entry.h"

#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

thread_local clsZipper* pZipper = nullptr;

namespace {
constexpr size_t kChunkSize = 8192;
constexpr const char* kZipMimeType = "application/zip";
// From this size on a member gets zip64 sizes (the 32-bit fields end at 4 GiB).
constexpr int64_t kZip64Threshold = 0xFFFFFFFFll - kChunkSize;

// minizip opens the archive by name; this hands it the descriptor the packer
// created instead, so nothing can swap the file in between.
voidpf OpenCreatedFile(voidpf opaque, const void* /*filename*/, int /*mode*/)
{
    int fd = dup(*static_cast<int*>(opaque));
    if (fd < 0)
        return nullptr;
    FILE* file = fdopen(fd, "w+b");
    if (!file)
        close(fd);
    return file;
}

// Reads up to `size` bytes, retrying short reads: fewer only at the end or on error.
ssize_t ReadChunk(int fd, char* buffer, size_t size)
{
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, buffer + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return got > 0 ? ssize_t(got) : -1;
        if (n == 0)
            break;
        got += size_t(n);
    }
    return ssize_t(got);
}

// A fresh name beside `path`: ".<leaf>.part-<random>".
std::string TempNameBeside(const std::string& path)
{
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".part-%08x", unsigned(random()));
    return JoinPath(ParentPath(path), "." + LeafName(path) + suffix);
}

struct CurrentPacker {
    explicit CurrentPacker(clsZipper* packer) : previous(pZipper) { pZipper = packer; }
    ~CurrentPacker() { pZipper = previous; }
    clsZipper* previous;
};
} // namespace

clsZipper::clsZipper(const char* archivePath, const char* comment, bool replaceExisting)
    : fArchivePath(archivePath ? archivePath : ""), fReplaceExisting(replaceExisting)
{
    pZipper = this;
    if (comment) {
        fComment = comment;
        fHasComment = true;
    }
    struct stat st;
    if (fArchivePath.empty() || LeafName(fArchivePath).empty()) {
        fCreateError = "The archive has no name.";
        return;
    }
    if (!fReplaceExisting && lstat(fArchivePath.c_str(), &st) == 0) {
        fCreateError = "A file of that name already exists.";
        return;
    }
    for (int attempt = 0; attempt < 100 && fTempFd < 0; ++attempt) {
        fTempPath = TempNameBeside(fArchivePath);
        fTempFd = open(fTempPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fTempFd < 0 && errno != EEXIST)
            break;
    }
    if (fTempFd < 0) {
        fCreateError = std::string("The archive cannot be created: ") + std::strerror(errno) + ".";
        fTempPath.clear();
        return;
    }
    fstat(fTempFd, &st);
    fTempDevice = st.st_dev;
    fTempInode = st.st_ino;

    zlib_filefunc64_def io;
    fill_fopen64_filefunc(&io);
    io.zopen64_file = OpenCreatedFile;
    io.opaque = &fTempFd;
    fArchive = zipOpen2_64(fTempPath.c_str(), APPEND_STATUS_CREATE, nullptr, &io);
    if (!fArchive) {
        fCreateError = "The archive cannot be created.";
        close(fTempFd);
        fTempFd = -1;
        unlink(fTempPath.c_str());
        fTempPath.clear();
    }
}

clsZipper::~clsZipper()
{
    Close();
    if (pZipper == this)
        pZipper = nullptr;
}

void clsZipper::SetFileRoot(const char* root) { fFileRoot = root ? root : ""; }

void clsZipper::SetCallback(ZipCallbackFn callback, void* data)
{
    fCallback = callback;
    fCallbackData = data;
}

void clsZipper::AddFile(const char* path)
{
    if (path)
        fPaths.emplace_back(path);
}

void clsZipper::Report(const std::string& text, const std::string& path)
{
    if (fCallback) {
        std::string buffer = text;
        fCallback(-1, 0, buffer.data(), fCallbackData);
    }
}

void clsZipper::Fail(const std::string& text)
{
    if (!fFailed)
        fProblems.push_back({fArchivePath, text});
    fFailed = true;
}

bool clsZipper::IsArchiveItself(const struct stat& st) const
{
    return fTempFd >= 0 && st.st_dev == fTempDevice && st.st_ino == fTempInode;
}

bool clsZipper::ProcessFile()
{
    CurrentPacker current(this);
    fFilesPacked = 0;
    fBytesDone = 0;
    fTotalBytes = 0;
    fFilesCounted = 0;
    if (!fArchive) {
        fProblems.push_back({fArchivePath, fCreateError});
        return false;
    }
    const size_t problemsBefore = fProblems.size();
    for (const std::string& path : fPaths)
        SizePath(path.c_str());
    // The sizing pass reports what it cannot reach to the callback only; the
    // packing pass records each such path once as a problem.
    fProblems.resize(problemsBefore);
    for (const std::string& path : fPaths) {
        if (Stopped() || fFailed)
            break;
        InsertFile(path.c_str());
    }
    return !Stopped() && !fFailed && fProblems.size() == problemsBefore;
}

void clsZipper::CalculateSize(const char* path)
{
    if (pZipper)
        pZipper->SizePath(path);
}

void clsZipper::staticInsertFile(const char* path)
{
    if (pZipper)
        pZipper->InsertFile(path);
}

void clsZipper::SizePath(const char* path)
{
    struct stat st, lst;
    if (stat(path, &st) != 0) {
        Report(std::string("can't access ") + path + "\n", path);
        return;
    }
    // Folders are walked only when they are folders themselves, as the packing
    // pass does, so a link to a parent folder cannot make the walk endless.
    if (lstat(path, &lst) == 0 && S_ISDIR(lst.st_mode)) {
        dirwalk(path, &clsZipper::CalculateSize);
        return;
    }
    if (IsArchiveItself(st))
        return;
    if (S_ISREG(st.st_mode)) {
        fTotalBytes += st.st_size;
        ++fFilesCounted;
    } else if (S_ISDIR(st.st_mode)) {
        ++fFilesCounted; // a link to a folder: an empty entry
    }
}

void clsZipper::InsertFile(const char* path)
{
    if (Stopped() || fFailed || !fArchive)
        return;
    struct stat st, lst;
    if (stat(path, &st) != 0) {
        const int err = errno;
        Report(std::string("fsize: can't access ") + path + "\n", path);
        fProblems.push_back({path, std::string("It cannot be read: ") + std::strerror(err) + "."});
        return;
    }
    if (lstat(path, &lst) == 0 && S_ISDIR(lst.st_mode)) {
        dirwalk(path, &clsZipper::staticInsertFile);
        return;
    }
    if (IsArchiveItself(st))
        return;
    PackFile(path, st);
}

void clsZipper::PackFile(const char* path, const struct stat& pathStat)
{
    const std::string name = EntryNameFor(path, fFileRoot);
    if (name.empty()) {
        fProblems.push_back({path, "It would get an empty name in the archive."});
        return;
    }
    if (name.size() > kMaxZipNameLength) {
        fProblems.push_back({path, "Its name is longer than a zip archive can hold."});
        return;
    }
    // Opened without blocking so that a FIFO behind a link cannot hang the pack.
    int fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        fProblems.push_back({path, std::string("It cannot be read: ") + std::strerror(errno) + "."});
        return;
    }
    struct stat st;
    if (fstat(fd, &st) != 0)
        st = pathStat;
    const bool folderLink = S_ISDIR(st.st_mode);
    if (!S_ISREG(st.st_mode) && !folderLink) {
        close(fd);
        fProblems.push_back({path, "It is not a regular file (a FIFO, device or socket); it was left out."});
        return;
    }
    if (IsArchiveItself(st)) {
        close(fd);
        return;
    }
    ++fFilesPacked;

    zip_fileinfo info{};
    struct tm local{};
    const time_t mtime = st.st_mtime;
    localtime_r(&mtime, &local);
    if (local.tm_year < 80) { // the format's dates begin in 1980
        local = {};
        local.tm_year = 80;
        local.tm_mday = 1;
    }
    info.tmz_date.tm_sec = uInt(local.tm_sec);
    info.tmz_date.tm_min = uInt(local.tm_min);
    info.tmz_date.tm_hour = uInt(local.tm_hour);
    info.tmz_date.tm_mday = uInt(local.tm_mday);
    info.tmz_date.tm_mon = uInt(local.tm_mon);
    info.tmz_date.tm_year = uInt(local.tm_year);

    const int zip64 = st.st_size >= kZip64Threshold ? 1 : 0;
    const uLong flags = NeedsUtf8Flag(name) ? kZipUtf8Flag : 0;
    int rc = zipOpenNewFileInZip4_64(fArchive, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                     Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                     nullptr, 0, 0, flags, zip64);
    if (rc != ZIP_OK) {
        close(fd);
        Fail(std::string("Cannot write to the archive: ") + std::strerror(errno) + ".");
        return;
    }

    char buffer[kChunkSize];
    std::string callbackPath = path;
    int64_t fileCount = 0;
    if (!folderLink) {
        for (;;) {
            const ssize_t n = ReadChunk(fd, buffer, kChunkSize);
            if (n < 0) {
                fProblems.push_back({path, std::string("Reading it failed: ") + std::strerror(errno) + "."});
                break;
            }
            if (n > 0) {
                if (zipWriteInFileInZip(fArchive, buffer, unsigned(n)) != ZIP_OK) {
                    Fail(std::string("Cannot write to the archive: ") + std::strerror(errno) + ".");
                    break;
                }
                fileCount += n;
                fBytesDone += n;
                if (fCallback) {
                    callbackPath.assign(path);
                    if (fCallback(ZipPercent(fBytesDone, fTotalBytes), ZipPercent(fileCount, st.st_size),
                                  callbackPath.data(), fCallbackData) == 0)
                        break;
                }
            }
            if (size_t(n) < kChunkSize || Stopped())
                break;
        }
    }
    close(fd);
    if (zipCloseFileInZip(fArchive) != ZIP_OK)
        Fail(std::string("Cannot write to the archive: ") + std::strerror(errno) + ".");
}

bool clsZipper::Close()
{
    if (fClosed)
        return fCloseResult;
    fClosed = true;
    if (!fArchive)
        return fCloseResult = false;
    bool ok = zipClose(fArchive, fHasComment ? fComment.c_str() : nullptr) == ZIP_OK;
    fArchive = nullptr;
    if (!ok)
        Fail(std::string("Cannot complete the archive: ") + std::strerror(errno) + ".");
    ok = ok && fsync(fTempFd) == 0;
    if (ok && !fFailed && !Stopped()) {
        WriteAttribute(fTempPath, kTypeAttribute, kZipMimeType); // where the file system keeps attributes
        if (fReplaceExisting) {
            ok = rename(fTempPath.c_str(), fArchivePath.c_str()) == 0;
        } else {
            // Takes the name only if it is still free.
            ok = renameat2(AT_FDCWD, fTempPath.c_str(), AT_FDCWD, fArchivePath.c_str(), RENAME_NOREPLACE) == 0;
            if (!ok && (errno == EINVAL || errno == ENOSYS)) {
                ok = link(fTempPath.c_str(), fArchivePath.c_str()) == 0;
                if (ok)
                    unlink(fTempPath.c_str());
            }
        }
        if (!ok)
            Fail(errno == EEXIST ? std::string("A file of that name appeared while packing; the archive was not kept.")
                                 : std::string("Cannot name the archive: ") + std::strerror(errno) + ".");
    } else {
        ok = false;
    }
    close(fTempFd);
    fTempFd = -1;
    if (!ok)
        unlink(fTempPath.c_str());
    return fCloseResult = ok;
}
