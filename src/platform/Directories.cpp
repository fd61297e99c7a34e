/*
 * Works out the well-known folders from the environment, the password database and the location of
 * the running executable. The settings and data folders fall back to HomeFolder, and the Trash and
 * user add-ons build on the data folder. Nothing is cached, so each call looks at the environment
 * again.
 */
#include "platform/Directories.h"

#include "platform/Entry.h"

#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#ifndef PANTREL_INSTALL_PREFIX
#define PANTREL_INSTALL_PREFIX "/usr/local"
#endif

namespace {
std::string EnvFolder(const char* name)
{
    const char* value = std::getenv(name);
    // XDG: a relative value is invalid and must be ignored.
    return (value && value[0] == '/') ? std::string(value) : std::string();
}
} // namespace

std::string HomeFolder()
{
    std::string home = EnvFolder("HOME");
    if (!home.empty())
        return NormalizePath(home);
    // Reached when HOME is unset, empty or relative. The user may have no password entry, hence
    // the null checks.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
        return NormalizePath(pw->pw_dir);
    return "/";
}

std::string UserSettingsFolder()
{
    std::string dir = EnvFolder("XDG_CONFIG_HOME");
    return dir.empty() ? JoinPath(HomeFolder(), ".config") : NormalizePath(dir);
}

std::string UserDataFolder()
{
    std::string dir = EnvFolder("XDG_DATA_HOME");
    return dir.empty() ? JoinPath(HomeFolder(), ".local/share") : NormalizePath(dir);
}

std::string HomeTrashFolder()
{
    return JoinPath(UserDataFolder(), "Trash");
}

std::string UserAddOnsFolder()
{
    return JoinPath(UserDataFolder(), "Pantrel/add-ons/Tracker");
}

std::string SystemAddOnsFolder()
{
    return JoinPath(InstallPrefix(), "lib/pantrel/add-ons/Tracker");
}

std::string ProgramFolder()
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    // readlink writes no NUL, so the string is built from the count it returned.
    return ParentPath(std::string(buf, size_t(n)));
}

std::string InstallPrefix()
{
    const std::string folder = ProgramFolder();
    // A program at /opt/p/bin/x has the folder /opt/p/bin and so the prefix /opt/p.
    if (LeafName(folder) == "bin")
        return ParentPath(folder);
    return PANTREL_INSTALL_PREFIX;
}
