// The help pages, opened in the user's preferred viewer. A program in its build
// folder has them beside it; an installed one under <prefix>/share/pantrel/help.
#pragma once
#include "platform/Status.h"

#include <string>

enum HelpPage { kHelpIndexPage = 0, kHelpKeysPage = 1 };

inline constexpr const char* kHelpIndexFile = "Index.html";
inline constexpr const char* kHelpKeysFile = "keyboardpt.html";

// The folder of the help pages of the running program.
std::string HelpFolder();
// HelpFolder() + "/Index.html" (page 0) or "/keyboardpt.html" (page 1).
std::string HelpPagePath(int page);

// Opens the page with the application preferred for HTML files. A missing page is
// not reported; no program to show it (xdg-open missing, or it finds no viewer or
// the viewer fails at once) is told in an alert with the reason. The status says
// whether the opener started.
status_t Help(int page);
