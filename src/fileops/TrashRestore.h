// Entries of the Trash as the desktop's trash tools see them: what each entry's
// .trashinfo file says (where it came from, when it was deleted), putting an
// entry back where it came from, and keeping the info files in step when an
// entry leaves the Trash some other way (moved out, deleted).
#pragma once
#include "fileops/TransferJob.h"
#include "platform/Status.h"

#include <string>

// One entry of a trash files/ folder and what its info file says.
struct TrashedEntry {
    std::string path;         // the entry: <trash>/files/<name>
    std::string infoPath;     // <trash>/info/<name>.trashinfo
    std::string originalPath; // absolute, where it was deleted from
    std::string deletionDate; // as written: YYYY-MM-DDThh:mm:ss
};

// The trash folder (the one holding files/ and info/) an entry at `path` lies
// directly in, or "" when `path` is not an entry of a trash's files/ folder.
std::string TrashFolderOfEntry(const std::string& path);

// Whether `folder` is named as the home trash's files/ folder or as a volume
// trash's ($topdir/.Trash-$uid/files, $topdir/.Trash/$uid/files); the name only,
// the disk is not asked.
bool NamesTrashFilesFolder(const std::string& folder);

// Reads the text of a .trashinfo file. `topdir` is the volume's top folder for
// a volume trash ("" for the home trash), which relative Path= values lie under.
// False for a damaged file: no [Trash Info] group, no Path= or DeletionDate=, a
// path that is neither absolute (home trash) nor plainly relative (volume
// trash), or one with "." or ".." components or a NUL byte.
bool ParseTrashInfo(const std::string& text, const std::string& topdir, std::string* originalPath,
    std::string* deletionDate);

// What the info file of the trashed entry at `path` says. B_BAD_VALUE when the
// entry is not in a Trash or its info file is missing, too big or damaged.
status_t ReadTrashedEntry(const std::string& path, TrashedEntry* out);

// Puts the trashed entry back at `to` (its original path, or another name beside
// it): missing folders on the way are made, an entry at `to` is never replaced
// (B_FILE_EXISTS), another volume is reached by copying and then deleting. The
// info file is removed once the entry is back. Problems are reported in `job`.
status_t RestoreTrashedEntry(const TrashedEntry& entry, const std::string& to, TransferJob* job);

// A name beside `path` that nothing uses yet: "name (restored)", then
// "name (restored 2)", ... (the extension kept at the end).
std::string FreeRestoreName(const std::string& path);

// Renames the info file along with an entry of a Trash renamed from `from` to
// `to` inside its files/ folder; nothing for entries outside a Trash.
void RenameTrashedEntryInfo(const std::string& from, const std::string& to);

// Removes the info file of an entry that was in a Trash at `oldPath` and is no
// longer there (moved out or deleted by a command other than Restore).
void ForgetTrashedEntry(const std::string& oldPath);
