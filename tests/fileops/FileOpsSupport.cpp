/*
 * Lists left-over temporaries in a folder and reruns the running test binary under another uid.
 * The rerun prepares a folder that uid owns, probes whether the switch works with a harmless
 * command, and only then starts the tests, so an impossible switch comes back as -1 rather than as
 * a test failure.
 */
#include "FileOpsSupport.h"

#include "support/Fixture.h"

#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace fileops_test {
std::vector<std::string> Temporaries(const std::string& folder)
{
    std::vector<std::string> out;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    for (const std::string& name : testsupport::ListNames(folder))
        if (name.rfind(".pantrel-", 0) == 0)
            out.push_back(name);
    return out;
}

int RerunAsThrowAwayUser(const std::string& filter)
{
    constexpr int kCannotRun = 127;
    char exe[4096] = {};
    // readlink writes no terminator; the zeroed buffer and the byte held back supply it.
    if (::readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0)
        return -1;
    // A folder of its own for its temporary home: the user cannot enter ours.
    char place[] = "/tmp/pantrel-asuser.XXXXXX";
    if (!::mkdtemp(place) || ::chown(place, kThrowAwayUid, kThrowAwayUid) != 0)
        return -1;
    // Removes the folder on each return below. The forked child leaves through execvp or _exit, so
    // it never runs this destructor and the folder outlives it.
    struct RemovePlace {
        const char* path;
        ~RemovePlace()
        {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } removePlace{place};
    const std::string id = std::to_string(kThrowAwayUid);
    const std::vector<std::string> asUser = {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
    auto run = [&](std::vector<std::string> args, bool quiet) {
        pid_t pid = ::fork();
        if (pid < 0)
            return -1;
        if (pid == 0) {
            ::setenv("TMPDIR", place, 1);
            if (quiet) {
                int null = ::open("/dev/null", O_WRONLY);
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
            std::vector<char*> argv;
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(kCannotRun);
        }
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid)
            return -1;
        // Signal 11 gives 139, for example, which stays distinct from -1.
        if (!WIFEXITED(status))
            return 128 + WTERMSIG(status); // a crash is a failure, not an impossibility
        return WEXITSTATUS(status) == kCannotRun ? -1 : WEXITSTATUS(status);
    };
    // Switching to the user can be impossible (a user namespace that maps only root).
    std::vector<std::string> probe = asUser;
    probe.push_back("true");
    if (run(probe, true) != 0)
        return -1;
    std::vector<std::string> args = asUser;
    args.push_back(exe);
    args.push_back("--gtest_filter=" + filter);
    return run(args, false);
}
} // namespace fileops_test
