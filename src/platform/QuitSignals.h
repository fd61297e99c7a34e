// The signals that ask a desktop program to end (SIGTERM when the session logs
// out or someone runs `kill`, SIGHUP when its terminal goes away), turned into
// an ordinary call on the GUI thread: the handler only writes a byte to a pipe,
// and a QSocketNotifier on the pipe's other end runs the program's own quit, so
// the settings are saved as Quit saves them.
#pragma once
#include <QObject>

#include <functional>

class QSocketNotifier;

class QuitSignals : public QObject {
public:
    // Installs the handlers of SIGTERM and SIGHUP for the process; `quit` runs
    // on this object's thread (the GUI thread) for every such signal. One at a
    // time: a second one replaces nothing and leaves the signals to the first.
    QuitSignals(std::function<void()> quit, QObject* parent = nullptr);
    // Gives the signals their default action back.
    ~QuitSignals() override;
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // Whether the handlers are installed (false when another QuitSignals holds
    // them or no pipe could be made).
    bool Installed() const { return fNotifier != nullptr; }

private:
    void Readable();

    std::function<void()> fQuit;
    QSocketNotifier* fNotifier = nullptr;
};
