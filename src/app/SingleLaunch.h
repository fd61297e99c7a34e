// One Pantrel per user. The first instance holds a lock in the user's runtime
// folder for its whole life and listens on a local socket beside it; a later
// launch finds the lock taken, hands its folders to the socket and exits, so two
// windows never overwrite each other's settings on quit. The kernel drops the
// lock of a crashed instance, and the next launch takes over its stale socket.
//
// Wire format (one connection per hand-over): the line "PANTREL-OPEN 1\n", then
// each folder as a 4-byte big-endian length and its bytes, then a zero length.
// The receiver answers "OK\n" once it has taken the folders.
#pragma once
#include "platform/UniqueFd.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace single_launch {

constexpr const char* kLockName = "pantrel.lock";
constexpr const char* kSocketName = "pantrel.socket";
constexpr const char* kGreeting = "PANTREL-OPEN 1\n";
constexpr const char* kAnswer = "OK\n";
constexpr uint32_t kMaxFolderBytes = 4096; // PATH_MAX
constexpr size_t kMaxFolders = 256;
constexpr int kMaxMessageBytes = 1024 * 1024;
// A launch that finds the lock taken waits this long for the running instance to
// listen (it takes the lock before its window exists) and to answer.
constexpr std::chrono::milliseconds kHandOverTimeout{5000};

// $XDG_RUNTIME_DIR when it is a folder of this user's that no one else can enter,
// else a folder "pantrel-<uid>" of the temporary folder made (or found) that way;
// "" when neither can be trusted.
std::string RuntimeFolder();

// Decodes one hand-over from `data`: true with the folders once the message is
// complete; false while more bytes are needed. `*bad` is set when the bytes can
// never form a message (wrong greeting, an oversized folder, too many folders).
bool ParseHandOver(const std::string& data, std::vector<std::string>* folders, bool* bad);
std::string EncodeHandOver(const std::vector<std::string>& folders);

} // namespace single_launch

class SingleLaunch : public QObject {
    Q_OBJECT
public:
    enum class Role {
        First,      // this process holds the lock: start the window, then Listen()
        HandedOver, // a running instance took the folders: exit with status 0
        Alone,      // no trustworthy runtime folder: start without single launch
        NoAnswer,   // an instance holds the lock but took no folders within 5 s
    };

    // Takes the lock in `folder` or hands `folders` to the instance holding it.
    // Needs no QCoreApplication and no display.
    // `patience`: how long a later launch waits for the running one to answer.
    explicit SingleLaunch(std::string folder = single_launch::RuntimeFolder(),
        std::chrono::milliseconds patience = single_launch::kHandOverTimeout);
    ~SingleLaunch() override;
    Role Claim(const std::vector<std::string>& folders);

    // Listens on the socket (taking over a stale one) once the event loop can run;
    // `receive` gets each hand-over's folders on the GUI thread. Role First only.
    bool Listen(std::function<void(const std::vector<std::string>&)> receive);
    std::string SocketPath() const;

private:
    void Accept();
    void Read(QLocalSocket* socket);

    std::string fFolder;
    std::chrono::milliseconds fPatience;
    UniqueFd fLock; // the instance lock, held while this instance lives
    QLocalServer* fServer = nullptr;
    std::function<void(const std::vector<std::string>&)> fReceive;
};
