/*
 * Moves entries into a trash folder and empties the home one. TrashFor picks the folder,
 * ReserveTrashName claims a free name there by creating the info file, and TrashIt renames the
 * entry to that name, removing the info file again when the rename fails. MoveToTrash wraps
 * TrashIt: it reports problems and, when no trash can take a rename, copies the entry into the
 * home trash and deletes the original. The info file has to come before the entry, since creating
 * it is what settles who owns the name. Nothing is cached between calls; the state is what lies on
 * disk.
 */
#include "fileops/Trash.h"

#include "fileops/CopyInternals.h"
#include "fileops/VantorEntry.h"
#include "platform/Directories.h"
#include "platform/Entry.h"
#include "platform/FileIO.h"
#include "platform/PercentEncoding.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using fileops_detail::Report;
using fileops_detail::RetryEintr;
using fileops_detail::UniqueDir;
using fileops_detail::UniqueFd;

namespace {
constexpr mode_t kTrashFolderMode = 0700;
constexpr mode_t kTrashInfoMode = 0600;
constexpr const char* kInfoSuffix = ".trashinfo";
constexpr const char* kCopyWord = " copy";
// Names tried before giving up ("name copy99999").
constexpr int kMaxTrashNameAttempts = 100000;

// Makes `path` a folder (mode 0700 when new); true when it is one, not a link.
bool EnsureFolder(const std::string& path)
{
    // EEXIST may mean a folder or something else of that name, so the lstat below decides. It does
    // not follow links, so a link to a folder is refused too.
    if (::mkdir(path.c_str(), kTrashFolderMode) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes `path` with its missing parents. The folder itself is tried first and only ENOENT leads
// upwards: for /home/u/.local/share/Trash with .local missing, the calls climb to .local, then
// make share and Trash on the way back. The parent != path test ends the climb at the top.
bool EnsureFolders(const std::string& path)
{
    if (EnsureFolder(path))
        return true;
    if (errno != ENOENT)
        return false;
    std::string parent = ParentPath(path);
    return parent != path && EnsureFolders(parent) && EnsureFolder(path);
}

// A trash folder of a volume must be a real folder owned by the user, and for
// $topdir/.Trash-$uid only the user may enter it.
bool UsableTrashFolder(const std::string& path, bool privateMode)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    // The mode must be exactly 0700: 0750 fails, and so does the narrower 0500.
    if (privateMode && (st.st_mode & 0777) != kTrashFolderMode)
        return false;
    return ::access(path.c_str(), W_OK | X_OK) == 0;
}

bool PrepareTrash(const TrashLocation& trash)
{
    return EnsureFolder(trash.Files()) && EnsureFolder(trash.Info());
}

// The top folder of the volume that holds `path` (the highest folder above it on
// the same device).
std::string TopDirOf(const std::string& path, dev_t device)
{
    // For /mnt/usb/docs/a.txt on a volume mounted at /mnt/usb, the climb starts at /mnt/usb/docs,
    // moves up to /mnt/usb and stops there, because /mnt is on another device.
    std::string top = ParentPath(path);
    for (;;) {
        if (top == "/")
            return top;
        std::string up = ParentPath(top);
        struct stat st;
        if (::stat(up.c_str(), &st) != 0 || st.st_dev != device)
            return top;
        top = up;
    }
}

// For "a.txt", attempt 0 gives "a.txt", 1 gives "a.txt copy" and 2 gives "a.txt copy2"; the word
// follows the extension.
std::string TrashCandidate(const std::string& name, int attempt)
{
    if (attempt == 0)
        return name;
    if (attempt == 1)
        return name + kCopyWord;
    return name + kCopyWord + std::to_string(attempt);
}

} // namespace

// Makes the folders on disk as well as filling `out`, so a mere lookup through TrashFor can create
// the home trash. The empty `topdir` is what makes ReserveTrashName record an absolute path.
status_t HomeTrash(TrashLocation* out)
{
    out->folder = HomeTrashFolder();
    out->topdir.clear();
    if (!EnsureFolders(out->folder) || !PrepareTrash(*out))
        return StatusFromErrno(errno ? errno : ENOTDIR);
    return B_OK;
}

std::string TrashInfoPath(const std::string& trashFolder, const std::string& name)
{
    return JoinPath(JoinPath(trashFolder, "info"), name + kInfoSuffix);
}

std::string TrashFilesFolder()
{
    return HomeTrashFolder() + "/files";
}

// Compares device and inode first, so the home trash is also recognised through a link or a second
// mount. Only an existing folder can match. A volume trash is then told by its names and the
// user's uid alone; owner and mode are not checked here.
bool IsTrashFilesFolder(const std::string& folder)
{
    if (folder.empty())
        return false;
    struct stat here, home;
    if (::stat(folder.c_str(), &here) != 0)
        return false;
    if (::stat(TrashFilesFolder().c_str(), &home) == 0 && here.st_dev == home.st_dev && here.st_ino == home.st_ino)
        return true;
    // A volume trash: $topdir/.Trash-$uid/files or $topdir/.Trash/$uid/files.
    const std::string normal = NormalizePath(folder);
    if (LeafName(normal) != "files")
        return false;
    const std::string trash = ParentPath(normal);
    const std::string uid = std::to_string(::getuid());
    return LeafName(trash) == ".Trash-" + uid || (LeafName(trash) == uid && LeafName(ParentPath(trash)) == ".Trash");
}

status_t TrashFor(const std::string& path, TrashLocation* out)
{
    struct stat st;
    // lstat, so that a link is trashed on the volume that holds the link, not on its target's.
    if (::lstat(path.c_str(), &st) != 0)
        return StatusFromErrno(errno);
    TrashLocation home;
    status_t homeStatus = HomeTrash(&home);
    struct stat homeSt;
    // A rename works only within one file system, so the home trash qualifies only when its files/
    // folder is on the entry's device. A home trash that cannot be made is no error here: the
    // volume's own trash is tried next.
    if (homeStatus == B_OK && ::stat(home.Files().c_str(), &homeSt) == 0 && homeSt.st_dev == st.st_dev) {
        *out = home;
        return B_OK;
    }
    const std::string top = TopDirOf(NormalizePath(path), st.st_dev);
    const std::string uid = std::to_string(::getuid());
    // $topdir/.Trash/$uid, when the administrator made $topdir/.Trash (sticky, not a link).
    struct stat shared;
    const std::string sharedTrash = JoinPath(top, ".Trash");
    if (::lstat(sharedTrash.c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX)) {
        TrashLocation loc{JoinPath(sharedTrash, uid), top};
        // The result is ignored because UsableTrashFolder judges whatever is there afterwards, new
        // or old.
        EnsureFolder(loc.folder);
        if (UsableTrashFolder(loc.folder, false) && PrepareTrash(loc)) {
            *out = loc;
            return B_OK;
        }
    }
    // Also reached when $topdir/.Trash exists but the user's folder in it failed the checks.
    TrashLocation own{JoinPath(top, ".Trash-" + uid), top};
    EnsureFolder(own.folder);
    if (UsableTrashFolder(own.folder, true) && PrepareTrash(own)) {
        *out = own;
        return B_OK;
    }
    return B_CROSS_DEVICE_LINK;
}

std::string EncodeTrashPath(const std::string& path)
{
    return PercentEncoded(path);
}

std::string DecodeTrashPath(const std::string& encoded)
{
    return PercentDecoded(encoded);
}

std::string TrashInfoText(const std::string& pathForInfo, std::time_t deletionTime)
{
    struct tm local;
    char date[32] = {};
    // If the local time cannot be worked out, `date` stays empty and DeletionDate= is written
    // without a value.
    if (localtime_r(&deletionTime, &local))
        std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    return "[Trash Info]\nPath=" + EncodeTrashPath(pathForInfo) + "\nDeletionDate=" + date + "\n";
}

// On success the info file exists and the name belongs to the caller, who must move the entry in
// or remove that file. The out parameters are written only then.
status_t ReserveTrashName(const TrashLocation& trash, const std::string& name, const std::string& originalPath,
    std::time_t deletionTime, std::string* trashName, std::string* infoPath)
{
    std::string forInfo = NormalizePath(originalPath);
    if (!trash.topdir.empty()) {
        // A volume trash names entries relative to its top folder.
        std::string prefix = trash.topdir == "/" ? "/" : trash.topdir + "/";
        // With /mnt/usb as topdir, /mnt/usb/docs/a.txt becomes docs/a.txt. The slash ending the
        // prefix keeps /mnt/usb2 from matching, and "/" has its own case so that the prefix does
        // not become "//".
        if (forInfo.rfind(prefix, 0) == 0)
            forInfo = forInfo.substr(prefix.size());
    }
    const std::string text = TrashInfoText(forInfo, deletionTime);
    for (int attempt = 0; attempt < kMaxTrashNameAttempts; ++attempt) {
        const std::string candidate = TrashCandidate(name, attempt);
        struct stat st;
        // An entry in files/ that has no info file still occupies its name, so both places are
        // looked at.
        if (::lstat(JoinPath(trash.Files(), candidate).c_str(), &st) == 0)
            continue;
        const std::string info = TrashInfoPath(trash.folder, candidate);
        // O_EXCL makes the test and the creation one step: of two callers after the same name, one
        // gets the file, and the other sees EEXIST and goes on to the next name.
        UniqueFd fd(RetryEintr(
            [&] { return ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kTrashInfoMode); }));
        if (!fd.Valid()) {
            if (errno == EEXIST)
                continue;
            return StatusFromErrno(errno);
        }
        bool ok = WriteAll(fd.Get(), text);
        // Closed even after a failed write, and a failing close counts too, since some file
        // systems report a write error only then.
        ok = (fd.Close() == 0) && ok;
        if (!ok) {
            // errno is saved first because unlink may change it. An incomplete info file left
            // behind would keep the name blocked.
            int err = errno ? errno : EIO;
            ::unlink(info.c_str());
            return StatusFromErrno(err);
        }
        *trashName = candidate;
        *infoPath = info;
        return B_OK;
    }
    return B_FILE_EXISTS;
}

// Moves by rename alone and returns the status without reporting it, which leaves MoveToTrash free
// to fall back to copying.
status_t VantorEntry::TrashIt(std::string* trashedAs)
{
    TrashLocation trash;
    status_t status = TrashFor(Path(), &trash);
    if (status != B_OK)
        return status;
    for (;;) {
        std::string name, info;
        status = ReserveTrashName(trash, Name(), Path(), std::time(nullptr), &name, &info);
        if (status != B_OK)
            return status;
        const std::string target = JoinPath(trash.Files(), name);
        // RENAME_NOREPLACE protects an entry that appeared in files/ after the name was reserved.
        // On EEXIST the info file is dropped, and the next round's ReserveTrashName finds that
        // name taken and passes it over.
        if (::renameat2(AT_FDCWD, Path().c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            if (trashedAs)
                *trashedAs = target;
            return B_OK;
        }
        int err = errno;
        ::unlink(info.c_str());
        if (err == EEXIST)
            continue; // taken meanwhile: the next name
        return StatusFromErrno(err);
    }
}

status_t VantorEntry::MoveToTrash(TransferJob* job)
{
    status_t status = TrashIt();
    if (status == B_OK)
        return B_OK;
    if (status != B_CROSS_DEVICE_LINK) {
        Report(job, TransferProblem::Kind::Trash, Path(), status, {});
        return status;
    }
    // No trash on the entry's volume: copy it into the home trash, then delete it.
    // An entry that cannot be removed from its folder is refused before copying.
    if (::access(ParentPath(Path()).c_str(), W_OK | X_OK) != 0) {
        int err = errno;
        Report(job, TransferProblem::Kind::Trash, Path(), StatusFromErrno(err), {});
        return StatusFromErrno(err);
    }
    struct stat st;
    if (GetStat(&st) != B_OK) {
        Report(job, TransferProblem::Kind::Trash, Path(), StatusFromErrno(errno), {});
        return StatusFromErrno(errno);
    }
    TrashLocation home;
    status = HomeTrash(&home);
    if (status != B_OK) {
        Report(job, TransferProblem::Kind::Trash, Path(), status, "The Trash folder cannot be used.");
        return status;
    }
    // The entry may hold the Trash itself, seen through another mount (the home
    // folder mounted a second time): its copy would go into its own tree, and
    // removing it would remove the copy and the Trash with it.
    std::vector<node_ref> keep = fileops_detail::FolderChain(home.Files());
    if (fileops_detail::TreeHoldsChainFolder(Path(), st, keep, false, nullptr)) {
        Report(job, TransferProblem::Kind::Trash, Path(), B_BAD_VALUE, kHoldsTheTrashText);
        return B_BAD_VALUE;
    }
    std::string name, info;
    status = ReserveTrashName(home, Name(), Path(), std::time(nullptr), &name, &info);
    if (status != B_OK) {
        Report(job, TransferProblem::Kind::Trash, Path(), status, {});
        return status;
    }
    const std::string target = JoinPath(home.Files(), name);
    fileops_detail::CopyWalk walk(job);
    walk.WriteInto(home.Files());
    const Outcome copied = fileops_detail::CopyEntryAs(Path(), st, target, job, &walk);
    if (copied != Outcome::Done) {
        // Nothing is lost: the entry stays where it was; take the partial copy back out.
        struct stat left;
        if (::lstat(target.c_str(), &left) == 0)
            fileops_detail::RemoveTree(target, nullptr, TransferProblem::Kind::Trash, nullptr);
        ::unlink(info.c_str());
        // A requested stop is not reported as a problem, though the status is still B_ERROR.
        if (!(job && job->StopRequested()))
            Report(job, TransferProblem::Kind::Trash, Path(), B_ERROR, "It could not be copied into the Trash.");
        return B_ERROR;
    }
    struct stat copy;
    // The copy is noted by device and inode, since a second mount can show the same folder under
    // another path.
    if (::lstat(target.c_str(), &copy) == 0)
        keep.push_back(node_ref{copy.st_dev, copy.st_ino});
    // The copy and its info file stay even when this removal fails; the Trash then holds a full
    // copy beside whatever is left of the original.
    return fileops_detail::RemoveTree(Path(), job, TransferProblem::Kind::Trash, &keep);
}

status_t EmptyTrash(TransferJob* job)
{
    TrashLocation home;
    status_t status = HomeTrash(&home);
    if (status != B_OK)
        return status;
    status_t result = B_OK;
    // files/ goes first, so a stop while it is being emptied leaves the info files of the
    // remaining entries in place.
    for (const std::string& folder : {home.Files(), home.Info()}) {
        std::vector<std::string> names;
        {
            // The names are gathered and the folder closed before anything is removed, because
            // readdir makes no firm promise about a folder that changes while it is read.
            UniqueDir dir(::opendir(folder.c_str()));
            if (!dir)
                continue;
            while (struct dirent* d = ::readdir(dir.get()))
                if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0)
                    names.emplace_back(d->d_name);
        }
        for (const std::string& name : names) {
            if (job && !job->CheckPoint())
                return B_ERROR;
            status_t s = fileops_detail::RemoveTree(JoinPath(folder, name), job, TransferProblem::Kind::Delete, nullptr);
            // One failure does not end the run; the last one becomes the result.
            if (s != B_OK)
                result = s;
        }
    }
    return result;
}
