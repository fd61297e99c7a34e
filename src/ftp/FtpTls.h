// FtpTls: TLS (OpenSSL) on the FTP client's own non-blocking sockets, for FTP
// over TLS (explicit, RFC 4217): the control connection after "AUTH TLS", and
// every data connection after "PROT P", resuming the control connection's TLS
// session (RFC 4217 section 10: servers may insist on it, so that a data
// connection is known to come from the client that logged in).
//
// A stream never blocks: each call does what the socket allows and says what it
// waits for (WantRead, WantWrite); clsFTP does the waiting, so that Stop() and
// the time-out end a TLS exchange as they end a plain one.
//
// Trust. The certificate is checked against the system's store and the host
// name (or address) the user gave. The handshake completes either way; the
// caller then asks Verified() and, when the store does not vouch for the
// certificate, shows its facts (FtpCertificate) to the user, who may accept it.
//
// Threads: one stream belongs to one connection and its thread. The shared
// context is made once, thread-safely.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>

struct ssl_st;
struct ssl_session_st;
using SSL_SESSION_st = ssl_session_st;

// The TLS sessions one server handed to one client, for its data connections to
// resume. TLS 1.3 servers hand them out as tickets after each handshake and may
// take each only once (vsftpd does): every data connection takes a fresh one
// while there are several, and the tickets it receives itself join them.
class FtpTlsSessions {
public:
    FtpTlsSessions() = default;
    ~FtpTlsSessions();
    FtpTlsSessions(const FtpTlsSessions&) = delete;
    FtpTlsSessions& operator=(const FtpTlsSessions&) = delete;
    void Clear();

private:
    friend class FtpTlsStream;
    static constexpr size_t kMaxKept = 8;
    // The key exchange group the server chose for the control connection: the
    // data connections offer it first, which spares each a retried hello.
    int m_group = 0;
    void Add(SSL_SESSION_st* session);   // takes it
    SSL_SESSION_st* Take();              // a reference of the caller's, or null
    std::deque<SSL_SESSION_st*> m_sessions;
};

// What the user is shown about a server's certificate.
struct FtpCertificate {
    std::string fingerprint;   // SHA-256 of the DER form, "AB:CD:...", 32 pairs
    std::string subject;       // one line, "CN=..., O=..."
    std::string issuer;
    std::string problem;       // why the store does not vouch for it; "" when it does
};

class FtpTlsStream {
public:
    enum class Io { Done, WantRead, WantWrite, Closed, Failed };

    // A client stream on the connected socket `fd` (not owned) for `host` (a
    // name or an address literal: the certificate must name it). Sessions the
    // server hands over go into `sessions`; with `resume`, one of them is resumed.
    // Null with `error` set when OpenSSL could not make one.
    static std::unique_ptr<FtpTlsStream> Client(int fd, const std::string& host, FtpTlsSessions* sessions,
                                                bool resume, std::string& error);
    ~FtpTlsStream();
    FtpTlsStream(const FtpTlsStream&) = delete;
    FtpTlsStream& operator=(const FtpTlsStream&) = delete;

    Io Handshake();
    // `got` / `put`: the bytes moved when Done. Closed: the peer ended the TLS
    // stream (close_notify) or the connection. 
    Io Read(char* buffer, size_t size, size_t& got);
    Io Write(const char* data, size_t size, size_t& put);
    // Sends close_notify (once); Done when it went out.
    Io Shutdown();
    // Reads, without waiting, what already arrived (session tickets among it)
    // and drops any data.
    void Drain();
    // Bytes already decrypted and waiting: read them before waiting on the socket.
    bool Pending() const;
    // True when the peer ended the connection without close_notify (the bytes
    // before may have been cut short by anyone on the way).
    bool ClosedUncleanly() const { return m_unclean; }
    // Whether the data connection resumed the session it was given.
    bool Resumed() const;

    // The peer's certificate, with `problem` set when the store and the host
    // name check do not vouch for it. Empty fingerprint when there is none.
    FtpCertificate Certificate() const;
    // The last error, as OpenSSL tells it, for status lines.
    const std::string& Error() const { return m_error; }

    // For OpenSSL's new-session callback.
    static void KeepSession(FtpTlsSessions* sessions, SSL_SESSION_st* session);

private:
    explicit FtpTlsStream(ssl_st* ssl) : m_ssl(ssl) {}
    Io Outcome(int ret, size_t* moved);

    ssl_st* m_ssl = nullptr;
    std::string m_error;
    bool m_unclean = false;
    bool m_shutdownSent = false;
};
