#include "app/HelpPages.h"

#include "platform/Directories.h"
#include "platform/Entry.h"
#include "platform/Launcher.h"

#include <sys/stat.h>

std::string HelpFolder()
{
    struct stat st;
    const std::string beside = ProgramFolder();
    if (stat(JoinPath(beside, kHelpIndexFile).c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return beside;
    return JoinPath(InstallPrefix(), "share/pantrel/help");
}

std::string HelpPagePath(int page)
{
    return JoinPath(HelpFolder(), page == kHelpKeysPage ? kHelpKeysFile : kHelpIndexFile);
}

status_t Help(int page)
{
    const std::string path = HelpPagePath(page);
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return B_ENTRY_NOT_FOUND;
    return LaunchPreferredApp(path);
}
