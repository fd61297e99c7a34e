#include "archive/unzipper.h"

#include "archive/LinkGuard.h"
#include "archive/ZipNames.h"
#include "archive/ZipSeek.h"
#include "platform/FileIO.h"

#include <unzip.h>

#include <memory>
#include <unordered_map>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <thread>
#include <unordered_set>

thread_local clsUnZipper* pUnZipper = nullptr;

namespace {
constexpr size_t kChunkSize = 8192;   // the callback is told of every chunk
constexpr size_t kReadSize = 256 << 10; // what one read asks of the library
constexpr int kEncryptedFlag = 0x1;
constexpr unsigned kMadeByUnix = 3;
constexpr size_t kMaxLinkTarget = 4095;
constexpr unsigned kMaxThreads = 16;

std::string Errno(int err) { return std::strerror(err); }

// A temporary leaf name, short enough for any target name's folder.
std::string TempLeaf()
{
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char name[32];
    std::snprintf(name, sizeof name, ".pantrel-%012llx.part", (unsigned long long)(random() & 0xFFFFFFFFFFFFull));
    return name;
}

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

// Opens (creating it when missing, mode 0777 before the umask) the folder
// components[count - 1] inside the folder open as `parentFd`; never a link.
int OpenFolderStep(int parentFd, const std::vector<std::string>& components, size_t count, std::string* why)
{
    const char* part = components[count - 1].c_str();
    // Opened first: folders mostly exist already, and a look-up takes no lock
    // on the folder that creating in it would.
    int next = openat(parentFd, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT) {
        if (mkdirat(parentFd, part, 0777) != 0 && errno != EEXIST) {
            *why = "Cannot create the folder " + JoinComponents(components, count) + ": " + Errno(errno) + ".";
            return -1;
        }
        next = openat(parentFd, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) {
        const int err = errno;
        struct stat st;
        const bool link = fstatat(parentFd, part, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
        if (link || err == ELOOP)
            *why = "A link is in the way at " + JoinComponents(components, count) + "; nothing is written through it.";
        else if (err == ENOTDIR)
            *why = "A file is in the way of the folder " + JoinComponents(components, count) + ".";
        else
            *why = "Cannot open the folder " + JoinComponents(components, count) + ": " + Errno(err) + ".";
    }
    return next;
}

// Opens the folder made of the first `count` components below `baseFd`,
// creating missing ones, one component at a time. No component may be a link.
int OpenFolderChain(int baseFd, const std::vector<std::string>& components, size_t count, std::string* why)
{
    int fd = dup(baseFd);
    for (size_t i = 1; i <= count && fd >= 0; ++i) {
        const int next = OpenFolderStep(fd, components, i, why);
        close(fd);
        fd = next;
    }
    return fd;
}

// The folders members land in, opened (created where missing) once before the
// members are written, so that the workers write relative to descriptors that
// were opened without following any link. At most `limit` stay open; folders
// beyond that are opened by each member itself (OpenFolderChain).
class FolderCache {
public:
    struct Entry {
        int fd = -1;     // kept open by the cache
        std::string why; // with fd -1: why the folder cannot be used; empty: not kept
    };
    FolderCache(int destFd, size_t limit) : fLimit(limit) { fDest.fd = destFd; }
    ~FolderCache()
    {
        for (auto& [key, entry] : fFolders)
            if (entry.fd >= 0)
                close(entry.fd);
    }
    FolderCache(const FolderCache&) = delete;
    FolderCache& operator=(const FolderCache&) = delete;

    // The folder of the first `count` components (references stay valid).
    const Entry& Open(const std::vector<std::string>& components, size_t count)
    {
        if (count == 0)
            return fDest;
        std::string key = JoinComponents(components, count);
        if (auto found = fFolders.find(key); found != fFolders.end())
            return found->second;
        const Entry& parent = Open(components, count - 1);
        Entry entry;
        if (parent.fd < 0)
            entry.why = parent.why;
        else if (fKept < fLimit && (entry.fd = OpenFolderStep(parent.fd, components, count, &entry.why)) >= 0)
            ++fKept;
        return fFolders.emplace(std::move(key), std::move(entry)).first->second;
    }

private:
    size_t fLimit;
    size_t fKept = 0;
    Entry fDest;
    std::unordered_map<std::string, Entry> fFolders;
};

// How many folder descriptors an unpacking may keep: a share of what the
// process may open.
size_t FolderLimit()
{
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY)
        return 256;
    return rl.rlim_cur > 512 ? std::min<size_t>((rl.rlim_cur - 256) / 2, 16384) : 0;
}

bool IsFolderName(const std::string& name) { return !name.empty() && name.back() == '/'; }

// How many of a member's components name the folder it lands in: all of a
// folder member's, all but the leaf of another's.
size_t FolderDepth(const ZipMember& member, const std::vector<std::string>& components)
{
    return IsFolderName(member.name) ? components.size() : components.size() - 1;
}

uint64_t Little(const unsigned char* p, int bytes)
{
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | p[i];
    return value;
}

// Some builds of the library do not take a member's 64-bit sizes from its zip64
// extra field; the listing and the space check take them from there themselves.
// The fields present are those whose 32-bit values are all ones, in this order.
void ReadZip64Sizes(const char* extra, size_t length, ZipMember* member)
{
    constexpr uint64_t kAllOnes = 0xFFFFFFFFu;
    constexpr unsigned kZip64Tag = 0x0001;
    const auto* p = reinterpret_cast<const unsigned char*>(extra);
    size_t at = 0;
    while (at + 4 <= length) {
        const unsigned tag = unsigned(Little(p + at, 2));
        const size_t size = size_t(Little(p + at + 2, 2));
        if (at + 4 + size > length)
            return;
        if (tag == kZip64Tag) {
            size_t field = at + 4;
            if (member->size == kAllOnes && field + 8 <= at + 4 + size) {
                member->size = Little(p + field, 8);
                field += 8;
            }
            if (member->compressedSize == kAllOnes && field + 8 <= at + 4 + size)
                member->compressedSize = Little(p + field, 8);
            return;
        }
        at += 4 + size;
    }
}

// Buffered reading for the library, by pread on a descriptor of its own: the
// library reads headers a few bytes at a time and seeks between them; those
// reads are served from memory, and seeking costs no system call.
class ArchiveReader {
public:
    explicit ArchiveReader(int fd) : fFd(fd)
    {
        struct stat st;
        fSize = fstat(fd, &st) == 0 ? uint64_t(st.st_size) : 0;
        for (Slot& slot : fSlots)
            slot.data.reset(new char[kReadBuffer]);
    }
    ~ArchiveReader() { close(fFd); }

    // Two buffers: unpacking a member reads its record in the central
    // directory, then its local header and data elsewhere in the file; each
    // region keeps a buffer of its own.
    size_t Read(void* data, size_t size)
    {
        char* out = static_cast<char*>(data);
        size_t got = 0;
        while (got < size) {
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
            Slot& oldest = fSlots[0].lastUse <= fSlots[1].lastUse ? fSlots[0] : fSlots[1];
            const ssize_t n = direct ? pread(fFd, out + got, size - got, off_t(fPos))
                                     : pread(fFd, oldest.data.get(), kReadBuffer, off_t(fPos));
            if (n < 0 && errno == EINTR)
                continue;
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
    int fFd;
    Slot fSlots[2];
    uint64_t fUses = 0;
    uint64_t fPos = 0;
    uint64_t fSize = 0;
    int fErrno = 0;
};

voidpf ReaderOpen(voidpf, const void* filename, int)
{
    const int fd = filename ? open(static_cast<const char*>(filename), O_RDONLY | O_CLOEXEC) : -1;
    return fd < 0 ? nullptr : new ArchiveReader(fd);
}
uLong ReaderRead(voidpf, voidpf stream, void* buf, uLong size)
{
    return uLong(static_cast<ArchiveReader*>(stream)->Read(buf, size));
}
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

std::string OpenFailure(const char* path)
{
    int fd = path ? open(path, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0)
        return "The archive cannot be opened: " + Errno(errno) + ".";
    close(fd);
    return "The archive cannot be opened: it is not a zip archive, or it is damaged.";
}
} // namespace

clsUnZipper::clsUnZipper(const char* archivePath) : fArchivePath(archivePath ? archivePath : ""), fNameBuffer(kMaxZipNameLength + 1), fExtraBuffer(kMaxZipNameLength + 1)
{
    pUnZipper = this;
    fArchive = archivePath ? OpenArchive(archivePath) : nullptr;
    fOpenedByPath = true;
    fThreads = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
    if (!fArchive)
        fOpenError = OpenFailure(archivePath);
}

clsUnZipper::clsUnZipper(const char* label, zlib_filefunc64_def_s* io) : fArchivePath(label ? label : ""), fNameBuffer(kMaxZipNameLength + 1), fExtraBuffer(kMaxZipNameLength + 1)
{
    pUnZipper = this;
    fArchive = unzOpen2_64(label, io);
    if (!fArchive)
        fOpenError = "The archive cannot be opened: it is not a zip archive, or it is damaged.";
}

clsUnZipper::~clsUnZipper()
{
    if (fArchive)
        unzClose(fArchive);
    if (pUnZipper == this)
        pUnZipper = nullptr;
}

void clsUnZipper::SetFileRoot(const char* root) { fFileRoot = root ? root : ""; }

void clsUnZipper::SetCallback(ZipCallbackFn callback, void* data)
{
    fCallback = callback;
    fCallbackData = data;
}

void clsUnZipper::Problem(const std::string& name, const std::string& text) { fProblems.push_back({name, text}); }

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
    member->symlink = (info.version >> 8) == kMadeByUnix && ((info.external_fa >> 16) & S_IFMT) == S_IFLNK;
    unz64_file_pos pos;
    if (unzGetFilePos64(fArchive, &pos) == UNZ_OK) {
        member->directoryPos = pos.pos_in_zip_directory;
        member->fileNumber = pos.num_of_file;
    }
    return true;
}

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
    std::stable_sort(fByName.begin(), fByName.end(),
                     [this](size_t a, size_t b) { return fIndex[a].name < fIndex[b].name; });
    if (fListFailed)
        Problem("", "The archive's directory is damaged; members after " +
                        (fIndex.empty() ? std::string("its start") : "\"" + fIndex.back().name + "\"") +
                        " cannot be read.");
    return !fListFailed;
}

std::vector<size_t>::const_iterator clsUnZipper::FirstNotBefore(const std::string& name) const
{
    return std::lower_bound(fByName.begin(), fByName.end(), name,
                            [this](size_t index, const std::string& key) { return fIndex[index].name < key; });
}

const ZipMember* clsUnZipper::FindMember(const std::string& name) const
{
    const auto first = FirstNotBefore(name);
    return first != fByName.end() && fIndex[*first].name == name ? &fIndex[*first] : nullptr;
}

std::vector<size_t> clsUnZipper::MembersNamed(const std::string& name, bool prefix) const
{
    const auto first = FirstNotBefore(name);
    auto last = first;
    while (last != fByName.end() &&
           (prefix ? fIndex[*last].name.compare(0, name.size(), name) == 0 : fIndex[*last].name == name))
        ++last;
    std::vector<size_t> found(first, last);
    if (prefix)
        std::sort(found.begin(), found.end());
    return found;
}

std::string clsUnZipper::RelativeName(const std::string& name) const
{
    if (!fFileRoot.empty() && name.compare(0, fFileRoot.size(), fFileRoot) == 0)
        return name.substr(fFileRoot.size());
    return name;
}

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
        if (fIsChosen[i])
            continue;
        fIsChosen[i] = true;
        fChosen.push_back(i);
        fFiles.push_back(member.name);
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

bool clsUnZipper::ProcessFile(const char* destination)
{
    fBytesDone = 0;
    if (!fArchive) {
        Problem("", fOpenError);
        return false;
    }
    const size_t problemsBefore = fProblems.size();
    int destFd = open(destination, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (destFd < 0) {
        Problem(destination, "The destination folder cannot be opened: " + Errno(errno) + ".");
        return false;
    }
    struct statvfs vfs;
    if (fstatvfs(destFd, &vfs) == 0) {
        const unsigned long long freeBytes = (unsigned long long)vfs.f_bavail * vfs.f_frsize;
        if (fTotalBytes > freeBytes) {
            Problem("", "The members need " + std::to_string(fTotalBytes) + " bytes, but the destination has only " +
                            std::to_string(freeBytes) + " bytes free; nothing was unpacked.");
            close(destFd);
            return false;
        }
    }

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
        Problem(refusedNames.front(), "It was not unpacked because " + firstReason + ".");
    else if (!refusedNames.empty())
        Problem(refusedNames.front(), std::to_string(refusedNames.size()) +
                                          " members were not unpacked because their names are unsafe (the first: " +
                                          firstReason + ").");

    clsLinkGuard links(destFd);
    fLinks = &links;
    // The folders on the way, created and opened before any member is written.
    FolderCache folders(destFd, FolderLimit());
    std::vector<Destination> where(fChosen.size());
    for (size_t i = 0; i < fChosen.size(); ++i) {
        if (refused[i])
            continue;
        const FolderCache::Entry& folder = folders.Open(components[i], FolderDepth(fIndex[fChosen[i]], components[i]));
        where[i].fd = folder.fd;
        where[i].why = folder.why;
    }

    bool whole = UnpackChosen(destFd, components, refused, where);
    fLinks = nullptr;
    close(destFd);
    return whole && refusedNames.empty() && fProblems.size() == problemsBefore;
}

bool clsUnZipper::UnpackChosen(int destFd, const std::vector<std::vector<std::string>>& components,
                               const std::vector<bool>& refused, const std::vector<Destination>& where)
{
    // Each worker reads through a handle of its own on the archive file.
    std::vector<void*> handles;
    const size_t wanted = fArchivePath.empty() || !fOpenedByPath ? 1 : std::min<size_t>(fThreads, fChosen.size());
    for (size_t i = 1; i < wanted; ++i) {
        void* handle = OpenArchive(fArchivePath.c_str());
        if (!handle)
            break;
        handles.push_back(handle);
    }
    if (handles.empty()) {
        bool whole = true;
        for (size_t i = 0; i < fChosen.size(); ++i) {
            if (Stopped() || fFatal)
                return false;
            if (!refused[i] && !UnpackMember(fIndex[fChosen[i]], destFd, components[i], where[i], fArchive, &fProblems))
                whole = false;
        }
        return whole;
    }
    handles.push_back(fArchive);
    std::vector<std::vector<ArchiveProblem>> problems(fChosen.size());
    std::atomic<size_t> next{0};
    std::atomic<bool> whole{true};
    auto work = [&](void* handle) {
        for (size_t i = next++; i < fChosen.size(); i = next++) {
            if (Stopped() || fFatal) {
                whole = false;
                return;
            }
            if (!refused[i] && !UnpackMember(fIndex[fChosen[i]], destFd, components[i], where[i], handle, &problems[i]))
                whole = false;
        }
    };
    std::vector<std::thread> workers;
    for (size_t i = 0; i + 1 < handles.size(); ++i)
        workers.emplace_back(work, handles[i]);
    work(fArchive);
    for (std::thread& worker : workers)
        worker.join();
    for (size_t i = 0; i + 1 < handles.size(); ++i)
        unzClose(handles[i]);
    for (std::vector<ArchiveProblem>& list : problems)
        fProblems.insert(fProblems.end(), list.begin(), list.end());
    return whole;
}

bool clsUnZipper::UnZipFile(const char* entryName, const char* destination)
{
    if (!fArchive || !entryName)
        return false;
    BuildIndex();
    const ZipMember* member = FindMember(entryName);
    if (!member) {
        Problem(entryName, "It is not in the archive.");
        return false;
    }
    std::vector<std::string> components;
    std::string why;
    if (!SplitMemberName(RelativeName(member->name), &components, &why)) {
        Problem(member->name, "It was not unpacked because " + why + ".");
        return false;
    }
    int destFd = open(destination, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (destFd < 0) {
        Problem(destination, "The destination folder cannot be opened: " + Errno(errno) + ".");
        return false;
    }
    clsLinkGuard links(destFd);
    fLinks = &links;
    bool ok = UnpackMember(*member, destFd, components, Destination{}, fArchive, &fProblems);
    fLinks = nullptr;
    close(destFd);
    return ok;
}

bool clsUnZipper::UnpackMember(const ZipMember& member, int destinationFd, const std::vector<std::string>& components,
                               const Destination& where, void* archive, std::vector<ArchiveProblem>* problems)
{
    auto Problem = [problems](const std::string& name, const std::string& text) { problems->push_back({name, text}); };
    const bool isFolder = IsFolderName(member.name);
    // The folder opened beforehand, or else opened here, one component at a time.
    int dirFd = where.fd;
    int ownFd = -1;
    std::string why = where.why;
    if (dirFd < 0 && why.empty())
        dirFd = ownFd = OpenFolderChain(destinationFd, components, FolderDepth(member, components), &why);
    if (dirFd < 0) {
        Problem(member.name, why);
        return false;
    }
    struct CloseOwn {
        int fd;
        ~CloseOwn()
        {
            if (fd >= 0)
                close(fd);
        }
    } closeOwn{ownFd};
    if (isFolder)
        return true;
    const std::string& leaf = components.back();
    auto fail = [&](const std::string& text) {
        Problem(member.name, text);
        return false;
    };
    if (member.flags & kEncryptedFlag)
        return fail("It is encrypted; encrypted members are not supported.");
    if (member.method != 0 && member.method != Z_DEFLATED)
        return fail("It uses a compression method (" + std::to_string(member.method) + ") that is not supported.");
    unz64_file_pos pos{member.directoryPos, member.fileNumber};
    if (unzGoToFilePos64(archive, &pos) != UNZ_OK || unzOpenCurrentFile(archive) != UNZ_OK)
        return fail("It cannot be read: the archive is damaged.");

    // A file that is not there yet is written under its own name (and removed
    // again if the member turns out damaged); one that is there is replaced
    // only once the member checked out, from a temporary file beside it. A link
    // in the way is never followed: O_EXCL fails on it, and it is replaced.
    std::string temp;
    bool tempMade = false;
    bool direct = false;
    int fd = -1;
    if (!member.symlink) {
        fd = openat(dirFd, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        direct = fd >= 0;
        if (direct) {
            temp = leaf;
        } else if (errno == EEXIST) {
            for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
                temp = TempLeaf();
                fd = openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
                if (fd < 0 && errno != EEXIST)
                    break;
            }
        }
        if (fd < 0) {
            const int err = errno;
            unzCloseCurrentFile(archive);
            return fail("It cannot be written: " + Errno(err) + ".");
        }
        tempMade = true;
    }

    // Read in big pieces; the callback is told of every 8192 bytes.
    static thread_local std::unique_ptr<char[]> buffer(new char[kReadSize]);
    std::string linkTarget;
    std::string callbackName;
    uint64_t count = 0;
    bool stopped = false;
    std::string error;
    const int64_t total = int64_t(std::min<uint64_t>(fTotalBytes, INT64_MAX));
    const int64_t size = int64_t(std::min<uint64_t>(member.size, INT64_MAX));
    while (!stopped) {
        const int n = unzReadCurrentFile(archive, buffer.get(), unsigned(kReadSize));
        if (n == 0)
            break;
        if (n < 0) {
            error = n == UNZ_ERRNO ? "Reading the archive failed: " + Errno(errno) + "."
                                   : std::string("The archive is damaged or truncated in this member.");
            break;
        }
        if (count + uint64_t(n) > member.size) {
            error = "It holds more data than the archive declares.";
            break;
        }
        if (member.symlink) {
            if (count + uint64_t(n) > kMaxLinkTarget) {
                error = "Its link target is too long.";
                break;
            }
            linkTarget.append(buffer.get(), size_t(n));
        } else if (!WriteAll(fd, buffer.get(), size_t(n))) {
            error = "It cannot be written: " + Errno(errno) + ".";
            if (errno == ENOSPC || errno == EDQUOT || errno == EIO)
                fFatal = true;
            break;
        }
        if (!fCallback) {
            count += uint64_t(n);
            fBytesDone.fetch_add(n);
        }
        for (int at = 0; fCallback && at < n; at += int(kChunkSize)) {
            const int piece = std::min(n - at, int(kChunkSize));
            count += uint64_t(piece);
            const int64_t done = fBytesDone.fetch_add(piece) + piece;
            callbackName = member.name;
            std::lock_guard lock(fCallbackMutex);
            if (fCallback(ZipPercent(done, total), ZipPercent(int64_t(count), size), callbackName.data(),
                          fCallbackData) == 0) {
                stopped = true;
                break;
            }
        }
        if (Stopped())
            stopped = true;
    }
    const int closeResult = unzCloseCurrentFile(archive);
    if (error.empty() && !stopped) {
        if (closeResult == UNZ_CRCERROR)
            error = "CRC mismatch: the member is damaged.";
        else if (closeResult != UNZ_OK)
            error = "The archive is damaged or truncated in this member.";
        else if (count != member.size)
            error = "The archive is truncated in this member.";
        else if (member.symlink && linkTarget.find('\0') != std::string::npos)
            error = "Its link target is not a valid path.";
    }
    // A file written under its own name is removed on failure only while that
    // name still holds it (another member of the same name may have replaced it).
    struct stat written {};
    if (direct && (!error.empty() || stopped))
        fstat(fd, &written);
    if (fd >= 0 && close(fd) != 0 && error.empty() && !stopped)
        error = "It cannot be written: " + Errno(errno) + ".";

    std::string linkRefused;
    if (error.empty() && !stopped && member.symlink && !fLinks->Admit(components, linkTarget, &linkRefused))
        error = "The link to \"" + linkTarget + "\" was not made because " + linkRefused + ".";
    bool ok = error.empty() && !stopped;
    if (ok && member.symlink) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            temp = TempLeaf();
            tempMade = symlinkat(linkTarget.c_str(), dirFd, temp.c_str()) == 0;
            if (tempMade || errno != EEXIST)
                break;
        }
        ok = tempMade;
        if (!ok)
            error = "The link cannot be created: " + Errno(errno) + ".";
    }
    if (ok && !direct && renameat(dirFd, temp.c_str(), dirFd, leaf.c_str()) != 0) {
        const int err = errno;
        ok = false;
        error = err == EISDIR || err == ENOTEMPTY || err == EEXIST ? std::string("A folder of that name is in the way.")
                                                                  : "It cannot be written: " + Errno(err) + ".";
    }
    if (!ok && tempMade) {
        struct stat now;
        if (!direct || written.st_ino == 0 ||
            (fstatat(dirFd, temp.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino == written.st_ino &&
             now.st_dev == written.st_dev))
            unlinkat(dirFd, temp.c_str(), 0);
    }
    if (!error.empty())
        Problem(member.name, error);
    return ok;
}
