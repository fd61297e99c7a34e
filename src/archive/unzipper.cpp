/*
 * Lists zip archives through minizip but unpacks member data itself with zlib. BuildIndex copies
 * the central directory into fIndex once, and AddFileToUnzip puts places in it into fChosen.
 * ProcessFile then checks names, settles duplicates and existing targets, opens folders and hands
 * the members to UnpackChosen, which may use several threads; each member passes through
 * UnpackMember and ReadData. The minizip handle has a single cursor and serves the listing, while
 * Source reads by offset, which lets workers run side by side. Failures gather in fProblems, and
 * fTree and fLinks are set only while an unpack runs.
 */
#include "archive/unzipper.h"

#include "archive/LinkGuard.h"
#include "archive/ZipNames.h"
#include "archive/ZipSeek.h"
#include "platform/FileIO.h"
#include "platform/TreeWriter.h"
#include "platform/UniqueFd.h"

#include <unzip.h>
#include <zlib.h>

#include <memory>
#include <unordered_map>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

// The instance built last on this thread. Being thread-local, it is not set for the helper threads
// that unpack members.
thread_local clsUnZipper* pUnZipper = nullptr;

namespace {
constexpr size_t kChunkSize = 8192;   // the callback is told of every chunk
constexpr size_t kReadSize = 256 << 10; // what one read asks of the library
constexpr int kEncryptedFlag = 0x1;
constexpr unsigned kMadeByUnix = 3;
// A link member's data is held in memory as the link's target text; ReadData gives up on a longer
// one.
constexpr size_t kMaxLinkTarget = 4095;
constexpr unsigned kMaxThreads = 16;

std::string Errno(int err) { return std::strerror(err); }

std::string JoinComponents(const std::vector<std::string>& components, size_t count)
{
    std::string path;
    for (size_t i = 0; i < count; ++i) {
        if (i)
            path += '/';
        path += components[i];
    }
    return path;
}

bool IsFolderName(const std::string& name) { return !name.empty() && name.back() == '/'; }

// How many of a member's components name the folder it lands in: all of a
// folder member's, all but the leaf of another's.
size_t FolderDepth(const ZipMember& member, const std::vector<std::string>& components)
{
    // The subtraction needs at least one component. SplitMemberName guarantees that for a name it
    // accepts; a refused name has an empty list here and would wrap around, so callers leave
    // refused members out first.
    return IsFolderName(member.name) ? components.size() : components.size() - 1;
}

// Reads a little-endian number of up to 8 bytes, starting from its highest byte: 50 4b 03 04 gives
// 0x04034b50. Going byte by byte makes it independent of the host's byte order and of alignment.
uint64_t Little(const unsigned char* p, int bytes)
{
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | p[i];
    return value;
}

// The library does not take a member's 64-bit sizes and offset from its zip64
// extra field; the extractor reads them from there itself. The fields present
// are those whose 32-bit values are all ones, in this order.
constexpr uint64_t kAllOnes = 0xFFFFFFFFu;
// Walks the blocks of an extra field, each a 2-byte tag, a 2-byte length and that many bytes,
// until the zip64 one. A value that is not all ones has no place in that block, so the caller must
// pass the 32-bit values as they were recorded: with a size of 5000, a compressed size of 3000 and
// an offset of all ones, the first 8 bytes are the offset. A block or field that would run past
// its end stops the walk, and the values not reached stay as they were.
void ReadZip64Fields(const unsigned char* p, size_t length, uint64_t* size, uint64_t* compressedSize,
                     uint64_t* offset)
{
    constexpr unsigned kZip64Tag = 0x0001;
    size_t at = 0;
    while (at + 4 <= length) {
        const unsigned tag = unsigned(Little(p + at, 2));
        const size_t fieldsEnd = at + 4 + size_t(Little(p + at + 2, 2));
        if (fieldsEnd > length)
            return;
        if (tag == kZip64Tag) {
            size_t field = at + 4;
            for (uint64_t* value : {size, compressedSize, offset}) {
                // A null pointer is passed over without moving `field`. That is harmless for the
                // offset, which comes last, but a null for either size would shift the values
                // after it.
                if (!value || *value != kAllOnes)
                    continue;
                if (field + 8 > fieldsEnd)
                    return;
                *value = Little(p + field, 8);
                field += 8;
            }
            return;
        }
        at = fieldsEnd;
    }
}

void ReadZip64Sizes(const char* extra, size_t length, ZipMember* member)
{
    ReadZip64Fields(reinterpret_cast<const unsigned char*>(extra), length, &member->size, &member->compressedSize,
                    nullptr);
}

// Whether the bytes are all zero (they are then left as a hole).

// Buffered reading for the library, by pread on a descriptor of its own: the
// library reads headers a few bytes at a time and seeks between them; those
// reads are served from memory, and seeking costs no system call.
class ArchiveReader {
public:
    // Takes over the descriptor. When fstat fails the size counts as 0, which affects only seeks
    // from the end, since Read goes by what pread returns.
    explicit ArchiveReader(int fd) : fFile(fd), fFd(fd)
    {
        struct stat st;
        fSize = fstat(fd, &st) == 0 ? uint64_t(st.st_size) : 0;
        for (Slot& slot : fSlots)
            slot.data.reset(new char[kReadBuffer]);
    }

    // Two buffers: unpacking a member reads its record in the central
    // directory, then its local header and data elsewhere in the file; each
    // region keeps a buffer of its own.
    size_t Read(void* data, size_t size)
    {
        char* out = static_cast<char*>(data);
        size_t got = 0;
        while (got < size) {
            // A slot that was never filled has `used` 0 and so covers no position; it cannot be
            // hit by mistake.
            Slot* hit = nullptr;
            for (Slot& slot : fSlots)
                if (fPos >= slot.start && fPos < slot.start + slot.used)
                    hit = &slot;
            if (hit) {
                const size_t n = std::min(size - got, size_t(hit->start + hit->used - fPos));
                std::memcpy(out + got, hit->data.get() + (fPos - hit->start), n);
                got += n;
                fPos += n;
                hit->lastUse = ++fUses;
                continue;
            }
            // Big reads go past the buffers.
            const bool direct = size - got >= kReadBuffer;
            // The buffer used longest ago is refilled. The refill itself copies nothing to the
            // caller: the loop comes round again and finds the bytes as a hit.
            Slot& oldest = fSlots[0].lastUse <= fSlots[1].lastUse ? fSlots[0] : fSlots[1];
            const ssize_t n = direct ? pread(fFd, out + got, size - got, off_t(fPos))
                                     : pread(fFd, oldest.data.get(), kReadBuffer, off_t(fPos));
            if (n < 0 && errno == EINTR)
                continue;
            // The error is kept for ReaderError while the bytes got so far are still returned. At
            // the end of the file pread gives 0 and fErrno stays as it was, so the two cases can
            // be told apart.
            if (n < 0)
                fErrno = errno;
            if (n <= 0)
                break;
            if (direct) {
                got += size_t(n);
                fPos += uint64_t(n);
            } else {
                oldest.start = fPos;
                oldest.used = size_t(n);
                oldest.lastUse = ++fUses;
            }
        }
        return got;
    }
    // Only moves fPos and checks no bounds; a place past the end shows up as a read of 0 bytes.
    long Seek(uint64_t offset, int origin) { return SeekPosition(&fPos, fSize, offset, origin); }
    uint64_t Tell() const { return fPos; }
    int Error() const { return fErrno; }

private:
    static constexpr size_t kReadBuffer = 32 << 10;
    struct Slot {
        std::unique_ptr<char[]> data;
        uint64_t start = 0;
        size_t used = 0;
        uint64_t lastUse = 0;
    };
    const UniqueFd fFile; // owns fFd
    const int fFd;
    Slot fSlots[2];
    uint64_t fUses = 0;
    uint64_t fPos = 0;
    uint64_t fSize = 0;
    int fErrno = 0;
};

// The object made here is the stream minizip passes to the other Reader functions, and ReaderClose
// deletes it. The open mode is ignored: the file is opened for reading only. A null result makes
// the library's open fail.
voidpf ReaderOpen(voidpf, const void* filename, int)
{
    const int fd = filename ? open(static_cast<const char*>(filename), O_RDONLY | O_CLOEXEC) : -1;
    return fd < 0 ? nullptr : new ArchiveReader(fd);
}
uLong ReaderRead(voidpf, voidpf stream, void* buf, uLong size)
{
    return uLong(static_cast<ArchiveReader*>(stream)->Read(buf, size));
}
// Reports 0 bytes written, since an archive is only read here.
uLong ReaderWrite(voidpf, voidpf, const void*, uLong) { return 0; }
ZPOS64_T ReaderTell(voidpf, voidpf stream) { return static_cast<ArchiveReader*>(stream)->Tell(); }
long ReaderSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    return static_cast<ArchiveReader*>(stream)->Seek(offset, origin);
}
int ReaderClose(voidpf, voidpf stream)
{
    delete static_cast<ArchiveReader*>(stream);
    return 0;
}
int ReaderError(voidpf, voidpf stream) { return static_cast<ArchiveReader*>(stream)->Error(); }

// The function table can be a local, because minizip copies it into its own handle when it opens
// the archive.
void* OpenArchive(const char* path)
{
    zlib_filefunc64_def io{};
    io.zopen64_file = ReaderOpen;
    io.zread_file = ReaderRead;
    io.zwrite_file = ReaderWrite;
    io.ztell64_file = ReaderTell;
    io.zseek64_file = ReaderSeek;
    io.zclose_file = ReaderClose;
    io.zerror_file = ReaderError;
    return unzOpen2_64(path, &io);
}

// Meant to be called after OpenArchive has failed. It opens the path once more just to find the
// cause: if that fails too, errno names it, otherwise the file is readable and its content is at
// fault. A null path is reported as EINVAL.
std::string OpenFailure(const char* path)
{
    if (!path || !UniqueFd(open(path, O_RDONLY | O_CLOEXEC)).Valid())
        return "The archive cannot be opened: " + Errno(path ? errno : EINVAL) + ".";
    return "The archive cannot be opened: it is not a zip archive, or it is damaged.";
}
} // namespace

// Where the member data is read from, by offset: a descriptor of the archive
// file (pread, for any number of workers at once), or for an archive read
// through given file functions, the stream the library opened through them
// (one thread; the functions are wrapped to learn that stream).
class clsUnZipper::Source {
public:
    explicit Source(int fd) : fFile(fd), fFd(fd) {}
    // Each function in fTap passes its call on to the caller's own functions in fIo; only open and
    // close do more, noting and forgetting the stream in fStream. The table carries `this` as its
    // opaque pointer, so a Source must not be copied or moved and has to outlive the archive
    // handle.
    explicit Source(const zlib_filefunc64_def& io) : fIo(io)
    {
        fTap.opaque = this;
        fTap.zopen64_file = [](voidpf self, const void* name, int mode) -> voidpf {
            Source* source = static_cast<Source*>(self);
            return source->fStream = source->fIo.zopen64_file(source->fIo.opaque, name, mode);
        };
        fTap.zread_file = [](voidpf self, voidpf stream, void* data, uLong size) {
            return Of(self)->fIo.zread_file(Of(self)->fIo.opaque, stream, data, size);
        };
        fTap.zwrite_file = [](voidpf self, voidpf stream, const void* data, uLong size) {
            return Of(self)->fIo.zwrite_file(Of(self)->fIo.opaque, stream, data, size);
        };
        fTap.ztell64_file = [](voidpf self, voidpf stream) {
            return Of(self)->fIo.ztell64_file(Of(self)->fIo.opaque, stream);
        };
        fTap.zseek64_file = [](voidpf self, voidpf stream, ZPOS64_T offset, int origin) {
            return Of(self)->fIo.zseek64_file(Of(self)->fIo.opaque, stream, offset, origin);
        };
        fTap.zclose_file = [](voidpf self, voidpf stream) {
            // Forgotten before it is closed, so that a later ReadAt fails with EBADF and does not
            // touch a closed stream.
            if (Of(self)->fStream == stream)
                Of(self)->fStream = nullptr;
            return Of(self)->fIo.zclose_file(Of(self)->fIo.opaque, stream);
        };
        fTap.zerror_file = [](voidpf self, voidpf stream) {
            return Of(self)->fIo.zerror_file(Of(self)->fIo.opaque, stream);
        };
    }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    // The file functions to open the archive with (given file functions only).
    zlib_filefunc64_def* Tap() { return &fTap; }
    bool Parallel() const { return fFd >= 0; }

    // Reads up to `size` bytes at `offset`: how many (fewer only at the end of
    // the file), or -1 with errno set.
    ssize_t ReadAt(uint64_t offset, void* data, size_t size)
    {
        char* out = static_cast<char*>(data);
        size_t got = 0;
        if (fFd >= 0) {
            while (got < size) {
                const ssize_t n = pread(fFd, out + got, size - got, off_t(offset + got));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    return -1;
                if (n == 0)
                    break;
                got += size_t(n);
            }
            return ssize_t(got);
        }
        // The library and this method share one stream and thus one position, so the place is set
        // anew for every call.
        if (!fStream || fIo.zseek64_file(fIo.opaque, fStream, offset, ZLIB_FILEFUNC_SEEK_SET) != 0) {
            errno = fStream ? EINVAL : EBADF;
            return -1;
        }
        while (got < size) {
            // One request is capped at 1 GiB, so the length fits uLong even where that is 32 bits
            // wide.
            const uLong n = fIo.zread_file(fIo.opaque, fStream, out + got, uLong(std::min<size_t>(size - got, 1 << 30)));
            if (n == 0)
                break;
            got += n;
        }
        // A read of 0 bytes may mean the end of the file or a failure; the stream's error function
        // decides which, and it is asked only when the result is short.
        if (got < size && fIo.zerror_file(fIo.opaque, fStream) != 0) {
            errno = EIO;
            return -1;
        }
        return ssize_t(got);
    }

private:
    static Source* Of(voidpf self) { return static_cast<Source*>(self); }
    const UniqueFd fFile; // owns fFd
    const int fFd = -1;
    zlib_filefunc64_def fIo{};
    zlib_filefunc64_def fTap{};
    voidpf fStream = nullptr;
};

// Opens the file twice: once for the library, behind an ArchiveReader, and once more for Source,
// so that reading member data never moves the library's position. The two buffers hold the longest
// name or extra field a 16-bit length can describe, plus one byte.
clsUnZipper::clsUnZipper(const char* archivePath) : fArchivePath(archivePath ? archivePath : ""), fNameBuffer(kMaxZipNameLength + 1), fExtraBuffer(kMaxZipNameLength + 1)
{
    pUnZipper = this;
    fArchive = archivePath ? OpenArchive(archivePath) : nullptr;
    // At least one thread, even if the count comes back as 0, and at most 16: a machine with 64
    // gets 16.
    fThreads = std::clamp(HardwareThreads(), 1u, kMaxThreads);
    if (!fArchive) {
        // The object stays usable without a handle: the listing and unpacking methods test
        // fArchive first, and UnpackInto reports this text.
        fOpenError = OpenFailure(archivePath);
        return;
    }
    const int fd = open(archivePath, O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        fSource = std::make_unique<Source>(fd);
}

clsUnZipper::clsUnZipper(const char* label, zlib_filefunc64_def_s* io) : fArchivePath(label ? label : ""), fNameBuffer(kMaxZipNameLength + 1), fExtraBuffer(kMaxZipNameLength + 1)
{
    pUnZipper = this;
    // Has to exist before the open below, because Source learns its stream from the open call made
    // through Tap.
    fSource = std::make_unique<Source>(*io);
    fArchive = unzOpen2_64(label, fSource->Tap());
    if (!fArchive)
        fOpenError = "The archive cannot be opened: it is not a zip archive, or it is damaged.";
}

clsUnZipper::~clsUnZipper()
{
    // Closing calls back into the file functions, which may live in fSource. It is done in the
    // body because the members are destroyed only after it.
    if (fArchive)
        unzClose(fArchive);
    // A newer instance on this thread may have taken the pointer over; it is then left alone.
    if (pUnZipper == this)
        pUnZipper = nullptr;
}

void clsUnZipper::SetFileRoot(const char* root) { fFileRoot = root ? root : ""; }

void clsUnZipper::SetCallback(ZipCallbackFn callback, void* data)
{
    fCallback = callback;
    fCallbackData = data;
}

void clsUnZipper::Problem(const std::string& name, const std::string& text, ArchiveProblem::Kind kind, status_t status)
{
    fProblems.push_back({name, text, kind, status});
}

// Copies the record under the library's cursor into *member. If the record cannot be read,
// fListFailed is set and the false result ends the caller's loop, which can then ask ListFailed
// for the reason.
bool clsUnZipper::ReadCurrent(ZipMember* member)
{
    unz_file_info64 info;
    int rc = unzGetCurrentFileInfo64(fArchive, &info, fNameBuffer.data(), uLong(fNameBuffer.size()),
                                     fExtraBuffer.data(), uLong(fExtraBuffer.size()), nullptr, 0);
    if (rc != UNZ_OK) {
        fListFailed = true;
        return false;
    }
    member->name.assign(fNameBuffer.data(), std::min<size_t>(info.size_filename, fNameBuffer.size() - 1));
    member->size = info.uncompressed_size;
    member->compressedSize = info.compressed_size;
    // Comes after both sizes are set, since it replaces only those that are all ones. A member of
    // 5 GiB is recorded as 0xFFFFFFFF in the 32-bit field, with 5368709120 in the extra field.
    ReadZip64Sizes(fExtraBuffer.data(), std::min<size_t>(info.size_file_extra, fExtraBuffer.size()), member);
    member->date = {};
    member->date.tm_sec = int(info.tmu_date.tm_sec);
    member->date.tm_min = int(info.tmu_date.tm_min);
    member->date.tm_hour = int(info.tmu_date.tm_hour);
    member->date.tm_mday = int(info.tmu_date.tm_mday);
    member->date.tm_mon = int(info.tmu_date.tm_mon);
    member->date.tm_year = int(info.tmu_date.tm_year);
    member->crc = uint32_t(info.crc);
    member->flags = uint32_t(info.flag);
    member->method = int(info.compression_method);
    // The upper byte of the version names the system that made the entry, and for Unix the upper
    // half of the external attributes is the file mode. Attributes of 0xA1FF0000 give the mode
    // 0xA1FF, whose type bits 0xA000 are S_IFLNK. For other systems those bits mean something
    // else, so they are not looked at.
    member->symlink = (info.version >> 8) == kMadeByUnix && ((info.external_fa >> 16) & S_IFMT) == S_IFLNK;
    unz64_file_pos pos;
    if (unzGetFilePos64(fArchive, &pos) == UNZ_OK) {
        // With the place of its record kept, LocateData can find a member's data later without
        // moving the library's cursor.
        member->directoryPos = pos.pos_in_zip_directory;
        member->fileNumber = pos.num_of_file;
    }
    return true;
}

// Starts a listing and clears the mark of an earlier failure. False means there is no member to
// give; ListFailed then tells damage from a plain end.
bool clsUnZipper::GetFirstFile(ZipMember* member)
{
    fListFailed = false;
    if (!fArchive)
        return false;
    int rc = unzGoToFirstFile(fArchive);
    if (rc != UNZ_OK) {
        fListFailed = rc != UNZ_END_OF_LIST_OF_FILE;
        return false;
    }
    return ReadCurrent(member);
}

bool clsUnZipper::GetNextFile(ZipMember* member)
{
    if (!fArchive)
        return false;
    int rc = unzGoToNextFile(fArchive);
    if (rc != UNZ_OK) {
        fListFailed = rc != UNZ_END_OF_LIST_OF_FILE;
        return false;
    }
    return ReadCurrent(member);
}

// Reads the whole directory on the first call and gives the remembered result on later ones. The
// flag is set before reading, so a damaged directory is reported as a problem once and the members
// before the damage stay usable. It moves the library's cursor, so a GetFirstFile/GetNextFile loop
// of the caller must not be running meanwhile. fIndex keeps the archive's order, while fByName
// lists the same places sorted by name for binary search.
bool clsUnZipper::BuildIndex()
{
    if (fIndexBuilt)
        return !fListFailed;
    fIndexBuilt = true;
    ZipMember member;
    for (bool more = GetFirstFile(&member); more; more = GetNextFile(&member))
        fIndex.push_back(member);
    fByName.resize(fIndex.size());
    for (size_t i = 0; i < fByName.size(); ++i)
        fByName[i] = i;
    // Stable, so members of the same name stay in archive order; FindMember and MembersNamed
    // depend on it.
    std::stable_sort(fByName.begin(), fByName.end(),
                     [this](size_t a, size_t b) { return fIndex[a].name < fIndex[b].name; });
    if (fListFailed)
        Problem("", "The archive's directory is damaged; members after " +
                        (fIndex.empty() ? std::string("its start") : "\"" + fIndex.back().name + "\"") +
                        " cannot be read.",
                ArchiveProblem::Kind::Damaged, B_FILE_ERROR);
    return !fListFailed;
}

// Gives the first place in fByName whose name is not less than `name`, or the end. Needs
// BuildIndex to have run, since the search assumes the sorted order.
std::vector<size_t>::const_iterator clsUnZipper::FirstNotBefore(const std::string& name) const
{
    return std::lower_bound(fByName.begin(), fByName.end(), name,
                            [this](size_t index, const std::string& key) { return fIndex[index].name < key; });
}

// Of several members with this name, the first in the archive is returned. The pointer leads into
// fIndex.
const ZipMember* clsUnZipper::FindMember(const std::string& name) const
{
    const auto first = FirstNotBefore(name);
    return first != fByName.end() && fIndex[*first].name == name ? &fIndex[*first] : nullptr;
}

// In sorted order the names that share a prefix lie next to each other, so one walk from the first
// finds them all.
std::vector<size_t> clsUnZipper::MembersNamed(const std::string& name, bool prefix) const
{
    const auto first = FirstNotBefore(name);
    auto last = first;
    while (last != fByName.end() &&
           (prefix ? fIndex[*last].name.compare(0, name.size(), name) == 0 : fIndex[*last].name == name))
        ++last;
    std::vector<size_t> found(first, last);
    // A prefix match comes out sorted by name and is put back into archive order. Equal names are
    // in that order already, thanks to the stable sort.
    if (prefix)
        std::sort(found.begin(), found.end());
    return found;
}

// Cuts the file root off as a plain prefix: with the root "docs/", "docs/img/a.png" becomes
// "img/a.png". A name that does not begin with it is returned whole.
std::string clsUnZipper::RelativeName(const std::string& name) const
{
    if (!fFileRoot.empty() && name.compare(0, fFileRoot.size(), fFileRoot) == 0)
        return name.substr(fFileRoot.size());
    return name;
}

// Adds members to the choice ProcessFile unpacks. With `folder` set, "img" becomes the prefix
// "img/", which matches the folder's own member and everything below it but not "img2/a.png". A
// name that matches nothing adds nothing and is not reported.
void clsUnZipper::AddFileToUnzip(const char* name, bool folder)
{
    if (!fArchive || !name)
        return;
    BuildIndex();
    fIsChosen.resize(fIndex.size(), false);
    std::string pattern = fFileRoot + name;
    if (folder)
        pattern += '/';
    for (size_t i : MembersNamed(pattern, folder)) {
        const ZipMember& member = fIndex[i];
        // Calls may overlap, such as a folder and then a file inside it; a member is chosen and
        // counted once.
        if (fIsChosen[i])
            continue;
        fIsChosen[i] = true;
        fChosen.push_back(i);
        fFiles.push_back(member.name);
        // The sizes come from the archive and may be absurd. The sum stops at the maximum, because
        // one that wrapped around to a small number would pass the free space check in UnpackInto.
        fTotalBytes = member.size > UINT64_MAX - fTotalBytes ? UINT64_MAX : fTotalBytes + member.size;
        ++fFilesCounted;
        AddToDirectoryList(member.name.c_str());
    }
}

std::vector<ZipMember> clsUnZipper::ChosenMembers() const
{
    std::vector<ZipMember> members;
    members.reserve(fChosen.size());
    for (size_t index : fChosen)
        members.push_back(fIndex[index]);
    return members;
}

// Notes the folder a member lies in, once each and in order of first appearance: "docs/img/a.png"
// gives "docs/img", with no separate entry for "docs". A name without a slash adds nothing.
void clsUnZipper::AddToDirectoryList(const char* entryName)
{
    std::string name(entryName);
    size_t slash = name.rfind('/');
    if (slash == std::string::npos)
        return;
    name.resize(slash);
    if (fFolderSet.insert(name).second)
        fFolders.push_back(name);
}

// fProblems grows over the life of the object, so the result takes only what this run has added.
// An unfinished run counts as stopped, not partial, when a stop was asked for.
ArchiveResult clsUnZipper::ProcessFile(const char* destination)
{
    const size_t before = fProblems.size();
    ArchiveResult result;
    result.outcome = UnpackInto(destination);
    if (result.outcome == ArchiveOutcome::Partial && Stopped())
        result.outcome = ArchiveOutcome::Stopped;
    result.problems.assign(fProblems.begin() + std::ptrdiff_t(before), fProblems.end());
    return result;
}

// Unpacks the chosen members in phases: open the destination and compare its free space, check
// names, settle duplicates, make folders, ask about existing targets, and only then write members.
// The order matters because each phase marks members that the later ones must pass over.
// `components`, `left` and `where` run parallel to fChosen, so the same i means the same member in
// all of them.
ArchiveOutcome clsUnZipper::UnpackInto(const char* destination)
{
    fBytesDone = 0;
    if (!fArchive) {
        Problem("", fOpenError, ArchiveProblem::Kind::CannotOpen);
        return ArchiveOutcome::Failed;
    }
    const size_t problemsBefore = fProblems.size();
    TreeWriter tree(destination);
    if (!tree.IsOpen()) {
        fProblems.push_back(ArchiveProblem::OfWrite(destination, tree.OpenProblem()));
        return ArchiveOutcome::Failed;
    }
    if (fTotalBytes > tree.FreeAtStart()) {
        Problem("", "The members need " + std::to_string(fTotalBytes) + " bytes, but the destination has only " +
                        std::to_string(tree.FreeAtStart()) + " bytes free; nothing was unpacked.",
                ArchiveProblem::Kind::NoSpace, B_DEVICE_FULL);
        return ArchiveOutcome::Failed;
    }
    fTree = &tree;
    // The tree is a local object, so fTree has to be cleared on every way out of this method.
    struct Leave {
        TreeWriter** tree;
        ~Leave() { *tree = nullptr; }
    } leave{&fTree};

    // Every name is checked before anything is written; refused names are
    // reported once for the archive.
    std::vector<std::vector<std::string>> components(fChosen.size());
    std::vector<bool> refused(fChosen.size(), false);
    std::vector<std::string> refusedNames;
    std::string firstReason;
    for (size_t i = 0; i < fChosen.size(); ++i) {
        std::string why;
        if (!SplitMemberName(RelativeName(fIndex[fChosen[i]].name), &components[i], &why)) {
            refused[i] = true;
            refusedNames.push_back(fIndex[fChosen[i]].name);
            if (firstReason.empty())
                firstReason = why;
        }
    }
    if (refusedNames.size() == 1)
        Problem(refusedNames.front(), "It was not unpacked because " + firstReason + ".", ArchiveProblem::Kind::Unsafe,
                B_NOT_ALLOWED);
    else if (!refusedNames.empty())
        Problem(refusedNames.front(),
                std::to_string(refusedNames.size()) +
                    " members were not unpacked because their names are unsafe (the first: " + firstReason + ").",
                ArchiveProblem::Kind::Unsafe, B_NOT_ALLOWED);

    // Of several file members that land on one name, the last in the archive
    // is unpacked, whatever the order they were chosen in.
    std::vector<bool> left = refused;
    uint64_t leftBytes = 0;
    {
        std::unordered_map<std::string, size_t> last; // landing path -> place in fChosen
        for (size_t i = 0; i < fChosen.size(); ++i) {
            if (left[i] || IsFolderName(fIndex[fChosen[i]].name))
                continue;
            auto [at, made] = last.emplace(JoinComponents(components[i], components[i].size()), i);
            if (made)
                continue;
            // The places in the archive decide, not those in the choice. If archive members 7 and
            // 3 were chosen in that order and land on one path, 3 is the earlier one: left is set
            // for it, and the entry keeps pointing at 7.
            const size_t earlier = fChosen[at->second] < fChosen[i] ? at->second : i;
            left[earlier] = true;
            leftBytes += fIndex[fChosen[earlier]].size;
            at->second = earlier == i ? at->second : i;
        }
    }

    // The folders on the way, created (and the stale temporaries of crashed
    // runs in them removed) before any member is written; the tree keeps them
    // open for the members, as far as descriptors allow.
    std::vector<Destination> where(fChosen.size());
    for (size_t i = 0; i < fChosen.size(); ++i) {
        // A failure is kept in `where` and not reported yet; UnpackMember reports it under the
        // member's name.
        if (!left[i])
            tree.OpenFolder(components[i], FolderDepth(fIndex[fChosen[i]], components[i]), &where[i].problem);
    }

    // Members whose target is there already: replaced, kept or the end, as decided.
    bool stopped = false;
    // Runs on the calling thread before the first member is written, so a stop here leaves the
    // existing targets as they were. Without an fExisting function nothing is asked. Folder
    // members, and members whose folder could not be made, are passed over.
    for (size_t i = 0; i < fChosen.size() && fExisting && !stopped; ++i) {
        const ZipMember& member = fIndex[fChosen[i]];
        if (left[i] || IsFolderName(member.name) || where[i].problem)
            continue;
        WriteProblem problem;
        const TreeWriter::Folder folder = tree.OpenFolder(components[i], components[i].size() - 1, &problem);
        auto ask = [&](const std::string& existing) {
            struct tm date = member.date;
            // The stored year is the full one, while mktime wants years since 1900: 2024 becomes
            // 124. A tm_isdst of -1 lets the C library work out whether summer time applied.
            date.tm_year -= 1900;
            date.tm_isdst = -1;
            return fExisting(existing, member.name, member.size, mktime(&date));
        };
        // A folder in the way is reported when the member is written.
        switch (tree.Decide(folder, components[i].back(), JoinComponents(components[i], components[i].size()), ask,
                            &problem)) {
        case ExistingTarget::Replace: break;
        case ExistingTarget::Stop: stopped = true; [[fallthrough]];
        case ExistingTarget::Keep:
            if (problem.kind == WriteProblem::Kind::FolderInTheWay)
                break;
            left[i] = true;
            leftBytes += member.size;
            break;
        }
    }
    if (stopped)
        return ArchiveOutcome::Stopped;
    // Bytes of members passed over count as done from the start, because fTotalBytes, which the
    // overall percent is measured against, still includes them.
    fBytesDone += int64_t(std::min<uint64_t>(leftBytes, INT64_MAX));

    clsLinkGuard links(tree.Root()->Get());
    fLinks = &links;
    bool whole = UnpackChosen(tree.Root()->Get(), components, left, where);
    fLinks = nullptr;
    return whole && refusedNames.empty() && fProblems.size() == problemsBefore ? ArchiveOutcome::Done
                                                                               : ArchiveOutcome::Partial;
}

// Unpacks each chosen member that is not left out, and returns true only if none failed and the
// run was not cut short. Several threads need a source that can be read by offset from all of
// them; an archive read through given file functions is done on the calling thread alone. Stopped
// and fFatal are looked at before each member.
bool clsUnZipper::UnpackChosen(int destFd, const std::vector<std::vector<std::string>>& components,
                               const std::vector<bool>& left, const std::vector<Destination>& where)
{
    const size_t wanted = fSource && fSource->Parallel() ? std::min<size_t>(fThreads, fChosen.size()) : 1;
    if (wanted <= 1) {
        bool whole = true;
        for (size_t i = 0; i < fChosen.size(); ++i) {
            if (Stopped() || fFatal)
                return false;
            if (!left[i] && !UnpackMember(fIndex[fChosen[i]], destFd, components[i], where[i], &fProblems))
                whole = false;
        }
        return whole;
    }
    // Each member has a list of its own, so no two workers append to the same vector. The lists
    // are joined in the order of the choice, whichever thread finished first.
    std::vector<std::vector<ArchiveProblem>> problems(fChosen.size());
    std::atomic<size_t> next{0};
    std::atomic<bool> whole{true};
    auto work = [&] {
        // The atomic counter gives each place to exactly one worker, so fast threads simply take
        // more members and nothing is divided up in advance.
        for (size_t i = next++; i < fChosen.size(); i = next++) {
            if (Stopped() || fFatal) {
                whole = false;
                return;
            }
            if (!left[i] && !UnpackMember(fIndex[fChosen[i]], destFd, components[i], where[i], &problems[i]))
                whole = false;
        }
    };
    // Helpers that cannot start leave their share to the others.
    Crew crew(fCancel);
    for (size_t i = 1; i < wanted; ++i)
        crew.Run([&work](const CancelToken&) { work(); });
    // The calling thread works as well, so 4 wanted threads means 3 helpers. Join has to come
    // before the lists are read, and before the locals that `work` refers to go away.
    work();
    crew.Join();
    for (std::vector<ArchiveProblem>& list : problems)
        fProblems.insert(fProblems.end(), list.begin(), list.end());
    return whole;
}

// Unpacks one member by its exact full name, whether it was chosen or not. The file root is cut
// off only for where it lands. Unlike ProcessFile it asks nothing about an existing target and
// does not compare the free space first. The empty Destination carries no problem, so UnpackMember
// opens the folder itself.
bool clsUnZipper::UnZipFile(const char* entryName, const char* destination)
{
    if (!fArchive || !entryName)
        return false;
    BuildIndex();
    const ZipMember* member = FindMember(entryName);
    if (!member) {
        Problem(entryName, "It is not in the archive.", ArchiveProblem::Kind::NotFound, B_ENTRY_NOT_FOUND);
        return false;
    }
    std::vector<std::string> components;
    std::string why;
    if (!SplitMemberName(RelativeName(member->name), &components, &why)) {
        Problem(member->name, "It was not unpacked because " + why + ".", ArchiveProblem::Kind::Unsafe, B_NOT_ALLOWED);
        return false;
    }
    TreeWriter tree(destination);
    if (!tree.IsOpen()) {
        fProblems.push_back(ArchiveProblem::OfWrite(destination, tree.OpenProblem()));
        return false;
    }
    fTree = &tree;
    clsLinkGuard links(tree.Root()->Get());
    fLinks = &links;
    bool ok = UnpackMember(*member, tree.Root()->Get(), components, Destination{}, &fProblems);
    fLinks = nullptr;
    fTree = nullptr;
    return ok;
}

namespace {
// Finds where a member's data begins, after its local header, through its
// record in the central directory (whose offset may be a zip64 one).
template <typename Read>
bool LocateData(const ZipMember& member, Read read, uint64_t* dataPos)
{
    constexpr uint32_t kCentralSignature = 0x02014b50;
    constexpr uint32_t kLocalSignature = 0x04034b50;
    constexpr size_t kCentralSize = 46;
    constexpr size_t kLocalSize = 30;
    unsigned char record[kCentralSize];
    // The signature confirms that directoryPos really points at a central record before any of its
    // fields are used; a short read fails the same way.
    if (read(member.directoryPos, record, kCentralSize) != ssize_t(kCentralSize) ||
        Little(record, 4) != kCentralSignature)
        return false;
    const size_t nameLength = size_t(Little(record + 28, 2));
    const size_t extraLength = size_t(Little(record + 30, 2));
    uint64_t offset = Little(record + 42, 4);
    if (offset == kAllOnes) {
        std::vector<unsigned char> extra(extraLength);
        if (read(member.directoryPos + kCentralSize + nameLength, extra.data(), extraLength) != ssize_t(extraLength))
            return false;
        // Both sizes are passed along although only the offset is wanted: ReadZip64Fields must
        // know which of them take up room in front of it.
        uint64_t size = Little(record + 24, 4), compressed = Little(record + 20, 4);
        ReadZip64Fields(extra.data(), extraLength, &size, &compressed, &offset);
    }
    // The name and extra field lengths are taken from the local header, as they may differ from
    // those in the central record. An offset of 1000 with a name of 5 bytes and an extra field of
    // 28 puts the data at 1000 + 30 + 5 + 28 = 1063.
    unsigned char local[kLocalSize];
    if (read(offset, local, kLocalSize) != ssize_t(kLocalSize) || Little(local, 4) != kLocalSignature)
        return false;
    *dataPos = offset + kLocalSize + Little(local + 26, 2) + Little(local + 28, 2);
    return true;
}

} // namespace

// Reads, unpacks and checks a member's data, passing it to `linkTarget` if that is given and
// otherwise to `file`, which must then not be null. Returns an error text, or an empty string both
// on success and when stopped, so the caller has to look at *stopped too. Data goes out before the
// final size and CRC checks, and must not be taken as good until this has returned.
std::string clsUnZipper::ReadData(const ZipMember& member, NewFile* file, std::string* linkTarget, bool* stopped)
{
    uint64_t dataPos = 0;
    auto read = [this](uint64_t offset, void* data, size_t size) { return fSource->ReadAt(offset, data, size); };
    if (!fSource || !LocateData(member, read, &dataPos))
        return "It cannot be read: the archive is damaged.";
    const bool inflating = member.method == Z_DEFLATED;
    z_stream stream{};
    // Negative window bits select raw deflate data, which is how zip stores it, without a zlib
    // header or checksum.
    if (inflating && inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return "It cannot be read: out of memory.";
    // Frees the inflate state on every return below. A stored member never set one up, so it gets
    // null.
    struct EndInflate {
        z_stream* stream;
        ~EndInflate()
        {
            if (stream)
                inflateEnd(stream);
        }
    } endInflate{inflating ? &stream : nullptr};

    // Read in big pieces; the callback is told of every 8192 bytes.
    static thread_local std::unique_ptr<char[]> input(new char[kReadSize]);
    // Each thread keeps one pair of 256 KiB buffers and uses it again for every member it unpacks.
    static thread_local std::unique_ptr<char[]> output(new char[kReadSize]);
    const int64_t total = int64_t(std::min<uint64_t>(fTotalBytes, INT64_MAX));
    const int64_t size = int64_t(std::min<uint64_t>(member.size, INT64_MAX));
    std::string callbackName;
    uint64_t at = dataPos;
    uint64_t rest = member.compressedSize; // compressed bytes not read yet
    uint64_t count = 0;
    uint32_t crc = 0;
    bool ended = false;
    while (!ended) {
        if (inflating ? stream.avail_in == 0 : true) {
            if (rest == 0) {
                if (inflating)
                    return "The archive is truncated in this member.";
                // Stored data has no end mark; having read all of its bytes is the normal end.
                break;
            }
            const ssize_t n = fSource->ReadAt(at, input.get(), size_t(std::min<uint64_t>(rest, kReadSize)));
            if (n < 0)
                return "Reading the archive failed: " + Errno(errno) + ".";
            if (n == 0)
                return "The archive is truncated in this member.";
            at += uint64_t(n);
            rest -= uint64_t(n);
            stream.next_in = reinterpret_cast<Bytef*>(input.get());
            stream.avail_in = uInt(n);
        }
        const char* piece = input.get();
        // For a stored member the bytes just read are themselves the output; for a deflated one
        // both values are replaced below.
        size_t produced = stream.avail_in;
        if (inflating) {
            stream.next_out = reinterpret_cast<Bytef*>(output.get());
            stream.avail_out = uInt(kReadSize);
            // One call may fill the output with input still waiting, and the next round then goes
            // on without reading. Z_BUF_ERROR with no input left only asks for more and is not
            // taken as damage.
            const int r = inflate(&stream, Z_NO_FLUSH);
            if (r == Z_STREAM_END)
                ended = true;
            else if (r != Z_OK && !(r == Z_BUF_ERROR && stream.avail_in == 0))
                return "The archive is damaged in this member.";
            piece = output.get();
            produced = kReadSize - stream.avail_out;
        } else {
            stream.avail_in = 0;
        }
        // The count never passes member.size, so the subtraction cannot wrap. With 100 bytes
        // declared and 90 written, a piece of 20 is refused because 20 > 10. Testing before the
        // write keeps a member from ever filling the disk beyond its declared size.
        if (produced > member.size - count)
            return "It holds more data than the archive declares.";
        crc = uint32_t(crc32(crc, reinterpret_cast<const Bytef*>(piece), uInt(produced)));
        if (linkTarget) {
            if (count + produced > kMaxLinkTarget)
                return "Its link target is too long.";
            linkTarget->append(piece, produced);
        } else if (!file->Write(piece, produced)) {
            // When the destination itself fails, the other members would fail too, so UnpackChosen
            // takes no more of them once this is set.
            if (file->Problem().DestinationFails())
                fFatal = true;
            return file->Problem().Text();
        }
        if (!fCallback) {
            count += produced;
            fBytesDone.fetch_add(int64_t(produced));
        }
        // A piece of 20000 bytes is reported as 8192, 8192 and 3616, three calls. By then the
        // whole piece is already written, so progress trails the data slightly.
        for (size_t done = 0; fCallback && done < produced; done += kChunkSize) {
            const size_t chunk = std::min(produced - done, kChunkSize);
            count += chunk;
            const int64_t overall = fBytesDone.fetch_add(int64_t(chunk)) + int64_t(chunk);
            // Filled afresh for every call because the callback gets a char* it could write
            // through; member.name has to stay as it is.
            callbackName = member.name;
            // Workers share one callback, and the lock makes its calls come one at a time.
            std::lock_guard lock(fCallbackMutex);
            if (fCallback(ZipPercent(overall, total), ZipPercent(int64_t(count), size), callbackName.data(),
                          fCallbackData) == 0) {
                *stopped = true;
                return {};
            }
        }
        if (Stopped()) {
            *stopped = true;
            return {};
        }
    }
    // A deflate stream can end properly and still be shorter than declared, which only this
    // comparison notices.
    if (count != member.size)
        return "The archive is truncated in this member.";
    if (crc != member.crc)
        return "CRC mismatch: the member is damaged.";
    return {};
}

// Puts one member in place and returns true only if that worked. A failure adds one problem to
// `problems`, which in a run with several threads is the member's own list. A stop returns false
// without a problem. Needs fTree and, for links, fLinks to be set by the caller.
bool clsUnZipper::UnpackMember(const ZipMember& member, int destinationFd, const std::vector<std::string>& components,
                               const Destination& where, std::vector<ArchiveProblem>* problems)
{
    auto fail = [&](const std::string& text, ArchiveProblem::Kind kind, status_t status) {
        problems->push_back({member.name, text, kind, status});
        return false;
    };
    auto failWrite = [&](const WriteProblem& why) {
        problems->push_back(ArchiveProblem::OfWrite(member.name, why));
        return false;
    };
    // The folder made beforehand (the tree keeps it open), or made here.
    WriteProblem problem = where.problem;
    const TreeWriter::Folder folder =
        problem ? nullptr : fTree->OpenFolder(components, FolderDepth(member, components), &problem);
    if (!folder)
        return failWrite(problem);
    // Opening its folder was all a folder member needed; its other fields are not looked at.
    if (IsFolderName(member.name))
        return true;
    const std::string& leaf = components.back();
    const std::string below = JoinComponents(components, components.size());
    // What cannot be unpacked is refused before a temporary file is made for it.
    if (member.flags & kEncryptedFlag)
        return fail("It is encrypted; encrypted members are not supported.", ArchiveProblem::Kind::Unsupported,
                    B_NOT_ALLOWED);
    if (member.method != 0 && member.method != Z_DEFLATED)
        return fail("It uses a compression method (" + std::to_string(member.method) + ") that is not supported.",
                    ArchiveProblem::Kind::Unsupported, B_NOT_ALLOWED);

    // The member is written under a temporary name beside its target and takes
    // the target's name only once it checked out. A link in the way is never
    // followed: the rename replaces the link itself.
    NewFile file;
    // A link has no file: its target text gathers in linkTarget, and `file` stays empty.
    if (!member.symlink) {
        file = fTree->Create(folder, leaf, below, 0666, member.size, &problem);
        if (!file.Valid()) {
            if (problem.DestinationFails())
                fFatal = true;
            return failWrite(problem);
        }
    }
    std::string linkTarget;
    bool stopped = false;
    std::string error = ReadData(member, member.symlink ? nullptr : &file, member.symlink ? &linkTarget : nullptr,
                                 &stopped);
    // The system reads a link target only up to its first NUL, so the link made would differ from
    // the text that Admit judged.
    if (error.empty() && !stopped && member.symlink && linkTarget.find('\0') != std::string::npos)
        error = "Its link target is not a valid path.";
    // What went wrong reading the member is the archive's fault, unless the
    // file could not take the data.
    if (!error.empty())
        return file.Problem() ? failWrite(file.Problem()) : fail(error, ArchiveProblem::Kind::Damaged, B_FILE_ERROR);
    std::string linkRefused;
    // Asked only once the whole target has been read and its CRC has matched, and before the link
    // exists.
    if (!stopped && member.symlink && !fLinks->Admit(components, linkTarget, &linkRefused))
        return fail("The link to \"" + linkTarget + "\" was not made because " + linkRefused + ".",
                    ArchiveProblem::Kind::Unsafe, B_NOT_ALLOWED);
    // The member gets its final name here and nowhere else. After a stop neither call is made, so
    // whatever had that name before stays.
    if (!stopped && (member.symlink ? !fTree->MakeLink(folder, leaf, below, linkTarget, &problem) : !file.Commit())) {
        const WriteProblem& why = member.symlink ? problem : file.Problem();
        if (why.DestinationFails())
            fFatal = true;
        return failWrite(why);
    }
    return !stopped;
}
