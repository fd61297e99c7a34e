#include "archive/TarReader.h"

#include "archive/GzipTrailer.h"
#include "archive/KeptTarStream.h"
#include "archive/LinkGuard.h"
#include "archive/ZipNames.h"
#include "platform/MimeTypes.h"
#include "platform/TempFiles.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <endian.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {
constexpr size_t kReadBlock = 64 * 1024;
// Kept free beside the declared sizes, for the folders and file records.
constexpr uint64_t kSpaceReserve = 1024 * 1024;
constexpr const char* kNamesEncrypted =
    "The archive is encrypted, the names of its members too: Pantrel does not read archives that need a password.";
// Documents kept compressed, which their programs open as they are (image
// viewers and editors, document viewers): a lone compressed file of one of
// these types opens in its program rather than as an archive of one member.
constexpr const char* kCompressedDocuments[] = {
    "image/svg+xml-compressed",                              // .svgz
    "image/x-compressed-xcf",                                // GIMP's .xcf.gz, .xcf.bz2
    "application/x-gzpdf", "application/x-bzpdf", "application/x-xzpdf", // .pdf.gz ...
    "application/x-gzpostscript", "application/x-bzpostscript",          // .ps.gz ...
    "image/x-gzeps", "image/x-bzeps",                        // .eps.gz ...
    "application/x-gzdvi", "application/x-bzdvi",            // .dvi.gz ...
};
// The suffixes of compressed files and what each leaves of the name: the short
// forms of compressed tars name a .tar, as gzip -d names it.
constexpr struct {
    const char* suffix;
    const char* rest;
} kRawSuffixes[] = {{".tgz", ".tar"}, {".taz", ".tar"}, {".tbz2", ".tar"}, {".tbz", ".tar"}, {".txz", ".tar"},
    {".tzst", ".tar"}, {".gz", ""}, {".bz2", ""}, {".xz", ""}, {".zst", ""}, {".lz4", ""}, {".lzma", ""},
    {".z", ""}, {".Z", ""}};

class Reader {
public:
    Reader() : fArchive(New(false)) {}
    ~Reader() { archive_read_free(fArchive); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    // Opens the archive and reads its first header. A compressed stream that
    // reads as a tar without members is a lone compressed file whose data
    // begins with zeros (a disk image, say): it is read again as that.
    bool Open(const std::string& path)
    {
        if (archive_read_open_filename(fArchive, path.c_str(), kReadBlock) != ARCHIVE_OK)
            return false;
        fFirst = archive_read_next_header(fArchive, &fFirstEntry);
        if (fFirst == ARCHIVE_EOF && archive_filter_count(fArchive) > 1 &&
            (archive_format(fArchive) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_TAR) {
            archive_read_free(fArchive);
            fArchive = New(true);
            if (archive_read_open_filename(fArchive, path.c_str(), kReadBlock) != ARCHIVE_OK)
                return false;
            fFirst = archive_read_next_header(fArchive, &fFirstEntry);
        }
        fPending = true;
        return true;
    }
    // Opens a decompressed stream held in memory, or given by `read`, and
    // reads its first header (no second try: see Open).
    bool OpenMemory(const char* data, size_t size)
    {
        if (archive_read_open_memory(fArchive, data, size) != ARCHIVE_OK)
            return false;
        fFirst = archive_read_next_header(fArchive, &fFirstEntry);
        fPending = true;
        return true;
    }
    bool OpenReading(void* client, archive_read_callback* read)
    {
        if (archive_read_open(fArchive, client, nullptr, read, nullptr) != ARCHIVE_OK)
            return false;
        fFirst = archive_read_next_header(fArchive, &fFirstEntry);
        fPending = true;
        return true;
    }
    // Whether the first header read is a tar member's.
    bool FirstIsTarMember() const
    {
        return (fFirst == ARCHIVE_OK || fFirst == ARCHIVE_WARN)
            && (archive_format(fArchive) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_TAR;
    }
    // The next header (the first one read by Open, then the others).
    int Next(archive_entry** entry)
    {
        if (fPending) {
            fPending = false;
            *entry = fFirstEntry;
            return fFirst;
        }
        return archive_read_next_header(fArchive, entry);
    }
    archive* operator*() const { return fArchive; }
    std::string Error() const
    {
        const char* e = archive_error_string(fArchive);
        return e ? e : "unknown error";
    }
    // A raw "archive" without a compression filter is any file at all: no archive.
    bool IsPlainFile() const
    {
        return archive_format(fArchive) == ARCHIVE_FORMAT_RAW && archive_filter_count(fArchive) <= 1;
    }
    // A 7z archive whose member names are encrypted too: its first header
    // cannot be read, and libarchive knows why.
    bool NamesEncrypted() const
    {
        return archive_format(fArchive) == ARCHIVE_FORMAT_7ZIP && archive_read_has_encrypted_entries(fArchive) > 0;
    }
    // Why a header could not be read, for the user; `first`: no member was read yet.
    std::string HeaderFailure(bool first) const
    {
        if (IsPlainFile())
            return "This is not an archive Pantrel can read.";
        if (first && NamesEncrypted())
            return kNamesEncrypted;
        return "The archive is damaged: " + Error();
    }
    // Passes over a member's data. An encrypted member's data cannot be
    // decoded, so libarchive fails to pass over it in some 7z archives, yet
    // reads the next header: that failure is no damage.
    bool SkipData(const TarMember& member) const
    {
        return archive_read_data_skip(fArchive) >= ARCHIVE_WARN || member.encrypted;
    }

private:
    static archive* New(bool rawOnly)
    {
        archive* a = archive_read_new();
        archive_read_support_filter_all(a);
        // Only the formats this reader stands for: zip has a reader of its own,
        // and the formats built on zip (documents, jars) open in their programs.
        if (!rawOnly) {
            archive_read_support_format_tar(a);
            archive_read_support_format_gnutar(a);
            archive_read_support_format_7zip(a);
        }
        archive_read_support_format_raw(a); // a lone compressed file
        return a;
    }

    archive* fArchive;
    int fFirst = ARCHIVE_FATAL;
    archive_entry* fFirstEntry = nullptr;
    bool fPending = false;
};

std::string LeafName(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether the file holds only zero bytes, as an empty tar does (a few records).
bool IsBlankTar(const std::string& path)
{
    constexpr off_t kMostBlank = 1 << 20;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool blank = fstat(fd, &st) == 0 && st.st_size <= kMostBlank;
    char block[kReadBlock];
    for (ssize_t n; blank && (n = read(fd, block, sizeof block)) > 0;)
        blank = std::all_of(block, block + n, [](char c) { return c == 0; });
    close(fd);
    return blank;
}

// The member name of a lone compressed file: the file's name without its suffix.
std::string RawMemberName(const std::string& archivePath)
{
    std::string leaf = LeafName(archivePath);
    for (const auto& raw : kRawSuffixes) {
        const size_t n = strlen(raw.suffix);
        if (leaf.size() > n && leaf.compare(leaf.size() - n, n, raw.suffix) == 0)
            return leaf.substr(0, leaf.size() - n) + raw.rest;
    }
    return leaf + ".out";
}

// A member name as the listing and the unpacking take it: without empty and
// "." components, so "./x" (as `tar -C folder .` writes) and "a//./b/" name
// "x" and "a/b", and "." names nothing ("": the destination itself). An
// absolute name stays as it is, to be refused.
std::string CleanName(const char* name)
{
    const std::string_view text = name ? name : "";
    if (!text.empty() && text.front() == '/') {
        std::string out(text);
        while (out.size() > 1 && out.back() == '/')
            out.pop_back();
        return out;
    }
    std::string out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view part = text.substr(start, end - start);
        if (!part.empty() && part != ".")
            out.append(out.empty() ? "" : "/").append(part);
        start = end + 1;
    }
    return out;
}

std::string MemberName(archive_entry* entry, bool raw, const std::string& archivePath)
{
    return raw ? RawMemberName(archivePath) : CleanName(archive_entry_pathname(entry));
}

TarMember MemberOf(archive_entry* entry, bool raw, const std::string& archivePath)
{
    TarMember m;
    m.name = MemberName(entry, raw, archivePath);
    m.size = archive_entry_size_is_set(entry) ? uint64_t(archive_entry_size(entry)) : 0;
    m.mtime = archive_entry_mtime_is_set(entry) ? int64_t(archive_entry_mtime(entry)) : 0;
    m.mode = unsigned(archive_entry_perm(entry));
    m.encrypted = archive_entry_is_encrypted(entry);
    const char* hard = archive_entry_hardlink(entry);
    switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
        m.kind = hard ? TarMember::Kind::Hardlink : TarMember::Kind::File;
        if (hard)
            m.linkTarget = CleanName(hard);
        break;
    case AE_IFDIR:
        m.kind = TarMember::Kind::Folder;
        break;
    case AE_IFLNK:
        m.kind = TarMember::Kind::Symlink;
        if (const char* t = archive_entry_symlink(entry))
            m.linkTarget = t;
        break;
    case 0: // raw data and hard links without a type
        m.kind = hard ? TarMember::Kind::Hardlink : TarMember::Kind::File;
        if (hard)
            m.linkTarget = CleanName(hard);
        break;
    default:
        m.kind = TarMember::Kind::Special;
        break;
    }
    if (raw) {
        m.mode = 0644;
        // The compressed data records no date: the file's own stands for it
        // (gzip, xz and the like give it the date of the file they packed).
        struct stat st;
        if (stat(archivePath.c_str(), &st) == 0)
            m.mtime = int64_t(st.st_mtime);
    }
    return m;
}

// A folder below `fd`, opened without following a link, made when missing.
int OpenFolderBelow(int fd, const std::string& name, bool create)
{
    int sub = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0 && errno == ENOENT && create) {
        if (mkdirat(fd, name.c_str(), 0755) != 0 && errno != EEXIST)
            return -1;
        sub = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    return sub;
}

// Opens the folders on the way to a member (all components but the last).
int OpenParent(int destination, const std::vector<std::string>& components, bool create)
{
    int fd = dup(destination);
    for (size_t i = 0; fd >= 0 && i + 1 < components.size(); ++i) {
        int sub = OpenFolderBelow(fd, components[i], create);
        close(fd);
        fd = sub;
    }
    return fd;
}

// Folders kept open by the unpacking; the files handed to the writing threads
// (at most kMostWorkOut pieces of work) may hold as many more.
constexpr size_t kOpenFolders = 128;
constexpr size_t kMostWorkOut = 256;

std::string TemporaryName() { return TempLeafName(); }
} // namespace

clsTarReader::clsTarReader(std::string archivePath) : fPath(std::move(archivePath)) {}

bool clsTarReader::Recognises(const std::string& path)
{
    Reader reader;
    if (!reader.Open(path))
        return false;
    archive_entry* entry = nullptr;
    const int r = reader.Next(&entry);
    if (r == ARCHIVE_EOF) { // an empty archive of a known format
        // An uncompressed tar without members is nothing but zero blocks; a
        // file that merely begins with them (a disk image) is no archive.
        if ((archive_format(*reader) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_TAR && archive_filter_count(*reader) <= 1)
            return IsBlankTar(path);
        return archive_format(*reader) != 0 && !reader.IsPlainFile();
    }
    // A 7z whose names are encrypted is still a 7z: opening it says why it cannot be listed.
    if (reader.NamesEncrypted())
        return true;
    if ((r != ARCHIVE_OK && r != ARCHIVE_WARN) || reader.IsPlainFile())
        return false;
    // A lone compressed file, unless its type (its content, refined by its
    // name) is a document that is kept compressed. A tar is a tar whatever its name.
    return archive_format(*reader) != ARCHIVE_FORMAT_RAW || !IsCompressedDocument(path);
}

bool clsTarReader::IsCompressedDocument(const std::string& path)
{
    const QString type = SniffFileType(path)->mimeName;
    return std::any_of(std::begin(kCompressedDocuments), std::end(kCompressedDocuments),
                       [&](const char* document) { return type == QLatin1String(document); });
}

namespace {
// Reads every member's header from `reader` (which reads `path`).
bool ListMembers(Reader& reader, const std::string& path, std::vector<TarMember>* members, std::string* error)
{
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = reader.Next(&entry);
        if (r == ARCHIVE_EOF)
            return true;
        if (r < ARCHIVE_WARN || reader.IsPlainFile()) {
            *error = reader.HeaderFailure(members->empty());
            return false;
        }
        const bool raw = archive_format(*reader) == ARCHIVE_FORMAT_RAW;
        TarMember m = MemberOf(entry, raw, path);
        // A lone compressed file: its size is known only from a gzip trailer.
        if (raw) {
            const std::optional<uint64_t> size = archive_filter_code(*reader, 0) == ARCHIVE_FILTER_GZIP
                                                     ? GzipTrailerSize(path)
                                                     : std::nullopt;
            m.size = size.value_or(0);
            m.sizeKnown = size.has_value();
        }
        const bool damaged = !reader.SkipData(m);
        const std::string name = m.name;
        if (!name.empty()) // "." is the folder the archive unpacks into
            members->push_back(std::move(m));
        if (damaged) {
            *error = "The archive is damaged after \"" + name + "\": " + reader.Error();
            return false;
        }
    }
}

// The decompressed bytes of a compressed file as libarchive's filters give
// them (the file read as one raw member), for a tar reader that lists them,
// kept on the way while they fit the bound of the kept stream.
class DecompressingSource {
public:
    DecompressingSource() : fRaw(archive_read_new())
    {
        archive_read_support_filter_all(fRaw);
        archive_read_support_format_raw(fRaw);
    }
    ~DecompressingSource() { archive_read_free(fRaw); }
    DecompressingSource(const DecompressingSource&) = delete;
    DecompressingSource& operator=(const DecompressingSource&) = delete;

    // Opens the file; false when it is not compressed or cannot be read.
    bool Open(int fd)
    {
        archive_entry* entry = nullptr;
        return archive_read_open_fd(fRaw, fd, kReadBlock) == ARCHIVE_OK
            && archive_read_next_header(fRaw, &entry) == ARCHIVE_OK && archive_filter_count(fRaw) > 1;
    }

    // libarchive's read callback: the next decompressed block.
    static la_ssize_t Read(archive* tar, void* client, const void** block)
    {
        auto* self = static_cast<DecompressingSource*>(client);
        for (;;) {
            size_t size = 0;
            la_int64_t offset = 0;
            const int r = archive_read_data_block(self->fRaw, block, &size, &offset);
            if (r == ARCHIVE_EOF)
                return 0;
            if (r != ARCHIVE_OK || offset != self->fAt) {
                const char* why = archive_error_string(self->fRaw);
                archive_set_error(tar, EIO, "%s", why ? why : "the decompressed data is not whole");
                return ARCHIVE_FATAL;
            }
            if (size == 0)
                continue;
            self->fAt += la_int64_t(size);
            if (self->fKept && !self->fKept->Append(*block, size))
                self->fKept.reset(); // longer than is kept
            return la_ssize_t(size);
        }
    }

    std::shared_ptr<KeptTarStream::Buffer> fKept;

private:
    archive* fRaw;
    la_int64_t fAt = 0;
};

// A gzip file decompressed whole into `into` by libdeflate (several times
// zlib's speed), when it is gzip members back to back up to its end and their
// data fits; anything else is left to libarchive's filters.
enum class Gunzipped { NotGzip, Failed, Done };
Gunzipped GunzipWhole(int fd, size_t size, KeptTarStream::Buffer* into)
{
    constexpr size_t kSmallest = 18; // a header of 10 bytes, an empty block, the trailer of 8
    unsigned char magic[3];
    if (size < kSmallest || ::pread(fd, magic, sizeof magic, 0) != ssize_t(sizeof magic) || magic[0] != 0x1f
        || magic[1] != 0x8b || magic[2] != 8)
        return Gunzipped::NotGzip;
    // The last member's trailer gives its data's size (modulo 4 GiB): one too
    // long for the bound is not tried.
    uint32_t lastSize = 0;
    if (::pread(fd, &lastSize, sizeof lastSize, off_t(size - 4)) != ssize_t(sizeof lastSize)
        || le32toh(lastSize) > into->Room())
        return Gunzipped::NotGzip;
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED)
        return Gunzipped::NotGzip;
    ::madvise(mapped, size, MADV_SEQUENTIAL);
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    Gunzipped result = inflater ? Gunzipped::Done : Gunzipped::NotGzip;
    const auto* in = static_cast<const unsigned char*>(mapped);
    size_t at = 0;
    while (result == Gunzipped::Done && at < size) {
        if (size - at < kSmallest || in[at] != 0x1f || in[at + 1] != 0x8b) {
            result = Gunzipped::NotGzip; // something else follows: libarchive decides what it is
            break;
        }
        size_t used = 0, made = 0;
        const libdeflate_result r = libdeflate_gzip_decompress_ex(inflater, in + at, size - at, into->End(),
            into->Room(), &used, &made);
        if (r == LIBDEFLATE_SUCCESS)
            into->Grew(made), at += used;
        else
            result = r == LIBDEFLATE_INSUFFICIENT_SPACE ? Gunzipped::NotGzip : Gunzipped::Failed;
    }
    if (inflater)
        libdeflate_free_decompressor(inflater);
    ::munmap(mapped, size);
    return result;
}

// Lists a compressed tar from its decompressed stream, keeping the stream
// (KeptTarStream) when it fits; false, for the file to be read as itself,
// when it is no compressed tar or anything fails.
bool ListKeepingTheStream(int fd, const std::string& path, const KeptTarStream::Identity& identity,
    std::vector<TarMember>* members, std::string* error)
{
    DecompressingSource source;
    if (!source.Open(fd))
        return false;
    source.fKept = std::make_shared<KeptTarStream::Buffer>(KeptTarStream::Bound());
    // Only a tar with members is listed here; anything else (a lone
    // compressed file, a tar without members) and any failure are read
    // again as the file itself, which says what it is.
    Reader reader;
    if (!reader.OpenReading(&source, &DecompressingSource::Read) || !reader.FirstIsTarMember())
        return false;
    // A gzip tar is decompressed whole by libdeflate instead, from its start.
    auto whole = std::make_shared<KeptTarStream::Buffer>(KeptTarStream::Bound());
    switch (GunzipWhole(fd, size_t(identity.size), whole.get())) {
    case Gunzipped::Done: {
        Reader fromMemory;
        if (!fromMemory.OpenMemory(whole->Data(), whole->Size()) || !fromMemory.FirstIsTarMember()
            || !ListMembers(fromMemory, path, members, error))
            return false;
        KeptTarStream::Keep(path, identity, std::move(whole));
        return true;
    }
    case Gunzipped::Failed:
        return false; // damaged: as the file itself, it says where
    case Gunzipped::NotGzip:
        break;
    }
    whole.reset();
    if (!ListMembers(reader, path, members, error))
        return false;
    if (source.fKept)
        KeptTarStream::Keep(path, identity, std::move(source.fKept));
    return true;
}
} // namespace

bool clsTarReader::ReadMembers(std::vector<TarMember>* members)
{
    members->clear();
    // A compressed tar is decompressed once: the stream is kept (while it
    // fits) for the unpacking and the listings that follow.
    const int fd = ::open(fPath.c_str(), O_RDONLY | O_CLOEXEC);
    const std::optional<KeptTarStream::Identity> identity = fd >= 0 ? KeptTarStream::IdentityOf(fd) : std::nullopt;
    if (identity) {
        if (const auto kept = KeptTarStream::Find(fPath, *identity)) {
            Reader reader;
            if (reader.OpenMemory(kept->Data(), kept->Size()) && reader.FirstIsTarMember() && ListMembers(reader, fPath, members, &fOpenError)) {
                ::close(fd);
                return true;
            }
            KeptTarStream::Forget();
        } else if (ListKeepingTheStream(fd, fPath, *identity, members, &fOpenError)) {
            ::close(fd);
            return true;
        }
        members->clear();
        fOpenError.clear();
    }
    if (fd >= 0)
        ::close(fd);
    Reader reader;
    if (!reader.Open(fPath)) {
        fOpenError = "The archive cannot be opened: " + reader.Error();
        return false;
    }
    return ListMembers(reader, fPath, members, &fOpenError);
}

std::vector<ZipMember> clsTarReader::AsListing(const std::vector<TarMember>& members)
{
    std::vector<ZipMember> out;
    out.reserve(members.size());
    for (const TarMember& m : members) {
        ZipMember z;
        z.name = m.kind == TarMember::Kind::Folder ? m.name + "/" : m.name;
        z.size = m.size;
        z.sizeKnown = m.sizeKnown;
        const time_t t = time_t(m.mtime);
        localtime_r(&t, &z.date);
        z.date.tm_year += 1900; // the listing keeps the full year
        z.symlink = m.kind == TarMember::Kind::Symlink;
        z.flags = m.encrypted ? 1 : 0;
        out.push_back(std::move(z));
    }
    return out;
}

void clsTarReader::AddFileToUnpack(const std::string& name, bool folder)
{
    fChosenNames.insert(fRoot + name);
    if (folder) {
        fChosenFolders.insert(fRoot + name);
        fLongestFolder = std::max(fLongestFolder, fRoot.size() + name.size());
    }
}

bool clsTarReader::Chosen(const std::string& name) const
{
    if (fChosenNames.count(name))
        return true;
    // The folders above the member, as long as a chosen folder's name can be.
    for (size_t slash = name.find('/'); slash != std::string::npos && slash <= fLongestFolder;
         slash = name.find('/', slash + 1))
        if (fChosenFolders.count(name.substr(0, slash)))
            return true;
    return false;
}

bool clsTarReader::SplitBelowRoot(const std::string& name, std::vector<std::string>* components, std::string* why) const
{
    const bool below = name.compare(0, fRoot.size(), fRoot) == 0;
    return SplitMemberName(below ? std::string_view(name).substr(fRoot.size()) : std::string_view(name), components, why);
}

void clsTarReader::Problem(const std::string& name, const std::string& text)
{
    std::lock_guard lock(fReportMutex);
    fProblems.push_back({name, text});
    if (fCallback) {
        std::string line = name.empty() ? text : name + ": " + text;
        fCallback(-1, 0, line.data(), fCallbackData);
    }
}

// What the reading thread hands to the writing one, in archive order: a chosen
// member, then (for a file that will be written) its data in pieces and the
// end of its data, or word that its data is damaged (the archive goes on); or
// the end of the archive, or a failure that ends it.
namespace {
struct Item {
    enum class Type { Member, Data, MemberEnd, Damaged, Failed, End };
    Type type = Type::End;
    TarMember member;       // Member
    std::string name, text; // Damaged, Failed: the member it happened in (or empty) and the sentence
    size_t begin = 0, size = 0; // Data: the bytes in the batch's buffer
    int64_t at = 0;         // Data: where they go in the file (members may be sparse)
    int64_t archiveRead = 0; // how far the archive file had been read when this was made
};

// Items and their data travel in batches, so that the two threads meet once
// per many small members rather than once per member.
struct Batch {
    static constexpr size_t kBytes = 1024 * 1024;
    static constexpr size_t kItems = 512;
    std::vector<Item> items;
    std::unique_ptr<char[]> bytes{new char[kBytes]};
    size_t used = 0;
    void Clear() { items.clear(), used = 0; }
};
} // namespace

// A bounded queue of full batches, and a bounded pool of batches: the data
// on its way (read, queued, or held by the threads that write the files) never
// passes kBatches megabytes.
class clsTarReader::Pipe {
public:
    static constexpr size_t kDepth = 4;    // full batches waiting at most
    static constexpr size_t kBatches = 16; // batches in all

    // Reading thread: an empty batch to fill, once one is free; null when the
    // writing side has quit.
    std::unique_ptr<Batch> Empty()
    {
        std::unique_lock lock(fMutex);
        fChanged.wait(lock, [&] { return !fSpare.empty() || fMade < kBatches || fQuit; });
        if (fQuit)
            return nullptr;
        if (fSpare.empty()) {
            ++fMade;
            return std::make_unique<Batch>();
        }
        auto batch = std::move(fSpare.back());
        fSpare.pop_back();
        return batch;
    }
    // Reading thread: false when the writing side has quit (nothing more is wanted).
    bool Push(std::unique_ptr<Batch> batch)
    {
        std::unique_lock lock(fMutex);
        fChanged.wait(lock, [&] { return fFull.size() < kDepth || fQuit; });
        if (fQuit)
            return false;
        fFull.push_back(std::move(batch));
        fChanged.notify_all();
        return true;
    }
    bool Quitting() const { return fQuitFlag.load(std::memory_order_relaxed); }

    // Writing side: the next batch, shared by whoever writes its data; it
    // comes back to the pool when the last of them lets go. (The reading
    // thread always ends with an End or Failed item, so this returns.)
    std::shared_ptr<Batch> Pop()
    {
        std::unique_lock lock(fMutex);
        fChanged.wait(lock, [&] { return !fFull.empty(); });
        Batch* batch = fFull.front().release();
        fFull.pop_front();
        fChanged.notify_all();
        return std::shared_ptr<Batch>(batch, [this](Batch* b) { Recycle(std::unique_ptr<Batch>(b)); });
    }
    // Writing side: no more batches are wanted.
    void Quit()
    {
        std::lock_guard lock(fMutex);
        fQuit = true;
        fQuitFlag.store(true, std::memory_order_relaxed);
        fFull.clear();
        fChanged.notify_all();
    }

private:
    void Recycle(std::unique_ptr<Batch> batch)
    {
        batch->Clear();
        std::lock_guard lock(fMutex);
        fSpare.push_back(std::move(batch));
        fChanged.notify_all();
    }

    std::mutex fMutex;
    std::condition_variable fChanged;
    std::deque<std::unique_ptr<Batch>> fFull;
    std::vector<std::unique_ptr<Batch>> fSpare;
    size_t fMade = 0;
    bool fQuit = false;
    std::atomic<bool> fQuitFlag{false};
};

namespace {
// Fills batches on the reading thread and passes them on when full.
class BatchWriter {
public:
    explicit BatchWriter(std::function<bool(std::unique_ptr<Batch>)> push, std::function<std::unique_ptr<Batch>()> empty)
        : fPush(std::move(push)), fEmpty(std::move(empty)), fBatch(fEmpty())
    {
    }
    bool Add(Item item)
    {
        if (!fBatch || (fBatch->items.size() >= Batch::kItems && !Flush()))
            return false;
        fBatch->items.push_back(std::move(item));
        return true;
    }
    // Copies a block of member data, over several batches when it is large.
    bool AddData(const char* data, size_t size, int64_t at, int64_t archiveRead)
    {
        while (size > 0) {
            if (!fBatch)
                return false;
            if ((fBatch->used == Batch::kBytes || fBatch->items.size() >= Batch::kItems) && !Flush())
                return false;
            const size_t n = std::min(size, Batch::kBytes - fBatch->used);
            memcpy(fBatch->bytes.get() + fBatch->used, data, n);
            Item item;
            item.type = Item::Type::Data;
            item.begin = fBatch->used, item.size = n, item.at = at, item.archiveRead = archiveRead;
            fBatch->items.push_back(std::move(item));
            fBatch->used += n;
            data += n, size -= n, at += int64_t(n);
        }
        return true;
    }
    bool Flush()
    {
        if (!fBatch)
            return false;
        if (fBatch->items.empty())
            return true;
        if (!fPush(std::move(fBatch)))
            return false;
        fBatch = fEmpty();
        return fBatch != nullptr;
    }

private:
    std::function<bool(std::unique_ptr<Batch>)> fPush;
    std::function<std::unique_ptr<Batch>()> fEmpty;
    std::unique_ptr<Batch> fBatch;
};

Item Failure(std::string name, std::string text)
{
    Item item;
    item.type = Item::Type::Failed;
    item.name = std::move(name);
    item.text = std::move(text);
    return item;
}
} // namespace

void clsTarReader::ReadAhead(Pipe* pipe) const
{
    BatchWriter out([pipe](std::unique_ptr<Batch> b) { return pipe->Push(std::move(b)); }, [pipe] { return pipe->Empty(); });
    Reader reader;
    auto finish = [&](Item last) {
        if (out.Add(std::move(last)))
            out.Flush();
    };
    // The stream a listing kept is read instead of the file while the file is
    // as it was then; its progress is counted in the file's bytes.
    std::shared_ptr<const KeptTarStream::Buffer> kept;
    if (const std::optional<KeptTarStream::Identity> identity = KeptTarStream::IdentityOf(fPath))
        kept = KeptTarStream::Find(fPath, *identity);
    const double fileBytesPerByte = kept && kept->Size() > 0
        ? double(KeptTarStream::IdentityOf(fPath).value_or(KeptTarStream::Identity{}).size) / double(kept->Size())
        : 1.0;
    auto archiveRead = [&] { return int64_t(double(archive_filter_bytes(*reader, -1)) * fileBytesPerByte); };
    if (kept ? !reader.OpenMemory(kept->Data(), kept->Size()) : !reader.Open(fPath))
        return finish(Failure("", "The archive cannot be opened: " + reader.Error()));
    for (bool first = true;; first = false) {
        if (fCancel.Cancelled() || pipe->Quitting())
            return finish(Item{});
        archive_entry* entry = nullptr;
        const int r = reader.Next(&entry);
        if (r == ARCHIVE_EOF)
            return finish(Item{});
        if (r < ARCHIVE_WARN || reader.IsPlainFile())
            return finish(Failure("", reader.HeaderFailure(first)));
        TarMember m = MemberOf(entry, archive_format(*reader) == ARCHIVE_FORMAT_RAW, fPath);
        const bool chosen = Chosen(m.name);
        if (!chosen || m.encrypted) { // no data to read
            if (!reader.SkipData(m))
                return finish(Failure(m.name, "The archive is damaged here: " + reader.Error()));
            if (!chosen)
                continue;
        }
        // The data is read only for a file the writing side will write; it
        // decides everything else again from the member itself.
        std::vector<std::string> components;
        const bool withData = m.kind == TarMember::Kind::File && !m.encrypted && SplitBelowRoot(m.name, &components);
        const std::string name = m.name;
        Item header;
        header.type = Item::Type::Member;
        header.member = std::move(m);
        header.archiveRead = archiveRead();
        if (!out.Add(std::move(header)))
            return;
        if (!withData)
            continue;
        for (;;) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            const int d = archive_read_data_block(*reader, &block, &size, &offset);
            if (d == ARCHIVE_EOF)
                break;
            if (d < ARCHIVE_WARN)
                return finish(Failure(name, "The archive is damaged: " + reader.Error()));
            if (d == ARCHIVE_WARN) { // a check of the data failed (a 7z member's CRC)
                Item damaged = Failure(name, "The member is damaged, so it was not unpacked: " + reader.Error());
                damaged.type = Item::Type::Damaged;
                if (!out.Add(std::move(damaged)))
                    return;
                break;
            }
            if (fCancel.Cancelled())
                return finish(Item{});
            if (!out.AddData(static_cast<const char*>(block), size, offset, archiveRead()))
                return;
        }
        Item end;
        end.type = Item::Type::MemberEnd;
        end.archiveRead = archiveRead();
        if (!out.Add(std::move(end)))
            return;
    }
}

namespace {
// A folder of the destination, open while members are made in it.
struct Folder {
    explicit Folder(int descriptor) : fd(descriptor) {}
    ~Folder() { close(fd); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    const int fd;
};

// One file member on its way to a writing thread: made under a temporary name
// in its folder, renamed to its own when its data ended well.
struct FileJob {
    TarMember member;
    std::shared_ptr<Folder> parent;
    std::vector<std::string> components;
    int fd = -1;
    std::string temporary;
    bool ok = true;
    int64_t written = 0;
    uint64_t reserved = 0; // of the free space, taken when it began (its declared size)
};

// What the writing threads are told, in order, for the files they write.
struct Work {
    enum class Type { Begin, Data, End, Drop, Quit };
    Type type = Type::Quit;
    std::shared_ptr<FileJob> job;
    std::shared_ptr<Batch> batch; // Data: the bytes stay in the batch until written
    size_t begin = 0, size = 0;
    int64_t at = 0;
};

Work Tell(Work::Type type, std::shared_ptr<FileJob> job)
{
    Work work;
    work.type = type;
    work.job = std::move(job);
    return work;
}

class WorkQueue {
public:
    void Push(Work work)
    {
        {
            std::lock_guard lock(fMutex);
            fWork.push_back(std::move(work));
        }
        fReady.notify_one();
    }
    Work Pop()
    {
        std::unique_lock lock(fMutex);
        fReady.wait(lock, [&] { return !fWork.empty(); });
        Work work = std::move(fWork.front());
        fWork.pop_front();
        return work;
    }

private:
    std::mutex fMutex;
    std::condition_variable fReady;
    std::deque<Work> fWork;
};

// Threads that write files, besides the one that reads the archive and the
// one that decides: a few, as the file system takes several writers well.
unsigned WritingThreads()
{
    return std::clamp(HardwareThreads() / 4, 1u, 4u);
}
} // namespace

bool clsTarReader::Unpack(const std::string& destination)
{
    fProblems.clear();
    fBytesDone = 0;
    const int destFd = open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (destFd < 0) {
        Problem("", "The destination folder cannot be opened: " + std::string(strerror(errno)));
        return false;
    }
    const auto dest = std::make_shared<Folder>(destFd);
    struct statvfs vfs {};
    uint64_t freeBytes = fstatvfs(destFd, &vfs) == 0 ? uint64_t(vfs.f_bavail) * vfs.f_frsize : UINT64_MAX;
    const uint64_t free = freeBytes > kSpaceReserve ? freeBytes - kSpaceReserve : 0;

    // What the writing threads and this one share.
    std::mutex mutex;
    std::condition_variable idle;
    size_t outstanding = 0;                 // work handed out and not yet done
    std::multiset<std::string> pending;     // file members handed out and not yet done
    std::map<std::string, std::vector<std::string>> unpackedFiles; // member name -> its components
    // Taken of `free` so far: the declared sizes of the files begun, and the
    // bytes written beyond them.
    std::atomic<uint64_t> used{0};
    std::atomic<bool> whole{true};
    // The destination is full, or fails as a whole: the first member that
    // meets it is told, and no member after it is tried.
    std::atomic<bool> full{false};
    auto stopped = [&] { return fCancel.Cancelled() || full.load(std::memory_order_relaxed); };
    auto failed = [&](const std::string& name, const std::string& text, int error) {
        whole = false;
        if (error != ENOSPC && error != EDQUOT && error != EIO && error != EROFS)
            Problem(name, text);
        else if (!full.exchange(true))
            Problem(name, text);
    };
    // A file the free space cannot take is passed over while room is left for
    // others; with less than the reserve left the destination counts as full.
    auto noRoom = [&](const std::string& name) {
        const uint64_t taken = used.load();
        failed(name, "There is not enough free space for it.", taken + kSpaceReserve > free ? ENOSPC : 0);
    };

    auto finish = [&](FileJob& job) {
        const TarMember& m = job.member;
        bool ok = job.ok && !stopped();
        if (ok) {
            // Sparse members end in a hole: the file takes the declared size.
            if (m.size > uint64_t(job.written) && ftruncate(job.fd, off_t(m.size)) != 0)
                ok = false, failed(m.name, std::string("It cannot be written: ") + strerror(errno), errno);
            const struct timespec times[2] = {{m.mtime, 0}, {m.mtime, 0}};
            futimens(job.fd, times);
        }
        if (close(job.fd) != 0 && ok)
            ok = false, failed(m.name, std::string("It cannot be written: ") + strerror(errno), errno);
        job.fd = -1;
        if (ok && renameat(job.parent->fd, job.temporary.c_str(), job.parent->fd, job.components.back().c_str()) != 0)
            ok = false, failed(m.name, strerror(errno), errno);
        if (!ok) {
            unlinkat(job.parent->fd, job.temporary.c_str(), 0);
            used.fetch_sub(job.reserved); // removed: its space is free again
            job.reserved = 0;
            whole = false;
        }
        return ok;
    };
    auto write = [&](FileJob& job, const char* p, size_t size, int64_t at) {
        if (job.fd < 0 || !job.ok)
            return;
        if (stopped()) {
            job.ok = false;
            return;
        }
        // Only bytes beyond what the file took when it began count now.
        const uint64_t end = uint64_t(job.written) + size;
        const uint64_t extra = end > job.reserved ? end - std::max(job.reserved, uint64_t(job.written)) : 0;
        if (extra > 0 && used.fetch_add(extra) + extra > free) {
            used.fetch_sub(extra);
            noRoom(job.member.name);
            job.ok = false;
            return;
        }
        job.reserved = std::max(job.reserved, end);
        size_t left = size;
        while (left > 0) {
            const ssize_t n = pwrite(job.fd, p, left, off_t(at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                failed(job.member.name, std::string("It cannot be written: ") + strerror(errno), n < 0 ? errno : ENOSPC);
                job.ok = false;
                return;
            }
            p += n, left -= size_t(n), at += n;
        }
        job.written += int64_t(size);
        fBytesDone.fetch_add(int64_t(size), std::memory_order_relaxed);
    };
    auto writer = [&](WorkQueue* queue) {
        for (;;) {
            Work work = queue->Pop();
            if (work.type == Work::Type::Quit)
                return;
            FileJob& job = *work.job;
            bool done = false;
            switch (work.type) {
            case Work::Type::Begin:
                if (stopped()) {
                    job.ok = false;
                    whole = false;
                    break;
                }
                job.temporary = TemporaryName();
                // Made with the member's permissions, which the umask trims
                // as it does for any file a program makes.
                job.fd = openat(job.parent->fd, job.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                job.member.mode & 0777);
                if (job.fd < 0) {
                    failed(job.member.name, strerror(errno), errno);
                    job.ok = false;
                } else if (used.fetch_add(job.member.size) + job.member.size > free) {
                    // The writers run side by side: each file takes its whole
                    // declared size before it is written, so files that fit
                    // one after the other never all run short half-way.
                    used.fetch_sub(job.member.size);
                    noRoom(job.member.name);
                    job.ok = false;
                } else {
                    job.reserved = job.member.size;
                }
                break;
            case Work::Type::Data:
                write(job, work.batch->bytes.get() + work.begin, work.size, work.at);
                break;
            case Work::Type::End:
                if (job.fd >= 0 && finish(job)) {
                    std::lock_guard lock(mutex);
                    unpackedFiles[job.member.name] = job.components;
                }
                done = true;
                break;
            case Work::Type::Drop:
                if (job.fd >= 0) {
                    close(job.fd);
                    unlinkat(job.parent->fd, job.temporary.c_str(), 0);
                    job.fd = -1;
                    used.fetch_sub(job.reserved);
                    job.reserved = 0;
                }
                whole = false;
                done = true;
                break;
            case Work::Type::Quit:
                break;
            }
            const std::string name = done ? job.member.name : std::string();
            work = Work{}; // lets go of the batch before saying it is done
            std::lock_guard lock(mutex);
            if (done)
                pending.erase(pending.find(name));
            --outstanding;
            if (outstanding == 0 || outstanding + 1 == kMostWorkOut)
                idle.notify_all();
        }
    };

    // The writers and the reading thread: a crew of this call, ended below by
    // their queues and the pipe (a stop reaches them through those too).
    Crew crew(fCancel);
    std::vector<WorkQueue> queues(WritingThreads());
    for (WorkQueue& queue : queues)
        if (!crew.Run([&writer, &queue](const CancelToken&) { writer(&queue); })) {
            Problem("", "The system gives no thread to write the files with.");
            for (WorkQueue& started : queues)
                started.Push(Work{});
            return false;
        }
    auto hand = [&](WorkQueue& queue, Work work) {
        {
            std::unique_lock lock(mutex);
            idle.wait(lock, [&] { return outstanding < kMostWorkOut; });
            ++outstanding;
        }
        queue.Push(std::move(work));
    };
    // Waits until every file handed out is done (before a link, which needs its
    // target in place or must not be replaced by a file written later).
    auto waitIdle = [&] {
        std::unique_lock lock(mutex);
        idle.wait(lock, [&] { return outstanding == 0; });
    };

    Pipe pipe;
    if (!crew.Run([this, &pipe](const CancelToken&) { ReadAhead(&pipe); })) {
        Problem("", "The system gives no thread to read the archive with.");
        for (WorkQueue& queue : queues)
            queue.Push(Work{});
        return false;
    }

    // The folders members land in are kept open (up to kOpenFolders), by the
    // path of the folder below the destination ("a/b/"). A folder not open yet
    // is reached from the destination one level at a time, each level closed
    // once the next is open: a member costs its name's length, whatever its depth.
    // The stale temporaries of crashed runs go from each folder written into.
    std::unordered_map<std::string, std::shared_ptr<Folder>> openFolders;
    std::unordered_set<std::string> swept;
    RemoveStaleTemps(dest->fd);
    auto folderFor = [&](const std::vector<std::string>& components) -> std::shared_ptr<Folder> {
        if (components.size() == 1)
            return dest;
        std::string key;
        for (size_t i = 0; i + 1 < components.size(); ++i)
            key.append(components[i]).append(1, '/');
        if (auto cached = openFolders.find(key); cached != openFolders.end())
            return cached->second;
        std::shared_ptr<Folder> at = dest;
        for (size_t i = 0; i + 1 < components.size(); ++i) {
            const int fd = OpenFolderBelow(at->fd, components[i], true);
            if (fd < 0)
                return nullptr;
            at = std::make_shared<Folder>(fd);
        }
        if (swept.insert(key).second)
            RemoveStaleTemps(at->fd);
        if (openFolders.size() >= kOpenFolders)
            openFolders.clear(); // the members being written keep theirs open
        openFolders.emplace(std::move(key), at);
        return at;
    };

    std::map<std::string, std::vector<std::string>> refused; // why -> the member names
    std::unordered_set<std::string> landed; // the file members' paths begun in this pass
    clsLinkGuard links(dest->fd);
    // The file whose data comes next, and the thread that writes it.
    std::shared_ptr<FileJob> current;
    WorkQueue* currentQueue = nullptr;
    int64_t handedBytes = 0;
    auto progress = [&](const std::string& name, int percent) {
        if (!fCallback)
            return true;
        std::string text = name;
        std::lock_guard lock(fReportMutex);
        return fCallback(0, percent, text.data(), fCallbackData) != 0;
    };
    auto drop = [&] {
        if (current)
            hand(*currentQueue, Tell(Work::Type::Drop, current));
        current = nullptr;
    };
    // Starts a member: a file goes to a writing thread with the data that
    // follows; the rest is made here at once.
    auto begin = [&](const TarMember& m) {
        std::vector<std::string> components;
        std::string why;
        if (!SplitBelowRoot(m.name, &components, &why)) {
            refused[why].push_back(m.name);
            whole = false;
            return;
        }
        if (m.encrypted) {
            Problem(m.name, "encrypted, not unpacked");
            whole = false;
            return;
        }
        if (m.kind == TarMember::Kind::Special) {
            Problem(m.name, "devices, FIFOs and sockets are not unpacked");
            whole = false;
            return;
        }
        // Links replace what is there and hard links need their target in
        // place: the files handed out before them are finished first, as is a
        // file a folder member would be made over.
        bool wait = m.kind == TarMember::Kind::Symlink || m.kind == TarMember::Kind::Hardlink;
        if (m.kind == TarMember::Kind::Folder) {
            std::lock_guard lock(mutex);
            wait = pending.count(m.name) > 0;
        }
        if (wait)
            waitIdle();
        const std::shared_ptr<Folder> parentFolder = folderFor(components);
        if (!parentFolder) {
            failed(m.name, "a folder on its way cannot be made, or is a link: " + std::string(strerror(errno)), errno);
            return;
        }
        const int parent = parentFolder->fd;
        const std::string& leaf = components.back();
        bool ok = true;
        switch (m.kind) {
        case TarMember::Kind::Folder:
            if (mkdirat(parent, leaf.c_str(), 0755) != 0 && errno != EEXIST)
                ok = false, failed(m.name, strerror(errno), errno);
            break;
        case TarMember::Kind::Symlink:
            if (std::string why; !links.Admit(components, m.linkTarget, &why)) {
                Problem(m.name, "The link to \"" + m.linkTarget + "\" was not made because " + why + ".");
                ok = false;
            } else {
                unlinkat(parent, leaf.c_str(), 0);
                if (symlinkat(m.linkTarget.c_str(), parent, leaf.c_str()) != 0)
                    ok = false, failed(m.name, strerror(errno), errno);
            }
            break;
        case TarMember::Kind::Hardlink: {
            std::vector<std::string> targetComponents;
            {
                std::lock_guard lock(mutex);
                auto target = unpackedFiles.find(m.linkTarget);
                if (target != unpackedFiles.end())
                    targetComponents = target->second;
            }
            if (targetComponents.empty()) {
                Problem(m.name, "a hard link to \"" + m.linkTarget + "\", which is not unpacked here, is not made");
                ok = false;
                break;
            }
            const int targetParent = OpenParent(dest->fd, targetComponents, false);
            unlinkat(parent, leaf.c_str(), 0);
            if (targetParent < 0 || linkat(targetParent, targetComponents.back().c_str(), parent, leaf.c_str(), 0) != 0)
                ok = false, failed(m.name, strerror(errno), errno);
            if (targetParent >= 0)
                close(targetParent);
            break;
        }
        case TarMember::Kind::File: {
            // A target that is there (and not made by this pass) is decided on first.
            std::string landing;
            for (const std::string& part : components)
                landing.append(part).append(1, '/');
            struct stat there;
            if (fExisting && landed.insert(landing).second &&
                fstatat(parent, leaf.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(there.st_mode)) {
                std::string shown = destination;
                while (shown.size() > 1 && shown.back() == '/')
                    shown.pop_back();
                landing.pop_back();
                const ExistingTarget decision = fExisting(shown + "/" + landing, m.name, m.size, time_t(m.mtime));
                if (decision == ExistingTarget::Stop)
                    Stop();
                if (decision != ExistingTarget::Replace) {
                    landed.erase(landing + "/");
                    break;
                }
            }
            auto job = std::make_shared<FileJob>();
            job->member = m;
            job->parent = parentFolder;
            job->components = std::move(components);
            // One member name always goes to the same thread, so that of two
            // members of one name the later one stays.
            currentQueue = &queues[std::hash<std::string>{}(m.name) % queues.size()];
            {
                std::lock_guard lock(mutex);
                pending.insert(m.name);
            }
            current = job;
            handedBytes = 0;
            hand(*currentQueue, Tell(Work::Type::Begin, job));
            if (!progress(m.name, ZipPercent(0, int64_t(m.size))))
                drop();
            break;
        }
        case TarMember::Kind::Special:
            break;
        }
        if (!ok)
            whole = false;
    };

    for (bool more = true; more;) {
        std::shared_ptr<Batch> batch = pipe.Pop();
        for (const Item& item : batch->items) {
            if (stopped()) {
                more = false;
                break;
            }
            fArchiveBytesRead.store(std::max(fArchiveBytesRead.load(std::memory_order_relaxed), item.archiveRead),
                                    std::memory_order_relaxed);
            switch (item.type) {
            case Item::Type::Member:
                begin(item.member);
                break;
            case Item::Type::Data:
                if (current) {
                    Work work{Work::Type::Data, current, batch, item.begin, item.size, item.at};
                    hand(*currentQueue, std::move(work));
                    handedBytes += int64_t(item.size);
                    if (!progress(current->member.name, ZipPercent(handedBytes, int64_t(current->member.size))))
                        drop();
                }
                break;
            case Item::Type::MemberEnd:
                if (current)
                    hand(*currentQueue, Tell(Work::Type::End, current));
                current = nullptr;
                break;
            case Item::Type::Damaged: // its partial output goes; the members after it come
                if (current && current->member.name == item.name)
                    drop();
                Problem(item.name, item.text);
                whole = false;
                break;
            case Item::Type::Failed:
                if (current && current->member.name == item.name)
                    drop();
                Problem(item.name, item.text);
                whole = false;
                more = false;
                break;
            case Item::Type::End:
                more = false;
                break;
            }
            if (!more)
                break;
        }
    }
    drop(); // stopped while a file was coming
    pipe.Quit();
    for (WorkQueue& queue : queues)
        queue.Push(Work{});
    crew.Join();
    openFolders.clear();

    // Refused names are told once per reason, by name.
    for (const auto& [why, names] : refused) {
        if (names.size() == 1) {
            Problem(names.front(), "It was not unpacked because " + why + ".");
            continue;
        }
        std::string list;
        for (const auto& n : names)
            list += (list.empty() ? "" : ", ") + n;
        Problem("", "Members were left out because " + why + ": " + list);
    }
    return whole && !stopped();
}
