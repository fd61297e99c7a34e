// The desktop's applications (freedesktop.org desktop entries under the XDG data
// folders' applications/), which of them open a type (the mimeapps.list files'
// defaults, added and removed associations, then the entries' MimeType= keys),
// the user's choice of default written to their mimeapps.list, and starting an
// application with files as its Exec line asks (%f, %F, %u, %U), never through a
// shell. Everything here reads or writes files: call it off the GUI thread.
#pragma once
#include "platform/Status.h"

#include <string>
#include <vector>

struct DesktopApp {
    std::string id;                // desktop file ID: "org.example.Editor.desktop"
    std::string path;              // the entry's file
    std::string name;              // Name= (UTF-8)
    std::vector<std::string> exec; // Exec= split into arguments, field codes kept
    std::vector<std::string> mimeTypes;
    bool terminal = false;         // Terminal=true
};

namespace desktopapps {
// The folders searched for entries, most important first: $XDG_DATA_HOME, then
// $XDG_DATA_DIRS (each + "/applications").
std::vector<std::string> ApplicationFolders();
// Reads one desktop entry; false when it is not a visible application (no
// [Desktop Entry], Type other than Application, Hidden or NoDisplay, no Exec, a
// TryExec not installed, a damaged Exec line, a file too big to be one).
bool ReadEntry(const std::string& path, const std::string& id, DesktopApp* out);
// Splits an Exec value into arguments: the string escapes undone, then the
// quoting (double quotes, backslash before " ` $ \). False when it is damaged.
bool SplitExec(const std::string& value, std::vector<std::string>* arguments);
// The commands that start `app` with `paths` (local paths, bytes): one per file
// for %f and %u, one for all of them for %F and %U, one without them when the
// line takes no files. %c and %k are the name and the entry's file, %% a "%".
std::vector<std::vector<std::string>> Commands(const DesktopApp& app, const std::vector<std::string>& paths);
} // namespace desktopapps

// Every visible application, each ID once (the first folder's wins), by name.
std::vector<DesktopApp> InstalledApps();
// The applications for the type `mimeType`, the user's default first ("" none).
std::vector<DesktopApp> AppsForType(const std::string& mimeType);
// The ID of the default application for `mimeType` ("" when none is set or installed).
std::string DefaultAppFor(const std::string& mimeType);
// Makes `appId` the default for `mimeType` in $XDG_CONFIG_HOME/mimeapps.list
// ([Default Applications], and first among [Added Associations]), keeping the
// rest of the file; written to a temporary file and renamed over it.
status_t SetDefaultApp(const std::string& mimeType, const std::string& appId);
// Starts `app` with `paths` (every command of desktopapps::Commands).
status_t LaunchApp(const DesktopApp& app, const std::vector<std::string>& paths);
