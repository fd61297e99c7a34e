#include "archive/TarReader.h"

#include "archive/GzipIndex.h"
#include "archive/GzipTrailer.h"
#include "archive/KeptTarStream.h"
#include "archive/LinkGuard.h"
#include "archive/ZipNames.h"
#include "platform/MimeTypes.h"
#include "platform/TreeWriter.h"
#include "platform/UniqueFd.h"
#include "platform/Worker.h"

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
    const UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.Valid())
        return false;
    struct stat st;
    bool blank = fstat(file.Get(), &st) == 0 && st.st_size <= kMostBlank;
    char block[kReadBlock];
    for (ssize_t n; blank && (n = read(file.Get(), block, sizeof block)) > 0;)
        blank = std::all_of(block, block + n, [](char c) { return c == 0; });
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

// The pieces of work handed to the writing threads at most.
constexpr size_t kMostWorkOut = 256;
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

// libarchive's read callback over a source whose Read(const void**) gives the
// next bytes, 0 at the end and -1 on a failure (GzipIndex's builder and span reader).
template <typename Source>
la_ssize_t ReadOf(archive* tar, void* client, const void** block)
{
    const ptrdiff_t n = static_cast<Source*>(client)->Read(block);
    if (n < 0) {
        archive_set_error(tar, EIO, "the compressed data is damaged");
        return ARCHIVE_FATAL;
    }
    return la_ssize_t(n);
}

// Threads that decompress the spans of a gzip file between its access points.
unsigned SpanThreads()
{
    return std::clamp(HardwareThreads() / 2, 1u, 6u);
}

// A gzip file decompressed whole into `into` by libdeflate (several times
// zlib's speed), when it is gzip members back to back up to its end and their
// data fits; anything else is left to libarchive's filters.
enum class Gunzipped { NotGzip, TooLong, Failed, Done };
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
    if (::pread(fd, &lastSize, sizeof lastSize, off_t(size - 4)) != ssize_t(sizeof lastSize))
        return Gunzipped::NotGzip;
    if (le32toh(lastSize) > into->Room())
        return Gunzipped::TooLong;
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED)
        return Gunzipped::NotGzip;
    ::madvise(mapped, size, MADV_SEQUENTIAL);
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    Gunzipped result = inflater ? Gunzipped::Done : Gunzipped::NotGzip;
    const auto* in = static_cast<const unsigned char*>(mapped);
    std::atomic<bool> decompressed{false};
    const size_t expected = le32toh(lastSize);
    // While one thread decompresses, another makes the memory ahead of it
    // ready (its page faults are a fifth of the time otherwise).
    ForEachChunk(2, 1, 1, [&](size_t begin, size_t end) {
        for (size_t part = begin; part < end; ++part) {
            if (part == 1) {
                into->Prepare(expected, decompressed);
                continue;
            }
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
                    result = r == LIBDEFLATE_INSUFFICIENT_SPACE ? Gunzipped::TooLong : Gunzipped::Failed;
            }
            decompressed = true;
        }
    });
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
    case Gunzipped::TooLong: {
        // Decompressed once more by zlib, noting where it can begin again.
        whole.reset();
        GzipIndex::Builder builder(fd);
        Reader indexed;
        if (!indexed.OpenReading(&builder, &ReadOf<GzipIndex::Builder>) || !indexed.FirstIsTarMember()
            || !ListMembers(indexed, path, members, error))
            return false;
        // The points reach to the stream's end, past the tar's.
        const void* rest = nullptr;
        ptrdiff_t n;
        while ((n = builder.Read(&rest)) > 0) {
        }
        if (n == 0)
            if (auto index = builder.Take())
                KeptTarStream::KeepIndex(path, identity, std::move(index));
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
    const UniqueFd file(::open(fPath.c_str(), O_RDONLY | O_CLOEXEC));
    const int fd = file.Get();
    const std::optional<KeptTarStream::Identity> identity = fd >= 0 ? KeptTarStream::IdentityOf(fd) : std::nullopt;
    if (identity) {
        if (const auto kept = KeptTarStream::Find(fPath, *identity)) {
            Reader reader;
            if (reader.OpenMemory(kept->Data(), kept->Size()) && reader.FirstIsTarMember() && ListMembers(reader, fPath, members, &fOpenError))
                return true;
            KeptTarStream::Forget();
        } else if (const auto index = KeptTarStream::FindIndex(fPath, *identity)) {
            GzipIndex::SpanReader spans(fd, index, SpanThreads());
            Reader reader;
            if (reader.OpenReading(&spans, &ReadOf<GzipIndex::SpanReader>) && reader.FirstIsTarMember()
                && ListMembers(reader, fPath, members, &fOpenError))
                return true;
            KeptTarStream::Forget();
        } else if (ListKeepingTheStream(fd, fPath, *identity, members, &fOpenError)) {
            return true;
        }
        members->clear();
        fOpenError.clear();
    }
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

void clsTarReader::Problem(const std::string& name, const std::string& text, ArchiveProblem::Kind kind,
                           status_t status)
{
    Problem(ArchiveProblem{name, text, kind, status});
}

void clsTarReader::Problem(ArchiveProblem problem)
{
    std::lock_guard lock(fReportMutex);
    fProblems.push_back(std::move(problem));
    const std::string& name = fProblems.back().path;
    const std::string& text = fProblems.back().text;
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
    auto finish = [&](Item last) {
        if (out.Add(std::move(last)))
            out.Flush();
    };
    // The stream a listing kept is read instead of the file while the file is
    // as it was then, or its spans decompressed side by side from the access
    // points it noted; the progress is counted in the file's bytes.
    std::shared_ptr<const KeptTarStream::Buffer> kept;
    std::shared_ptr<const GzipIndex> index;
    const std::optional<KeptTarStream::Identity> identity = KeptTarStream::IdentityOf(fPath);
    if (identity) {
        kept = KeptTarStream::Find(fPath, *identity);
        if (!kept)
            index = KeptTarStream::FindIndex(fPath, *identity);
    }
    UniqueFd file;
    std::unique_ptr<GzipIndex::SpanReader> spans;
    if (index && (file.Reset(::open(fPath.c_str(), O_RDONLY | O_CLOEXEC)), file.Valid())
        && KeptTarStream::IdentityOf(file.Get()) == identity)
        spans = std::make_unique<GzipIndex::SpanReader>(file.Get(), index, SpanThreads());
    const double fileBytesPerByte = kept && kept->Size() > 0 ? double(identity->size) / double(kept->Size()) : 1.0;
    Reader reader; // after the spans: it reads them until it is gone
    auto archiveRead = [&] {
        return spans ? int64_t(spans->InputDone())
                     : int64_t(double(archive_filter_bytes(*reader, -1)) * fileBytesPerByte);
    };
    const bool opened = kept ? reader.OpenMemory(kept->Data(), kept->Size())
        : spans              ? reader.OpenReading(spans.get(), &ReadOf<GzipIndex::SpanReader>)
                             : reader.Open(fPath);
    if (!opened)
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
// One file member on its way to a writing thread: made under a temporary name
// in its folder (through the tree writer), renamed to its own when its data
// ended well.
struct FileJob {
    TarMember member;
    TreeWriter::Folder parent;
    std::vector<std::string> components;
    std::string below; // its path below the destination
    NewFile file;
    bool ok = true;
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

ArchiveResult clsTarReader::Unpack(const std::string& destination)
{
    fProblems.clear();
    ArchiveResult result;
    result.outcome = UnpackInto(destination);
    if (result.outcome == ArchiveOutcome::Partial && fCancel.Cancelled())
        result.outcome = ArchiveOutcome::Stopped;
    result.problems = fProblems;
    return result;
}

ArchiveOutcome clsTarReader::UnpackInto(const std::string& destination)
{
    fBytesDone = 0;
    // Everything is written through the tree writer, which keeps kSpaceReserve
    // of the free space untouched and counts the declared sizes and the bytes
    // written against the rest.
    TreeWriter tree(destination, kSpaceReserve);
    if (!tree.IsOpen()) {
        Problem(ArchiveProblem::OfWrite("", tree.OpenProblem()));
        return ArchiveOutcome::Failed;
    }

    // What the writing threads and this one share.
    std::mutex mutex;
    std::condition_variable idle;
    size_t outstanding = 0;                 // work handed out and not yet done
    std::multiset<std::string> pending;     // file members handed out and not yet done
    std::map<std::string, std::vector<std::string>> unpackedFiles; // member name -> its components
    std::atomic<bool> whole{true};
    // The destination is full, or fails as a whole: the first member that
    // meets it is told, and no member after it is tried.
    std::atomic<bool> full{false};
    auto stopped = [&] { return fCancel.Cancelled() || full.load(std::memory_order_relaxed); };
    // A file the free space cannot take is passed over while room is left for
    // others (the tree says when the destination as a whole fails: full,
    // read-only, I/O errors); the first member that meets a failing
    // destination is told, the others not.
    auto failed = [&](const std::string& name, const WriteProblem& problem) {
        whole = false;
        if (!problem.DestinationFails() || !full.exchange(true))
            Problem(ArchiveProblem::OfWrite(name, problem));
    };

    auto finish = [&](FileJob& job) {
        const TarMember& m = job.member;
        if (!job.ok || stopped()) {
            job.file.Discard();
            whole = false;
            return false;
        }
        const struct timespec times[2] = {{m.mtime, 0}, {m.mtime, 0}};
        futimens(job.file.Fd(), times);
        // Sparse members end in a hole: the file takes the declared size.
        if (!job.file.Commit(std::max(int64_t(m.size), job.file.Written()))) {
            failed(m.name, job.file.Problem());
            return false;
        }
        return true;
    };
    auto write = [&](FileJob& job, const char* p, size_t size, int64_t at) {
        if (!job.file.Valid() || !job.ok)
            return;
        if (stopped()) {
            job.ok = false;
            return;
        }
        if (!job.file.WriteAt(p, size, at)) {
            failed(job.member.name, job.file.Problem());
            job.ok = false;
            return;
        }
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
                {
                    // Made with the member's permissions, which the umask
                    // trims as it does for any file a program makes. The
                    // writers run side by side: each file takes its whole
                    // declared size before it is written, so files that fit
                    // one after the other never all run short half-way.
                    WriteProblem problem;
                    job.file = tree.Create(job.parent, job.components.back(), job.below, job.member.mode & 0777,
                                           job.member.size, &problem);
                    if (!job.file.Valid()) {
                        failed(job.member.name, problem);
                        job.ok = false;
                    }
                }
                break;
            case Work::Type::Data:
                write(job, work.batch->bytes.get() + work.begin, work.size, work.at);
                break;
            case Work::Type::End:
                if (job.file.Valid() && finish(job)) {
                    std::lock_guard lock(mutex);
                    unpackedFiles[job.member.name] = job.components;
                }
                done = true;
                break;
            case Work::Type::Drop:
                job.file.Discard();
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
            return ArchiveOutcome::Failed;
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
        return ArchiveOutcome::Failed;
    }

    std::map<std::string, std::vector<std::string>> refused; // why -> the member names
    std::unordered_set<std::string> landed; // the file members' paths begun in this pass
    clsLinkGuard links(tree.Root()->Get());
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
            Problem(m.name, "encrypted, not unpacked", ArchiveProblem::Kind::Unsupported, B_NOT_ALLOWED);
            whole = false;
            return;
        }
        if (m.kind == TarMember::Kind::Special) {
            Problem(m.name, "devices, FIFOs and sockets are not unpacked", ArchiveProblem::Kind::Unsupported,
                    B_NOT_ALLOWED);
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
        // The folders on the way are opened (made where missing) by the tree,
        // never through a link.
        WriteProblem problem;
        const TreeWriter::Folder parentFolder = tree.OpenFolder(components, components.size() - 1, &problem);
        if (!parentFolder) {
            failed(m.name, problem);
            return;
        }
        const int parent = parentFolder->Get();
        const std::string& leaf = components.back();
        std::string below;
        for (const std::string& part : components)
            below.append(below.empty() ? "" : "/").append(part);
        bool ok = true;
        switch (m.kind) {
        case TarMember::Kind::Folder:
            if (!tree.MakeFolder(components, &problem))
                ok = false, failed(m.name, problem);
            break;
        case TarMember::Kind::Symlink:
            if (std::string why; !links.Admit(components, m.linkTarget, &why)) {
                Problem(m.name, "The link to \"" + m.linkTarget + "\" was not made because " + why + ".",
                        ArchiveProblem::Kind::Unsafe, B_NOT_ALLOWED);
                ok = false;
            } else if (!tree.MakeLink(parentFolder, leaf, below, m.linkTarget, &problem)) {
                ok = false, failed(m.name, problem);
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
                Problem(m.name, "a hard link to \"" + m.linkTarget + "\", which is not unpacked here, is not made",
                        ArchiveProblem::Kind::Unsafe, B_NOT_ALLOWED);
                ok = false;
                break;
            }
            const TreeWriter::Folder targetParent =
                tree.OpenFolder(targetComponents, targetComponents.size() - 1, &problem);
            unlinkat(parent, leaf.c_str(), 0);
            if (!targetParent)
                ok = false, failed(m.name, problem);
            else if (linkat(targetParent->Get(), targetComponents.back().c_str(), parent, leaf.c_str(), 0) != 0)
                ok = false, failed(m.name, WriteProblem{WriteProblem::Kind::CannotCreate, below, errno});
            break;
        }
        case TarMember::Kind::File: {
            // A target that is there (and not made by this pass) is decided on first.
            // (A folder in the way is reported when the file is renamed.)
            if (fExisting && landed.insert(below).second) {
                auto ask = [&](const std::string& existing) {
                    return fExisting(existing, m.name, m.size, time_t(m.mtime));
                };
                WriteProblem inTheWay;
                const ExistingTarget decision = tree.Decide(parentFolder, leaf, below, ask, &inTheWay);
                if (decision == ExistingTarget::Stop)
                    Stop();
                if (decision != ExistingTarget::Replace && !inTheWay) {
                    landed.erase(below);
                    break;
                }
            }
            auto job = std::make_shared<FileJob>();
            job->member = m;
            job->parent = parentFolder;
            job->components = std::move(components);
            job->below = below;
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
                Problem(item.name, item.text, ArchiveProblem::Kind::Damaged, B_FILE_ERROR);
                whole = false;
                break;
            case Item::Type::Failed:
                if (current && current->member.name == item.name)
                    drop();
                Problem(item.name, item.text, ArchiveProblem::Kind::Damaged, B_FILE_ERROR);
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

    // Refused names are told once per reason, by name.
    for (const auto& [why, names] : refused) {
        if (names.size() == 1) {
            Problem(names.front(), "It was not unpacked because " + why + ".", ArchiveProblem::Kind::Unsafe,
                    B_NOT_ALLOWED);
            continue;
        }
        std::string list;
        for (const auto& n : names)
            list += (list.empty() ? "" : ", ") + n;
        Problem("", "Members were left out because " + why + ": " + list, ArchiveProblem::Kind::Unsafe, B_NOT_ALLOWED);
    }
    return whole && !stopped() ? ArchiveOutcome::Done : ArchiveOutcome::Partial;
}
