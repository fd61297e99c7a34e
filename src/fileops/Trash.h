// The freedesktop.org Trash (Trash specification 1.0): the home trash
// ($XDG_DATA_HOME/Trash) and the per-volume trashes ($topdir/.Trash/$uid, else
// $topdir/.Trash-$uid), each with files/ and info/<name>.trashinfo, so that the
// desktop's own trash shows and restores what Pantrel trashed.
// VantorEntry::TrashIt and MoveToTrash use this; Empty Trash and the panes can
// use TrashFilesFolder / IsTrashFilesFolder / EmptyTrash.
#pragma once
#include "fileops/TransferJob.h"
#include "platform/Status.h"

#include <ctime>
#include <string>

// One trash folder.
struct TrashLocation {
    std::string folder;  // holds files/ and info/
    std::string topdir;  // the volume's top folder for a volume trash, "" for the home trash
    std::string Files() const { return folder + "/files"; }
    std::string Info() const { return folder + "/info"; }
};

// The home trash (created with files/ and info/ when missing; mode 0700).
status_t HomeTrash(TrashLocation* out);
// The info file of the entry `name` in the trash folder `trashFolder` (the one
// holding files/ and info/): trashFolder/info/name.trashinfo.
std::string TrashInfoPath(const std::string& trashFolder, const std::string& name);
// The home trash's files/ folder: what a pane shows as "the Trash".
std::string TrashFilesFolder();
// True when `folder` is the files/ folder of the home trash or of a volume trash.
bool IsTrashFilesFolder(const std::string& folder);

// The trash an entry at `path` is moved into by a rename: the home trash when
// it is on the home trash's volume, else its volume's trash ($topdir/.Trash/$uid
// when $topdir/.Trash is a real folder with the sticky bit, not a link; else
// $topdir/.Trash-$uid, created when missing, rejected when it is not a folder
// owned by the user with mode 0700). B_CROSS_DEVICE_LINK when none can be used.
status_t TrashFor(const std::string& path, TrashLocation* out);

// The name the trashed entry gets in files/: `name`, then "name copy", then
// "name copy2", "name copy3", ... (the number follows the word without a space),
// the first for which neither files/<n> nor info/<n>.trashinfo exists. The info
// file is created exclusively with the given original path and deletion time,
// which reserves the name; `infoPath` receives its path. Remove it when the
// entry cannot be moved in after all.
status_t ReserveTrashName(const TrashLocation& trash, const std::string& name, const std::string& originalPath,
    std::time_t deletionTime, std::string* trashName, std::string* infoPath);

// The content of a .trashinfo file: "[Trash Info]\nPath=<encoded>\nDeletionDate=
// YYYY-MM-DDThh:mm:ss\n" (local time). For the home trash Path= is the absolute
// path; for a volume trash it is relative to its topdir.
std::string TrashInfoText(const std::string& pathForInfo, std::time_t deletionTime);
// Percent-encodes a path for Path= as a URL path: every byte except the
// unreserved ones (A-Z a-z 0-9 - . _ ~) and "/" becomes %XX (upper-case hex).
std::string EncodeTrashPath(const std::string& path);
// The inverse (for tests and restoring); invalid escapes are kept as they are.
std::string DecodeTrashPath(const std::string& encoded);

// Deletes everything in the home trash's files/ and info/ (each entry reported
// by name in `job` when it cannot be removed). Returns B_OK when all is gone.
status_t EmptyTrash(TransferJob* job = nullptr);
