/*
 * Keeps one running instance per runtime folder and passes a later launch's folders to it. Claim
 * tries a file lock: the winner goes on to Listen, while a loser connects to the winner's socket,
 * sends its folders and waits for the answer. On the listening side Accept checks each connection
 * and Read gathers bytes until ParseHandOver finds a whole message. The lock, held in fLock for
 * the object's life, decides who is first; the socket file alone proves nothing.
 */
#include "app/SingleLaunch.h"

#include "platform/Entry.h"
#include "platform/UniqueFd.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QVariant>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace single_launch {
namespace {

constexpr auto kConnectRetry = std::chrono::milliseconds(50);
// A connection that has not delivered a whole message by then is dropped.
constexpr int kReceiveTimeoutMs = 10000;

// lstat is used so that a symbolic link is refused, even one leading to a suitable folder. Any
// permission bit for group or others also disqualifies the folder.
bool PrivateFolderOfMine(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
        (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// Asks the kernel who is at the other end; root is accepted as well. Both sides use it: the sender
// before it writes its folders, the listener before it reads.
bool PeerIsMe(int fd)
{
    struct ucred cred {};
    socklen_t len = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && (cred.uid == getuid() || cred.uid == 0);
}

// Most significant byte first, as ParseHandOver reads it: 258 becomes 00 00 01 02.
void PutLength(std::string* out, uint32_t n)
{
    out->push_back(char((n >> 24) & 0xff));
    out->push_back(char((n >> 16) & 0xff));
    out->push_back(char((n >> 8) & 0xff));
    out->push_back(char(n & 0xff));
}

bool WriteAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        // send may take part of the data, hence the loop. MSG_NOSIGNAL turns a closed connection
        // into an error instead of a SIGPIPE that would end the program.
        ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return false;
    }
    return true;
}

// True once the expected answer has arrived in full before the deadline; it may come in several
// pieces.
bool ReadAnswer(int fd, std::chrono::steady_clock::time_point deadline)
{
    std::string answer;
    const std::string expected = kAnswer;
    while (answer.size() < expected.size()) {
        // Worked out anew on each round, so interruptions and partial reads do not extend the
        // wait.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, int(left.count()));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        char buf[16];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        answer.append(buf, size_t(n));
    }
    return answer.compare(0, expected.size(), expected) == 0;
}

// Connects to the listener at `path`, retrying while it is not there yet.
UniqueFd ConnectTo(const std::string& path, std::chrono::steady_clock::time_point deadline)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must fit with its closing zero byte; a longer one is refused instead of cut.
    if (path.size() >= sizeof addr.sun_path)
        return UniqueFd();
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    for (;;) {
        // Each attempt takes a fresh socket.
        UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd.Valid())
            return fd;
        if (connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            return fd;
        // Saved first, because closing the descriptor may change errno.
        const int error = errno;
        fd.Reset();
        // These errors can pass: the winner may hold the lock but not listen yet, or its queue may
        // be full. Others end the attempt at once. The deadline is checked after connecting, so
        // there is at least one try.
        if ((error != ENOENT && error != ECONNREFUSED && error != EAGAIN && error != EINTR) ||
            std::chrono::steady_clock::now() >= deadline)
            return UniqueFd();
        std::this_thread::sleep_for(kConnectRetry);
    }
}

} // namespace

std::string RuntimeFolder()
{
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && PrivateFolderOfMine(runtime))
        return runtime;
    const char* tmp = getenv("TMPDIR");
    std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
    std::string folder = JoinPath(base, "pantrel-" + std::to_string(getuid()));
    // An existing folder is fine here, but the check below still decides whether it is private and
    // ours. On failure the result is empty, which Claim answers with Alone.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return "";
    return PrivateFolderOfMine(folder) ? folder : "";
}

// Writes the greeting, then each name behind its four-byte length, then a zero length as the end
// mark. "/a" becomes 00 00 00 02 2F 61, followed by 00 00 00 00. A name must not be empty, since
// its length would read as the end.
std::string EncodeHandOver(const std::vector<std::string>& folders)
{
    std::string out = kGreeting;
    for (const auto& folder : folders) {
        PutLength(&out, uint32_t(folder.size()));
        out += folder;
    }
    PutLength(&out, 0);
    return out;
}

// Returns true for a complete message. False with `bad` unset means more bytes are needed, and the
// caller tries again with the longer buffer; false with `bad` set means waiting will not help.
bool ParseHandOver(const std::string& data, std::vector<std::string>* folders, bool* bad)
{
    *bad = false;
    folders->clear();
    const std::string greeting = kGreeting;
    // Compares as much of the greeting as has arrived, so a wrong start is rejected early and a
    // short but matching one just waits.
    const size_t compared = std::min(data.size(), greeting.size());
    if (data.compare(0, compared, greeting, 0, compared) != 0) {
        *bad = true;
        return false;
    }
    size_t at = greeting.size();
    while (at + 4 <= data.size()) {
        const auto* p = reinterpret_cast<const unsigned char*>(data.data() + at);
        uint32_t n = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
        at += 4;
        if (n == 0)
            return true;
        // Checked before the name's bytes are awaited, so an oversized length is rejected without
        // buffering for it.
        if (n > kMaxFolderBytes || folders->size() >= kMaxFolders) {
            *bad = true;
            return false;
        }
        if (at + n > data.size())
            break;
        folders->emplace_back(data, at, n);
        at += n;
    }
    // Names parsed so far are dropped, because the next call starts again from the first byte.
    folders->clear();
    return false;
}

} // namespace single_launch

using namespace single_launch;

SingleLaunch::SingleLaunch(std::string folder, std::chrono::milliseconds patience)
    : fFolder(std::move(folder)), fPatience(patience)
{
}

SingleLaunch::~SingleLaunch()
{
    if (fServer)
        fServer->close(); // removes the socket file while the lock (fLock, closed after this) is still held
}

std::string SingleLaunch::SocketPath() const
{
    return fFolder.empty() ? "" : JoinPath(fFolder, kSocketName);
}

// Alone means the lock could not be used and the program runs without hand-over. NoAnswer means
// another instance holds the lock but did not confirm in time.
SingleLaunch::Role SingleLaunch::Claim(const std::vector<std::string>& folders)
{
    if (fFolder.empty())
        return Role::Alone;
    const std::string lockPath = JoinPath(fFolder, kLockName);
    UniqueFd fd(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.Valid())
        return Role::Alone;
    // The lock belongs to the open file, so moving the descriptor into fLock keeps it held. The
    // system releases it when the process ends, even after a crash.
    if (flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) {
        fLock = std::move(fd);
        return Role::First;
    }
    if (errno != EWOULDBLOCK)
        return Role::Alone;
    fd.Reset();

    // One deadline covers both connecting and waiting for the answer.
    const auto deadline = std::chrono::steady_clock::now() + fPatience;
    const UniqueFd socketFd = ConnectTo(SocketPath(), deadline);
    if (!socketFd.Valid())
        return Role::NoAnswer;
    const bool ok = PeerIsMe(socketFd.Get()) && WriteAll(socketFd.Get(), EncodeHandOver(folders)) &&
        ReadAnswer(socketFd.Get(), deadline);
    return ok ? Role::HandedOver : Role::NoAnswer;
}

// Needs a Claim that returned First; without the lock it could remove a live instance's socket.
bool SingleLaunch::Listen(std::function<void(const std::vector<std::string>&)> receive)
{
    if (!fLock.Valid())
        return false;
    fReceive = std::move(receive);
    const QString path = QString::fromLocal8Bit(SocketPath().c_str());
    // Holding the lock means no instance is alive: a socket file left behind by a
    // crashed one is stale.
    QLocalServer::removeServer(path);
    fServer = new QLocalServer(this);
    fServer->setSocketOptions(QLocalServer::UserAccessOption);
    connect(fServer, &QLocalServer::newConnection, this, &SingleLaunch::Accept);
    return fServer->listen(path);
}

void SingleLaunch::Accept()
{
    while (QLocalSocket* socket = fServer->nextPendingConnection()) {
        if (!PeerIsMe(int(socket->socketDescriptor()))) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { Read(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // With the socket as context, the timer is dropped when the socket is deleted first.
        QTimer::singleShot(kReceiveTimeoutMs, socket, [socket] { socket->abort(); });
        // Bytes that arrived before readyRead was connected would not raise it again by
        // themselves.
        if (socket->bytesAvailable() > 0)
            Read(socket);
    }
}

void SingleLaunch::Read(QLocalSocket* socket)
{
    // Bytes of an unfinished message wait in a property of the socket, so each connection has its
    // own buffer.
    QByteArray buffer = socket->property("handOver").toByteArray() + socket->readAll();
    if (buffer.size() > kMaxMessageBytes) {
        socket->abort();
        return;
    }
    std::vector<std::string> folders;
    bool bad = false;
    bool complete = ParseHandOver(buffer.toStdString(), &folders, &bad);
    if (bad) {
        socket->abort();
        return;
    }
    if (!complete) {
        socket->setProperty("handOver", buffer);
        return;
    }
    // Emptied before the receiver runs, so a handled message is not parsed a second time if more
    // bytes arrive.
    socket->setProperty("handOver", QByteArray());
    if (fReceive)
        fReceive(folders);
    // Sent after the receiver returns: the waiting launch reports HandedOver only once its folders
    // were passed on. A receiver that takes longer than the sender's patience makes it report
    // NoAnswer.
    socket->write(kAnswer);
    socket->flush();
    socket->disconnectFromServer();
}
