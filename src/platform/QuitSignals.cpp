#include "platform/QuitSignals.h"
#include "platform/UniqueFd.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr int kSignals[] = {SIGTERM, SIGHUP};

// The pipe of the installed QuitSignals; -1 when none is installed. The
// handler reads it, so it is an atomic of a lock-free kind.
std::atomic<int> gWriteEnd{-1};
int gReadEnd = -1;

void OnSignal(int)
{
    const int saved = errno;
    const int fd = gWriteEnd.load();
    if (fd >= 0) {
        const char byte = 1;
        // A full pipe already holds a request to quit.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved;
}
} // namespace

QuitSignals::QuitSignals(std::function<void()> quit, QObject* parent) : QObject(parent), fQuit(std::move(quit))
{
    if (gWriteEnd.load() >= 0)
        return;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    gReadEnd = fds[0];
    gWriteEnd.store(fds[1]);
    fNotifier = new QSocketNotifier(gReadEnd, QSocketNotifier::Read, this);
    connect(fNotifier, &QSocketNotifier::activated, this, &QuitSignals::Readable);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kSignals)
        ::sigaction(signal, &action, nullptr);
}

QuitSignals::~QuitSignals()
{
    if (!fNotifier)
        return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals)
        ::sigaction(signal, &action, nullptr);
    const int writeEnd = gWriteEnd.exchange(-1);
    delete fNotifier;
    fNotifier = nullptr;
    // The pipe's ends are plain ints for the signal handler; their descriptor
    // objects close them here.
    UniqueFd(writeEnd).Reset();
    UniqueFd(gReadEnd).Reset();
    gReadEnd = -1;
}

void QuitSignals::Readable()
{
    char bytes[64];
    bool asked = false;
    while (::read(gReadEnd, bytes, sizeof bytes) > 0)
        asked = true;
    if (asked && fQuit)
        fQuit();
}
