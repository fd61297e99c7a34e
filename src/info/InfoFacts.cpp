/*
 * Gathers what the information window shows about one entry and turns it into display text, with
 * no widgets involved. GatherInfo normalises the path, looks at the node itself and then at what a
 * link leads to, and fills an InfoFacts from the text helpers here, the volume, the stored
 * attributes and the type database. A plain folder keeps an empty size text; MeasureFolder finds
 * its total in a separate, cancellable call and FolderSizeText words it. A failed system call
 * shows up as an empty text, an unset flag or a fallback kind.
 */
#include "info/InfoFacts.h"

#include "fileops/VantorEntry.h"
#include "platform/Attributes.h"
#include "platform/Entry.h"
#include "platform/MimeTypes.h"
#include "platform/Volumes.h"
#include "settings/zstring.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr const char* kDesktopVersionKey = "X-AppImage-Version";
constexpr const char* kOctetStream = "application/octet-stream";
// The longest text DateText can return; its buffer has one byte more for the terminator.
constexpr size_t kDateTextMax = 255;

// Birth and modification times, links not followed.
bool EntryTimes(const std::string& path, std::time_t* born, bool* haveBorn, std::time_t* modified)
{
    // statx is used because plain stat reports no birth time. The call can succeed without one, so
    // stx_mask tells whether the file system supplied it; *born means nothing while *haveBorn is
    // false.
    struct statx sx;
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &sx) != 0)
        return false;
    *modified = std::time_t(sx.stx_mtime.tv_sec);
    *haveBorn = (sx.stx_mask & STATX_BTIME) != 0;
    *born = std::time_t(sx.stx_btime.tv_sec);
    return true;
}

// realpath succeeds only if the whole chain of links ends at something that exists. Otherwise the
// link's own text is returned, which may be a relative path.
std::string ReadLinkText(const std::string& path)
{
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved))
        return resolved;
    // A broken link: show what it points at.
    std::string target(PATH_MAX, '\0');
    // readlink writes no terminator and reports the length, so the string is cut to n; a failure
    // (-1) gives an empty text.
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    target.resize(n > 0 ? size_t(n) : 0);
    return target;
}
} // namespace

std::string FolderText(const std::string& path)
{
    std::string p = path;
    // "/" itself must survive: "/a/b/" becomes "/a/b" and yields "/a/", while "/" yields "/".
    if (p.size() > 1 && p.back() == '/')
        p.pop_back();
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos)
        return "/";
    return p.substr(0, slash + 1);
}

std::string VolumeSizeText(int64_t capacity, int64_t freeBytes)
{
    return pt::GetSizeString(capacity) + "(" + pt::GetSizeString(capacity - freeBytes) + " used -- "
        + pt::GetSizeString(freeBytes) + " free)";
}

std::string FolderSizeText(int64_t bytes, int32_t files)
{
    return pt::GetSizeString(bytes) + " (" + std::to_string(files) + " files)";
}

std::string DateText(std::time_t when, const std::string& format)
{
    // The reentrant form is needed because the dates are formatted on a worker thread, where
    // localtime's shared buffer could be overwritten by another thread.
    struct tm local;
    if (!localtime_r(&when, &local))
        return {};
    char buffer[kDateTextMax + 1];
    // strftime returns 0 and leaves the buffer undefined when the text does not fit, so the length
    // n, not the terminator, decides what is returned: an empty text in that case.
    const size_t n = std::strftime(buffer, sizeof buffer, format.c_str(), &local);
    return std::string(buffer, n);
}

std::string GetAppVersion(const std::string& path)
{
    struct stat st;
    // Only regular files are opened, since opening a FIFO could block. Links are followed, and
    // anything above 1 MiB (1 << 20 bytes) is refused before a line is read, which keeps large
    // binaries out of getline.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (1 << 20))
        return {};
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!std::getline(in, line))
        return {};
    // A desktop entry starts with comments or its group header.
    bool inEntry = false;
    // True until the first group header. A key line before it, or a first group other than
    // [Desktop Entry], rejects the file, so most other files are dropped after a line or two.
    bool first = true;
    do {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // In a do-while, continue jumps to the condition, so a skipped line still moves on to the
        // next getline.
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            if (first && line != "[Desktop Entry]")
                return {};
            inEntry = line == "[Desktop Entry]";
            first = false;
            continue;
        }
        if (first)
            return {}; // not a desktop entry
        if (!inEntry)
            continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        // "X-AppImage-Version = 1.2" gives "1.2": spaces before and after the "=" are dropped,
        // spaces behind the value are kept. The first match ends the search, even with an empty
        // value.
        if (key == kDesktopVersionKey) {
            std::string value = line.substr(eq + 1);
            while (!value.empty() && value.front() == ' ')
                value.erase(0, 1);
            return value;
        }
    } while (std::getline(in, line));
    return {};
}

FolderTotal MeasureFolder(const std::string& path, const CancelToken* cancel)
{
    VantorEntry entry(path);
    FolderTotal total;
    // CopySize does the walk and has to run first, because the file counter is then read from the
    // same entry.
    total.bytes = entry.CopySize(cancel);
    total.files = entry.GetNumFiles();
    // Sampled after the walk, so a cancel that arrives just as it ends marks the total as well.
    total.cancelled = cancel && cancel->Cancelled();
    return total;
}

InfoFacts GatherInfo(const std::string& rawPath, const std::string& dateFormat)
{
    InfoFacts facts;
    facts.path = NormalizePath(rawPath);
    const std::string& path = facts.path;
    facts.name = LeafName(path);
    facts.folderText = FolderText(path);

    struct stat own;
    // lstat looks at the node itself, so a broken link still counts as existing.
    facts.exists = ::lstat(path.c_str(), &own) == 0;
    if (!facts.exists) {
        facts.kind = "Generic File";
        return facts;
    }
    facts.isLink = S_ISLNK(own.st_mode);
    // Starts as the node's own status and is replaced only for a link, so the tests below serve
    // both. For a broken link targetOk is false and guards each use.
    struct stat followed = own;
    const bool targetOk = !facts.isLink || ::stat(path.c_str(), &followed) == 0;
    facts.isFolder = targetOk && S_ISDIR(followed.st_mode);

    Volume volume;
    // A link to a mount point stays a link; only the mount point itself becomes a volume and takes
    // the volume's name instead of its leaf name.
    if (!facts.isLink && facts.isFolder && GetVolume(path, &volume)) {
        facts.isVolume = true;
        facts.name = volume.Name();
    }
    facts.version = GetAppVersion(path);

    std::time_t born = 0, modified = 0;
    bool haveBorn = false;
    if (EntryTimes(path, &born, &haveBorn, &modified)) {
        facts.modified = DateText(modified, dateFormat);
        facts.created = haveBorn ? DateText(born, dateFormat) : std::string("Unknown");
    }

    // A link shows its own size, which is the length of its target text, even when it leads to a
    // folder.
    if (facts.isVolume)
        facts.sizeText = VolumeSizeText(volume.Capacity(), volume.FreeBytes());
    else if (!facts.isFolder || facts.isLink)
        facts.sizeText = pt::GetSizeString(int64_t(own.st_size));
    // else: a folder's total comes from MeasureFolder.

    if (facts.isLink)
        facts.linkTarget = ReadLinkText(path);

    // The kind: the file type stored on the node (links followed); a regular file
    // that has none (a volume that cannot store it) gets the sniffed one.
    const FileType* type = nullptr;
    std::string mime;
    if (targetOk && ReadAttribute(path, kTypeAttribute, &mime, true) == B_OK && !mime.empty()) {
        // A terminating NUL stored with the value would spoil the lookup and the shown text.
        if (mime.back() == '\0')
            mime.pop_back();
        type = TypeByMimeName(QString::fromStdString(mime));
        if (type && type->mimeName.isEmpty())
            type = nullptr; // a type the database does not know: its name is the kind
    } else if (targetOk && S_ISREG(followed.st_mode)) {
        // "application/octet-stream" only says that nothing was recognised, so it is dropped and
        // the entry ends up as "Generic File" with the generic icon.
        type = SniffFileType(path);
        if (type && type->mimeName == kOctetStream)
            type = nullptr;
    }
    // The order matters: volume and link win over any type, and a non-empty mime without a type is
    // a stored type the database lacks, shown by its raw name.
    if (facts.isVolume) {
        facts.kind = "Volume";
    } else if (facts.isLink) {
        facts.kind = "Symbolic Link";
    } else if (!type && !mime.empty()) {
        facts.kind = mime;
    } else if (type) {
        facts.kind = (type->comment.isEmpty() ? type->mimeName : type->comment).toStdString();
    } else {
        facts.kind = facts.isFolder ? "Folder" : "Generic File";
    }

    // Links have no case of their own here: a link takes the icon of what it leads to, and a
    // broken one falls through to the generic icon.
    if (facts.isVolume) {
        facts.iconName = "drive-harddisk";
        facts.genericIconName = "drive-harddisk";
    } else if (facts.isFolder) {
        facts.iconName = "folder";
        facts.genericIconName = "folder";
    } else if (type) {
        facts.iconName = type->iconName;
        facts.genericIconName = type->genericIconName;
    } else {
        facts.iconName = "application-octet-stream";
        facts.genericIconName = "text-x-generic";
    }
    return facts;
}
