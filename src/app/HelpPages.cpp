/*
 * Locates a help page on disk and hands it to the desktop's opener. Help() works out the path anew
 * on each call through HelpPagePath and HelpFolder.
 */
#include "app/HelpPages.h"

#include "platform/Alerts.h"
#include "platform/Directories.h"
#include "platform/Entry.h"
#include "platform/Launcher.h"

#include <sys/stat.h>

namespace {
constexpr const char* kHelpAlertTitle = "Hey";
constexpr const char* kHelpAlertButton = "Damn!";
} // namespace

std::string HelpFolder()
{
    struct stat st;
    const std::string beside = ProgramFolder();
    // Only the index page is looked for, and it decides the folder for both pages.
    if (stat(JoinPath(beside, kHelpIndexFile).c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return beside;
    return JoinPath(InstallPrefix(), "share/pantrel/help");
}

std::string HelpPagePath(int page)
{
    // A page number other than kHelpKeysPage gives the index.
    return JoinPath(HelpFolder(), page == kHelpKeysPage ? kHelpKeysFile : kHelpIndexFile);
}

status_t Help(int page)
{
    const std::string path = HelpPagePath(page);
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return B_ENTRY_NOT_FOUND;
    // Without a program to show HTML the user would see nothing: say why.
    auto tell = [](const std::string& reason) {
        Alert(kHelpAlertTitle, "Couldn't show the help page.\n\n" + reason, {kHelpAlertButton}, AlertType::Info);
    };
    // The callback covers an opener that started and then failed, the statuses below one that
    // never started. `tell` is captured by value, so the callback does not depend on this
    // function's frame.
    const status_t result = LaunchPreferredApp(path, [tell](const EarlyExit& exit) { tell(DescribeOpenerFailure(exit)); });
    if (result == B_ENTRY_NOT_FOUND)
        tell("No program to open it was found (xdg-open is not installed).");
    else if (result != B_OK)
        tell("xdg-open could not be started: " + std::string(StatusText(result)) + ".");
    return result;
}
