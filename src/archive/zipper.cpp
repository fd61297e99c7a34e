#include "archive/zipper.h"

#include "archive/ZipNames.h"
#include "archive/ZipSeek.h"
#include "archive/dirwalk.h"
#include "platform/Attributes.h"
#include "platform/Entry.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

thread_local clsZipper* pZipper = nullptr;

namespace {
constexpr size_t kChunkSize = 8192; // the callback is told of every chunk
// Files are deflated in blocks of this size, each an independent raw deflate
// stream ended by a sync flush (the last one by the stream's end), so that the
// blocks of one big file can be deflated side by side and written one after
// the other as one valid stream.
constexpr size_t kBlockSize = 512 << 10;
constexpr const char* kZipMimeType = "application/zip";
// The "version made by" of every entry: the host system (Unix) and the
// version of the format the entry needs (2.0 for deflate, 4.5 for zip64).
constexpr unsigned kMadeByUnix = 3;
constexpr unsigned kDeflateVersion = 20;
constexpr unsigned kZip64Version = 45;
// From this size on a member gets zip64 sizes (the 32-bit fields end at 4 GiB).
constexpr int64_t kZip64Threshold = 0xFFFFFFFFll - kChunkSize;
constexpr unsigned kMaxThreads = 16;
constexpr size_t kWriteBuffer = 1 << 20;

} // namespace

// Buffered writing for the library. It writes every local header, then seeks
// back to fill in the CRC and sizes; those small writes land in memory, and the
// file gets few big pwrite calls. A failed write is kept (with its errno) and
// fails every later call.
class clsZipper::Writer {
public:
    explicit Writer(int fd) : fFd(fd), fBuffer(new char[kWriteBuffer]) {}

    size_t Write(const void* data, size_t size)
    {
        if (fErrno)
            return Failed();
        const char* bytes = static_cast<const char*>(data);
        if (fPos >= fBufferStart && fPos <= fBufferStart + fBufferUsed && fPos + size <= fBufferStart + kWriteBuffer) {
            const size_t at = size_t(fPos - fBufferStart);
            std::memcpy(fBuffer.get() + at, bytes, size);
            fBufferUsed = std::max(fBufferUsed, at + size);
        } else {
            if (!Flush())
                return Failed();
            if (fPos == fEnd && size < kWriteBuffer) {
                fBufferStart = fPos;
                std::memcpy(fBuffer.get(), bytes, size);
                fBufferUsed = size;
            } else if (!WriteAt(bytes, size, fPos)) {
                return Failed();
            }
        }
        fPos += size;
        fEnd = std::max(fEnd, fPos);
        return size;
    }
    long Seek(uint64_t offset, int origin) { return SeekPosition(&fPos, fEnd, offset, origin); }
    uint64_t Tell() const { return fPos; }
    size_t Read(void* data, size_t size)
    {
        if (!Flush())
            return 0;
        const ssize_t n = pread(fFd, data, size, off_t(fPos));
        if (n <= 0)
            return 0;
        fPos += uint64_t(n);
        return size_t(n);
    }
    bool Flush()
    {
        if (fErrno)
            return false;
        if (fBufferUsed > 0 && !WriteAt(fBuffer.get(), fBufferUsed, fBufferStart))
            return false;
        fBufferStart += fBufferUsed;
        fBufferUsed = 0;
        return true;
    }
    int Error() const { return fErrno; }

private:
    size_t Failed() const
    {
        errno = fErrno;
        return 0;
    }
    bool WriteAt(const char* data, size_t size, uint64_t offset)
    {
        while (size > 0) {
            const ssize_t n = pwrite(fFd, data, size, off_t(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                fErrno = n < 0 ? errno : EIO;
                return false;
            }
            data += n;
            size -= size_t(n);
            offset += uint64_t(n);
        }
        return true;
    }

    int fFd;
    std::unique_ptr<char[]> fBuffer;
    uint64_t fBufferStart = 0; // file offset of the buffer's first byte
    size_t fBufferUsed = 0;
    uint64_t fPos = 0;
    uint64_t fEnd = 0;
    int fErrno = 0;
};

namespace {

// The library's file functions over a clsZipper::Writer (opaque) on the
// descriptor the packer created, so nothing can swap the file in between.
voidpf WriterOpen(voidpf opaque, const void*, int) { return opaque; }
uLong WriterRead(voidpf, voidpf stream, void* buf, uLong size)
{
    return uLong(static_cast<clsZipper::Writer*>(stream)->Read(buf, size));
}
uLong WriterWrite(voidpf, voidpf stream, const void* buf, uLong size)
{
    return uLong(static_cast<clsZipper::Writer*>(stream)->Write(buf, size));
}
ZPOS64_T WriterTell(voidpf, voidpf stream) { return static_cast<clsZipper::Writer*>(stream)->Tell(); }
long WriterSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    return static_cast<clsZipper::Writer*>(stream)->Seek(offset, origin);
}
int WriterClose(voidpf, voidpf stream) { return static_cast<clsZipper::Writer*>(stream)->Flush() ? 0 : -1; }
int WriterError(voidpf, voidpf stream) { return static_cast<clsZipper::Writer*>(stream)->Error(); }

// Reads up to `size` bytes at `offset`, retrying short reads: fewer only at the
// end or on error (then *err is set and the bytes before it count).
size_t ReadAt(int fd, char* buffer, size_t size, uint64_t offset, int* err)
{
    size_t got = 0;
    while (got < size) {
        const ssize_t n = pread(fd, buffer + got, size - got, off_t(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *err = errno;
            break;
        }
        if (n == 0)
            break;
        got += size_t(n);
    }
    return got;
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
    fThreads = std::clamp(HardwareThreads(), 1u, kMaxThreads);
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
    for (int attempt = 0; attempt < 100 && !fTempFd.Valid(); ++attempt) {
        fTempPath = TempNameBeside(fArchivePath);
        fTempFd.Reset(open(fTempPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
        if (!fTempFd.Valid() && errno != EEXIST)
            break;
    }
    if (!fTempFd.Valid()) {
        fCreateError = std::string("The archive cannot be created: ") + std::strerror(errno) + ".";
        fTempPath.clear();
        return;
    }
    fstat(fTempFd.Get(), &st);
    fTempDevice = st.st_dev;
    fTempInode = st.st_ino;

    fWriter = std::make_unique<Writer>(fTempFd.Get());
    zlib_filefunc64_def io{};
    io.zopen64_file = WriterOpen;
    io.zread_file = WriterRead;
    io.zwrite_file = WriterWrite;
    io.ztell64_file = WriterTell;
    io.zseek64_file = WriterSeek;
    io.zclose_file = WriterClose;
    io.zerror_file = WriterError;
    io.opaque = fWriter.get();
    fArchive = zipOpen2_64(fTempPath.c_str(), APPEND_STATUS_CREATE, nullptr, &io);
    if (!fArchive) {
        fCreateError = "The archive cannot be created.";
        fTempFd.Reset();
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
    return fTempFd.Valid() && st.st_dev == fTempDevice && st.st_ino == fTempInode;
}

bool clsZipper::ProcessFile()
{
    CurrentPacker current(this);
    fBytesDone = 0;
    fTotalBytes = 0;
    fFilesCounted = 0;
    if (!fArchive) {
        fProblems.push_back({fArchivePath, fCreateError});
        return false;
    }
    const size_t problemsBefore = fProblems.size();
    if (fThreads > 1) {
        PackInParallel(fThreads); // sizes while it lists
    } else {
        for (const std::string& path : fPaths)
            SizePath(path.c_str());
        // The sizing pass reports what it cannot reach to the callback only;
        // the packing pass records each such path once as a problem.
        fProblems.resize(problemsBefore);
        for (const std::string& path : fPaths) {
            if (Stopped() || fFailed)
                break;
            InsertFile(path.c_str());
        }
    }
    // What the entries wrote reaches the file now, so that a failure counts here.
    if (!fFailed && !fWriter->Flush())
        Fail(std::string("Cannot write to the archive: ") + std::strerror(fWriter->Error()) + ".");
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

UniqueFd clsZipper::OpenSource(const char* path, const struct stat& pathStat, struct stat* st,
                               std::string* problem) const
{
    // Opened without blocking so that a FIFO behind a link cannot hang the pack.
    UniqueFd fd(open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) {
        *problem = std::string("It cannot be read: ") + std::strerror(errno) + ".";
        return fd;
    }
    if (fstat(fd.Get(), st) != 0)
        *st = pathStat;
    if (!S_ISREG(st->st_mode) && !S_ISDIR(st->st_mode)) {
        *problem = "It is not a regular file (a FIFO, device or socket); it was left out.";
        return UniqueFd();
    }
    if (IsArchiveItself(*st))
        return UniqueFd(); // not a problem: the archive is never packed into itself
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

    // Made on Unix, with the file's permissions as a Unix file's: unzip then
    // takes the name's bytes as they are (and, with the UTF-8 flag, as UTF-8)
    // instead of converting them from an MS-DOS code page.
    const int zip64 = S_ISREG(st.st_mode) && st.st_size >= kZip64Threshold ? 1 : 0;
    const uLong flags = NeedsUtf8Flag(name) ? kZipUtf8Flag : 0;
    const uLong madeBy = kMadeByUnix << 8 | (zip64 ? kZip64Version : kDeflateVersion);
    info.external_fa = uLong(S_IFREG | (st.st_mode & 0777)) << 16;
    if (zipOpenNewFileInZip4_64(fArchive, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                Z_DEFAULT_COMPRESSION, raw ? 1 : 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                nullptr, 0, madeBy, flags, zip64) != ZIP_OK) {
        Fail(std::string("Cannot write to the archive: ") + std::strerror(errno) + ".");
        return false;
    }
    return true;
}

// --- Deflating in blocks ---------------------------------------------------
//
// An entry's data is deflated in blocks of kBlockSize bytes of the file, each
// block an independent raw deflate stream that ends with a sync flush, the last
// one with the end of the stream. The blocks follow each other as one valid
// deflate stream, so the blocks of a big file can be deflated by several
// workers. The packing pass and the workers split files alike, so the archive
// is the same however many threads pack it.

// One deflated block: its raw deflate bytes, the CRC and length of the data
// they hold, whether the entry's stream ends with it, and the error that ended
// reading it early (0 when none).
struct clsZipper::Block {
    std::string compressed;
    uint32_t crc = 0;
    uint64_t size = 0;
    bool final = false;
    int readErrno = 0;
};

// A raw deflate stream at the library's default level, reset for every block.
class clsZipper::Deflater {
public:
    Deflater()
    {
        deflateInit2(&fStream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY);
    }
    ~Deflater() { deflateEnd(&fStream); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    void Deflate(const char* data, size_t size, bool final, Block* block)
    {
        block->size = size;
        block->final = final;
        block->crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data), uInt(size)));
        std::string& out = block->compressed;
        deflateReset(&fStream);
        out.resize(deflateBound(&fStream, uLong(size)) + 64);
        fStream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        fStream.avail_in = uInt(size);
        size_t used = 0;
        for (;;) {
            fStream.next_out = reinterpret_cast<Bytef*>(out.data() + used);
            fStream.avail_out = uInt(out.size() - used);
            const int rc = deflate(&fStream, final ? Z_FINISH : Z_SYNC_FLUSH);
            used = out.size() - fStream.avail_out;
            if (final ? rc == Z_STREAM_END : fStream.avail_in == 0 && fStream.avail_out > 0)
                break;
            if (rc == Z_STREAM_ERROR)
                break;
            out.resize(out.size() * 2 + 64);
        }
        out.resize(used);
    }

private:
    z_stream fStream{};
};

namespace {
// The blocks of an open file: the size it had when opened, split at kBlockSize.
// A file that reports size 0 (an empty one, or one of /proc) is read to its
// end instead, its last block being the one its end follows. A block that
// cannot be read whole (the file shrank, or reading failed) is the last.
class FileBlocks {
public:
    FileBlocks(int fd, int64_t size)
        : fFd(fd), fSize(uint64_t(std::max<int64_t>(size, 0))), fToEnd(size <= 0), fBuffer(new char[kBlockSize])
    {
    }

    bool Next()
    {
        if (fDone)
            return false;
        fErr = 0;
        if (!fToEnd) {
            const size_t want = size_t(std::min<uint64_t>(kBlockSize, fSize - fOffset));
            fLength = ReadAt(fFd, fBuffer.get(), want, fOffset, &fErr);
            fOffset += want;
            fFinal = fOffset >= fSize || fLength < want;
        } else {
            if (fHaveNext) {
                std::swap(fBuffer, fNext);
                fLength = fNextLength;
                fErr = fNextErr;
                fHaveNext = false;
            } else {
                fLength = ReadAt(fFd, fBuffer.get(), kBlockSize, fOffset, &fErr);
            }
            fOffset += fLength;
            fFinal = fLength < kBlockSize || fErr != 0;
            if (!fFinal) { // a full block: the next read tells whether it is the last
                if (!fNext)
                    fNext.reset(new char[kBlockSize]);
                fNextErr = 0;
                fNextLength = ReadAt(fFd, fNext.get(), kBlockSize, fOffset, &fNextErr);
                fHaveNext = fNextLength > 0;
                if (!fHaveNext) {
                    fFinal = true;
                    fErr = fNextErr;
                }
            }
        }
        fDone = fFinal;
        ++fCount;
        return true;
    }
    const char* Data() const { return fBuffer.get(); }
    size_t Length() const { return fLength; }
    bool Final() const { return fFinal; }
    int Error() const { return fErr; }
    int Count() const { return fCount; }

private:
    int fFd;
    uint64_t fSize;
    bool fToEnd;
    std::unique_ptr<char[]> fBuffer, fNext;
    uint64_t fOffset = 0;
    size_t fLength = 0, fNextLength = 0;
    int fErr = 0, fNextErr = 0;
    bool fHaveNext = false, fFinal = false, fDone = false;
    int fCount = 0;
};
} // namespace

size_t clsZipper::TellChunks(const char* path, int64_t fileSize, size_t length, int64_t* fileCount, bool* stop)
{
    size_t told = 0;
    while (told < length) {
        const size_t n = std::min(kChunkSize, length - told);
        told += n;
        *fileCount += int64_t(n);
        fBytesDone += int64_t(n);
        if (fCallback) {
            fCallbackPath.assign(path);
            if (fCallback(ZipPercent(fBytesDone, fTotalBytes), ZipPercent(*fileCount, fileSize),
                          fCallbackPath.data(), fCallbackData) == 0) {
                *stop = true;
                return told;
            }
        }
        if (Stopped()) {
            *stop = true;
            return told;
        }
    }
    return told;
}

bool clsZipper::WriteBlock(const Block& block, uint32_t* crc, uint64_t* total)
{
    if (!block.compressed.empty() &&
        zipWriteInFileInZip(fArchive, block.compressed.data(), unsigned(block.compressed.size())) != ZIP_OK) {
        Fail(std::string("Cannot write to the archive: ") + std::strerror(errno) + ".");
        return false;
    }
    *crc = uint32_t(crc32_combine(*crc, block.crc, z_off_t(block.size)));
    *total += block.size;
    return true;
}

void clsZipper::CloseEntry(const char* path, uint64_t total, uint32_t crc, int readErrno)
{
    if (zipCloseFileInZipRaw64(fArchive, ZPOS64_T(total), crc) != ZIP_OK)
        Fail(std::string("Cannot write to the archive: ") + std::strerror(errno) + ".");
    if (readErrno)
        fProblems.push_back({path, std::string("Reading it failed: ") + std::strerror(readErrno) + "."});
}

void clsZipper::PackFile(const char* path, const struct stat& pathStat)
{
    const std::string name = EntryNameFor(path, fFileRoot);
    if (!CheckName(path, name))
        return;
    struct stat st;
    std::string problem;
    const UniqueFd file = OpenSource(path, pathStat, &st, &problem);
    const int fd = file.Get();
    if (!file.Valid()) {
        if (!problem.empty())
            fProblems.push_back({path, problem});
        return;
    }
    if (!OpenEntry(name, st, true))
        return;
    Deflater deflater;
    Block block;
    uint32_t crc = 0;
    uint64_t total = 0;
    int readErrno = 0;
    if (S_ISDIR(st.st_mode)) { // a link to a folder gives an empty entry
        deflater.Deflate(nullptr, 0, true, &block);
        WriteBlock(block, &crc, &total);
    } else {
        FileBlocks blocks(fd, st.st_size);
        int64_t fileCount = 0;
        while (blocks.Next()) {
            bool stop = false;
            const size_t told = TellChunks(path, st.st_size, blocks.Length(), &fileCount, &stop);
            deflater.Deflate(blocks.Data(), told, blocks.Final() || stop, &block);
            if (!WriteBlock(block, &crc, &total) || block.final) {
                if (!stop)
                    readErrno = blocks.Error();
                break;
            }
        }
    }
    CloseEntry(path, total, crc, readErrno);
}

// --- Packing with several threads ------------------------------------------
//
// The packing pass first lists the entries in the order the serial pass would
// write them and splits them into jobs: one per file, or one per block of a
// file bigger than a block. Worker threads take the jobs in order, read and
// deflate them into memory, while this thread writes the entries in list order
// through the library's raw calls and tells the callback of every chunk as the
// serial pass does; the archive is the same byte for byte. Workers stay at most
// a window of jobs ahead, which bounds the memory and the files held open.

struct clsZipper::Item {
    enum class Kind { AccessError, File };
    Kind kind = Kind::File;
    std::string path;
    struct stat pathStat {};
    size_t firstJob = 0;
    size_t jobCount = 1;
    // Set by the workers, read by the writer once the item's first job is done:
    struct stat st {};
    std::string problem; // why it could not be opened (then skip)
    bool skip = false;
    bool stream = false; // grew too big for a worker: the writer packs it itself
    // A file of several blocks: opened by the first of its jobs to run, under
    // the lock for its slot, and closed by the writer.
    bool openTried = false;
    UniqueFd fd;
};

struct clsZipper::Job {
    size_t item = 0;
    uint64_t block = 0; // for a file of several blocks
    uint64_t ahead = 0; // the bytes of the files before it, as listed
    std::vector<Block> out;
    std::atomic<uint32_t> done{0};
};

// The listing also does what the sizing pass does (totals, and the callback
// told of what cannot be reached), in one walk. Folders are walked in the order
// dirwalk gives, by descriptor, so that each entry costs one look-up.
void clsZipper::ListItems(const char* path, std::vector<Item>* items)
{
    std::string at = path;
    ListAt(AT_FDCWD, path, &at, items);
}

// Lists `name` in the folder open as `dirFd` (`path` names it for the
// entries): a folder is walked, a link is followed to what it points at.
void clsZipper::ListAt(int dirFd, const char* name, std::string* path, std::vector<Item>* items)
{
    struct stat lst, st;
    if (fstatat(dirFd, name, &lst, AT_SYMLINK_NOFOLLOW) != 0)
        ListEntry(path->c_str(), nullptr, errno, items);
    else if (S_ISDIR(lst.st_mode))
        ListFolder(dirFd, name, path, items);
    else if (S_ISLNK(lst.st_mode) && fstatat(dirFd, name, &st, 0) != 0)
        ListEntry(path->c_str(), nullptr, errno, items);
    else
        ListEntry(path->c_str(), S_ISLNK(lst.st_mode) ? &st : &lst, 0, items);
}

void clsZipper::ListFolder(int parentFd, const char* name, std::string* path, std::vector<Item>* items)
{
    const UniqueDir listing = OpenDir(UniqueFd(openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
    DIR* const dir = listing.get();
    if (!dir) {
        const int err = errno;
        if (err == ENOENT)
            std::fprintf(stderr, "dirwalk: can't open %s\n", path->c_str());
        return;
    }
    if (path->empty() || path->back() != '/')
        *path += '/';
    const size_t base = path->size();
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        path->resize(base);
        *path += entry->d_name;
        ListAt(dirfd(dir), entry->d_name, path, items);
    }
    path->resize(base);
}

void clsZipper::ListEntry(const char* path, const struct stat* st, int err, std::vector<Item>* items)
{
    Item item;
    item.path = path;
    if (!st) {
        Report(std::string("can't access ") + path + "\n", path);
        item.kind = Item::Kind::AccessError;
        item.problem = std::strerror(err);
        items->push_back(std::move(item));
        if (fListed)
            fListed();
        return;
    }
    item.pathStat = *st;
    if (IsArchiveItself(item.pathStat))
        return;
    if (S_ISREG(st->st_mode)) {
        fTotalBytes += st->st_size;
        ++fFilesCounted;
    } else if (S_ISDIR(st->st_mode)) {
        ++fFilesCounted; // a link to a folder: an empty entry
    }
    if (S_ISREG(st->st_mode) && uint64_t(st->st_size) > kBlockSize)
        item.jobCount = size_t((uint64_t(st->st_size) + kBlockSize - 1) / kBlockSize);
    items->push_back(std::move(item));
    if (fListed)
        fListed();
}

void clsZipper::RunJob(Item* item, Job* job, Deflater* deflater, char* buffer, std::mutex* openLock) const
{
    if (item->kind != Item::Kind::File)
        return;
    if (item->jobCount == 1) {
        const UniqueFd file = OpenSource(item->path.c_str(), item->pathStat, &item->st, &item->problem);
        const int fd = file.Get();
        if (!file.Valid()) {
            item->skip = true;
            return;
        }
        if (S_ISDIR(item->st.st_mode)) {
            job->out.emplace_back();
            deflater->Deflate(nullptr, 0, true, &job->out.back());
        } else {
            // More blocks than the window allows (the file grew since it was
            // listed, or reports no size): the writer streams it itself.
            constexpr int kMostBlocks = 8;
            FileBlocks blocks(fd, item->st.st_size);
            while (blocks.Next()) {
                if (blocks.Count() > kMostBlocks) {
                    job->out.clear();
                    item->stream = true;
                    break;
                }
                job->out.emplace_back();
                deflater->Deflate(blocks.Data(), blocks.Length(), blocks.Final(), &job->out.back());
                job->out.back().readErrno = blocks.Error();
            }
        }
        return;
    }
    int fd;
    {
        std::lock_guard lock(*openLock);
        if (!item->openTried) {
            item->openTried = true;
            item->fd = OpenSource(item->path.c_str(), item->pathStat, &item->st, &item->problem);
            item->skip = !item->fd.Valid();
        }
        fd = item->fd.Get();
    }
    if (fd < 0)
        return;
    const uint64_t size = uint64_t(item->pathStat.st_size);
    const uint64_t offset = job->block * kBlockSize;
    const size_t want = size_t(std::min<uint64_t>(kBlockSize, size - offset));
    int err = 0;
    const size_t got = ReadAt(fd, buffer, want, offset, &err);
    job->out.emplace_back();
    deflater->Deflate(buffer, got, job->block + 1 == item->jobCount || err != 0, &job->out.back());
    job->out.back().readErrno = err;
}

void clsZipper::WriteItem(Item* item, std::deque<Job>& jobs, const std::function<void(size_t)>& waitFor)
{
    const char* path = item->path.c_str();
    if (item->kind == Item::Kind::AccessError) {
        Report(std::string("fsize: can't access ") + path + "\n", path);
        fProblems.push_back({path, "It cannot be read: " + item->problem + "."});
        return;
    }
    waitFor(item->firstJob);
    if (item->stream) {
        PackFile(path, item->pathStat);
        return;
    }
    const std::string name = EntryNameFor(path, fFileRoot);
    if (item->skip) {
        if (!item->problem.empty() && CheckName(path, name))
            fProblems.push_back({path, item->problem});
        return;
    }
    if (!CheckName(path, name))
        return;
    if (!OpenEntry(name, item->st, true))
        return;
    uint32_t crc = 0;
    uint64_t total = 0;
    int64_t fileCount = 0;
    int readErrno = 0;
    bool done = false;
    for (size_t j = item->firstJob; j < item->firstJob + item->jobCount && !done; ++j) {
        waitFor(j);
        for (Block& block : jobs[j].out) {
            bool stop = false;
            const size_t told = TellChunks(path, item->st.st_size, size_t(block.size), &fileCount, &stop);
            if (stop && Stopped())
                return; // the archive is not kept
            if (stop && (told < block.size || !block.final)) {
                // The callback ended the file within this block: the entry ends
                // with the data told, deflated again as its last block.
                Block last;
                if (!ReadLastBlock(item, total, told, &last))
                    return;
                block = std::move(last);
            }
            done = block.final;
            if (!WriteBlock(block, &crc, &total))
                return;
            if (!stop && block.readErrno)
                readErrno = block.readErrno;
            std::string().swap(block.compressed);
            if (done)
                break;
        }
    }
    CloseEntry(path, total, crc, readErrno);
}

bool clsZipper::ReadLastBlock(Item* item, uint64_t offset, size_t length, Block* block)
{
    int fd = item->fd.Get();
    UniqueFd opened; // the file opened again here, when its item's is closed
    if (fd < 0) {
        struct stat st;
        std::string problem;
        opened = OpenSource(item->path.c_str(), item->pathStat, &st, &problem);
        if (!opened.Valid()) {
            fProblems.push_back({item->path, problem.empty() ? std::string("It cannot be read again.") : problem});
            return false;
        }
        fd = opened.Get();
    }
    std::unique_ptr<char[]> buffer(new char[std::max<size_t>(length, 1)]);
    int err = 0;
    const size_t got = ReadAt(fd, buffer.get(), length, offset, &err);
    opened.Reset();
    Deflater().Deflate(buffer.get(), got, true, block);
    block->readErrno = err;
    return true;
}

void clsZipper::PackInParallel(unsigned threads)
{
    // The workers start on the jobs while this thread still walks the folders.
    // The lists grow under `listLock` (a deque keeps the places of its
    // elements); `listed` counts the jobs listed, with kComplete set once the
    // walk is done. The writing waits for the walk (the totals are known then).
    std::deque<Item> items;
    std::deque<Job> jobs;
    std::mutex listLock;
    constexpr uint32_t kComplete = 0x80000000u;
    std::atomic<uint32_t> listed{0};
    uint64_t bytes = 0;
    bool tooMany = false;
    std::vector<Item> batch;
    auto publish = [&] {
        {
            std::lock_guard lock(listLock);
            for (Item& item : batch) {
                if (jobs.size() + item.jobCount >= kComplete - 1) {
                    tooMany = true;
                    break;
                }
                item.firstJob = jobs.size();
                const uint64_t size = S_ISREG(item.pathStat.st_mode) ? uint64_t(item.pathStat.st_size) : 0;
                for (size_t b = 0; b < item.jobCount; ++b) {
                    Job& job = jobs.emplace_back();
                    job.item = items.size();
                    job.block = b;
                    job.ahead = bytes;
                    bytes += item.jobCount == 1 ? size : std::min<uint64_t>(kBlockSize, size - b * kBlockSize);
                }
                items.push_back(std::move(item));
            }
            batch.clear();
            listed.store(uint32_t(jobs.size()));
        }
        listed.notify_all();
    };

    // `written` counts the jobs the writer is finished with (UINT32_MAX tells
    // the workers to quit), `writtenAhead` the bytes of their files. A worker
    // may start a job when it is one of the next few after the one the writer
    // waits for, or when the files between them hold no more than a budget of
    // bytes (many small files): a slow job holds up the writing, not the workers.
    std::atomic<uint32_t> next{0};
    std::atomic<uint32_t> written{0};
    std::atomic<uint64_t> writtenAhead{0};
    const uint32_t window = 4 * threads + 8;
    constexpr uint64_t kAheadBudget = 48 << 20;
    constexpr size_t kOpenLocks = 64;
    std::mutex openLocks[kOpenLocks];

    auto work = [&] {
        Deflater deflater;
        std::unique_ptr<char[]> buffer(new char[kBlockSize]);
        for (;;) {
            const uint32_t j = next.fetch_add(1);
            for (uint32_t word = listed.load(); j >= (word & ~kComplete); word = listed.load()) {
                if (word & kComplete)
                    return;
                listed.wait(word);
            }
            Job* job;
            Item* item;
            {
                std::lock_guard lock(listLock);
                job = &jobs[j];
                item = &items[job->item];
            }
            for (uint32_t seen = written.load(); seen != UINT32_MAX && seen < j && j >= seen + window &&
                                                 job->ahead - writtenAhead.load() > kAheadBudget;
                 seen = written.load())
                written.wait(seen);
            if (written.load() == UINT32_MAX)
                return;
            RunJob(item, job, &deflater, buffer.get(), &openLocks[job->item % kOpenLocks]);
            job->done.store(1, std::memory_order_release);
            job->done.notify_one();
        }
    };
    // The deflating workers: a crew of this call, ended by `written` below.
    Crew crew(fCancel);
    unsigned started = 0;
    for (unsigned i = 0; i < threads; ++i)
        started += crew.Run([&work](const CancelToken&) { work(); }) ? 1 : 0;
    if (started == 0)
        Fail("The system gives no thread to pack the files with.");

    fListed = [&] {
        if (batch.size() >= 64)
            publish();
    };
    for (const std::string& path : fPaths)
        ListItems(path.c_str(), &batch);
    fListed = nullptr;
    publish();
    listed.store(listed.load() | kComplete);
    listed.notify_all();
    if (tooMany)
        Fail("There are too many files to pack into one archive.");

    // The lists stay as they are from here on.
    auto release = [&](size_t upTo) {
        if (written.load() < upTo) {
            writtenAhead.store(upTo < jobs.size() ? jobs[upTo].ahead : bytes);
            written.store(uint32_t(upTo));
            written.notify_all();
        }
    };
    // Waiting for job j, the writer is finished with the jobs before it.
    auto waitFor = [&](size_t j) {
        release(j);
        jobs[j].done.wait(0, std::memory_order_acquire);
    };
    for (size_t i = 0; i < items.size(); ++i) {
        Item& item = items[i];
        if (!Stopped() && !fFailed)
            WriteItem(&item, jobs, waitFor);
        if (Stopped() || fFailed)
            break;
        const size_t end = item.firstJob + item.jobCount;
        release(end);
        if (item.jobCount > 1) {
            // Its file is closed once no job of it can read any more.
            for (size_t j = item.firstJob; j < end; ++j)
                jobs[j].done.wait(0, std::memory_order_acquire);
            item.fd.Reset();
        }
        for (size_t j = item.firstJob; j < end; ++j)
            std::vector<Block>().swap(jobs[j].out);
    }
    written.store(UINT32_MAX);
    written.notify_all();
    crew.Join();
    for (Item& item : items)
        item.fd.Reset();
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
    // A new name loses nothing if the machine stops before the data reached
    // the disk; an archive that replaces another is on the disk before it does.
    ok = ok && (!fReplaceExisting || fsync(fTempFd.Get()) == 0);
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
    fTempFd.Reset();
    if (!ok)
        unlink(fTempPath.c_str());
    return fCloseResult = ok;
}
