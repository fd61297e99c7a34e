// The folders a launch names, from the command line or from the desktop (which
// hands "file://" URIs for Exec=pantrel %U), as absolute paths with their bytes kept.
#pragma once
#include <string>
#include <vector>

// "file:///a%20b" and "file://localhost/a%20b" give "/a b" (percent escapes
// decoded to bytes); other text is a path, made absolute against the working
// folder and freed of "." and ".." components. Other URI schemes are returned as
// given.
std::string FolderFromArgument(const std::string& argument);

// FolderFromArgument of argv[1..argc-1], in order.
std::vector<std::string> FoldersFromArguments(int argc, char** argv);

// What a command line asks for before any window exists: the version or the
// usage text (printed without a display), else a window.
enum class LaunchRequest { Window, Version, Help };
LaunchRequest RequestFromArguments(int argc, char** argv);
// "Pantrel 0.71\n".
std::string VersionText();
// The usage text of `pantrel --help`.
std::string HelpText();
// What the program says when no window can be opened: `display` and
// `waylandDisplay` are the values of DISPLAY and WAYLAND_DISPLAY (null when unset).
std::string NoDisplayText(const char* display, const char* waylandDisplay);
