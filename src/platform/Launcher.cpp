#include "platform/Launcher.h"
#include "platform/UniqueFd.h"

#include <QSocketNotifier>

#include <memory>
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <ctime>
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

namespace {
// After the program is started, reads the intermediate process's report: its wait
// status when the program ended within the window, nothing when it is still running.
void WatchEarlyExit(pid_t intermediate, UniqueFd reportEnd, EarlyExitHandler onEarlyExit)
{
    const auto report = std::make_shared<UniqueFd>(std::move(reportEnd));
    auto* notifier = new QSocketNotifier(report->Get(), QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [=] {
        int status = 0;
        ssize_t n;
        do {
            n = read(report->Get(), &status, sizeof status);
        } while (n < 0 && errno == EINTR);
        notifier->setEnabled(false);
        notifier->deleteLater();
        report->Reset();
        // It has written its report (or closed the pipe) and is ending now.
        while (waitpid(intermediate, nullptr, 0) < 0 && errno == EINTR) {
        }
        if (n != sizeof status)
            return; // still running when the window closed
        EarlyExit exit;
        if (WIFSIGNALED(status))
            exit.signal = WTERMSIG(status);
        else if (WIFEXITED(status))
            exit.exitCode = WEXITSTATUS(status);
        if (exit.signal != 0 || exit.exitCode != 0)
            onEarlyExit(exit);
    });
}

int64_t MonotonicMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
} // namespace

status_t Launch(const LaunchRequest& request, EarlyExitHandler onEarlyExit)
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

    // Double fork so the program is not our child and never becomes a zombie. The
    // exec pipe carries the errno of a failed start; the report pipe, when watched,
    // the program's wait status if it ended within the early-exit window.
    const bool watch = bool(onEarlyExit);
    const int64_t windowMs = kEarlyExitWindow.count();
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return StatusFromErrno(errno);
    UniqueFd execRead(ends[0]), execWrite(ends[1]);
    int reportEnds[2] = {-1, -1};
    if (watch && pipe2(reportEnds, O_CLOEXEC) != 0)
        return StatusFromErrno(errno);
    UniqueFd reportRead(reportEnds[0]), reportWrite(reportEnds[1]);
    pid_t pid = fork();
    if (pid < 0)
        return StatusFromErrno(errno);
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
        if (grandchild < 0) {
            int err = errno;
            (void)!write(execWrite.Get(), &err, sizeof err);
            _exit(1);
        }
        if (grandchild > 0) {
            execWrite.Reset();
            if (!watch)
                _exit(0);
            // Watch the program's first moments (async-signal-safe calls only).
            const int64_t start = MonotonicMs();
            for (;;) {
                int status = 0;
                const pid_t r = waitpid(grandchild, &status, WNOHANG);
                if (r == grandchild) {
                    (void)!write(reportWrite.Get(), &status, sizeof status);
                    _exit(0);
                }
                if ((r < 0 && errno != EINTR) || MonotonicMs() - start >= windowMs)
                    _exit(0);
                const timespec pause{0, 20 * 1000 * 1000};
                nanosleep(&pause, nullptr);
            }
        }
        if (!request.workingFolder.empty() && chdir(request.workingFolder.c_str()) != 0) {
            int err = errno;
            (void)!write(execWrite.Get(), &err, sizeof err);
            _exit(127);
        }
        execve(program.c_str(), argv.data(), envp.data());
        int err = errno;
        (void)!write(execWrite.Get(), &err, sizeof err);
        _exit(127);
    }
    execWrite.Reset();
    reportWrite.Reset();
    // The pipe closes when exec succeeds (or the second fork failed); otherwise it
    // carries the errno.
    int err = 0;
    ssize_t n;
    do {
        n = read(execRead.Get(), &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    execRead.Reset();
    if (watch && n != sizeof err) {
        WatchEarlyExit(pid, std::move(reportRead), onEarlyExit); // reaps the intermediate later
        return B_OK;
    }
    reportRead.Reset();
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (n != sizeof err && WIFEXITED(status) && WEXITSTATUS(status) != 0)
        return B_NO_MEMORY; // the second fork failed
    if (n == sizeof err)
        return StatusFromErrno(err);
    return B_OK;
}

status_t LaunchPreferredApp(const std::string& path, EarlyExitHandler onEarlyExit)
{
    return Launch({"xdg-open", {path}, {}, {}}, std::move(onEarlyExit));
}

std::string DescribeOpenerFailure(const EarlyExit& exit)
{
    if (exit.signal != 0)
        return std::string("xdg-open was ended by signal ") + std::to_string(exit.signal) + " (" + strsignal(exit.signal)
            + ").";
    // The exit codes xdg-open documents.
    switch (exit.exitCode) {
    case 2: return "xdg-open found no such file.";
    case 3: return "No program to open it was found (xdg-open found no application for this type of file).";
    case 4: return "The program that opens this type of file failed to start.";
    default: return "xdg-open ended at once with exit status " + std::to_string(exit.exitCode) + ".";
    }
}

status_t OpenInFileBrowser(const std::string& folder)
{
    return Launch({"xdg-open", {folder}, {}, {}});
}
