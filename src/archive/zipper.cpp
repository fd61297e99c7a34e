#include "archive/zipper.h"

#include "archive/ZipNames.h"
#include "archive/dirwalk.h"
#include "platform/Attributes.h"
#include "platform/Entry.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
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
// Files up to this size are deflated by the worker threads, in memory.
constexpr int64_t kParallelLimit = 4 << 20;
constexpr unsigned kMaxThreads = 16;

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
    fThreads = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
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
    if (fThreads > 1) {
        PackInParallel(fThreads);
    } else {
        for (const std::string& path : fPaths) {
            if (Stopped() || fFailed)
                break;
            InsertFile(path.c_str());
        }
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

bool clsZipper::CheckName(const char* path, const std::string& name)
{
    if (name.empty()) {
        fProblems.push_back({path, "It would get an empty name in the archive."});
        return false;
    }
    if (name.size() > kMaxZipNameLength) {
        fProblems.push_back({path, "Its name is longer than a zip archive can hold."});
        return false;
    }
    return true;
}

int clsZipper::OpenSource(const char* path, const struct stat& pathStat, struct stat* st, std::string* problem) const
{
    // Opened without blocking so that a FIFO behind a link cannot hang the pack.
    int fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *problem = std::string("It cannot be read: ") + std::strerror(errno) + ".";
        return -1;
    }
    if (fstat(fd, st) != 0)
        *st = pathStat;
    if (!S_ISREG(st->st_mode) && !S_ISDIR(st->st_mode)) {
        close(fd);
        *problem = "It is not a regular file (a FIFO, device or socket); it was left out.";
        return -1;
    }
    if (IsArchiveItself(*st)) {
        close(fd);
        return -1; // not a problem: the archive is never packed into itself
    }
    return fd;
}

bool clsZipper::OpenEntry(const std::string& name, const struct stat& st, bool raw)
{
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

    const int zip64 = S_ISREG(st.st_mode) && st.st_size >= kZip64Threshold ? 1 : 0;
    const uLong flags = NeedsUtf8Flag(name) ? kZipUtf8Flag : 0;
    if (zipOpenNewFileInZip4_64(fArchive, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                Z_DEFAULT_COMPRESSION, raw ? 1 : 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                nullptr, 0, 0, flags, zip64) != ZIP_OK) {
        Fail(std::string("Cannot write to the archive: ") + std::strerror(errno) + ".");
        return false;
    }
    return true;
}

void clsZipper::StreamEntry(int fd, const char* path, const struct stat& st, int64_t maxChunks, bool report)
{
    char buffer[kChunkSize];
    std::string callbackPath;
    int64_t fileCount = 0;
    for (int64_t chunk = 0; maxChunks < 0 || chunk < maxChunks; ++chunk) {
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
            if (report) {
                fBytesDone += n;
                if (fCallback) {
                    callbackPath.assign(path);
                    if (fCallback(ZipPercent(fBytesDone, fTotalBytes), ZipPercent(fileCount, st.st_size),
                                  callbackPath.data(), fCallbackData) == 0)
                        break;
                }
            }
        }
        if (size_t(n) < kChunkSize || Stopped())
            break;
    }
}

void clsZipper::PackFile(const char* path, const struct stat& pathStat)
{
    const std::string name = EntryNameFor(path, fFileRoot);
    if (!CheckName(path, name))
        return;
    struct stat st;
    std::string problem;
    int fd = OpenSource(path, pathStat, &st, &problem);
    if (fd < 0) {
        if (!problem.empty())
            fProblems.push_back({path, problem});
        return;
    }
    ++fFilesPacked;
    if (!OpenEntry(name, st, false)) {
        close(fd);
        return;
    }
    if (!S_ISDIR(st.st_mode)) // a link to a folder gives an empty entry
        StreamEntry(fd, path, st, -1, true);
    close(fd);
    if (zipCloseFileInZip(fArchive) != ZIP_OK)
        Fail(std::string("Cannot write to the archive: ") + std::strerror(errno) + ".");
}

// --- Packing with several threads ------------------------------------------
//
// The packing pass first lists the entries in the order the serial pass would
// write them. Worker threads read and deflate files of up to kParallelLimit
// bytes into memory, each as one independent raw deflate stream with its CRC,
// while this thread writes the entries in list order (minizip's raw calls), so
// the archive is the same byte for byte as a serial pack. Bigger files are
// streamed by this thread itself. Workers stay at most a window of entries
// ahead, which bounds the memory held.

struct clsZipper::Item {
    enum class Kind { AccessError, File };
    Kind kind = Kind::File;
    std::string path;
    struct stat pathStat {};
    // Filled by a worker (under fMutex of the pipeline):
    enum class State { Pending, Deflated, Stream, Skip } state = State::Pending;
    struct stat st {};
    std::string problem;     // open or read failure
    std::string readProblem; // a read failed part way: the data before it is kept
    std::string compressed;
    uint32_t crc = 0;
    int64_t bytesRead = 0;
};

void clsZipper::ListItems(const char* path, std::vector<Item>* items)
{
    Item item;
    item.path = path;
    if (stat(path, &item.pathStat) != 0) {
        item.kind = Item::Kind::AccessError;
        item.problem = std::strerror(errno);
        items->push_back(std::move(item));
        return;
    }
    struct stat lst;
    if (lstat(path, &lst) == 0 && S_ISDIR(lst.st_mode)) {
        dirwalk(path, [this, items](const char* inner) { ListItems(inner, items); });
        return;
    }
    if (IsArchiveItself(item.pathStat))
        return;
    items->push_back(std::move(item));
}

void clsZipper::Deflate(Item* item) const
{
    int fd = OpenSource(item->path.c_str(), item->pathStat, &item->st, &item->problem);
    if (fd < 0) {
        item->state = Item::State::Skip;
        return;
    }
    if (S_ISREG(item->st.st_mode) && item->st.st_size > kParallelLimit) {
        close(fd);
        item->state = Item::State::Stream;
        return;
    }
    z_stream stream{};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY);
    uLong crc = crc32(0, nullptr, 0);
    char buffer[kChunkSize];
    unsigned char out[2 * kChunkSize];
    bool more = !S_ISDIR(item->st.st_mode);
    while (more) {
        const ssize_t n = ReadChunk(fd, buffer, kChunkSize);
        if (n < 0) {
            item->readProblem = std::string("Reading it failed: ") + std::strerror(errno) + ".";
            break;
        }
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer), uInt(n));
        item->bytesRead += n;
        stream.next_in = reinterpret_cast<Bytef*>(buffer);
        stream.avail_in = uInt(n);
        while (stream.avail_in > 0) {
            stream.next_out = out;
            stream.avail_out = sizeof out;
            deflate(&stream, Z_NO_FLUSH);
            item->compressed.append(reinterpret_cast<char*>(out), sizeof out - stream.avail_out);
        }
        more = size_t(n) == kChunkSize && !Stopped();
    }
    close(fd);
    int rc;
    do {
        stream.next_out = out;
        stream.avail_out = sizeof out;
        rc = deflate(&stream, Z_FINISH);
        item->compressed.append(reinterpret_cast<char*>(out), sizeof out - stream.avail_out);
    } while (rc == Z_OK);
    deflateEnd(&stream);
    item->crc = uint32_t(crc);
    item->state = Item::State::Deflated;
}

void clsZipper::WriteItem(Item* item)
{
    const char* path = item->path.c_str();
    if (item->kind == Item::Kind::AccessError) {
        Report(std::string("fsize: can't access ") + path + "\n", path);
        fProblems.push_back({path, "It cannot be read: " + item->problem + "."});
        return;
    }
    if (item->state == Item::State::Stream) {
        PackFile(path, item->pathStat);
        return;
    }
    const std::string name = EntryNameFor(path, fFileRoot);
    if (item->state == Item::State::Skip) {
        if (!item->problem.empty() && CheckName(path, name))
            fProblems.push_back({path, item->problem});
        return;
    }
    if (!CheckName(path, name))
        return;
    ++fFilesPacked;
    // The callback is told of every chunk as the serial pass would tell it.
    // When it stops the file part way, the entry is written from the file
    // again, up to that chunk, as the serial pass would have written it.
    int64_t stopAfterChunks = -1;
    std::string callbackPath;
    int64_t fileCount = 0;
    for (int64_t chunk = 0; fileCount < item->bytesRead; ++chunk) {
        const int64_t n = std::min<int64_t>(kChunkSize, item->bytesRead - fileCount);
        fileCount += n;
        fBytesDone += n;
        if (fCallback) {
            callbackPath.assign(path);
            if (fCallback(ZipPercent(fBytesDone, fTotalBytes), ZipPercent(fileCount, item->st.st_size),
                          callbackPath.data(), fCallbackData) == 0 &&
                fileCount < item->bytesRead) {
                stopAfterChunks = chunk + 1;
                break;
            }
        }
        if (Stopped())
            return;
    }
    if (stopAfterChunks >= 0) {
        std::string problem;
        struct stat st;
        int fd = OpenSource(path, item->pathStat, &st, &problem);
        if (fd < 0)
            return;
        if (OpenEntry(name, item->st, false)) {
            StreamEntry(fd, path, item->st, stopAfterChunks, false);
            if (zipCloseFileInZip(fArchive) != ZIP_OK)
                Fail(std::string("Cannot write to the archive: ") + std::strerror(errno) + ".");
        }
        close(fd);
        return;
    }
    if (!OpenEntry(name, item->st, true))
        return;
    if (!item->compressed.empty() &&
        zipWriteInFileInZip(fArchive, item->compressed.data(), unsigned(item->compressed.size())) != ZIP_OK) {
        Fail(std::string("Cannot write to the archive: ") + std::strerror(errno) + ".");
        return;
    }
    if (zipCloseFileInZipRaw64(fArchive, ZPOS64_T(item->bytesRead), item->crc) != ZIP_OK)
        Fail(std::string("Cannot write to the archive: ") + std::strerror(errno) + ".");
    if (!item->readProblem.empty())
        fProblems.push_back({path, item->readProblem});
}

void clsZipper::PackInParallel(unsigned threads)
{
    std::vector<Item> items;
    for (const std::string& path : fPaths)
        ListItems(path.c_str(), &items);

    std::mutex mutex;
    std::condition_variable changed;
    size_t next = 0;        // the next item a worker takes
    size_t writing = 0;     // the item this thread writes or waits for
    bool quit = false;
    const size_t window = 2 * size_t(threads) + 2;

    auto work = [&] {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return quit || next >= items.size() || next < writing + window; });
            if (quit || next >= items.size())
                return;
            Item* item = &items[next++];
            lock.unlock();
            if (item->kind == Item::Kind::File)
                Deflate(item);
            else
                item->state = Item::State::Skip;
            lock.lock();
            changed.notify_all();
        }
    };
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < threads; ++i)
        workers.emplace_back(work);

    for (size_t i = 0; i < items.size(); ++i) {
        {
            std::unique_lock lock(mutex);
            writing = i;
            changed.notify_all();
            changed.wait(lock, [&] { return items[i].state != Item::State::Pending; });
        }
        if (!Stopped() && !fFailed)
            WriteItem(&items[i]);
        std::string().swap(items[i].compressed);
        if (Stopped() || fFailed)
            break;
    }
    {
        std::lock_guard lock(mutex);
        quit = true;
    }
    changed.notify_all();
    for (std::thread& worker : workers)
        worker.join();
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
