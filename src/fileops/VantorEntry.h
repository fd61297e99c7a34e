// VantorEntry: a file-system entry (links never followed: a link is an entry of
// its own kind) with the operations the transfers need: measuring (CopySize),
// copying into a folder (CopyTo), moving (MoveTo, LinkTo), moving to the Trash
// (TrashIt / MoveToTrash) and deleting for good (DeleteEntry).
//
// Every operation runs on the calling thread and may block on the disk: call
// them from a work thread, never from the GUI thread (a pane's folder size
// included). A null TransferJob means: no progress, no Stop, no overwrite
// question (an existing destination file is then left alone and reported as
// B_FILE_EXISTS), and problems are not collected.
//
// Safety rules every operation keeps:
//   - An existing file is replaced only after its new data is completely written
//     beside it (a hidden temporary in the same folder, renamed over it at the
//     end); a failure, Stop or full disk leaves the old file intact and removes
//     the partial temporary. A new file that fails is removed.
//   - Only regular files are opened for data (O_NONBLOCK | O_NOFOLLOW, re-checked
//     with fstat); FIFOs, sockets and devices are reported, never read.
//   - A copy keeps the source's permission bits (less the umask) and modification
//     time, and its user.* extended attributes.
//   - A folder is never copied or moved into one of its own subfolders (decided
//     by device and inode); copying a folder into itself makes one copy inside
//     and does not recurse into that copy.
//   - Source and destination being the same file (same inode) copies nothing.
//   - A destination that is a symbolic link is replaced as a link (the new entry
//     takes the link's place), never written through to its target.
#pragma once
#include "fileops/Outcome.h"
#include "fileops/TransferJob.h"
#include "platform/Entry.h"

#include <atomic>
#include <cstdint>
#include <string>

// The texts the operations report (as TransferProblem texts).
inline constexpr const char* kInsufficientSpaceText = "Cannot Copy file.\nInsufficient space on destination.";
inline constexpr const char* kBrokenLinkText =
    "You appear to be trying to copy a link that is broken.  This is not supported in this version.";
inline constexpr const char* kNotFileDirLinkText = "Error - Vantor Entry is not a File, Dir, or Link";
inline constexpr const char* kIntoOwnSubfolderText = "Cannot copy or move a folder into one of its own subfolders.";
inline constexpr const char* kHoldsTheTrashText = "It holds the Trash folder, so it cannot be moved to the Trash.";
inline constexpr const char* kHoldsTheCopyText = "It holds the copy just made; it was left alone.";

class VantorEntry : public Entry {
public:
    // Links are not followed.
    explicit VantorEntry(const entry_ref& ref);
    explicit VantorEntry(const std::string& path);

    // Total bytes: a regular file's size; a folder's sum over its contents (links
    // not followed; a folder met again below itself, as a bind mount can make it,
    // is not entered twice); 0 for
    // links and anything else. Each call adds to the file counter: +1 for a
    // regular file, +1 per immediate child of a folder.
    // `cancel` (may be null) stops the walk early (the partial sum is returned).
    // The total is a 64-bit integer, so it stays exact beyond 16 MiB. With
    // `parallel` the folders below are read on several threads (for a
    // transfer's totals; the sum and the counter are the same).
    int64_t CopySize(const CancelToken* cancel = nullptr, bool parallel = false);
    int32_t GetNumFiles() const { return fNumFiles; }

    // Copies this entry into `folder` (as folder + "/" + name), recursively.
    // Files: data in chunks (copy_file_range, 8 MiB a call, where the file
    // systems allow; else read/write with a 512 KiB buffer), progress and
    // Stop/Pause after every chunk,
    // the overwrite question when the name exists (job->DecideCopy). Inside
    // folders, new files of at most one buffer are created and written by a
    // crew of threads of this copy, several folders at once, while the walk
    // goes on (one chunk, so their progress comes once per file); the job still
    // hears everything (starts, bytes, problems, questions) in the order of the
    // walk, nothing moves while it is paused or asking, and Stop removes the
    // files being written. Folders:
    // created (an existing folder is merged into), files first, then others, then
    // subfolders. Links: recreated as links to the absolute path they resolve to
    // (a broken link is reported with kBrokenLinkText). Other kinds: reported with
    // kNotFileDirLinkText.
    // Returns Done only when every entry was written; else the Combine of what
    // happened to its parts. A destination equal to the entry itself (or a hard
    // link of it) is Skipped and does nothing.
    Outcome CopyTo(const std::string& folder, TransferJob* job);

    // Moves this entry into `folder`. Same volume: rename without replacing; on a
    // clash job->DecideMove, then rename replacing (a folder onto a non-empty
    // folder is reported, not merged). Other volume: CopyTo, then the source is
    // removed (a folder with its contents) only when the copy was Done;
    // otherwise the source stays whole. When the entry cannot be read or a
    // same-volume rename fails, the outcome is Failed (reported) and
    // `requestEnds` (optional) becomes true: the request's loop ends there.
    Outcome MoveTo(const std::string& folder, TransferJob* job, bool* requestEnds = nullptr);

    // Creates folder + "/" + name as a symbolic link to this entry's absolute path.
    // A failure is reported (Kind::Link); an existing name is not replaced.
    Outcome LinkTo(const std::string& folder, TransferJob* job);

    // Moves the entry into the Trash by a rename, without copying:
    //   - the home trash ($XDG_DATA_HOME/Trash) when on the same volume,
    //   - else its volume's trash ($topdir/.Trash/$uid or $topdir/.Trash-$uid).
    // The name in files/ follows the clash rule name, "name copy", "name copy2",
    // "name copy3", ..., and an info/<name>.trashinfo with Path= and DeletionDate
    // is written first, so the desktop can restore it.
    // Returns B_OK when trashed; B_CROSS_DEVICE_LINK when no trash on the entry's
    // volume can be used (then MoveToTrash copies into the home trash); any other
    // status is a failure (permission denied, read-only file system, ...).
    // `trashedAs` (optional) receives the entry's new path.
    status_t TrashIt(std::string* trashedAs = nullptr);

    // TrashIt, and where it returns B_CROSS_DEVICE_LINK: copies the entry into
    // the home trash (with its info file) and deletes the source only when that
    // copy completed. Failures are recorded in `job` (Kind::Trash) by name.
    // Returns B_OK when the entry is in a trash and gone from its place.
    status_t MoveToTrash(TransferJob* job);

    // Removes the entry; a folder with all its contents (links not followed,
    // never crossing into other mounts' contents by following links). An entry
    // directly inside a trash's files/ folder loses its info file too.
    // Entries that cannot be removed are recorded in `job` (Kind::Delete) by
    // name; a folder that cannot be emptied stays. Returns B_OK when everything
    // is gone. Stops early (leaving the rest) when the job is stopped.
    status_t DeleteEntry(TransferJob* job = nullptr);

private:
    int32_t fNumFiles = 0;
};

// True when `folder` is `dir` itself or lies anywhere below it, decided by device
// and inode of every folder on the way up from `folder` to "/" (so "/x/foobar" is
// not below "/x/foo", and links cannot disguise it). A bind mount can show a
// folder of `dir`'s tree outside it; CopyTo and MoveTo therefore also walk the
// source's folders.
bool IsSameOrInside(const std::string& folder, const std::string& dir);
