// Starting other programs. Every program gets its arguments as a vector, never
// through a shell, so names with blanks, quotes or leading dashes arrive unchanged.
#pragma once
#include "platform/Status.h"

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct LaunchRequest {
    std::string program;                 // a name looked up in PATH, or a path
    std::vector<std::string> arguments;  // bytes, passed as they are
    std::string workingFolder;           // empty: inherit
    std::vector<std::pair<std::string, std::string>> environment; // added or replaced
};

// How a launched program ended within its first moments.
struct EarlyExit {
    int exitCode = 0;  // the status it exited with (when signal is 0)
    int signal = 0;    // the signal that ended it, else 0
};
// Told on the GUI thread (through its event loop) when a program ended within
// kEarlyExitWindow of its start with a non-zero status or by a signal: the program
// failed before the user could see anything of it.
using EarlyExitHandler = std::function<void(const EarlyExit&)>;
inline constexpr std::chrono::milliseconds kEarlyExitWindow{3000};

// Starts the program detached. Returns B_ENTRY_NOT_FOUND when it cannot be found,
// the reason when it could not be started. With `onEarlyExit`, a program that fails
// at once (within kEarlyExitWindow) is reported to it; the start itself never waits.
status_t Launch(const LaunchRequest& request, EarlyExitHandler onEarlyExit = {});
// Opens a file with its preferred application (xdg-open).
status_t LaunchPreferredApp(const std::string& path, EarlyExitHandler onEarlyExit = {});
// What xdg-open's exit code of an early exit means, for the user.
std::string DescribeOpenerFailure(const EarlyExit& exit);
// Opens a folder in the desktop's file browser.
status_t OpenInFileBrowser(const std::string& folder);
// The full path of a program found in PATH, or "".
std::string FindProgram(const std::string& name);
// The terminal program: $TERMINAL, else x-terminal-emulator, else the first
// installed of the common terminals; "" when none is installed.
std::string FindTerminal();
