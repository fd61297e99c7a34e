/*
 * Reads what the info files of a trash say and keeps them matched to their entries.
 * ReadTrashedEntry finds the trash around an entry, reads the info file and has ParseTrashInfo
 * turn its text into an original path and date; RestoreTrashedEntry takes that record, moves the
 * entry back and only then deletes the info file. For entries that other commands move or rename,
 * ForgetTrashedEntry and RenameTrashedEntryInfo do the matching step. ForgetTrashedEntry has to
 * run after the entry has left, as it does nothing while the entry is still there.
 */
#include "fileops/TrashRestore.h"

#include "fileops/CopyInternals.h"
#include "fileops/Trash.h"
#include "fileops/VantorEntry.h"
#include "platform/Directories.h"
#include "platform/Entry.h"
#include "platform/FileIO.h"
#include "platform/PlainName.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using fileops_detail::Report;

namespace {
// An info file holds one short group; anything bigger is not one.
constexpr size_t kMaxInfoBytes = 64 * 1024;
constexpr int kMaxRestoreNames = 10000;
constexpr mode_t kFolderMode = 0755;

// True when no component of the relative or absolute `path` is "", "." or "..".
bool PlainComponents(const std::string& path)
{
    // A leading slash is skipped, so "/docs/a.txt" is checked as docs and a.txt. "" and "/" have
    // no component and fail; "docs/" ends in an empty one and fails as well.
    size_t start = path.empty() || path[0] != '/' ? 0 : 1;
    if (start >= path.size())
        return false;
    for (;;) {
        const size_t end = path.find('/', start);
        const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!IsPlainName(part))
            return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

// The top folder of the volume trash `trashFolder` ("" for the home trash).
std::string TopDirOfTrash(const std::string& trashFolder)
{
    if (NormalizePath(trashFolder) == NormalizePath(HomeTrashFolder()))
        return {};
    // /mnt/usb/.Trash-1000 lies directly in the top folder, so one step up gives /mnt/usb;
    // /mnt/usb/.Trash/1000 needs two.
    const std::string parent = ParentPath(trashFolder);
    if (LeafName(trashFolder).rfind(".Trash-", 0) == 0)
        return parent;
    return ParentPath(parent); // $topdir/.Trash/$uid
}

// Makes the folders above `path` that are missing.
bool MakeParents(const std::string& path)
{
    const std::string parent = ParentPath(path);
    struct stat st;
    // Climbs to the nearest parent that exists; the missing ones are made on the way back down.
    // lstat does not follow links, so a parent that is a link counts as no folder and ends the
    // attempt.
    if (parent == path || ::lstat(parent.c_str(), &st) == 0)
        return parent == path || S_ISDIR(st.st_mode);
    // EEXIST is accepted because another program may have made the folder since the lstat.
    return MakeParents(parent) && (::mkdir(parent.c_str(), kFolderMode) == 0 || errno == EEXIST);
}
} // namespace

// Examines the containing folder and not the entry, so it also answers for an entry that is
// already gone, which ForgetTrashedEntry relies on. The name test comes first and spares the stat
// calls for folders not called files.
std::string TrashFolderOfEntry(const std::string& path)
{
    const std::string files = ParentPath(NormalizePath(path));
    if (LeafName(files) != "files" || !IsTrashFilesFolder(files))
        return {};
    return ParentPath(files);
}

bool NamesTrashFilesFolder(const std::string& folder)
{
    // Without asking the disk a relative path cannot be placed, so only absolute ones can match.
    if (folder.empty() || folder[0] != '/')
        return false;
    const std::string normal = NormalizePath(folder);
    if (normal == NormalizePath(TrashFilesFolder()))
        return true;
    if (LeafName(normal) != "files")
        return false;
    const std::string trash = ParentPath(normal);
    const std::string uid = std::to_string(::getuid());
    return LeafName(trash) == ".Trash-" + uid || (LeafName(trash) == uid && LeafName(ParentPath(trash)) == ".Trash");
}

bool ParseTrashInfo(const std::string& text, const std::string& topdir, std::string* originalPath,
    std::string* deletionDate)
{
    bool inGroup = false, sawGroup = false;
    std::string encoded, date;
    bool havePath = false, haveDate = false;
    for (const std::string& line : TextLines(text)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            // Each group header sets the state anew, so a Path= under some other group is passed
            // over.
            inGroup = line == "[Trash Info]";
            sawGroup = sawGroup || inGroup;
            continue;
        }
        if (!inGroup)
            continue;
        // The first of each key counts.
        if (line.rfind("Path=", 0) == 0 && !havePath) {
            encoded = line.substr(5);
            havePath = true;
        } else if (line.rfind("DeletionDate=", 0) == 0 && !haveDate) {
            date = line.substr(13);
            haveDate = true;
        }
    }
    if (!sawGroup || !havePath || !haveDate || encoded.empty())
        return false;
    // Decoding has to come before the checks: "%2E%2E" turns into ".." only here. A NUL would cut
    // the path short in system calls.
    const std::string decoded = DecodeTrashPath(encoded);
    if (decoded.find('\0') != std::string::npos || !PlainComponents(decoded))
        return false;
    std::string full;
    // An absolute path is taken as written, even in a volume trash. A relative one goes under
    // `topdir`: docs/a.txt with /mnt/usb gives /mnt/usb/docs/a.txt.
    if (decoded[0] == '/')
        full = decoded;
    else if (!topdir.empty())
        full = JoinPath(topdir, decoded);
    else
        return false; // the home trash keeps absolute paths only
    // Checks the shape only: YYYY-MM-DDThh:mm:ss has 19 characters, a dash at index 4 and the T at
    // index 10. The digits are not looked at.
    if (date.size() < 19 || date[4] != '-' || date[10] != 'T')
        return false;
    *originalPath = full;
    *deletionDate = date;
    return true;
}

status_t ReadTrashedEntry(const std::string& path, TrashedEntry* out)
{
    const std::string trash = TrashFolderOfEntry(path);
    if (trash.empty())
        return B_BAD_VALUE;
    TrashedEntry entry;
    entry.path = NormalizePath(path);
    entry.infoPath = TrashInfoPath(trash, LeafName(entry.path));
    std::string text;
    // O_NOFOLLOW refuses an info file that is itself a link. `out` is left untouched unless both
    // reading and parsing succeed.
    if (!ReadBoundedFile(entry.infoPath, kMaxInfoBytes, &text, O_NOFOLLOW)
        || !ParseTrashInfo(text, TopDirOfTrash(trash), &entry.originalPath, &entry.deletionDate))
        return B_BAD_VALUE;
    *out = std::move(entry);
    return B_OK;
}

status_t RestoreTrashedEntry(const TrashedEntry& entry, const std::string& to, TransferJob* job)
{
    struct stat st;
    // lstat also sees a link whose target is gone, so such a link counts as an entry in the way.
    if (::lstat(to.c_str(), &st) == 0) {
        Report(job, TransferProblem::Kind::Move, to, B_FILE_EXISTS, {});
        return B_FILE_EXISTS;
    }
    if (!MakeParents(to)) {
        const status_t status = StatusFromErrno(errno ? errno : ENOTDIR);
        Report(job, TransferProblem::Kind::Move, ParentPath(to), status, {});
        return status;
    }
    // RENAME_NOREPLACE covers an entry that appeared at `to` after the lstat above.
    if (::renameat2(AT_FDCWD, entry.path.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        const int err = errno;
        // MoveTo is given a folder and no name, so it serves only when the leaf name stays the
        // same; otherwise the rename's error is reported and returned.
        if (err != EXDEV || LeafName(to) != LeafName(entry.path)) {
            const status_t status = StatusFromErrno(err);
            Report(job, TransferProblem::Kind::Move, entry.path, status, {});
            return status;
        }
        // Another volume: copied there, then deleted here.
        if (VantorEntry(entry.path).MoveTo(ParentPath(to), job) != Outcome::Done)
            return B_ERROR;
    }
    ::unlink(entry.infoPath.c_str());
    return B_OK;
}

std::string FreeRestoreName(const std::string& path)
{
    const std::string folder = ParentPath(path);
    const std::string name = LeafName(path);
    // The last dot splits the name: "a.tar.gz" becomes "a.tar (restored).gz". A dot at the very
    // start is no extension, so ".profile" becomes ".profile (restored)".
    const size_t dot = name.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot > 0;
    const std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : std::string();
    // Up to 9999 names are tried, and "" is returned when none is free. Only ENOENT counts as
    // free. The name is not reserved, so it may be taken before the caller uses it.
    for (int n = 1; n < kMaxRestoreNames; ++n) {
        const std::string mark = n == 1 ? " (restored)" : " (restored " + std::to_string(n) + ")";
        const std::string candidate = JoinPath(folder, stem + mark + extension);
        struct stat st;
        if (::lstat(candidate.c_str(), &st) != 0 && errno == ENOENT)
            return candidate;
    }
    return {};
}

void ForgetTrashedEntry(const std::string& oldPath)
{
    const std::string trash = TrashFolderOfEntry(oldPath);
    struct stat st;
    // An entry still at `oldPath` needs its info file to be restorable, so the file stays.
    if (trash.empty() || ::lstat(oldPath.c_str(), &st) == 0)
        return;
    ::unlink(TrashInfoPath(trash, LeafName(NormalizePath(oldPath))).c_str());
}

void RenameTrashedEntryInfo(const std::string& from, const std::string& to)
{
    const std::string trash = TrashFolderOfEntry(from);
    // Both paths must lie directly in the same trash; an entry that left it is a case for
    // ForgetTrashedEntry.
    if (trash.empty() || TrashFolderOfEntry(to) != trash)
        return;
    const std::string fromInfo = TrashInfoPath(trash, LeafName(NormalizePath(from)));
    const std::string toInfo = TrashInfoPath(trash, LeafName(NormalizePath(to)));
    ::rename(fromInfo.c_str(), toInfo.c_str()); // an info file left by some other tool under the new name goes
}
