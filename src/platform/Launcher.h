// Starting other programs. Every program gets its arguments as a vector, never
// through a shell, so names with blanks, quotes or leading dashes arrive unchanged.
#pragma once
#include "platform/Status.h"

#include <string>
#include <utility>
#include <vector>

struct LaunchRequest {
    std::string program;                 // a name looked up in PATH, or a path
    std::vector<std::string> arguments;  // bytes, passed as they are
    std::string workingFolder;           // empty: inherit
    std::vector<std::pair<std::string, std::string>> environment; // added or replaced
};

// Starts the program detached. Returns B_ENTRY_NOT_FOUND when it cannot be found.
status_t Launch(const LaunchRequest& request);
// Opens a file with its preferred application (xdg-open).
status_t LaunchPreferredApp(const std::string& path);
// Opens a folder in the desktop's file browser.
status_t OpenInFileBrowser(const std::string& folder);
// The full path of a program found in PATH, or "".
std::string FindProgram(const std::string& name);
// The terminal program: $TERMINAL, else x-terminal-emulator, else the first
// installed of the common terminals; "" when none is installed.
std::string FindTerminal();
