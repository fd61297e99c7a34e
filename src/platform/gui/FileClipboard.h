// The file clipboard shared with the desktop's file managers: the formats they
// write for copied or cut files (text/uri-list, GNOME's copied-files list, KDE's
// cut flag, plain text paths for text editors) and reading them back from
// whichever program put them there.
#pragma once
#include <string>
#include <vector>

class QMimeData;

// Files on the clipboard: local paths as bytes, and whether they were cut.
struct ClipboardFiles {
    std::vector<std::string> paths;
    bool cut = false;
};

namespace fileclipboard {
constexpr const char* kUriList = "text/uri-list";
constexpr const char* kGnomeFiles = "x-special/gnome-copied-files";
constexpr const char* kKdeCut = "application/x-kde-cutselection";
constexpr const char* kPlainText = "text/plain";

// file:// URI of an absolute path given as bytes, escaped as GLib escapes them.
std::string UriForPath(const std::string& path);
// The local path of a file URI (empty host or "localhost"); "" for anything else.
std::string PathForUri(const std::string& uri);
} // namespace fileclipboard

// The clipboard data for `paths` copied (or cut): every format above.
QMimeData* FileClipboardData(const std::vector<std::string>& paths, bool cut);
// The local files named by clipboard data, whoever wrote it; no paths when it
// names none (text only, remote URIs).
ClipboardFiles ReadFileClipboard(const QMimeData* data);

// Puts `paths` on the system clipboard; GUI thread only.
void PutFilesOnClipboard(const std::vector<std::string>& paths, bool cut);
// The files on the system clipboard; GUI thread only.
ClipboardFiles FilesOnClipboard();
// Empties the system clipboard when it still holds exactly `files` (a cut once pasted).
void ClearClipboardIfHolds(const ClipboardFiles& files);
