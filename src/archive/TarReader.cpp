#include "archive/TarReader.h"

#include "archive/ZipNames.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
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
    return (r == ARCHIVE_OK || r == ARCHIVE_WARN) && !reader.IsPlainFile();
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
            fOpenError = reader.IsPlainFile() ? "This is not an archive Pantrel can read."
                                              : "The archive is damaged: " + reader.Error();
            return false;
        }
        members->push_back(MemberOf(entry, archive_format(*reader) == ARCHIVE_FORMAT_RAW, fPath));
        if (archive_read_data_skip(*reader) < ARCHIVE_WARN) {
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

    Reader reader;
    if (!reader.Open(fPath)) {
        Problem("", "The archive cannot be opened: " + reader.Error());
        close(dest);
        return false;
    }
    std::map<std::string, std::vector<std::string>> unpackedFiles; // member name -> its components
    uint64_t used = 0; // bytes written so far, against `free`
    std::map<std::string, int> openFolders; // "a/b/" -> its descriptor
    std::vector<std::string> refused;
    bool fatal = false;
    bool whole = true;
    const std::string rootPrefix = fRoot;
    for (;;) {
        if (fStop.load(std::memory_order_relaxed)) {
            whole = false;
            break;
        }
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(*reader, &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_WARN || reader.IsPlainFile()) {
            Problem("", "The archive is damaged: " + reader.Error());
            whole = false;
            break;
        }
        const TarMember m = MemberOf(entry, archive_format(*reader) == ARCHIVE_FORMAT_RAW, fPath);
        if (!Chosen(m.name)) {
            if (archive_read_data_skip(*reader) < ARCHIVE_WARN) {
                Problem(m.name, "The archive is damaged here: " + reader.Error());
                whole = false;
                break;
            }
            continue;
        }
        std::string relative = m.name.compare(0, rootPrefix.size(), rootPrefix) == 0 ? m.name.substr(rootPrefix.size()) : m.name;
        std::vector<std::string> components;
        if (!SplitMemberName(relative, &components)) {
            refused.push_back(m.name);
            whole = false;
            continue;
        }
        if (m.encrypted) {
            Problem(m.name, "encrypted, not unpacked");
            whole = false;
            continue;
        }
        if (m.kind == TarMember::Kind::Special) {
            Problem(m.name, "devices, FIFOs and sockets are not unpacked");
            whole = false;
            continue;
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
            continue;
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
            int out = openat(parent, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (out < 0) {
                Problem(m.name, strerror(errno));
                ok = false;
                break;
            }
            if (used + m.size > free) {
                Problem(m.name, "There is not enough free space for it.");
                ok = false;
            }
            int64_t written = 0;
            while (ok) {
                const void* block = nullptr;
                size_t size = 0;
                la_int64_t offset = 0;
                const int d = archive_read_data_block(*reader, &block, &size, &offset);
                if (d == ARCHIVE_EOF)
                    break;
                if (d < ARCHIVE_WARN) {
                    Problem(m.name, "The archive is damaged: " + reader.Error());
                    ok = false;
                    fatal = true;
                    break;
                }
                if (fStop.load(std::memory_order_relaxed)) {
                    ok = false;
                    break;
                }
                if (used + size > free) {
                    Problem(m.name, "There is not enough free space for it.");
                    ok = false;
                    break;
                }
                const char* p = static_cast<const char*>(block);
                size_t left = size;
                off_t at = offset;
                while (left > 0) {
                    ssize_t n = pwrite(out, p, left, at);
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n <= 0) {
                        Problem(m.name, std::string("It cannot be written: ") + strerror(errno));
                        ok = false;
                        break;
                    }
                    p += n, left -= size_t(n), at += n;
                }
                written += int64_t(size);
                used += size;
                fBytesDone += int64_t(size);
                fArchiveBytesRead.store(archive_filter_bytes(*reader, -1), std::memory_order_relaxed);
                if (ok && fCallback) {
                    std::string text = m.name;
                    if (fCallback(0, ZipPercent(written, int64_t(m.size)), text.data(), fCallbackData) == 0)
                        ok = false;
                }
            }
            if (ok) {
                // Sparse members end in a hole: the file takes the declared size.
                if (m.size > uint64_t(written))
                    ok = ftruncate(out, off_t(m.size)) == 0;
                fchmod(out, m.mode & 0777);
                const struct timespec times[2] = {{m.mtime, 0}, {m.mtime, 0}};
                futimens(out, times);
            }
            if (close(out) != 0)
                ok = false;
            if (ok && renameat(parent, temporary.c_str(), parent, leaf.c_str()) != 0) {
                Problem(m.name, strerror(errno));
                ok = false;
            }
            if (!ok)
                unlinkat(parent, temporary.c_str(), 0);
            else
                unpackedFiles[m.name] = components;
            break;
        }
        case TarMember::Kind::Special:
            break;
        }
        if (!ok)
            whole = false;
        if (fatal)
            break;
    }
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
