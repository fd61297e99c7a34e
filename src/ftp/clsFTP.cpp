#include "ftp/clsFTP.h"

#include "ftp/FtpListing.h"
#include "platform/TempFiles.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <fcntl.h>
#include <fstream>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
// The client's own codes of the internal operations (reply codes are 100..599).
enum Code : int {
    kFtpOk = 0,
    kFtpDataSetup = 1,
    kFtpTimeout = 2,
    kFtpConnectionLost = 3,
    kFtpResolve = 4,
    kFtpSocket = 5,
    kFtpConnect = 6,
    kFtpLocalFile = 7,
    kFtpBadArgument = 8,
    kFtpCancelled = 9,
    kFtpBadReply = 10,
    kFtpIncomplete = 11,
    kFtpTooLarge = 12,
};

FtpStatus StatusOf(int code)
{
    switch (code) {
    case kFtpOk: return FtpStatus::Ok;
    case kFtpDataSetup: return FtpStatus::DataSetup;
    case kFtpTimeout: return FtpStatus::Timeout;
    case kFtpConnectionLost: return FtpStatus::ConnectionLost;
    case kFtpResolve: return FtpStatus::Resolve;
    case kFtpSocket: return FtpStatus::Socket;
    case kFtpConnect: return FtpStatus::Connect;
    case kFtpLocalFile: return FtpStatus::LocalFile;
    case kFtpBadArgument: return FtpStatus::BadArgument;
    case kFtpCancelled: return FtpStatus::Cancelled;
    case kFtpBadReply: return FtpStatus::BadReply;
    case kFtpIncomplete: return FtpStatus::Incomplete;
    case kFtpTooLarge: return FtpStatus::TooLarge;
    default: return FtpStatus::Refused;
    }
}

// Data moves in chunks this large: big enough that a fast link is not limited by
// the calls per chunk, small enough that progress and Stop stay prompt.
constexpr size_t kDataChunk = 256 * 1024;
constexpr size_t kControlChunk = 64 * 1024;
// How long an ABOR after a data connection that never came may wait for its
// answer: the time-out is spent already, this only tells a server that is alive
// (it answers at once) from one that stalled.
constexpr int kAbortGraceMs = 2000;

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string Dotted(uint32_t netAddr)
{
    char buf[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = netAddr;
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

// The names RFC 1635 gives anonymous access, in any case.
bool IsAnonymousUser(std::string_view user)
{
    return strcasecmp(std::string(user).c_str(), "anonymous") == 0 || strcasecmp(std::string(user).c_str(), "ftp") == 0;
}

bool IsSessionFault(int code)
{
    return code == kFtpTimeout || code == kFtpConnectionLost || code == kFtpBadReply || code == kFtpCancelled;
}

// The permission bits a newly created file gets: 0666 less the process's umask,
// read without changing it (umask(2) would race with other threads).
mode_t NewFileMode()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0)
            return 0666 & ~mode_t(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    return 0644;
}

} // namespace

FtpResult clsFTP::Result(int code) const
{
    if (code == kFtpOk)
        return {FtpStatus::Ok, m_lastCode >= 100 ? m_lastCode : 0};
    if (code >= 100)
        return {FtpStatus::Refused, code};
    return {StatusOf(code), 0};
}

struct clsFTP::Transfer {
    Transfer(Kind k, std::string cmd, const char* fail, int type)
        : kind(k), command(std::move(cmd)), failText(fail), wantedType(type)
    {
    }
    Kind kind;
    std::string command;       // "LIST", "RETR name", ...
    const char* failText;      // "Exception: %d - ..."
    int wantedType;            // 1 ASCII, 2 image
    bool binary = true;
    bool passive = false;
    // Upload source: a file or a buffer.
    int srcFd = -1;
    const char* srcData = nullptr;
    int64_t srcLen = 0;
    // Download sink: a file or a string.
    int dstFd = -1;
    std::string* sink = nullptr;
    std::string dstPath;       // for messages
    int64_t expected = -1;     // exact, from the 150 reply
    int64_t atLeast = -1;      // from a listing or SIZE, when the 150 reply names none
    int64_t moved = 0;
    bool quiet = false;        // a failure already reported as it stands
};

clsFTP::clsFTP(uint32_t timeoutMs, Callback callback, void* userData)
    : m_userData(userData), m_callback(callback)
{
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    SetTimeout(timeoutMs);
}

clsFTP::clsFTP(FtpArg host, uint32_t port, FtpArg relayHost, uint32_t relayPort, uint32_t timeoutMs,
               Callback callback, void* userData)
    : clsFTP(timeoutMs, callback, userData)
{
    SetHost(host, port, relayHost, relayPort);
}

clsFTP::~clsFTP()
{
    CloseControl();
    if (m_wakeFd >= 0)
        close(m_wakeFd);
}

void clsFTP::SetHost(FtpArg host, uint32_t port, FtpArg relayHost, uint32_t relayPort)
{
    m_host = std::string(host.view());
    m_port = port;
    m_relay = !relayHost.empty();
    m_relayHost = m_relay ? std::string(relayHost.view()) : std::string();
    m_relayPort = m_relay ? relayPort : 0;
}

void clsFTP::SetCallback(Callback callback, void* userData)
{
    m_callback = callback;
    m_userData = userData;
}

void clsFTP::SetTimeout(uint32_t milliseconds)
{
    m_timeoutMs = milliseconds > INT32_MAX ? INT32_MAX : int(milliseconds);
}

bool clsFTP::IsConnected() const
{
    if (m_control < 0)
        return false;
    pollfd p{m_control, POLLRDHUP, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)))
        return false;
    return true;
}

void clsFTP::Stop()
{
    m_stop.store(true);
    uint64_t one = 1;
    if (m_wakeFd >= 0)
        (void)!write(m_wakeFd, &one, sizeof one);
}

// ---- status lines -------------------------------------------------------------

void clsFTP::Status(const std::string& text)
{
    if (m_callback)
        m_callback(-1, 0, text.c_str(), m_userData);
}

void clsFTP::Statusf(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, ap);
    va_end(ap);
    Status(text);
}

bool clsFTP::Progress(int64_t done, int64_t total)
{
    if (!m_callback)
        return true;
    // Without a known total (a download whose reply gave no size) the bytes still
    // count; the percent stays 0.
    int percent = total > 0 ? int(double(done) / double(total) * 100.0) : 0;
    return m_callback(percent, done, m_replyText.c_str(), m_userData) != 0;
}

bool clsFTP::CheckArg(std::string_view arg, const char* what)
{
    // A line break would end the command early and let the rest be read as a
    // command of its own (RFC 959 4.1: every command ends with CRLF).
    if (arg.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos)
        return true;
    Statusf("Refused: the %s holds a line break or NUL; nothing was sent.", what);
    m_lastCode = kFtpBadArgument;
    return false;
}

// ---- sockets ------------------------------------------------------------------

void clsFTP::CloseFd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

void clsFTP::CloseControl()
{
    CloseFd(m_control);
    m_reader.Reset();
}

int clsFTP::Fail(int code)
{
    m_lastCode = code;
    if (IsSessionFault(code))
        CloseControl();
    return code;
}

int clsFTP::WaitFd(int fd, bool forWrite, int timeoutMs)
{
    int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
        if (m_stop.load())
            return kFtpCancelled;
        pollfd p[2] = {{fd, short(forWrite ? POLLOUT : POLLIN), 0}, {m_wakeFd, POLLIN, 0}};
        int64_t left = deadline - NowMs();
        if (left < 0)
            left = 0;
        int n = poll(p, m_wakeFd >= 0 ? 2 : 1, int(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (m_stop.load())
            return kFtpCancelled;
        if (n < 0)
            return kFtpConnectionLost;
        if (n == 0)
            return kFtpTimeout;
        if (p[0].revents)
            return 0;   // ready, or an error that the next send or receive reports
    }
}

// Connects a non-blocking socket to addr:port within the time-out.
static int ConnectTo(int fd, uint32_t addr, uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = addr;
    sa.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0)
        return 0;
    return errno == EINPROGRESS ? 1 : -1;
}

// ---- control connection ---------------------------------------------------------

int clsFTP::WriteLine(const std::string& line)
{
    m_replyText.clear();
    m_lastCode = 0;
    if (m_stop.load())
        return Fail(kFtpCancelled);
    if (m_control < 0) {
        Status("Not connected.");
        return Fail(kFtpConnectionLost);
    }
    size_t sent = 0;
    while (sent < line.size()) {
        int w = WaitFd(m_control, true, m_timeoutMs);
        if (w != 0)
            return Fail(w);
        ssize_t n = send(m_control, line.data() + sent, line.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0) {
            Status("Connection to the server was lost.");
            return Fail(kFtpConnectionLost);
        }
        sent += size_t(n);
    }
    Status(line.rfind("PASS", 0) == 0 ? std::string("PASS ******\r\n") : line);
    return 0;
}

int clsFTP::ReadReply()
{
    m_replyText.clear();
    m_lastCode = 0;
    if (m_stop.load())
        return Fail(kFtpCancelled);
    if (m_control < 0) {
        Status("Not connected.");
        return Fail(kFtpConnectionLost);
    }
    // One deadline for the whole reply: a server that trickles continuation lines
    // cannot hold the session beyond the time-out.
    int64_t deadline = NowMs() + m_timeoutMs;
    std::vector<char> buf(kControlChunk);
    for (;;) {
        FtpReply reply;
        FtpReplyReader::Status s = m_reader.Next(reply);
        if (s == FtpReplyReader::Status::Reply) {
            m_replyText = std::move(reply.text);
            m_lastCode = reply.code;
            Status(m_replyText);
            return reply.code;
        }
        if (s == FtpReplyReader::Status::Error) {
            Status("Bad reply from the server: " + m_reader.Error() + ".");
            return Fail(kFtpBadReply);
        }
        int64_t left = deadline - NowMs();
        int w = left > 0 ? WaitFd(m_control, false, int(left)) : kFtpTimeout;
        if (w == kFtpTimeout) {
            m_replyText = "TIMEOUT";
            Status(m_replyText);
            return Fail(kFtpTimeout);
        }
        if (w != 0)
            return Fail(w);
        ssize_t n = recv(m_control, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0) {
            Status(n == 0 ? "The server closed the connection." : "Connection to the server was lost.");
            return Fail(kFtpConnectionLost);
        }
        m_reader.Feed(std::string_view(buf.data(), size_t(n)));
    }
}

int clsFTP::Command(std::string_view word, std::string_view arg, bool hasArg)
{
    std::string line(word);
    if (hasArg) {
        line += ' ';
        line += arg;
    }
    line += "\r\n";
    int w = WriteLine(line);
    if (w != 0)
        return w;
    return ReadReply();
}

FtpResult clsFTP::Connect(FtpArg user, FtpArg password, FtpArg account)
{
    m_type = 0;
    m_replyText.clear();
    if (!CheckArg(user.view(), "user name") || !CheckArg(password.view(), "password") ||
        !CheckArg(account.view(), "account") || !CheckArg(m_host, "host name"))
        return {FtpStatus::BadArgument};
    CloseControl();
    if (m_stop.load())
        return Result(Fail(kFtpCancelled));

    const std::string& host = m_relay ? m_relayHost : m_host;
    uint32_t port = m_relay ? m_relayPort : m_port;
    in_addr addr{};
    if (inet_pton(AF_INET, host.c_str(), &addr) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) {
            Status("Error initializing local host.");
            return {FtpStatus::Resolve};
        }
        addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
        freeaddrinfo(found);
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        Status("Error initializing control socket.");
        return {FtpStatus::Socket};
    }
    int c = ConnectTo(fd, addr.s_addr, uint16_t(port));
    if (c == 1) {
        int w = WaitFd(fd, true, m_timeoutMs);
        int err = 0;
        socklen_t len = sizeof err;
        if (w == 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
            c = 0;
        else if (w != 0) {
            close(fd);
            Status("Unable to connect to host");
            return Result(w);
        }
    }
    if (c != 0) {
        close(fd);
        Status("Unable to connect to host");
        return {FtpStatus::Connect};
    }
    m_control = fd;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    m_peerAddr = sa.sin_addr.s_addr;
    len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    m_localAddr = sa.sin_addr.s_addr;

    auto fail = [&](FtpResult result) {
        Statusf("Exception: %d - Error connecting to server.", result.reply ? result.reply : int(result.status));
        CloseControl();
        return result;
    };
    int r = ReadReply();
    // 120: service ready in a few minutes; the 220 follows (RFC 959 4.2.1).
    for (int i = 0; r == 120 && i < 3; ++i)
        r = ReadReply();
    if (r != 220)
        return fail(r == kFtpCancelled ? FtpResult{FtpStatus::Cancelled}
                                       : FtpResult{FtpStatus::NoGreeting, r >= 100 ? r : 0});
    if (!user.empty()) {
        r = UserCode(user);
        if (r == 331 && !password.empty())
            r = PassCode(password);
        else if (r == 331 && IsAnonymousUser(user.view()))
            r = PassCode(kAnonymousPassword);
        if (r == 332 && !account.empty())
            r = AcctCode(account);
    }
    if (r == 220 || r == 331 || r == 332)
        return {FtpStatus::LoginIncomplete, r};
    if (r != 0)
        return fail(Result(r));
    return Result(0);
}

FtpResult clsFTP::SendUser(FtpArg user)
{
    return Result(UserCode(user));
}

FtpResult clsFTP::SendPass(FtpArg password)
{
    return Result(PassCode(password));
}

FtpResult clsFTP::SendAcct(FtpArg account)
{
    return Result(AcctCode(account));
}

int clsFTP::UserCode(FtpArg user)
{
    if (!CheckArg(user.view(), "user name"))
        return kFtpBadArgument;
    std::string arg(user.view());
    if (m_relay)
        arg += "@" + m_host + ":" + std::to_string(m_port);
    int r = Command("USER", arg, true);
    return r == 230 || r == 202 ? 0 : r;
}

int clsFTP::PassCode(FtpArg password)
{
    if (!CheckArg(password.view(), "password"))
        return kFtpBadArgument;
    int r = Command("PASS", password.view(), true);
    return r == 230 || r == 202 ? 0 : r;
}

int clsFTP::AcctCode(FtpArg account)
{
    if (!CheckArg(account.view(), "account"))
        return kFtpBadArgument;
    int r = Command("ACCT", account.view(), true);
    return r == 230 || r == 202 ? 0 : r;
}

FtpResult clsFTP::ChangeDir(FtpArg directory)
{
    if (directory.empty())
        return {FtpStatus::Ok};
    if (!CheckArg(directory.view(), "folder name"))
        return Result(kFtpBadArgument);
    int r = directory.view() == ".." ? Command("CDUP", {}, false) : Command("CWD", directory.view(), true);
    // RFC 959 lists 200 for CDUP and 250 for CWD; servers answer either.
    return Result(r == 250 || r == 200 ? 0 : r);
}

FtpResult clsFTP::PrintDir(std::string& out)
{
    out.clear();
    int r = Command("PWD", {}, false);
    if (r != 257 && r != 250)
        return Result(r);
    ParsePwdReply(m_replyText, out);
    return Result(0);
}

FtpResult clsFTP::MakeDir(FtpArg directory)
{
    if (!CheckArg(directory.view(), "folder name"))
        return Result(kFtpBadArgument);
    int r = Command("MKD", directory.view(), true);
    return Result(r == 257 ? 0 : r);
}

FtpResult clsFTP::RemoveDir(FtpArg directory)
{
    if (!CheckArg(directory.view(), "folder name"))
        return Result(kFtpBadArgument);
    int r = Command("RMD", directory.view(), true);
    return Result(r == 250 ? 0 : r);
}

FtpResult clsFTP::DeleteFile(FtpArg file)
{
    if (!CheckArg(file.view(), "file name"))
        return Result(kFtpBadArgument);
    int r = Command("DELE", file.view(), true);
    return Result(r == 250 ? 0 : r);
}

FtpResult clsFTP::RenameFile(FtpArg from, FtpArg to)
{
    if (!CheckArg(from.view(), "name") || !CheckArg(to.view(), "new name"))
        return Result(kFtpBadArgument);
    int r = Command("RNFR", from.view(), true);
    if (r != 350)
        return Result(r);
    r = Command("RNTO", to.view(), true);
    return Result(r == 250 ? 0 : r);
}

FtpResult clsFTP::Size(FtpArg file, int64_t& out)
{
    out = -1;
    if (!CheckArg(file.view(), "file name"))
        return Result(kFtpBadArgument);
    int r = SetType(2);   // RFC 3659 4: the size depends on the type; image is the file's own
    if (r != 0)
        return Result(r);
    r = Command("SIZE", file.view(), true);
    if (r != 213)
        return Result(r);
    std::string_view text(m_replyText);
    text = text.substr(0, text.find_first_of("\r\n"));
    int64_t n = 0;
    size_t i = 4, digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 18; ++i, ++digits)
        n = n * 10 + (text[i] - '0');
    if (digits && i == text.size())
        out = n;
    return Result(0);
}

std::string clsFTP::FailureText(const FtpResult& result) const
{
    if (result.status == FtpStatus::Refused || result.status == FtpStatus::LoginIncomplete) {
        std::string line = m_replyText.substr(0, m_replyText.find_first_of("\r\n"));
        if (!line.empty())
            return line;
    }
    return FtpResultText(result);
}

FtpResult clsFTP::Disconnect()
{
    if (m_control < 0)
        return {FtpStatus::Ok};
    int r = Command("QUIT", {}, false);
    CloseControl();
    return Result(r == 221 ? 0 : r);
}

// ---- data connections -----------------------------------------------------------

int clsFTP::SetType(int wanted)
{
    if (m_type == wanted)
        return 0;
    int r = Command("TYPE", wanted == 2 ? "I" : "A", true);
    if (r != 200)
        return r;
    m_type = wanted;
    return 0;
}

// A listening socket on the control connection's own local address (the one the
// server can reach us at), any free port, for one connection.
int clsFTP::OpenActive(int& listenFd)
{
    listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd < 0) {
        Status("Error initializing data connection.");
        return kFtpDataSetup;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = m_localAddr;
    sa.sin_port = 0;
    if (bind(listenFd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        Status("Error binding data connection.");
        CloseFd(listenFd);
        return kFtpDataSetup;
    }
    socklen_t len = sizeof sa;
    if (getsockname(listenFd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        Status("Error getting port number for data connection.");
        CloseFd(listenFd);
        return kFtpDataSetup;
    }
    if (listen(listenFd, 1) != 0) {
        Status("Error listening on data connection.");
        CloseFd(listenFd);
        return kFtpDataSetup;
    }
    uint16_t port = ntohs(sa.sin_port);
    std::string arg = Dotted(m_localAddr) + "," + std::to_string(port >> 8) + "," + std::to_string(port & 0xff);
    for (char& ch : arg)
        if (ch == '.')
            ch = ',';
    int r = Command("PORT", arg, true);
    if (r == 200)
        return 0;
    CloseFd(listenFd);
    return r;
}

// Accepts the server's data connection: only one from the control connection's
// peer address; a connection from anywhere else is closed and not counted. A
// reply on the control connection meanwhile ends the wait: the server could not
// connect (425) and says so; its code is returned.
int clsFTP::AcceptData(int listenFd, int& dataFd)
{
    int64_t deadline = NowMs() + m_timeoutMs;
    for (;;) {
        if (m_stop.load())
            return kFtpCancelled;
        // A connection already made is taken before any reply: a server that
        // connects, sends and closes may have sent its 226 already.
        const bool queued = m_reader.QueuedLines() > 0;
        int64_t left = deadline - NowMs();
        if (left <= 0 && !queued)
            return kFtpTimeout;
        pollfd p[3] = {{listenFd, POLLIN, 0}, {m_control, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        int n = poll(p, m_wakeFd >= 0 ? 3 : 2, queued ? 0 : int(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (m_stop.load())
            return kFtpCancelled;
        if (n < 0)
            return kFtpConnectionLost;
        if (!p[0].revents) {
            if (queued || p[1].revents)
                return ReadReply();
            if (n == 0)
                return kFtpTimeout;
            continue;
        }
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        int fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED)
                continue;
            return kFtpConnectionLost;
        }
        if (sa.sin_family == AF_INET && sa.sin_addr.s_addr == m_peerAddr) {
            dataFd = fd;
            return 0;
        }
        Statusf("Refused a data connection from %s.", Dotted(sa.sin_addr.s_addr).c_str());
        close(fd);
    }
}

int clsFTP::OpenPassive(int& dataFd)
{
    int r = Command("PASV", {}, false);
    if (r != 227)
        return r;
    uint8_t n[4];
    uint16_t port = 0;
    if (!ParsePasvReply(m_replyText, n, port)) {
        Status("Malformed reply to PASV.");
        return kFtpBadReply;
    }
    std::string given = std::to_string(n[0]) + "." + std::to_string(n[1]) + "." + std::to_string(n[2]) + "." +
                        std::to_string(n[3]);
    // The data connection goes to the server we are talking to, never to an
    // address named by the reply (that would let a server aim us at a third host).
    if (given != Dotted(m_peerAddr))
        Statusf("Ignoring the address %s of the reply; using %s.", given.c_str(), Dotted(m_peerAddr).c_str());
    dataFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (dataFd < 0) {
        Status("Error initializing data socket.");
        return kFtpSocket;
    }
    int c = ConnectTo(dataFd, m_peerAddr, port);
    if (c == 1) {
        int w = WaitFd(dataFd, true, m_timeoutMs);
        if (w != 0) {
            CloseFd(dataFd);
            Status("Unable to connect to host");
            return w;
        }
        int err = 0;
        socklen_t len = sizeof err;
        c = getsockopt(dataFd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0 ? 0 : -1;
    }
    if (c != 0) {
        CloseFd(dataFd);
        Status("Unable to connect to host");
        return kFtpConnect;
    }
    return 0;
}

int clsFTP::MoveData(Transfer& t, int dataFd)
{
    std::vector<char> buf(kDataChunk);
    if (t.kind == Kind::Upload) {
        Statusf("Sending %lld bytes to server.", (long long)t.srcLen);
        while (t.moved < t.srcLen) {
            if (m_stop.load())
                return kFtpCancelled;
            size_t want = size_t(std::min<int64_t>(int64_t(buf.size()), t.srcLen - t.moved));
            const char* chunk;
            ssize_t got;
            if (t.srcData) {
                chunk = t.srcData + t.moved;
                got = ssize_t(want);
            } else {
                got = pread(t.srcFd, buf.data(), want, t.moved);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0) {
                    Status("Error reading local file.");
                    return kFtpLocalFile;
                }
                chunk = buf.data();
            }
            size_t sent = 0;
            while (sent < size_t(got)) {
                int w = WaitFd(dataFd, true, m_timeoutMs);
                if (w != 0)
                    return w;
                ssize_t n = send(dataFd, chunk + sent, size_t(got) - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0 && (errno == EAGAIN || errno == EINTR))
                    continue;
                if (n <= 0) {
                    Status("The data connection was lost.");
                    return kFtpIncomplete;
                }
                sent += size_t(n);
            }
            t.moved += got;
            if (!Progress(t.moved, t.srcLen))
                return kFtpCancelled;
        }
        return 0;
    }
    for (;;) {
        if (m_stop.load())
            return kFtpCancelled;
        // Read first; wait only when nothing is there (one poll less per chunk).
        ssize_t n = recv(dataFd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            int w = WaitFd(dataFd, false, m_timeoutMs);
            if (w != 0)
                return w;
            continue;
        }
        if (n < 0) {
            Status("The data connection was lost.");
            return kFtpIncomplete;
        }
        if (n == 0)
            break;
        if (t.sink) {
            if (t.sink->size() + size_t(n) > kMaxInMemory) {
                Statusf("The server sent more than %zu MiB; the transfer was abandoned.", kMaxInMemory >> 20);
                return kFtpTooLarge;
            }
            t.sink->append(buf.data(), size_t(n));
        } else {
            size_t done = 0;
            while (done < size_t(n)) {
                ssize_t k = write(t.dstFd, buf.data() + done, size_t(n) - done);
                if (k < 0 && errno == EINTR)
                    continue;
                if (k <= 0) {
                    Statusf("Error writing file: %s (%s)", t.dstPath.c_str(), std::strerror(errno));
                    return kFtpLocalFile;
                }
                done += size_t(k);
            }
        }
        t.moved += n;
        if ((!t.sink || t.expected >= 0) && !Progress(t.moved, t.expected))
            return kFtpCancelled;
    }
    Statusf("Read %lld bytes from server.", (long long)t.moved);
    return 0;
}

int clsFTP::TransferOnce(Transfer& t, bool passive, bool& retryPassive)
{
    retryPassive = false;
    int listenFd = -1;
    int dataFd = -1;
    struct Closer {
        clsFTP* self;
        int& a;
        int& b;
        ~Closer()
        {
            self->CloseFd(a);
            self->CloseFd(b);
        }
    } closer{this, listenFd, dataFd};

    if (!passive) {
        int r = OpenActive(listenFd);
        if (r == kFtpDataSetup || IsSessionFault(r))
            return r;
        if (r != 0) {
            // The server refused PORT (for example behind NAT, or active mode off).
            retryPassive = true;
            return r;
        }
    }
    int r = SetType(t.wantedType);
    if (r != 0)
        return r;
    if (passive) {
        r = OpenPassive(dataFd);
        if (r != 0) {
            t.quiet = r == kFtpSocket || r == kFtpConnect;
            return r;
        }
    }
    r = WriteLine(t.command + "\r\n");
    if (r == 0)
        r = ReadReply();
    if (r != 125 && r != 150)
        return r;
    if (t.kind == Kind::Download && t.binary)
        t.expected = AnnouncedSize(m_replyText);
    if (!passive) {
        r = AcceptData(listenFd, dataFd);
        CloseFd(listenFd);
        if (r == kFtpTimeout) {
            // No data connection came: a firewall or NAT in between. Abort the
            // command (RFC 959 4.1.3: 426 for the transfer, then 226) and retry
            // passively.
            // The time-out is spent: ABOR's answer gets a short grace only. A
            // server that answers is alive and cannot reach us; one that does
            // not has stalled, and the session ends (passive next time).
            Status("No data connection arrived; aborting.");
            m_forcePassive = true;
            const int timeout = m_timeoutMs;
            m_timeoutMs = std::min(timeout, kAbortGraceMs);
            int a = Command("ABOR", {}, false);
            if (a == 426)
                a = ReadReply();
            m_timeoutMs = timeout;
            if (IsSessionFault(a))
                return Fail(a == kFtpCancelled ? a : kFtpTimeout);
            retryPassive = true;
            return kFtpTimeout;
        }
        if (r >= 100) {
            // The server could not reach us (a firewall or NAT in between).
            m_forcePassive = true;
            retryPassive = true;
            return r;
        }
        if (r != 0)
            return Fail(r);
    }
    int moved = MoveData(t, dataFd);
    shutdown(dataFd, SHUT_WR);
    CloseFd(dataFd);
    if (moved == kFtpCancelled)
        return Fail(kFtpCancelled);   // the exchange is cut short: the session ends
    // A data connection silent for the whole time-out is a stalled server: the
    // time-out is spent, and a second one for its final reply would double it.
    // Over the memory bound the server is still sending. Either way the session
    // ends (a late reply would be read as the answer to the next command).
    if (moved == kFtpTimeout)
        return Fail(kFtpTimeout);
    if (moved == kFtpTooLarge) {
        CloseControl();
        return m_lastCode = kFtpTooLarge;
    }
    int final = ReadReply();
    if (moved != 0)
        return moved;
    if (final != 226 && final != 250)
        return final;
    int64_t whole = t.kind == Kind::Upload ? t.srcLen : t.expected;
    if (whole >= 0 && t.moved != whole) {
        Statusf("Only %lld of %lld bytes were transferred.", (long long)t.moved, (long long)whole);
        return kFtpIncomplete;
    }
    // Without an announced size, the size known beforehand: a file may have
    // grown since it was listed, but fewer bytes than it had is a cut transfer.
    if (whole < 0 && t.atLeast >= 0 && t.moved < t.atLeast) {
        Statusf("Only %lld of %lld bytes were transferred.", (long long)t.moved, (long long)t.atLeast);
        return kFtpIncomplete;
    }
    return 0;
}

int clsFTP::RunTransfer(Transfer& t)
{
    bool retry = false;
    bool passive = t.passive || m_forcePassive;
    int r = TransferOnce(t, passive, retry);
    if (retry && !IsSessionFault(m_lastCode) && m_control >= 0) {
        m_forcePassive = true;
        Status("Active mode failed; using passive mode.");
        t.moved = 0;
        t.expected = -1;
        if (t.sink)
            t.sink->clear();
        if (t.dstFd >= 0) {
            if (ftruncate(t.dstFd, 0) != 0 || lseek(t.dstFd, 0, SEEK_SET) != 0)
                return kFtpLocalFile;
        }
        r = TransferOnce(t, true, retry);
    }
    if (r != 0 && !t.quiet)
        Statusf(t.failText, r);
    return r;
}

// ---- listings and transfers -----------------------------------------------------

FtpResult clsFTP::List(FtpArg path, std::string& out, bool passive, bool flag)
{
    out.clear();
    if (!CheckArg(path.view(), "path"))
        return Result(kFtpBadArgument);
    Transfer t{Kind::List, path.empty() ? std::string("LIST") : "LIST " + std::string(path.view()),
               "Exception: %d - Error retrieving list.", 1};
    t.binary = false;
    t.passive = passive;
    return Result(RunIntoString(t, out));
}

int clsFTP::RunIntoString(Transfer& t, std::string& out)
{
    t.sink = &out;
    int r = RunTransfer(t);
    if (r != 0)
        out.clear();
    return r;
}

FtpResult clsFTP::Upload(FtpArg localPath, FtpArg remoteName, bool binary, bool passive, bool flag)
{
    if (!CheckArg(remoteName.view(), "remote name") || localPath.view().find('\0') != std::string_view::npos)
        return Result(kFtpBadArgument);
    // The local file is opened before anything is sent, so that a file that
    // cannot be read leaves the server as it was.
    std::string path(localPath.view());
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st{};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            close(fd);
        Status("Error opening local file.");
        return Result(m_lastCode = kFtpLocalFile);
    }
    Transfer t{Kind::Upload, "STOR " + std::string(remoteName.view()), "Exception: %d - Error uploading file.",
               binary ? 2 : 1};
    t.binary = binary;
    t.passive = passive;
    t.srcFd = fd;
    t.srcLen = st.st_size;
    int r = RunTransfer(t);
    close(fd);
    return Result(r);
}

FtpResult clsFTP::UploadBuffer(const char* data, int64_t length, FtpArg remoteName, bool binary, bool passive,
                         bool flag)
{
    if (!CheckArg(remoteName.view(), "remote name"))
        return Result(kFtpBadArgument);
    Transfer t{Kind::Upload, "STOR " + std::string(remoteName.view()), "Exception: %d - Error uploading file.",
               binary ? 2 : 1};
    t.binary = binary;
    t.passive = passive;
    t.srcData = data ? data : "";
    t.srcLen = data && length > 0 ? length : 0;
    return Result(RunTransfer(t));
}

FtpResult clsFTP::Download(FtpArg remoteName, FtpArg localFolder, FtpArg localName, bool binary, bool passive,
                     bool flag, int64_t knownSize)
{
    if (!CheckArg(remoteName.view(), "remote name"))
        return Result(kFtpBadArgument);
    if (!FtpIsPlainName(localName.view()) || localFolder.view().find('\0') != std::string_view::npos) {
        Statusf("Refused the local name \"%.*s\": not a plain file name; nothing was sent.",
                int(std::min<size_t>(localName.view().size(), 255)), localName.view().data());
        return Result(m_lastCode = kFtpBadArgument);
    }
    std::string folder(localFolder.view());
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (folder.empty())
        folder = ".";
    std::string path = (folder == "/" ? std::string() : folder) + "/" + std::string(localName.view());
    // The file arrives in a temporary file beside the local one and replaces it
    // only once complete: a failed download never damages the file already there.
    // Temporaries a crashed download left in the folder go first.
    std::string leaf;
    int fd = -1;
    const int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        RemoveStaleTemps(dirFd);
        fd = CreateTempIn(dirFd, 0600, &leaf);
        close(dirFd);
    }
    const std::string temp = (folder == "/" ? std::string() : folder) + "/" + leaf;
    if (fd < 0) {
        Statusf("Error creating file: %s", path.c_str());
        Status("Error opening local file.");
        return Result(m_lastCode = kFtpLocalFile);
    }
    struct stat st{};
    fchmod(fd, stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? (st.st_mode & 07777) : NewFileMode());
    Transfer t{Kind::Download, "RETR " + std::string(remoteName.view()),
               "Exception: %d - Error downloading file.", binary ? 2 : 1};
    t.binary = binary;
    t.passive = passive;
    t.dstFd = fd;
    t.dstPath = path;
    t.atLeast = binary ? knownSize : -1;   // an ASCII transfer may change line ends
    int r = RunTransfer(t);
    if (close(fd) != 0 && r == 0) {
        Statusf("Error writing file: %s (%s)", path.c_str(), std::strerror(errno));
        r = kFtpLocalFile;
    }
    if (r == 0 && rename(temp.c_str(), path.c_str()) != 0) {
        Statusf("Error creating file: %s (%s)", path.c_str(), std::strerror(errno));
        r = kFtpLocalFile;
    }
    if (r != 0) {
        unlink(temp.c_str());
        Statusf("Download of %s did not complete; the local file was left as it was.", path.c_str());
        m_lastCode = r;
    }
    return Result(r);
}

FtpResult clsFTP::DownloadBuffer(std::string& data, FtpArg remoteName, bool binary, bool passive, bool flag)
{
    data.clear();
    if (!CheckArg(remoteName.view(), "remote name"))
        return Result(kFtpBadArgument);
    Transfer t{Kind::Download, "RETR " + std::string(remoteName.view()),
               "Exception: %d - Error downloading file.", binary ? 2 : 1};
    t.binary = binary;
    t.passive = passive;
    return Result(RunIntoString(t, data));
}
