// Opening a Terminal in a folder, and the desktop's file browser on a folder.
#pragma once
#include "platform/Status.h"

#include <string>

// The environment variable that tells the Terminal's shell where to start.
inline constexpr const char* kFolderPathVariable = "FOLDER_PATH";

// The Terminal program ($TERMINAL, x-terminal-emulator or a common terminal).
// When there is none, shows "Hey" / "Couldn't locate the terminal" and returns false.
bool configure_argv(std::string* program);

// Starts `program` in `folder` with FOLDER_PATH=`folder` added to (or replacing
// it in) this process's environment. The folder is never part of a command
// line. On failure shows "Hey" / "Couldn't launch the terminal" and returns -1;
// 1 on success. A terminal that ends at once with a failure is told in the same
// alert, with its exit status, once it has ended.
int LaunchTerminal(const std::string& program, const std::string& folder);

// Both steps: the menu commands "Open Terminal" and "Open Terminal To [...]".
// B_OK when a Terminal was started.
status_t OpenTerminal(const std::string& folder);

// Opens `folder` in the desktop's file browser. Failures are not reported.
status_t OpenTracker(const std::string& folder);
