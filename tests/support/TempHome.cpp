/*
 * Gives the process a private home folder and removes it at exit. InstallTempHome creates the
 * folder, records its path and owner in gHome and gOwner, points the environment into it and
 * registers RemoveHome. MakeTempFolder installs the home itself if needed, whereas TempHome only
 * reports the path.
 */
#include "support/TempHome.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {
namespace {
std::string gHome;
pid_t gOwner = 0;

void RemoveHome()
{
    // Only the process that made it removes it (not forked children).
    if (!gHome.empty() && getpid() == gOwner) {
        std::error_code ec;
        // Make read-only fixtures removable first.
        for (auto it = std::filesystem::recursive_directory_iterator(gHome,
                 std::filesystem::directory_options::skip_permission_denied, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            // is_directory follows links, so links are excluded to keep chmod off their targets.
            // The mode changes before the iterator steps into the folder, which lets it enter one
            // that was unreadable.
            if (it->is_directory(ec) && !it->is_symlink(ec))
                chmod(it->path().c_str(), 0700);
        }
        chmod(gHome.c_str(), 0700);
        std::filesystem::remove_all(gHome, ec);
    }
}
} // namespace

const std::string& InstallTempHome()
{
    // TMPDIR points inside the home after the first call, so running on would nest a second home
    // in it.
    if (!gHome.empty())
        return gHome;
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/pantrel-test.XXXXXX";
    // mkdtemp replaces the X's in place, leaving the real path in tmpl.
    if (!mkdtemp(tmpl.data())) {
        tmpl = "/tmp/pantrel-test.XXXXXX";
        if (!mkdtemp(tmpl.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
    }
    gHome = tmpl;
    gOwner = getpid();
    // Parents come before their children because mkdir creates one level only.
    for (const char* sub : {"/home", "/home/.config", "/home/.local", "/home/.local/share", "/run", "/tmp"})
        mkdir((gHome + sub).c_str(), 0700);
    setenv("HOME", (gHome + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (gHome + "/home/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (gHome + "/home/.local/share").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (gHome + "/run").c_str(), 1);
    setenv("TMPDIR", (gHome + "/tmp").c_str(), 1);
    std::atexit(RemoveHome);
    return gHome;
}

const std::string& TempHome()
{
    return gHome;
}

std::string MakeTempFolder(const std::string& prefix)
{
    std::string tmpl = InstallTempHome() + "/tmp/" + prefix + ".XXXXXX";
    if (!mkdtemp(tmpl.data()))
        std::abort();
    return tmpl;
}
} // namespace testsupport
