// The Terminal hand-off through the shell profile: a snippet in ~/.profile makes a
// login shell started with FOLDER_PATH set change into that folder (and forget
// the variable), and any other login shell change into the home folder. The
// folder itself only ever travels in the environment, never in the file.
#pragma once
#include "platform/Status.h"

#include <string>

// The six lines appended to the profile, each ending in a space and a newline.
extern const char* const kProfileSnippet;
// The profile's name in the home folder.
inline constexpr const char* kProfileName = ".profile";

// True when `content` already holds the snippet.
bool ProfileContainsSnippet(const std::string& content);

// Appends the snippet to `home`/.profile unless it is there already, creating the
// file when missing. A last line without a newline gets one first, so the snippet
// never runs into the user's own text. Returns B_OK when the profile holds the
// snippet afterwards, else the error; a profile that cannot be read or written is
// left alone.
status_t InstallProfileSnippet(const std::string& home);

// Once per start: InstallProfileSnippet on the user's home folder. Failures are silent.
void SetupTerminal();
