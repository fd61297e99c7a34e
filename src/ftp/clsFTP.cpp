/*
 * Speaks FTP, with or without TLS, over one control connection and a separate data connection for
 * each transfer attempt. Connect comes first, after UseTls where that is wanted; then each command
 * is sent and its reply read before the next. Internal methods return an int: 0 for success, an
 * own code below 100, or the server's reply code, which Result turns into an FtpResult. Listings,
 * uploads and downloads describe themselves in a Transfer and go through RunTransfer, which may
 * repeat TransferOnce once in passive mode. Stop reaches the waits through m_stop and m_wakeFd.
 */
#include "ftp/clsFTP.h"

#include "ftp/FtpListing.h"
#include "platform/TreeWriter.h"
#include "platform/UniqueFd.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {
// The client's own codes of the internal operations (reply codes are 100..599).
enum Code : int {
    // These share one int with the server's reply codes, so a new value must stay below 100. It
    // also needs a case in StatusOf, whose default would pass it off as a refusal by the server.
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
    kFtpTlsRefused = 13,
    kFtpTlsFailed = 14,
    kFtpUntrusted = 15,
    kFtpMismatch = 16,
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
    case kFtpTlsRefused: return FtpStatus::TlsRefused;
    case kFtpTlsFailed: return FtpStatus::TlsFailed;
    case kFtpUntrusted: return FtpStatus::Untrusted;
    case kFtpMismatch: return FtpStatus::Mismatch;
    default: return FtpStatus::Refused;
    }
}

// Data moves in chunks this large: big enough that a fast link is not limited by
// the calls per chunk, small enough that progress and Stop stay prompt.
constexpr size_t kDataChunk = 256 * 1024;
// Size of the buffer that ReadReply receives into; a longer reply is gathered by m_reader over
// several rounds.
constexpr size_t kControlChunk = 64 * 1024;
// How long an ABOR after a data connection that never came may wait for its
// answer: the time-out is spent already, this only tells a server that is alive
// (it answers at once) from one that stalled.
constexpr int kAbortGraceMs = 2000;

// The steady clock keeps deadlines right when the system time is changed in the middle of a wait.
int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The address of `sa` as text ("127.0.0.1", "::1").
std::string AddressText(const sockaddr_storage& sa)
{
    // INET6_ADDRSTRLEN has room for both kinds of address. The buffer starts zeroed, so a failed
    // conversion gives an empty string.
    char buf[INET6_ADDRSTRLEN] = {};
    if (sa.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(sa).sin6_addr, buf, sizeof buf);
    else
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(sa).sin_addr, buf, sizeof buf);
    return buf;
}

// Whether `b` is the host `a` names (the port does not count).
bool SameHost(const sockaddr_storage& a, const sockaddr_storage& b)
{
    // Addresses of different families do not match. Below, the address field alone is compared,
    // because the whole structure also holds the port, which differs between a control and a data
    // connection.
    if (a.ss_family != b.ss_family)
        return false;
    if (a.ss_family == AF_INET6)
        return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                           &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr, sizeof(in6_addr)) == 0;
    return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in&>(b).sin_addr.s_addr;
}

// Takes the address by value, so the caller's copy keeps its port. Port 0 asks the system for a
// free one when the result is bound.
sockaddr_storage WithPort(sockaddr_storage sa, uint16_t port)
{
    if (sa.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6&>(sa).sin6_port = htons(port);
    else
        reinterpret_cast<sockaddr_in&>(sa).sin_port = htons(port);
    return sa;
}

uint16_t PortOf(const sockaddr_storage& sa)
{
    return ntohs(sa.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(sa).sin6_port
                                          : reinterpret_cast<const sockaddr_in&>(sa).sin_port);
}

socklen_t LengthOf(const sockaddr_storage& sa)
{
    return sa.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// The names RFC 1635 gives anonymous access, in any case.
bool IsAnonymousUser(std::string_view user)
{
    // strcasecmp needs a terminated string, which a string_view does not promise, hence the
    // copies.
    return strcasecmp(std::string(user).c_str(), "anonymous") == 0 || strcasecmp(std::string(user).c_str(), "ftp") == 0;
}

// After these codes the control connection is gone or its replies can no longer be matched to
// commands: a late answer would be taken for the reply to the next one. Fail therefore closes it,
// and RunTransfer does not retry.
bool IsSessionFault(int code)
{
    return code == kFtpTimeout || code == kFtpConnectionLost || code == kFtpBadReply || code == kFtpCancelled;
}

} // namespace

// Sorts an internal code by range. For success it adds the last reply code, so a login gives {Ok,
// 230}; 550 becomes {Refused, 550}; kFtpTimeout becomes {Timeout, 0}, since no reply belongs to
// it.
FtpResult clsFTP::Result(int code) const
{
    if (code == kFtpOk)
        return {FtpStatus::Ok, m_lastCode >= 100 ? m_lastCode : 0};
    if (code >= 100)
        return {FtpStatus::Refused, code};
    return {StatusOf(code), 0};
}

// One transfer as its public method describes it, passed by reference through RunTransfer,
// TransferOnce and MoveData. An upload reads srcData or srcFd; a download or listing writes to
// sink or dstFile. The fields moved and expected belong to one attempt and are reset before a
// retry, while the others hold for both.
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
    // When set, it is used instead of srcFd.
    const char* srcData = nullptr;
    // The number of bytes to send, counted from srcBase. A resumed upload puts the remainder here,
    // not the size of the file.
    int64_t srcLen = 0;
    // Download sink: a file or a string.
    NewFile* dstFile = nullptr;
    std::string* sink = nullptr;
    std::string dstPath;       // for messages
    int64_t expected = -1;     // exact, from the 150 reply
    int64_t atLeast = -1;      // from a listing or SIZE, when the 150 reply names none
    int64_t moved = 0;
    // A resume: REST with this offset before the command. A download's first
    // bytes must then equal `window` (the end of what is held); an upload reads
    // its source from `srcBase` on. `prefix`: the bytes a download's file holds
    // before what arrives.
    int64_t restOffset = 0;
    std::string window;
    int64_t srcBase = 0;
    int64_t prefix = 0;
    int prefixFd = -1;         // the held file a resumed download's prefix comes from
    // Keeps RunTransfer from adding failText below a message that already said what went wrong.
    bool quiet = false;        // a failure already reported as it stands
};

clsFTP::clsFTP(uint32_t timeoutMs, Callback callback, void* userData)
    : m_userData(userData), m_callback(callback)
{
    // Polled next to the socket in each wait so that Stop can end it. If it cannot be created it
    // stays negative, the waits go without it, and a stop is noticed when the current wait ends.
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
    // Drops the connection without sending QUIT; Disconnect is the way to say goodbye to the
    // server. The wake descriptor goes last.
    CloseControl();
    CloseFd(m_wakeFd);
}

void clsFTP::SetHost(FtpArg host, uint32_t port, FtpArg relayHost, uint32_t relayPort)
{
    // Stores the target for the next Connect; an open connection is not touched. With a relay
    // host, Connect dials the relay and UserCode names the real host. Without one the relay port
    // is ignored.
    m_host = std::string(host.view());
    m_port = port;
    m_relay = !relayHost.empty();
    m_relayHost = m_relay ? std::string(relayHost.view()) : std::string();
    m_relayPort = m_relay ? relayPort : 0;
}

void clsFTP::UseTls(std::string trusted, FtpTrustQuestion ask)
{
    // Must be set before Connect, which does the TLS setup between the greeting and the login. The
    // fingerprint in `trusted` is accepted without asking even when the system does not vouch for
    // the certificate.
    m_tls = true;
    m_trusted = std::move(trusted);
    m_ask = std::move(ask);
}

bool clsFTP::HasFeature(std::string_view name) const
{
    // The comparison is exact, and ReadFeatures stores the names in upper case, so ask for "EPSV",
    // not "epsv". The set is empty until a login through Connect has read it.
    return m_features.find(name) != m_features.end();
}

void clsFTP::SetCallback(Callback callback, void* userData)
{
    m_callback = callback;
    m_userData = userData;
}

void clsFTP::SetTimeout(uint32_t milliseconds)
{
    // The waits count in int, as poll does, where a negative value would mean no limit. 4294967295
    // therefore becomes 2147483647.
    m_timeoutMs = milliseconds > INT32_MAX ? INT32_MAX : int(milliseconds);
}

// Looks at the socket without waiting and without consuming data. It detects a connection that was
// closed or reset; a server that vanished without a word still counts as connected.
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
    // The flag is set before the wake descriptor is written, so a wait that wakes up finds it. The
    // other order could wake a wait that sees no flag and goes back to sleep.
    m_stop.store(true);
    uint64_t one = 1;
    if (m_wakeFd >= 0)
        (void)!write(m_wakeFd, &one, sizeof one);
}

// ---- status lines -------------------------------------------------------------

void clsFTP::Status(const std::string& text)
{
    // The percent of -1 tells the callback that this is a line of text and not progress.
    if (m_callback)
        m_callback(-1, 0, text.c_str(), m_userData);
}

void clsFTP::Statusf(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    // The first vsnprintf only measures and uses up its argument list, so it gets a copy and the
    // original is left for the second. That one writes its terminator into the string's own place
    // for it, hence size() + 1.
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

// Returns false when the callback answers 0, which MoveData turns into a cancelled transfer. For
// example, 50 of 200 bytes is reported as 25 percent, along with the byte count and the text of
// the last reply.
bool clsFTP::Progress(int64_t done, int64_t total)
{
    if (!m_callback)
        return true;
    // Without a known total (a download whose reply gave no size) the bytes still
    // count; the percent stays 0.
    int percent = total > 0 ? int(double(done) / double(total) * 100.0) : 0;
    return m_callback(percent, done, m_replyText.c_str(), m_userData) != 0;
}

// Has to pass before an argument reaches Command, which joins it into the line as it is. The
// explicit length of 3 is what includes the NUL in the search; a plain C string would end before
// it.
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
    // The variable is set to -1 before the descriptor is closed, so calling this again for the
    // same variable does not close a number that has been given out anew.
    UniqueFd(std::exchange(fd, -1)).Reset();
}

// The TLS stream works on the descriptor, so it goes first. Resetting the reader drops leftover
// lines of this session, which would otherwise be read as the greeting of the next one.
void clsFTP::CloseControl()
{
    m_controlTls.reset();
    CloseFd(m_control);
    m_reader.Reset();
}

// Records a failure and, for a session fault, closes the control connection, so that later
// commands end with "Not connected." Codes that concern one transfer leave the session open.
int clsFTP::Fail(int code)
{
    m_lastCode = code;
    if (IsSessionFault(code))
        CloseControl();
    return code;
}

// Waits until the socket is ready, the time runs out or Stop is called. The deadline is fixed at
// the start, so interruptions by signals do not lengthen the wait. It returns the code without
// calling Fail; the caller decides whether the session ends.
int clsFTP::WaitFd(int fd, bool forWrite, int timeoutMs)
{
    int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
        if (m_stop.load())
            return kFtpCancelled;
        pollfd p[2] = {{fd, short(forWrite ? POLLOUT : POLLIN), 0}, {m_wakeFd, POLLIN, 0}};
        int64_t left = deadline - NowMs();
        // A negative time-out would make poll wait without limit.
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

// Starts connecting a non-blocking socket to `host` at `port`: 0 connected,
// 1 in progress, -1 failed.
static int ConnectTo(int fd, const sockaddr_storage& host, uint16_t port)
{
    const sockaddr_storage sa = WithPort(host, port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&sa), LengthOf(sa)) == 0)
        return 0;
    return errno == EINPROGRESS ? 1 : -1;
}

// Returns once all bytes are handed over. The time-out starts anew with each wait, so a slow but
// moving upload may last longer than it, while a peer that takes nothing for that long ends it.
int clsFTP::SendAll(int fd, FtpTlsStream* tls, const char* data, size_t size)
{
    size_t sent = 0;
    while (sent < size) {
        if (m_stop.load())
            return kFtpCancelled;
        bool forWrite = true;
        if (tls) {
            size_t put = 0;
            // TLS may need to read before it can go on writing, so the stream says which direction
            // to wait for. After the wait the same remaining bytes are offered again.
            const FtpTlsStream::Io io = tls->Write(data + sent, size - sent, put);
            if (io == FtpTlsStream::Io::Done) {
                sent += put;
                continue;
            }
            if (io != FtpTlsStream::Io::WantRead && io != FtpTlsStream::Io::WantWrite) {
                if (!tls->Error().empty())
                    Status("TLS: " + tls->Error());
                return kFtpConnectionLost;
            }
            forWrite = io == FtpTlsStream::Io::WantWrite;
        } else {
            // MSG_NOSIGNAL turns a connection closed by the peer into an error code; without it
            // SIGPIPE could end the process.
            ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += size_t(n);
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EINTR))
                return kFtpConnectionLost;
        }
        int w = WaitFd(fd, forWrite, m_timeoutMs);
        if (w != 0)
            return w;
    }
    return 0;
}

// Success with got == 0 means the peer has closed; callers must test for it. The deadline is a
// point in time, so several calls can share one budget, as ReadReply does for a reply.
int clsFTP::RecvSome(int fd, FtpTlsStream* tls, char* buffer, size_t size, size_t& got, int64_t deadline)
{
    got = 0;
    for (;;) {
        if (m_stop.load())
            return kFtpCancelled;
        bool forWrite = false;
        if (tls) {
            // The read comes before the wait because a TLS stream may hold decrypted bytes that
            // poll on the socket would not show. It also means that data already there is returned
            // even when the deadline has passed.
            const FtpTlsStream::Io io = tls->Read(buffer, size, got);
            if (io == FtpTlsStream::Io::Done || io == FtpTlsStream::Io::Closed)
                return 0;
            if (io == FtpTlsStream::Io::Failed) {
                Status("TLS: " + tls->Error());
                return kFtpConnectionLost;
            }
            forWrite = io == FtpTlsStream::Io::WantWrite;
        } else {
            ssize_t n = recv(fd, buffer, size, MSG_DONTWAIT);
            if (n >= 0) {
                got = size_t(n);
                return 0;
            }
            if (errno != EAGAIN && errno != EINTR)
                return kFtpConnectionLost;
        }
        const int64_t left = deadline - NowMs();
        if (left <= 0)
            return kFtpTimeout;
        int w = WaitFd(fd, forWrite, int(left));
        if (w != 0)
            return w;
    }
}

// ---- control connection ---------------------------------------------------------

int clsFTP::WriteLine(const std::string& line)
{
    // The old reply is cleared before sending, so a failure here cannot be explained with the text
    // of an earlier command.
    m_replyText.clear();
    m_lastCode = 0;
    if (m_stop.load())
        return Fail(kFtpCancelled);
    if (m_control < 0) {
        Status("Not connected.");
        return Fail(kFtpConnectionLost);
    }
    const int w = SendAll(m_control, m_controlTls.get(), line.data(), line.size());
    if (w == kFtpConnectionLost)
        Status("Connection to the server was lost.");
    if (w != 0)
        return Fail(w);
    // The line is shown after it was sent, with the password masked, since the status text goes to
    // the callback.
    Status(line.rfind("PASS", 0) == 0 ? std::string("PASS ******\r\n") : line);
    return 0;
}

// Reads one complete reply and returns its code (100 and up) or an own code. The text stays in
// m_replyText for the parsers and FailureText until the next command or reply.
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
        // The reader is asked before the socket: one receive may have brought two replies, such as
        // 150 and 226 of a short transfer, and waiting for new bytes would then stall.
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
        size_t n = 0;
        int w = RecvSome(m_control, m_controlTls.get(), buf.data(), buf.size(), n, deadline);
        if (w == kFtpTimeout) {
            m_replyText = "TIMEOUT";
            Status(m_replyText);
            return Fail(kFtpTimeout);
        }
        if (w == kFtpConnectionLost)
            Status("Connection to the server was lost.");
        if (w != 0)
            return Fail(w);
        if (n == 0) {
            Status("The server closed the connection.");
            return Fail(kFtpConnectionLost);
        }
        m_reader.Feed(std::string_view(buf.data(), n));
    }
}

// Sends one line and reads one reply. hasArg is separate from an empty arg, so an empty argument
// still gets its blank. Commands with two replies, such as a transfer, need a further ReadReply by
// the caller.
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

// Connects, reads the greeting, sets up TLS when asked to, logs in and reads the feature list, in
// that order. A connection held before is closed first. When the login needs more than was given,
// it returns LoginIncomplete and leaves the connection open for SendUser, SendPass or SendAcct.
FtpResult clsFTP::Connect(FtpArg user, FtpArg password, FtpArg account)
{
    m_type = 0;
    m_replyText.clear();
    // The host name is checked too, because behind a relay it becomes part of the USER line.
    if (!CheckArg(user.view(), "user name") || !CheckArg(password.view(), "password") ||
        !CheckArg(account.view(), "account") || !CheckArg(m_host, "host name"))
        return {FtpStatus::BadArgument};
    CloseControl();
    if (m_stop.load())
        return Result(Fail(kFtpCancelled));

    const std::string& host = m_relay ? m_relayHost : m_host;
    // From here on the relay, when there is one, is the peer: its address is also the one data
    // connections are made to and accepted from.
    uint32_t port = m_relay ? m_relayPort : m_port;
    m_features.clear();
    // What an earlier server refused says nothing about this one.
    m_noEpsv = m_noEprt = false;
    // Every address of the name in turn (IPv6 and IPv4), the first that answers.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) {
        Status("Error initializing local host.");
        return {FtpStatus::Resolve};
    }
    int fd = -1;
    int failure = kFtpConnect;
    // An address that fails is closed and the next one tried; the loop ends with the first
    // connected socket. `failure` keeps the last reason found on the way. Each address may use the
    // whole time-out.
    for (addrinfo* each = found; each && fd < 0; each = each->ai_next) {
        if (each->ai_family != AF_INET && each->ai_family != AF_INET6)
            continue;
        sockaddr_storage target{};
        std::memcpy(&target, each->ai_addr, each->ai_addrlen);
        int s = socket(each->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (s < 0) {
            failure = kFtpSocket;
            continue;
        }
        int c = ConnectTo(s, target, uint16_t(port));
        if (c == 1) {
            int w = WaitFd(s, true, m_timeoutMs);
            int err = 0;
            socklen_t len = sizeof err;
            // A socket that became writable has finished connecting, but not necessarily with
            // success; SO_ERROR tells. On an error c stays 1, and the test below closes the
            // socket.
            if (w == 0 && getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
                c = 0;
            else if (w != 0) {
                CloseFd(s);
                failure = w;
                // A stop ends the search instead of moving on to the next address; breaking out,
                // not returning, lets the address list be freed below.
                if (w == kFtpCancelled)
                    break;
                continue;
            }
        }
        if (c != 0) {
            CloseFd(s);
            continue;
        }
        fd = s;
    }
    freeaddrinfo(found);
    if (fd < 0) {
        if (failure == kFtpSocket)
            Status("Error initializing control socket.");
        else
            Status("Unable to connect to host");
        return Result(failure);
    }
    m_control = fd;
    // Both ends are kept for the data connections: m_peer is the address that passive mode
    // connects to and that AcceptData demands, and m_local is the one that OpenActive listens on
    // and announces.
    socklen_t len = sizeof m_peer;
    getpeername(fd, reinterpret_cast<sockaddr*>(&m_peer), &len);
    len = sizeof m_local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&m_local), &len);

    // Takes a finished result, so the code is fixed before CloseControl runs. The number shown is
    // the server's reply where there is one, else the status.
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
    if (m_tls) {
        m_tlsReply = 0;
        const int t = StartTls();
        if (t == kFtpTlsRefused)
            return fail({FtpStatus::TlsRefused, m_tlsReply});
        if (t != 0)
            return fail(Result(t));
    }
    // Each step goes on only when the server asks for it: 331 calls for the password, 332 for the
    // account. A server that lets the user in at once answers USER with 230, and no password is
    // sent. With an empty user name r stays 220 and the login is left to the caller.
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
    // FEAT overwrites m_lastCode. The login's own code, such as 230, is put back so that the
    // result reports the login and not the feature query.
    const int login = m_lastCode;
    r = ReadFeatures();
    if (r != 0)
        return fail(Result(r));
    m_lastCode = login;
    return Result(0);
}

// RFC 4217 4 and 9: AUTH TLS, the handshake, then PBSZ 0 and PROT P, all before
// the user name is sent. Nothing is sent in the clear after a refusal.
int clsFTP::StartTls()
{
    int r = Command("AUTH", "TLS", true);
    if (r != 234) {
        // Codes below 100 are failures of the connection itself and keep their own meaning; from
        // 100 on the server answered and declined.
        if (r < 100)
            return r;
        Status("The server does not offer TLS; the session ends before the user name is sent.");
        m_tlsReply = r;
        return kFtpTlsRefused;
    }
    // Sessions from an earlier connection are dropped; what this handshake brings is kept for the
    // data connections to resume.
    m_tlsSessions.Clear();
    r = Handshake(m_control, m_controlTls, false);
    if (r != 0)
        return r;
    m_certificate = m_controlTls->Certificate();
    // An empty `problem` means the certificate was accepted by the usual check, and no question is
    // asked. Otherwise the fingerprint must equal the one trusted before, or the user decides.
    if (!m_certificate.problem.empty() && (m_trusted.empty() || m_certificate.fingerprint != m_trusted)) {
        Statusf("The server's certificate is not vouched for by the system (%s); SHA-256 %s.",
                m_certificate.problem.c_str(), m_certificate.fingerprint.c_str());
        // Without a question to ask, the answer is a refusal. The question may take a while, which
        // is why m_stop is looked at right after it.
        const FtpTrust answer = m_ask ? m_ask(m_certificate) : FtpTrust::Refuse;
        if (m_stop.load())
            return kFtpCancelled;
        if (answer == FtpTrust::Refuse) {
            Status("The certificate was not accepted; the session ends before the user name is sent.");
            return kFtpUntrusted;
        }
        // Remembered in this client, so that a later Connect to a server with the same certificate
        // does not ask again.
        m_trusted = m_certificate.fingerprint;
    }
    for (const char* protect : {"PBSZ 0", "PROT P"}) {
        // Splits the text after its four-letter word: "PBSZ 0" is sent as command PBSZ with
        // argument 0, "PROT P" as PROT with argument P.
        const std::string_view line(protect);
        r = Command(line.substr(0, 4), line.substr(5), true);
        if (r != 200) {
            if (r < 100)
                return r;
            Statusf("The server refused %s; the session ends before the user name is sent.", protect);
            m_tlsReply = r;
            return kFtpTlsRefused;
        }
    }
    return 0;
}

// Used for both kinds of connection: `resume` is false for the control connection and true for
// data connections, which share its sessions in m_tlsSessions. One deadline covers all rounds, so
// a peer that answers in small steps cannot stretch it.
int clsFTP::Handshake(int fd, std::unique_ptr<FtpTlsStream>& tls, bool resume)
{
    std::string error;
    tls = FtpTlsStream::Client(fd, m_host, &m_tlsSessions, resume, error);
    if (!tls) {
        Status(error);
        return kFtpTlsFailed;
    }
    const int64_t deadline = NowMs() + m_timeoutMs;
    for (;;) {
        const FtpTlsStream::Io io = tls->Handshake();
        if (io == FtpTlsStream::Io::Done)
            return 0;
        if (io != FtpTlsStream::Io::WantRead && io != FtpTlsStream::Io::WantWrite) {
            Status("The TLS handshake failed: " + tls->Error());
            return kFtpTlsFailed;
        }
        const int64_t left = deadline - NowMs();
        int w = left > 0 ? WaitFd(fd, io == FtpTlsStream::Io::WantWrite, int(left)) : kFtpTimeout;
        if (w != 0)
            return w;
    }
}

// RFC 2389: "211-Features:", one feature a line (each beginning with a blank),
// "211 End". A server without FEAT has none of the features.
int clsFTP::ReadFeatures()
{
    m_features.clear();
    const int r = Command("FEAT", {}, false);
    // A lost connection is passed on. A plain refusal of FEAT is not a failure, and the client
    // then uses the older commands.
    if (r < 100)
        return r;
    if (r != 211)
        return 0;
    std::string_view text(m_replyText);
    // Starts after the first line. " MLST type*;size*;" loses its leading blank, is cut at the
    // next one and gives "MLST"; "211 End" does not begin with a blank and is skipped.
    size_t at = text.find('\n');
    while (at != std::string_view::npos && at + 1 < text.size()) {
        const size_t next = text.find('\n', at + 1);
        std::string_view line = text.substr(at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1);
        at = next;
        if (line.empty() || line[0] != ' ')
            continue;
        line.remove_prefix(1);
        const size_t end = line.find_first_of(" \r");
        std::string word(line.substr(0, end));
        for (char& c : word)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        // The length limit keeps overlong words sent by a server out of the set.
        if (!word.empty() && word.size() <= 32)
            m_features.insert(std::move(word));
    }
    return 0;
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
    // Returns 0 when the user is logged in (230) or the step was not needed (202). Other codes are
    // passed on, so 331 tells Connect that a password is wanted.
    if (!CheckArg(user.view(), "user name"))
        return kFtpBadArgument;
    std::string arg(user.view());
    // A relay learns the real target from the user name: "USER name@host:21".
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
    // An empty name stays where it is and sends nothing. The parent folder has a command of its
    // own, so \"..\" does not depend on how the server reads it in CWD.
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
    // Cleared first, so a caller that gets a refusal does not go on with an old path.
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
    // Both names are checked before RNFR goes out; otherwise a bad new name would be found when
    // the server is already waiting for RNTO.
    if (!CheckArg(from.view(), "name") || !CheckArg(to.view(), "new name"))
        return Result(kFtpBadArgument);
    int r = Command("RNFR", from.view(), true);
    // 350 means the old name was accepted and the new one is awaited. RNTO has to follow directly,
    // with no other command in between.
    if (r != 350)
        return Result(r);
    r = Command("RNTO", to.view(), true);
    return Result(r == 250 ? 0 : r);
}

FtpResult clsFTP::Size(FtpArg file, int64_t& out)
{
    // Stays -1 when the reply holds no clean number, although the result is Ok; callers have to
    // look at the value too.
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
    // Skips the code and its blank: "213 1048576" gives 1048576. At most 18 digits are taken,
    // which fit into int64_t; a longer number leaves i short of the end and the size unknown.
    size_t i = 4, digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 18; ++i, ++digits)
        n = n * 10 + (text[i] - '0');
    if (digits && i == text.size())
        out = n;
    return Result(0);
}

std::string clsFTP::FailureText(const FtpResult& result) const
{
    // The server's own first line explains a refusal best. It comes from m_replyText, so this has
    // to be called before another command replaces that text.
    if (result.status == FtpStatus::Refused || result.status == FtpStatus::LoginIncomplete) {
        std::string line = m_replyText.substr(0, m_replyText.find_first_of("\r\n"));
        if (!line.empty())
            return line;
    }
    return FtpResultText(result);
}

// Closes the connection whatever the server answers. Without a connection it succeeds and sends
// nothing.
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
    // The type lasts for the session, so TYPE is sent only on a change. Connect sets m_type to 0,
    // which matches neither 1 nor 2 and forces the first one.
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
    listenFd = socket(m_local.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd < 0) {
        Status("Error initializing data connection.");
        return kFtpDataSetup;
    }
    // With port 0 the system picks a free port; getsockname below finds out which, for the
    // announcement to the server.
    sockaddr_storage sa = WithPort(m_local, 0);
    if (bind(listenFd, reinterpret_cast<sockaddr*>(&sa), LengthOf(sa)) != 0) {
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
    // Must come before EPRT or PORT: the server may connect as soon as it knows the port and a
    // transfer command arrives.
    if (listen(listenFd, 1) != 0) {
        Status("Error listening on data connection.");
        CloseFd(listenFd);
        return kFtpDataSetup;
    }
    const uint16_t port = PortOf(sa);
    const bool v6 = m_local.ss_family == AF_INET6;
    int r = 0;
    if (v6 || (HasFeature("EPRT") && !m_noEprt)) {
        // RFC 2428 2: EPRT |1|132.235.1.2|6275| or |2|::1|6275|.
        r = Command("EPRT", std::string(v6 ? "|2|" : "|1|") + AddressText(m_local) + "|" + std::to_string(port) + "|",
                    true);
        if (r == 200)
            return 0;
        // PORT has room for an IPv4 address only, so over IPv6 there is no second attempt.
        if (r < 100 || v6) {
            CloseFd(listenFd);
            return r;
        }
        m_noEprt = true;   // PORT names the same port
    }
    std::string arg = AddressText(m_local) + "," + std::to_string(port >> 8) + "," + std::to_string(port & 0xff);
    for (char& ch : arg)
        if (ch == '.')
            ch = ',';
    // On success listenFd stays open for AcceptData; on a refusal it is closed here.
    r = Command("PORT", arg, true);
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
        // Waits for three things at once: the data connection, a word from the server and Stop.
        // Lines already held by the reader would not wake poll, so with some queued it just looks
        // at the listening socket and returns at once.
        pollfd p[3] = {{listenFd, POLLIN, 0}, {m_control, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        int n = poll(p, m_wakeFd >= 0 ? 3 : 2, queued ? 0 : int(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (m_stop.load())
            return kFtpCancelled;
        if (n < 0)
            return kFtpConnectionLost;
        if (!p[0].revents) {
            // No connection, but the server has spoken. The caller gets the reply code itself, for
            // example 425, and can tell it from an own code by its being 100 or more.
            if (queued || p[1].revents)
                return ReadReply();
            if (n == 0)
                return kFtpTimeout;
            continue;
        }
        sockaddr_storage sa{};
        socklen_t len = sizeof sa;
        int fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // The connection went away between poll and accept, or a signal came; the wait goes on
            // within the same deadline.
            if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED)
                continue;
            return kFtpConnectionLost;
        }
        // The port is not compared, since a server's data connection comes from another port than
        // its control connection.
        if (SameHost(sa, m_peer)) {
            dataFd = fd;
            return 0;
        }
        Statusf("Refused a data connection from %s.", AddressText(sa).c_str());
        CloseFd(fd);
    }
}

// Asks the server for a port and connects to it. EPSV is tried first where it was offered; over
// IPv6 it is the sole way, as PASV can name an IPv4 address only. On success dataFd is open and
// belongs to the caller.
int clsFTP::OpenPassive(int& dataFd)
{
    uint16_t port = 0;
    const bool v6 = m_peer.ss_family == AF_INET6;
    bool extended = false;
    if (v6 || (HasFeature("EPSV") && !m_noEpsv)) {
        int r = Command("EPSV", {}, false);
        if (r == 229) {
            if (!ParseEpsvReply(m_replyText, port)) {
                Status("Malformed reply to EPSV.");
                return kFtpBadReply;
            }
            extended = true;
        } else if (r < 100 || v6) {
            return r;
        } else {
            // A refused EPSV is remembered until the next Connect, which saves a useless round
            // trip per transfer.
            m_noEpsv = true;   // PASV from now on
        }
    }
    if (!extended) {
        int r = Command("PASV", {}, false);
        if (r != 227)
            return r;
        uint8_t n[4];
        if (!ParsePasvReply(m_replyText, n, port)) {
            Status("Malformed reply to PASV.");
            return kFtpBadReply;
        }
        std::string given = std::to_string(n[0]) + "." + std::to_string(n[1]) + "." + std::to_string(n[2]) + "." +
                            std::to_string(n[3]);
        // The data connection goes to the server we are talking to, never to an
        // address named by the reply (that would let a server aim us at a third host).
        if (given != AddressText(m_peer))
            Statusf("Ignoring the address %s of the reply; using %s.", given.c_str(), AddressText(m_peer).c_str());
    }
    dataFd = socket(m_peer.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (dataFd < 0) {
        Status("Error initializing data socket.");
        return kFtpSocket;
    }
    int c = ConnectTo(dataFd, m_peer, port);
    if (c == 1) {
        int w = WaitFd(dataFd, true, m_timeoutMs);
        if (w != 0) {
            CloseFd(dataFd);
            Status("Unable to connect to host");
            return w;
        }
        int err = 0;
        socklen_t len = sizeof err;
        // As in Connect, writable means finished, and SO_ERROR says whether it worked.
        c = getsockopt(dataFd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0 ? 0 : -1;
    }
    if (c != 0) {
        CloseFd(dataFd);
        Status("Unable to connect to host");
        return kFtpConnect;
    }
    return 0;
}

// Moves the bytes of one transfer and returns 0 or an own code, without closing anything or
// reading the control connection; TransferOnce does both. An upload runs until srcLen bytes are
// out, a download until the server closes the data connection.
int clsFTP::MoveData(Transfer& t, int dataFd, FtpTlsStream* tls)
{
    std::vector<char> buf(kDataChunk);
    if (t.kind == Kind::Upload) {
        Statusf("Sending %lld bytes to server.", (long long)t.srcLen);
        while (t.moved < t.srcLen) {
            if (m_stop.load())
                return kFtpCancelled;
            // The last chunk is whatever remains: 600 KiB go out as 256, 256 and 88.
            size_t want = size_t(std::min<int64_t>(int64_t(buf.size()), t.srcLen - t.moved));
            const char* chunk;
            ssize_t got;
            if (t.srcData) {
                chunk = t.srcData + t.moved;
                got = ssize_t(want);
            } else {
                // The offset is computed from `moved`, so the descriptor's own position does not
                // matter and a retry starts over just by setting moved to 0.
                got = pread(t.srcFd, buf.data(), want, t.srcBase + t.moved);
                if (got < 0 && errno == EINTR)
                    continue;
                // A result of 0 means the file became shorter than srcLen. It is an error, since
                // the promised number of bytes cannot be sent any more.
                if (got <= 0) {
                    Status("Error reading local file.");
                    return kFtpLocalFile;
                }
                chunk = buf.data();
            }
            const int w = SendAll(dataFd, tls, chunk, size_t(got));
            if (w == kFtpConnectionLost) {
                Status("The data connection was lost.");
                // Not reported as kFtpConnectionLost, which would count as a session fault: only
                // the data connection is gone, and the control connection can still deliver the
                // server's explanation.
                return kFtpIncomplete;
            }
            if (w != 0)
                return w;
            t.moved += got;
            if (!Progress(t.moved, t.srcLen))
                return kFtpCancelled;
        }
        // RFC 4217 12.6: the end of a protected upload is its close_notify, so
        // that the server can tell it from a cut connection.
        if (!tls)
            return 0;
        for (;;) {
            const FtpTlsStream::Io io = tls->Shutdown();
            if (io != FtpTlsStream::Io::WantRead && io != FtpTlsStream::Io::WantWrite)
                break;
            int w = WaitFd(dataFd, io == FtpTlsStream::Io::WantWrite, m_timeoutMs);
            if (w != 0)
                return w;
        }
        // The server answers with its own close once it read everything. Closing
        // before that, with its session tickets unread, would reset the
        // connection and could cut off the end of the upload on its side.
        const int64_t deadline = NowMs() + m_timeoutMs;
        for (;;) {
            size_t got = 0;
            const int r = RecvSome(dataFd, tls, buf.data(), buf.size(), got, deadline);
            if (r == kFtpCancelled)
                return r;
            if (r != 0 || got == 0)
                return 0;   // closed (or gone): the final reply says how it went
        }
    }
    for (;;) {
        if (m_stop.load())
            return kFtpCancelled;
        // Read first; wait only when nothing is there (one poll less per chunk).
        size_t n = 0;
        // The deadline is renewed per chunk, so the time-out limits silence, not the length of the
        // download.
        const int r = RecvSome(dataFd, tls, buf.data(), buf.size(), n, NowMs() + m_timeoutMs);
        if (r == kFtpConnectionLost) {
            Status("The data connection was lost.");
            return kFtpIncomplete;
        }
        if (r != 0)
            return r;
        if (n == 0) {
            // RFC 4217 12.6: a protected transfer ends with close_notify; without
            // it the end may be an attacker's. Only a known size can vouch for it.
            if (tls && tls->ClosedUncleanly() && t.expected < 0 && t.atLeast < 0) {
                Status("The encrypted data connection ended without its close; the data may be cut short.");
                return kFtpIncomplete;
            }
            break;
        }
        // A resume: what arrives first must be what is held already.
        if (size_t(t.moved) < t.window.size()) {
            // Compares as much of the window as this chunk covers. With a window of 1000 bytes and
            // a first chunk of 600, bytes 0 to 599 are checked now and 600 to 999 with the next
            // chunk. Checked bytes are then written like the others, because the copied prefix
            // ends before the window.
            const size_t check = std::min(n, t.window.size() - size_t(t.moved));
            if (std::memcmp(buf.data(), t.window.data() + t.moved, check) != 0) {
                Status("The shorter file is not the start of the other one; nothing was resumed.");
                return kFtpMismatch;
            }
        }
        if (t.sink) {
            // Tested before the append, so the string does not grow beyond the bound however much
            // the server sends.
            if (t.sink->size() + n > kMaxInMemory) {
                Statusf("The server sent more than %zu MiB; the transfer was abandoned.", kMaxInMemory >> 20);
                return kFtpTooLarge;
            }
            t.sink->append(buf.data(), n);
        } else {
            if (!t.dstFile->Write(buf.data(), size_t(n))) {
                Statusf("Error writing file: %s (%s)", t.dstPath.c_str(), t.dstFile->Problem().Text().c_str());
                return kFtpLocalFile;
            }
        }
        t.moved += int64_t(n);
        // Data going into memory reports progress only when its size was announced; for a listing
        // the callback therefore sees no progress, and Stop is what can end it.
        if ((!t.sink || t.expected >= 0) && !Progress(t.moved, t.expected))
            return kFtpCancelled;
    }
    Statusf("Read %lld bytes from server.", (long long)t.moved);
    return 0;
}

// One attempt in one mode: set up the data connection, send the command, move the data, read the
// final reply. retryPassive is set when active mode itself was the obstacle; the decision to try
// again is RunTransfer's.
int clsFTP::TransferOnce(Transfer& t, bool passive, bool& retryPassive)
{
    retryPassive = false;
    int listenFd = -1;
    int dataFd = -1;
    // Closes both descriptors on each way out. CloseFd leaves -1 behind, so those closed earlier
    // below are not closed twice.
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
        // A local socket failure or a lost session is final here; an answer from the server falls
        // through to the passive retry.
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
            // OpenPassive has already told the user about these two.
            t.quiet = r == kFtpSocket || r == kFtpConnect;
            return r;
        }
    }
    if (t.restOffset > 0) {
        // RFC 3659 5.3: REST right before the transfer command, answered 350.
        r = Command("REST", std::to_string(t.restOffset), true);
        if (r != 350)
            return r;
    }
    r = WriteLine(t.command + "\r\n");
    if (r == 0)
        r = ReadReply();
    // 125 and 150 announce that data will flow. Anything else ends the attempt, such as 550 for a
    // missing file, and no final reply is due then.
    if (r != 125 && r != 150)
        return r;
    // After REST servers announce the whole size or the rest: neither is sure.
    if (t.kind == Kind::Download && t.binary && t.restOffset == 0)
        t.expected = AnnouncedSize(m_replyText);
    if (!passive) {
        r = AcceptData(listenFd, dataFd);
        // One connection is all that is wanted, so the port is closed before any data moves.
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
            // This return goes through Fail and closes the session. The one below leaves
            // m_lastCode at the server's answer to ABOR, which is how RunTransfer sees that the
            // session still works and a retry makes sense.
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
    std::unique_ptr<FtpTlsStream> dataTls;
    if (m_tls && m_controlTls) {
        // RFC 4217 12.4: the data connection's handshake, after the reply that
        // opened it, resuming the control connection's session.
        int h = Handshake(dataFd, dataTls, true);
        // Both connections must show the same certificate; otherwise the data would go to or come
        // from someone other than the server that was accepted at login.
        if (h == 0 && dataTls->Certificate().fingerprint != m_certificate.fingerprint) {
            Status("The data connection showed another certificate than the server's; it was closed.");
            h = kFtpUntrusted;
        }
        if (h != 0) {
            dataTls.reset();
            CloseFd(dataFd);
            if (h == kFtpCancelled || h == kFtpTimeout)
                return Fail(h);
            // The server had begun the transfer and owes a final reply. Reading it keeps replies
            // and commands in step for what comes next.
            const int final = ReadReply();   // the server's word on the failed data connection
            if (IsSessionFault(final))
                return final;
            return h;
        }
    }
    int moved = MoveData(t, dataFd, dataTls.get());
    if (dataTls && t.kind != Kind::Upload) {
        dataTls->Drain();      // the session tickets it brought, for the next one
        dataTls->Shutdown();   // a clean end keeps the session resumable for the server
    }
    dataTls.reset();
    // Without TLS, the end of the data connection is what marks the end of an uploaded file, so
    // this must come before the wait for the final reply.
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
    // Read even when moving the data failed, for example on a full disk, because the server still
    // answers the transfer command. Left unread, that answer would be taken for the reply to the
    // next command.
    int final = ReadReply();
    if (moved == kFtpMismatch && IsSessionFault(final))
        return final;
    if (moved != 0)
        return moved;
    if (final != 226 && final != 250)
        return final;
    // A success reply alone is not enough: if 150 announced 1000 bytes and 900 arrived before the
    // 226, the transfer is incomplete.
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

// Runs a transfer and, when active mode failed on a session that still works, runs it once more in
// passive mode. m_forcePassive is then kept, so later transfers of this client start passively.
int clsFTP::RunTransfer(Transfer& t)
{
    bool retry = false;
    bool passive = t.passive || m_forcePassive;
    int r = TransferOnce(t, passive, retry);
    if (retry && !IsSessionFault(m_lastCode) && m_control >= 0) {
        m_forcePassive = true;
        Status("Active mode failed; using passive mode.");
        // The second attempt begins from nothing: counts, the string and the new file are set
        // back, or bytes of the first attempt would be kept in front of those of the second.
        t.moved = 0;
        t.expected = -1;
        if (t.sink)
            t.sink->clear();
        // A resume writes what it holds again before what arrives.
        if (t.dstFile && (!t.dstFile->Rewind() || (t.prefix > 0 && CopyPrefix(t) != 0)))
            return kFtpLocalFile;
        r = TransferOnce(t, true, retry);
    }
    // failText serves as the format and is given one int, so each text must hold exactly one %d.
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
    // LIST without a path shows the current folder. It runs as type 1, ASCII, since a listing is
    // text.
    Transfer t{Kind::List, path.empty() ? std::string("LIST") : "LIST " + std::string(path.view()),
               "Exception: %d - Error retrieving list.", 1};
    t.binary = false;
    t.passive = passive;
    return Result(RunIntoString(t, out));
}

FtpResult clsFTP::ListFolder(FtpArg path, std::vector<FtpListEntry>& out, bool passive, size_t* tooLong)
{
    out.clear();
    if (tooLong)
        *tooLong = 0;
    if (!CheckArg(path.view(), "path"))
        return Result(kFtpBadArgument);
    std::string text;
    // A server that names MLST among its features also has MLSD. Without it the listing comes from
    // LIST and is parsed by its layout. tooLong is optional and is passed on to either parser.
    if (!HasFeature("MLST")) {
        FtpResult r = List(path, text, passive);
        if (r.Ok())
            out = ParseFtpListing(text, tooLong);
        return r;
    }
    // RFC 3659 7: MLSD, the listing in facts, one entry a line.
    Transfer t{Kind::List, path.empty() ? std::string("MLSD") : "MLSD " + std::string(path.view()),
               "Exception: %d - Error retrieving list.", 1};
    t.binary = false;
    t.passive = passive;
    const int r = RunIntoString(t, text);
    if (r == 0)
        out = ParseMlsdListing(text, tooLong);
    return Result(r);
}

int clsFTP::RunIntoString(Transfer& t, std::string& out)
{
    t.sink = &out;
    int r = RunTransfer(t);
    // A listing or file cut short is not handed out: after a failure the caller finds an empty
    // string, not a part that looks complete.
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
    const UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const int fd = file.Get();
    struct stat st{};
    // Folders, devices and pipes are turned away, because the transfer relies on a size known
    // beforehand.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        Status("Error opening local file.");
        return Result(m_lastCode = kFtpLocalFile);
    }
    Transfer t{Kind::Upload, "STOR " + std::string(remoteName.view()), "Exception: %d - Error uploading file.",
               binary ? 2 : 1};
    t.binary = binary;
    t.passive = passive;
    t.srcFd = fd;
    // The size at this moment is what gets sent. Bytes appended later are left out, and a file
    // that shrinks meanwhile fails in MoveData.
    t.srcLen = st.st_size;
    return Result(RunTransfer(t));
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
    // Null data, or a length of 0 or less, becomes an empty buffer: STOR still runs, with no bytes
    // sent.
    t.srcData = data ? data : "";
    t.srcLen = data && length > 0 ? length : 0;
    return Result(RunTransfer(t));
}

FtpResult clsFTP::Download(FtpArg remoteName, FtpArg localFolder, FtpArg localName, bool binary, bool passive,
                     bool flag, int64_t knownSize)
{
    return DownloadInto(remoteName, localFolder, localName, binary, passive, knownSize, false);
}

FtpResult clsFTP::ResumeDownload(FtpArg remoteName, FtpArg localFolder, FtpArg localName, bool passive,
                                 int64_t knownSize)
{
    return DownloadInto(remoteName, localFolder, localName, true, passive, knownSize, true);
}

FtpResult clsFTP::DownloadInto(FtpArg remoteName, FtpArg localFolder, FtpArg localName, bool binary, bool passive,
                               int64_t knownSize, bool resume)
{
    if (!CheckArg(remoteName.view(), "remote name"))
        return Result(kFtpBadArgument);
    // The local name must not lead out of the folder. Both names are tested before the server
    // hears anything.
    if (!FtpIsPlainName(localName.view()) || localFolder.view().find('\0') != std::string_view::npos) {
        Statusf("Refused the local name \"%.*s\": not a plain file name; nothing was sent.",
                int(std::min<size_t>(localName.view().size(), 255)), localName.view().data());
        return Result(m_lastCode = kFtpBadArgument);
    }
    std::string folder(localFolder.view());
    if (folder.empty())
        folder = ".";
    TreeWriter tree(folder);
    const std::string leaf(localName.view());
    const std::string path = tree.Shown(leaf);
    UniqueFd held;
    if (resume) {
        // O_NOFOLLOW refuses a link in place of the held file. The file is opened before the new
        // one is created, and its bytes are read through this descriptor.
        held = UniqueFd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!held.Valid()) {
            Statusf("Cannot resume %s: %s", path.c_str(), std::strerror(errno));
            return Result(m_lastCode = kFtpLocalFile);
        }
    }
    WriteProblem problem;
    // The bytes go into a new file that takes the place of the old one at Commit, so a failed
    // download does not cost the user the old file.
    NewFile file = tree.Create(tree.Root(), leaf, leaf, 0666, knownSize > 0 ? uint64_t(knownSize) : 0, &problem);
    if (!file.Valid()) {
        Statusf("Error creating file: %s (%s)", path.c_str(), problem.Text().c_str());
        Status("Error opening local file.");
        return Result(m_lastCode = kFtpLocalFile);
    }
    file.KeepModeOfTarget();
    const FtpResult r = resume ? ResumeDownload(remoteName, file, held.Get(), path, passive, knownSize)
                               : Download(remoteName, file, path, binary, passive, knownSize);
    // The name is taken over only after the whole transfer succeeded. Commit can still fail by
    // itself, and then the download counts as failed although every byte arrived.
    if (r.Ok() && !file.Commit()) {
        Statusf("Error creating file: %s (%s)", path.c_str(), file.Problem().Text().c_str());
        Statusf("Download of %s did not complete; the local file was left as it was.", path.c_str());
        return Result(m_lastCode = kFtpLocalFile);
    }
    return r;
}

FtpResult clsFTP::Download(FtpArg remoteName, NewFile& file, const std::string& shownPath, bool binary, bool passive,
                           int64_t knownSize)
{
    return Result(IntoFile(remoteName, file, shownPath, binary, passive, knownSize, -1));
}

FtpResult clsFTP::ResumeDownload(FtpArg remoteName, NewFile& file, int heldFd, const std::string& shownPath,
                                 bool passive, int64_t knownSize)
{
    return Result(IntoFile(remoteName, file, shownPath, true, passive, knownSize, heldFd));
}

int clsFTP::IntoFile(FtpArg remoteName, NewFile& file, const std::string& shownPath, bool binary, bool passive,
                     int64_t knownSize, int heldFd)
{
    if (!CheckArg(remoteName.view(), "remote name"))
        return kFtpBadArgument;
    Transfer t{Kind::Download, "RETR " + std::string(remoteName.view()),
               "Exception: %d - Error downloading file.", binary ? 2 : 1};
    t.binary = binary;
    t.passive = passive;
    t.dstFile = &file;
    t.dstPath = shownPath;
    t.atLeast = binary ? knownSize : -1;   // an ASCII transfer may change line ends
    // A held descriptor marks a resume. PrepareResume fills in the offset, the window and the
    // prefix before anything is sent, so a held file that cannot be used costs no exchange with
    // the server.
    int r = heldFd >= 0 ? PrepareResume(t, heldFd, knownSize) : 0;
    if (r == 0)
        r = RunTransfer(t);
    if (r != 0) {
        // On a failure the new file is given up here, for both the plain and the resumed download.
        file.Discard();
        Statusf("Download of %s did not complete; the local file was left as it was.", shownPath.c_str());
        m_lastCode = r;
    }
    return r;
}

// A resumed download's new file gets the held file's bytes but its last window,
// which must arrive again first (REST at the window's start).
int clsFTP::PrepareResume(Transfer& t, int held, int64_t knownSize)
{
    struct stat st{};
    if (fstat(held, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        Statusf("Cannot resume %s: it is not a file with bytes in it.", t.dstPath.c_str());
        return kFtpLocalFile;
    }
    const int64_t have = st.st_size;
    // With equal or greater size there is nothing to add. An unknown size (-1) passes and is
    // judged by what arrives.
    if (knownSize >= 0 && knownSize <= have) {
        Statusf("Cannot resume %s: it is not shorter than the remote file.", t.dstPath.c_str());
        return kFtpMismatch;
    }
    // A held file shorter than the window is checked whole; prefix and restOffset are then 0, no
    // REST is sent, and the complete file is fetched.
    const int64_t window = std::min(kResumeWindow, have);
    t.window.resize(size_t(window));
    if (pread(held, t.window.data(), size_t(window), have - window) != window) {
        Statusf("Error reading file: %s (%s)", t.dstPath.c_str(), std::strerror(errno));
        return kFtpLocalFile;
    }
    // Suppose the window is 1000 bytes: of a held file of 10000, the first 9000 are copied and the
    // server is asked to start at 9000. With a known size of 15000, at least 6000 bytes must
    // arrive.
    t.prefixFd = held;
    t.prefix = have - window;
    t.restOffset = have - window;
    // With the size unknown, one byte beyond the window is the least that makes the remote file
    // longer than the held one.
    t.atLeast = knownSize >= 0 ? knownSize - t.restOffset : window + 1;
    return CopyPrefix(t);
}

// Writes the held file's first `prefix` bytes into the new file. It reads at explicit offsets, so
// RunTransfer can call it again after a Rewind without moving the held descriptor.
int clsFTP::CopyPrefix(Transfer& t)
{
    std::vector<char> buf(kDataChunk);
    for (int64_t copied = 0; copied < t.prefix;) {
        const ssize_t got = pread(t.prefixFd, buf.data(), size_t(std::min<int64_t>(int64_t(buf.size()), t.prefix - copied)),
                                  copied);
        if (got < 0 && errno == EINTR)
            continue;
        // The held file was measured before; reaching its end early means it was shortened
        // meanwhile, and going on would leave the new file with a gap.
        if (got <= 0) {
            Statusf("Error reading file: %s (%s)", t.dstPath.c_str(), got < 0 ? std::strerror(errno) : "it got shorter");
            return kFtpLocalFile;
        }
        if (!t.dstFile->Write(buf.data(), size_t(got))) {
            Statusf("Error writing file: %s (%s)", t.dstPath.c_str(), t.dstFile->Problem().Text().c_str());
            return kFtpLocalFile;
        }
        copied += got;
    }
    return 0;
}

FtpResult clsFTP::ResumeUpload(FtpArg localPath, FtpArg remoteName, int64_t remoteSize, bool passive)
{
    if (!CheckArg(remoteName.view(), "remote name") || localPath.view().find('\0') != std::string_view::npos)
        return Result(kFtpBadArgument);
    std::string path(localPath.view());
    const UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const int fd = file.Get();
    struct stat st{};
    if (!file.Valid() || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        Status("Error opening local file.");
        return Result(kFtpLocalFile);
    }
    // An empty remote file has no bytes to compare, and one of equal or greater size has nothing
    // missing.
    if (remoteSize <= 0 || remoteSize >= st.st_size) {
        Status("Cannot resume: the remote file is not shorter than the local one.");
        return Result(kFtpMismatch);
    }
    // The remote file's last window, fetched again, must be the local bytes there.
    const int64_t window = std::min(kResumeWindow, remoteSize);
    // The comparison is a small download into `tail`; MoveData checks it against check.window as
    // it arrives. Nothing is written to the server until it has succeeded.
    Transfer check{Kind::Download, "RETR " + std::string(remoteName.view()), "Exception: %d - Error downloading file.", 2};
    check.passive = passive;
    check.restOffset = remoteSize - window;
    check.window.resize(size_t(window));
    std::string tail;
    int r = pread(fd, check.window.data(), size_t(window), remoteSize - window) == window ? 0 : kFtpLocalFile;
    if (r == 0)
        r = RunIntoString(check, tail);
    // More bytes than the window mean the remote file has grown since its size was taken, fewer
    // that it shrank; appending at remoteSize would then be wrong.
    if (r == 0 && int64_t(tail.size()) != window) {
        Statusf("The remote file holds %lld bytes from there, not %lld; nothing was resumed.",
                (long long)tail.size(), (long long)window);
        r = kFtpMismatch;
    }
    if (r == 0) {
        Transfer t{Kind::Upload, "STOR " + std::string(remoteName.view()), "Exception: %d - Error uploading file.", 2};
        t.passive = passive;
        t.srcFd = fd;
        // With 600 of 1000 bytes at the other end, REST 600 goes before STOR, reading starts at
        // local offset 600 and srcLen is 400.
        t.restOffset = remoteSize;
        t.srcBase = remoteSize;
        t.srcLen = st.st_size - remoteSize;
        r = RunTransfer(t);
    }
    return Result(r);
}

FtpResult clsFTP::DownloadBuffer(std::string& data, FtpArg remoteName, bool binary, bool passive, bool flag)
{
    data.clear();
    if (!CheckArg(remoteName.view(), "remote name"))
        return Result(kFtpBadArgument);
    // The whole file is held in memory, so it is subject to the kMaxInMemory bound in MoveData; a
    // file beyond it ends the session.
    Transfer t{Kind::Download, "RETR " + std::string(remoteName.view()),
               "Exception: %d - Error downloading file.", binary ? 2 : 1};
    t.binary = binary;
    t.passive = passive;
    return Result(RunIntoString(t, data));
}
