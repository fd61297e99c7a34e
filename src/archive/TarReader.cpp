#include "archive/TarReader.h"

#include "archive/ZipNames.h"
#include "platform/MimeTypes.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <cstring>
#include <ctime>
#include <map>
#include <random>

#include <fcntl.h>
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
constexpr const char* kRawSuffixes[] = {".gz", ".bz2", ".xz", ".zst", ".lz4", ".lzma", ".z", ".Z"};

class Reader {
public:
    Reader() : fArchive(archive_read_new())
    {
        archive_read_support_filter_all(fArchive);
        // Only the formats this reader stands for: zip has a reader of its own,
        // and the formats built on zip (documents, jars) open in their programs.
        archive_read_support_format_tar(fArchive);
        archive_read_support_format_gnutar(fArchive);
        archive_read_support_format_7zip(fArchive);
        archive_read_support_format_raw(fArchive); // a lone compressed file
    }
    ~Reader() { archive_read_free(fArchive); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    bool Open(const std::string& path) { return archive_read_open_filename(fArchive, path.c_str(), kReadBlock) == ARCHIVE_OK; }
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
    archive* fArchive;
};

std::string LeafName(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The member name of a lone compressed file: the file's name without its suffix.
std::string RawMemberName(const std::string& archivePath)
{
    std::string leaf = LeafName(archivePath);
    for (const char* suffix : kRawSuffixes) {
        const size_t n = strlen(suffix);
        if (leaf.size() > n && leaf.compare(leaf.size() - n, n, suffix) == 0)
            return leaf.substr(0, leaf.size() - n);
    }
    return leaf + ".out";
}

std::string MemberName(archive_entry* entry, bool raw, const std::string& archivePath)
{
    if (raw)
        return RawMemberName(archivePath);
    const char* name = archive_entry_pathname(entry);
    std::string out = name ? name : "";
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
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
            m.linkTarget = hard;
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
            m.linkTarget = hard;
        break;
    default:
        m.kind = TarMember::Kind::Special;
        break;
    }
    if (raw)
        m.mode = 0644;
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

// Whether a symbolic link at `components` pointing at `target` stays inside
// the destination (resolved lexically: the link's folder, then the target's
// components; an absolute target never stays inside).
bool LinkStaysInside(const std::vector<std::string>& components, const std::string& target)
{
    if (target.empty() || target[0] == '/')
        return false;
    std::vector<std::string> at(components.begin(), components.end() - 1);
    size_t i = 0;
    while (i <= target.size()) {
        size_t j = target.find('/', i);
        if (j == std::string::npos)
            j = target.size();
        const std::string part = target.substr(i, j - i);
        if (part == "..") {
            if (at.empty())
                return false;
            at.pop_back();
        } else if (!part.empty() && part != ".") {
            at.push_back(part);
        }
        i = j + 1;
    }
    return true;
}

constexpr size_t kOpenFolders = 256;

void CloseAll(std::map<std::string, int>* folders)
{
    for (const auto& [key, fd] : *folders)
        close(fd);
    folders->clear();
}

std::string TemporaryName()
{
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char name[32];
    snprintf(name, sizeof name, ".pantrel-%012llx", static_cast<unsigned long long>(random() & 0xffffffffffffULL));
    return name;
}
} // namespace

clsTarReader::clsTarReader(std::string archivePath) : fPath(std::move(archivePath)) {}

bool clsTarReader::Recognises(const std::string& path)
{
    Reader reader;
    if (!reader.Open(path))
        return false;
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(*reader, &entry);
    if (r == ARCHIVE_EOF) // an empty archive of a known format
        return archive_format(*reader) != 0 && !reader.IsPlainFile();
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

bool clsTarReader::ReadMembers(std::vector<TarMember>* members)
{
    members->clear();
    Reader reader;
    if (!reader.Open(fPath)) {
        fOpenError = "The archive cannot be opened: " + reader.Error();
        return false;
    }
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(*reader, &entry);
        if (r == ARCHIVE_EOF)
            return true;
        if (r < ARCHIVE_WARN || reader.IsPlainFile()) {
            fOpenError = reader.HeaderFailure(members->empty());
            return false;
        }
        members->push_back(MemberOf(entry, archive_format(*reader) == ARCHIVE_FORMAT_RAW, fPath));
        if (!reader.SkipData(members->back())) {
            fOpenError = "The archive is damaged after \"" + members->back().name + "\": " + reader.Error();
            return false;
        }
    }
}

std::vector<ZipMember> clsTarReader::AsListing(const std::vector<TarMember>& members)
{
    std::vector<ZipMember> out;
    out.reserve(members.size());
    for (const TarMember& m : members) {
        ZipMember z;
        z.name = m.kind == TarMember::Kind::Folder ? m.name + "/" : m.name;
        z.size = m.size;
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
    fChoices.push_back({fRoot + name, folder});
}

bool clsTarReader::Chosen(const std::string& name) const
{
    for (const Choice& c : fChoices) {
        if (name == c.name)
            return true;
        if (c.folder && name.size() > c.name.size() && name.compare(0, c.name.size(), c.name) == 0 && name[c.name.size()] == '/')
            return true;
    }
    return false;
}

void clsTarReader::Problem(const std::string& name, const std::string& text)
{
    fProblems.push_back({name, text});
    if (fCallback) {
        std::string line = name.empty() ? text : name + ": " + text;
        fCallback(-1, 0, line.data(), fCallbackData);
    }
}

// What the reading thread hands to the writing one, in archive order: a chosen
// member, then (for a file that will be written) its data in pieces and the
// end of its data; or the end of the archive, or a failure that ends it.
namespace {
struct Item {
    enum class Type { Member, Data, MemberEnd, Failed, End };
    Type type = Type::End;
    TarMember member;       // Member
    std::string name, text; // Failed: the member it happened in (or empty) and the sentence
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

// A bounded queue of full batches, and the emptied ones for reuse.
class clsTarReader::Pipe {
public:
    static constexpr size_t kDepth = 4; // full batches waiting at most

    // Reading thread: an empty batch to fill.
    std::unique_ptr<Batch> Empty()
    {
        std::lock_guard lock(fMutex);
        if (fSpare.empty())
            return std::make_unique<Batch>();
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

    // Writing thread: the next batch (the reading thread always ends with an
    // End or Failed item, so this returns).
    std::unique_ptr<Batch> Pop()
    {
        std::unique_lock lock(fMutex);
        fChanged.wait(lock, [&] { return !fFull.empty(); });
        auto batch = std::move(fFull.front());
        fFull.pop_front();
        fChanged.notify_all();
        return batch;
    }
    void Recycle(std::unique_ptr<Batch> batch)
    {
        batch->Clear();
        std::lock_guard lock(fMutex);
        fSpare.push_back(std::move(batch));
    }
    // Writing thread: no more batches are wanted.
    void Quit()
    {
        std::lock_guard lock(fMutex);
        fQuit = true;
        fQuitFlag.store(true, std::memory_order_relaxed);
        fFull.clear();
        fChanged.notify_all();
    }

private:
    std::mutex fMutex;
    std::condition_variable fChanged;
    std::deque<std::unique_ptr<Batch>> fFull;
    std::vector<std::unique_ptr<Batch>> fSpare;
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
        if (fBatch->items.size() >= Batch::kItems && !Flush())
            return false;
        fBatch->items.push_back(std::move(item));
        return true;
    }
    // Copies a block of member data, over several batches when it is large.
    bool AddData(const char* data, size_t size, int64_t at, int64_t archiveRead)
    {
        while (size > 0) {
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
        if (fBatch->items.empty())
            return true;
        if (!fPush(std::move(fBatch)))
            return false;
        fBatch = fEmpty();
        return true;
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
    if (!reader.Open(fPath))
        return finish(Failure("", "The archive cannot be opened: " + reader.Error()));
    const std::string& rootPrefix = fRoot;
    for (bool first = true;; first = false) {
        if (fStop.load(std::memory_order_relaxed) || pipe->Quitting())
            return finish(Item{});
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(*reader, &entry);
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
        const std::string relative =
            m.name.compare(0, rootPrefix.size(), rootPrefix) == 0 ? m.name.substr(rootPrefix.size()) : m.name;
        std::vector<std::string> components;
        const bool withData = m.kind == TarMember::Kind::File && !m.encrypted && SplitMemberName(relative, &components);
        const std::string name = m.name;
        Item header;
        header.type = Item::Type::Member;
        header.member = std::move(m);
        header.archiveRead = archive_filter_bytes(*reader, -1);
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
            if (fStop.load(std::memory_order_relaxed))
                return finish(Item{});
            if (!out.AddData(static_cast<const char*>(block), size, offset, archive_filter_bytes(*reader, -1)))
                return;
        }
        Item end;
        end.type = Item::Type::MemberEnd;
        end.archiveRead = archive_filter_bytes(*reader, -1);
        if (!out.Add(std::move(end)))
            return;
    }
}

bool clsTarReader::Unpack(const std::string& destination)
{
    fProblems.clear();
    fBytesDone = 0;
    const int dest = open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dest < 0) {
        Problem("", "The destination folder cannot be opened: " + std::string(strerror(errno)));
        return false;
    }
    struct statvfs vfs {};
    uint64_t free = fstatvfs(dest, &vfs) == 0 ? uint64_t(vfs.f_bavail) * vfs.f_frsize : UINT64_MAX;
    free = free > kSpaceReserve ? free - kSpaceReserve : 0;

    Pipe pipe;
    std::thread readingThread([this, &pipe] { ReadAhead(&pipe); });

    std::map<std::string, std::vector<std::string>> unpackedFiles; // member name -> its components
    uint64_t used = 0; // bytes written so far, against `free`
    std::map<std::string, int> openFolders; // "a/b/" -> its descriptor
    std::vector<std::string> refused;
    bool whole = true;
    const std::string rootPrefix = fRoot;

    // The file being written: its member, where it goes, and whether it is still good.
    struct Current {
        TarMember member;
        int fd = -1;
        int parent = -1;
        std::string temporary;
        std::vector<std::string> components;
        bool ok = false;
        int64_t written = 0;
    } file;
    auto dropFile = [&] {
        if (file.fd >= 0) {
            close(file.fd);
            unlinkat(file.parent, file.temporary.c_str(), 0);
            whole = false;
        }
        file.fd = -1;
    };
    auto finishFile = [&] {
        if (file.fd < 0)
            return;
        bool ok = file.ok;
        const TarMember& m = file.member;
        if (ok) {
            // Sparse members end in a hole: the file takes the declared size.
            if (m.size > uint64_t(file.written))
                ok = ftruncate(file.fd, off_t(m.size)) == 0;
            fchmod(file.fd, m.mode & 0777);
            const struct timespec times[2] = {{m.mtime, 0}, {m.mtime, 0}};
            futimens(file.fd, times);
        }
        if (close(file.fd) != 0)
            ok = false;
        file.fd = -1;
        if (ok && renameat(file.parent, file.temporary.c_str(), file.parent, file.components.back().c_str()) != 0) {
            Problem(m.name, strerror(errno));
            ok = false;
        }
        if (!ok) {
            unlinkat(file.parent, file.temporary.c_str(), 0);
            whole = false;
        } else {
            unpackedFiles[m.name] = file.components;
        }
    };
    // Starts a member: made at once unless it is a file, which is opened
    // under a temporary name for the data that follows.
    auto begin = [&](const TarMember& m) {
        std::string relative = m.name.compare(0, rootPrefix.size(), rootPrefix) == 0 ? m.name.substr(rootPrefix.size()) : m.name;
        std::vector<std::string> components;
        if (!SplitMemberName(relative, &components)) {
            refused.push_back(m.name);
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
        // The folders members land in are kept open (up to kOpenFolders).
        std::string folderKey;
        for (size_t i = 0; i + 1 < components.size(); ++i)
            folderKey += components[i] + '/';
        auto cached = openFolders.find(folderKey);
        if (cached == openFolders.end()) {
            if (openFolders.size() >= kOpenFolders)
                CloseAll(&openFolders);
            const int fd = OpenParent(dest, components, true);
            if (fd >= 0)
                cached = openFolders.emplace(folderKey, fd).first;
        }
        const int parent = cached == openFolders.end() ? -1 : cached->second;
        if (parent < 0) {
            Problem(m.name, "a folder on its way cannot be made, or is a link: " + std::string(strerror(errno)));
            whole = false;
            return;
        }
        const std::string& leaf = components.back();
        bool ok = true;
        switch (m.kind) {
        case TarMember::Kind::Folder:
            if (mkdirat(parent, leaf.c_str(), 0755) != 0 && errno != EEXIST)
                ok = false, Problem(m.name, strerror(errno));
            break;
        case TarMember::Kind::Symlink:
            if (!LinkStaysInside(components, m.linkTarget)) {
                Problem(m.name, "a link to \"" + m.linkTarget + "\", outside the destination, is not made");
                ok = false;
            } else {
                unlinkat(parent, leaf.c_str(), 0);
                if (symlinkat(m.linkTarget.c_str(), parent, leaf.c_str()) != 0)
                    ok = false, Problem(m.name, strerror(errno));
            }
            break;
        case TarMember::Kind::Hardlink: {
            auto target = unpackedFiles.find(m.linkTarget);
            if (target == unpackedFiles.end()) {
                Problem(m.name, "a hard link to \"" + m.linkTarget + "\", which is not unpacked here, is not made");
                ok = false;
                break;
            }
            const int targetParent = OpenParent(dest, target->second, false);
            unlinkat(parent, leaf.c_str(), 0);
            if (targetParent < 0 || linkat(targetParent, target->second.back().c_str(), parent, leaf.c_str(), 0) != 0)
                ok = false, Problem(m.name, strerror(errno));
            if (targetParent >= 0)
                close(targetParent);
            break;
        }
        case TarMember::Kind::File: {
            const std::string temporary = TemporaryName();
            const int out = openat(parent, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (out < 0) {
                Problem(m.name, strerror(errno));
                ok = false;
                break;
            }
            file.member = m;
            file.fd = out;
            file.parent = parent;
            file.temporary = temporary;
            file.components = std::move(components);
            file.ok = true;
            file.written = 0;
            if (used + m.size > free) {
                Problem(m.name, "There is not enough free space for it.");
                file.ok = false;
            }
            if (file.ok && fCallback) {
                std::string text = m.name;
                if (fCallback(0, ZipPercent(0, int64_t(m.size)), text.data(), fCallbackData) == 0)
                    file.ok = false;
            }
            break;
        }
        case TarMember::Kind::Special:
            break;
        }
        if (!ok)
            whole = false;
    };
    auto write = [&](const char* p, size_t size, int64_t at) {
        if (file.fd < 0 || !file.ok)
            return;
        const TarMember& m = file.member;
        if (used + size > free) {
            Problem(m.name, "There is not enough free space for it.");
            file.ok = false;
            return;
        }
        size_t left = size;
        while (left > 0) {
            const ssize_t n = pwrite(file.fd, p, left, off_t(at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                Problem(m.name, std::string("It cannot be written: ") + strerror(errno));
                file.ok = false;
                return;
            }
            p += n, left -= size_t(n), at += n;
        }
        file.written += int64_t(size);
        used += size;
        fBytesDone += int64_t(size);
        if (fCallback) {
            std::string text = m.name;
            if (fCallback(0, ZipPercent(file.written, int64_t(m.size)), text.data(), fCallbackData) == 0)
                file.ok = false;
        }
    };

    for (bool more = true; more;) {
        std::unique_ptr<Batch> batch = pipe.Pop();
        for (const Item& item : batch->items) {
            if (fStop.load(std::memory_order_relaxed)) {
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
                write(batch->bytes.get() + item.begin, item.size, item.at);
                break;
            case Item::Type::MemberEnd:
                finishFile();
                break;
            case Item::Type::Failed:
                if (file.fd >= 0 && file.member.name == item.name)
                    dropFile();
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
        pipe.Recycle(std::move(batch));
    }
    dropFile(); // stopped while a file was being written
    pipe.Quit();
    readingThread.join();

    if (!refused.empty()) {
        std::string names;
        for (const auto& n : refused)
            names += (names.empty() ? "" : ", ") + n;
        Problem("", "Member names that would leave the destination were left out: " + names);
    }
    CloseAll(&openFolders);
    close(dest);
    return whole && !fStop.load();
}
