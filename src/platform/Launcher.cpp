#include "platform/Launcher.h"

#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

std::string FindProgram(const std::string& name)
{
    if (name.empty())
        return {};
    if (name.find('/') != std::string::npos)
        return access(name.c_str(), X_OK) == 0 ? name : std::string();
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (!dir.empty()) {
            std::string candidate = dir + "/" + name;
            struct stat st;
            if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return {};
}

std::string FindTerminal()
{
    if (const char* t = std::getenv("TERMINAL"); t && *t) {
        std::string found = FindProgram(t);
        if (!found.empty())
            return found;
    }
    for (const char* name : {"x-terminal-emulator", "gnome-terminal", "konsole", "xfce4-terminal", "mate-terminal",
             "lxterminal", "kitty", "alacritty", "foot", "xterm"}) {
        std::string found = FindProgram(name);
        if (!found.empty())
            return found;
    }
    return {};
}

status_t Launch(const LaunchRequest& request)
{
    std::string program = FindProgram(request.program);
    if (program.empty())
        return B_ENTRY_NOT_FOUND;

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string item = *e;
        bool replaced = false;
        for (const auto& [key, value] : request.environment)
            if (item.rfind(key + "=", 0) == 0)
                replaced = true;
        if (!replaced)
            env.push_back(item);
    }
    for (const auto& [key, value] : request.environment)
        env.push_back(key + "=" + value);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : request.arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // Double fork so the program is not our child and never becomes a zombie.
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0)
        return StatusFromErrno(errno);
    pid_t pid = fork();
    if (pid < 0) {
        close(pipefd[0]);
        close(pipefd[1]);
        return StatusFromErrno(errno);
    }
    if (pid == 0) {
        setsid();
        // Ignored signals and the signal mask survive exec: the program starts
        // with the defaults, as it would from a shell (a program that inherits an
        // ignored SIGPIPE never ends in a broken pipeline). Only async-signal-safe
        // calls from here on.
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig)
            if (sig != SIGKILL && sig != SIGSTOP)
                sigaction(sig, &defaults, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        pid_t grandchild = fork();
        if (grandchild != 0)
            _exit(grandchild < 0 ? 1 : 0);
        if (!request.workingFolder.empty() && chdir(request.workingFolder.c_str()) != 0) {
            int err = errno;
            (void)!write(pipefd[1], &err, sizeof err);
            _exit(127);
        }
        execve(program.c_str(), argv.data(), envp.data());
        int err = errno;
        (void)!write(pipefd[1], &err, sizeof err);
        _exit(127);
    }
    close(pipefd[1]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The pipe closes when exec succeeds; otherwise it carries the errno.
    int err = 0;
    ssize_t n;
    do {
        n = read(pipefd[0], &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    close(pipefd[0]);
    if (n != sizeof err && WIFEXITED(status) && WEXITSTATUS(status) != 0)
        return B_NO_MEMORY; // the second fork failed
    if (n == sizeof err)
        return StatusFromErrno(err);
    return B_OK;
}

status_t LaunchPreferredApp(const std::string& path)
{
    return Launch({"xdg-open", {path}, {}, {}});
}

status_t OpenInFileBrowser(const std::string& folder)
{
    return Launch({"xdg-open", {folder}, {}, {}});
}
