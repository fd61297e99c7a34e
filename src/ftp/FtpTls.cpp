/*
 * Runs TLS over sockets that the caller connected and polls. Client() builds a stream on one
 * process-wide context; the caller then repeats Handshake() until it is Done, moves data with
 * Read() and Write(), and ends with Shutdown(). Results of these calls pass through Outcome(),
 * which turns OpenSSL's codes into the Io values. Sessions arrive through a callback while a
 * stream is working and gather in an FtpTlsSessions, from which later streams resume.
 */
#include "ftp/FtpTls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <mutex>

namespace {
// The FtpTlsSessions of a connection, for the new-session callback.
int SessionsIndex()
{
    // The slot is reserved once per process; Client(), Handshake() and the callback must all use
    // this same number to find the sessions.
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

int NewSession(SSL* ssl, SSL_SESSION* session)
{
    auto* sessions = static_cast<FtpTlsSessions*>(SSL_get_ex_data(ssl, SessionsIndex()));
    if (!sessions)
        return 0;   // not kept: OpenSSL frees it
    FtpTlsStream::KeepSession(sessions, session);
    // Returning 1 keeps the reference OpenSSL passed in, so Add() now owns it and must free it at
    // some point.
    return 1;
}

// One context for every connection: the system's trust store, TLS 1.2 at least.
SSL_CTX* Context(std::string& error)
{
    static std::once_flag once;
    static SSL_CTX* context = nullptr;
    static std::string failure;
    // A failed first attempt is not repeated: each later call gets null and the same stored text.
    std::call_once(once, [] {
        SSL_CTX* made = SSL_CTX_new(TLS_client_method());
        if (!made) {
            failure = "OpenSSL could not make a TLS context";
            return;
        }
        SSL_CTX_set_min_proto_version(made, TLS1_2_VERSION);
        SSL_CTX_set_default_verify_paths(made);
        // Trust is decided after the handshake (Verified), so that an untrusted
        // certificate can be shown to the user instead of only refused.
        SSL_CTX_set_verify(made, SSL_VERIFY_NONE, nullptr);
        // The data connections resume the control connection's session; TLS 1.3
        // hands the session over in tickets after the handshake.
        SSL_CTX_set_session_cache_mode(made, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        SSL_CTX_sess_set_new_cb(made, &NewSession);
        // Write() may therefore send only part of its data, and a retry after WantWrite may pass
        // the same bytes from another address.
        SSL_CTX_set_mode(made, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        context = made;
    });
    if (!context)
        error = failure;
    return context;
}

std::string LastError()
{
    std::string text;
    // Empties the thread's error queue, oldest entry first, so nothing is left to confuse the next
    // SSL_get_error.
    while (unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!text.empty())
            text += "; ";
        text += buf;
    }
    return text;
}

std::string NameLine(X509_NAME* name)
{
    if (!name)
        return {};
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio)
        return {};
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    // The bytes belong to the BIO, so they are copied, at most 1024 of them, before it is freed.
    std::string line(data, size_t(n > 0 ? std::min(n, 1024L) : 0));
    BIO_free(bio);
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';   // a certificate's text is the server's: no control bytes on screen
    return line;
}

bool IsAddressLiteral(const std::string& host)
{
    in6_addr a6{};
    in_addr a4{};
    return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}
} // namespace

FtpTlsSessions::~FtpTlsSessions()
{
    Clear();
}

void FtpTlsSessions::Clear()
{
    // Zero means no group is known, so the next successful handshake records one again.
    m_group = 0;
    for (SSL_SESSION* session : m_sessions)
        SSL_SESSION_free(session);
    m_sessions.clear();
}

void FtpTlsSessions::Add(SSL_SESSION* session)
{
    m_sessions.push_back(session);
    // With kMaxKept at 8, a ninth session pushes out and frees the oldest.
    while (m_sessions.size() > kMaxKept) {
        SSL_SESSION_free(m_sessions.front());
        m_sessions.pop_front();
    }
}

SSL_SESSION* FtpTlsSessions::Take()
{
    if (m_sessions.empty())
        return nullptr;
    SSL_SESSION* session = m_sessions.front();
    // A TLS 1.3 ticket is taken once while others are left; a TLS 1.2 session
    // (or the last ticket) is resumed again and again.
    if (m_sessions.size() > 1 && SSL_SESSION_get_protocol_version(session) >= TLS1_3_VERSION) {
        m_sessions.pop_front();
        return session;
    }
    // The list keeps its own reference and the caller gets another, so the caller frees what it
    // receives in both cases. With three TLS 1.3 tickets, two calls remove one each and the third
    // stays for every later call.
    SSL_SESSION_up_ref(session);
    return session;
}

void FtpTlsStream::KeepSession(FtpTlsSessions* sessions, SSL_SESSION_st* session)
{
    sessions->Add(session);
}

std::unique_ptr<FtpTlsStream> FtpTlsStream::Client(int fd, const std::string& host, FtpTlsSessions* sessions,
                                                   bool resume, std::string& error)
{
    SSL_CTX* context = Context(error);
    if (!context)
        return nullptr;
    SSL* ssl = SSL_new(context);
    if (!ssl || SSL_set_fd(ssl, fd) != 1) {
        error = "OpenSSL could not start TLS: " + LastError();
        if (ssl)
            SSL_free(ssl);
        return nullptr;
    }
    // From here the stream owns ssl, and its destructor frees it.
    std::unique_ptr<FtpTlsStream> stream(new FtpTlsStream(ssl));
    // The certificate must name what the user typed: a host name (also sent as
    // SNI) or an address.
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (IsAddressLiteral(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, host.c_str());
        X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
    }
    if (sessions) {
        // Only the raw pointer is stored, so the sessions must outlive the stream's use of them.
        SSL_set_ex_data(ssl, SessionsIndex(), sessions);
        if (resume && sessions->m_group != 0) {
            // The server's group first, then the usual ones (SSL_set1_groups
            // takes NIDs; the first gets the key share).
            int groups[4] = {sessions->m_group};
            size_t count = 1;
            // Skipping the group already in front avoids a duplicate: P-256 first gives three
            // entries, while a group outside these three fills all four.
            for (int usual : {NID_X25519, NID_X9_62_prime256v1, NID_secp384r1})
                if (usual != sessions->m_group)
                    groups[count++] = usual;
            SSL_set1_groups(ssl, groups, count);
        }
        if (resume) {
            if (SSL_SESSION* session = sessions->Take()) {
                // SSL_set_session takes a reference of its own, so the one from Take() is released
                // right after.
                SSL_set_session(ssl, session);
                SSL_SESSION_free(session);
            }
        }
    }
    // Only sets the client role; no bytes go out until Handshake().
    SSL_set_connect_state(ssl);
    return stream;
}

FtpTlsStream::~FtpTlsStream()
{
    SSL_free(m_ssl);
}

FtpTlsStream::Io FtpTlsStream::Outcome(int ret, size_t* moved)
{
    if (ret > 0) {
        if (moved)
            *moved = size_t(ret);
        return Io::Done;
    }
    // SSL_get_error also looks at the thread's error queue, which is why each caller clears it
    // before its OpenSSL call.
    const int error = SSL_get_error(m_ssl, ret);
    switch (error) {
    case SSL_ERROR_WANT_READ: return Io::WantRead;
    case SSL_ERROR_WANT_WRITE: return Io::WantWrite;
    case SSL_ERROR_ZERO_RETURN: ERR_clear_error(); return Io::Closed;
    case SSL_ERROR_SYSCALL:
        if (ERR_peek_error() == 0) {
            // The connection ended without close_notify.
            m_unclean = true;
            return Io::Closed;
        }
        [[fallthrough]];
    default: {
        const unsigned long first = ERR_peek_error();
        // OpenSSL 3 reports a missing close_notify this way, older versions as the empty-queue
        // case above; both end as Closed with m_unclean set.
        if (ERR_GET_REASON(first) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
            ERR_clear_error();
            m_unclean = true;
            return Io::Closed;
        }
        m_error = LastError();
        if (m_error.empty())
            m_error = "TLS error " + std::to_string(error);
        return Io::Failed;
    }
    }
}

FtpTlsStream::Io FtpTlsStream::Handshake()
{
    ERR_clear_error();
    const int r = SSL_do_handshake(m_ssl);
    if (r == 1) {
        auto* sessions = static_cast<FtpTlsSessions*>(SSL_get_ex_data(m_ssl, SessionsIndex()));
        const int group = SSL_get_negotiated_group(m_ssl);
        // Only the first handshake sets the group; later streams sharing the sessions leave it
        // alone.
        if (sessions && sessions->m_group == 0 && group > 0)
            sessions->m_group = group;
        return Io::Done;
    }
    Io io = Outcome(r, nullptr);
    // A peer that leaves before the handshake is complete has given no usable stream, so this
    // counts as a failure, not an ordinary end.
    return io == Io::Closed ? Io::Failed : io;
}

FtpTlsStream::Io FtpTlsStream::Read(char* buffer, size_t size, size_t& got)
{
    got = 0;
    ERR_clear_error();
    // SSL_read takes an int, so a larger request is cut to 1 GiB; the caller goes by `got`.
    return Outcome(SSL_read(m_ssl, buffer, int(std::min<size_t>(size, 1 << 30))), &got);
}

FtpTlsStream::Io FtpTlsStream::Write(const char* data, size_t size, size_t& put)
{
    put = 0;
    ERR_clear_error();
    return Outcome(SSL_write(m_ssl, data, int(std::min<size_t>(size, 1 << 30))), &put);
}

FtpTlsStream::Io FtpTlsStream::Shutdown()
{
    if (m_shutdownSent)
        return Io::Done;
    ERR_clear_error();
    const int r = SSL_shutdown(m_ssl);
    // Zero means our close_notify went out but the peer's has not come; that is enough here, as
    // the answer is not awaited.
    if (r >= 0) {
        m_shutdownSent = true;
        return Io::Done;
    }
    return Outcome(r, nullptr);
}

void FtpTlsStream::Drain()
{
    char sink[4096];
    // The limit of 64 reads of 4096 bytes, 256 KiB in all, keeps a peer that goes on sending from
    // holding the caller here.
    for (int i = 0; i < 64; ++i) {
        size_t got = 0;
        if (Read(sink, sizeof sink, got) != Io::Done)
            return;
    }
}

bool FtpTlsStream::Pending() const
{
    // Such bytes have already left the socket, so polling it would not announce them.
    return SSL_pending(m_ssl) > 0;
}

bool FtpTlsStream::Resumed() const
{
    return SSL_session_reused(m_ssl) == 1;
}

FtpCertificate FtpTlsStream::Certificate() const
{
    FtpCertificate facts;
    X509* cert = SSL_get1_peer_certificate(m_ssl);
    if (!cert) {
        facts.problem = "the server sent no certificate";
        return facts;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (X509_digest(cert, EVP_sha256(), md, &len) == 1) {
        for (unsigned int i = 0; i < len; ++i) {
            char pair[4];
            // Two hex digits, a colon and the terminator fill the four chars; the last byte gets
            // no colon, so AB and CD give "AB:CD".
            std::snprintf(pair, sizeof pair, i + 1 < len ? "%02X:" : "%02X", md[i]);
            facts.fingerprint += pair;
        }
    }
    facts.subject = NameLine(X509_get_subject_name(cert));
    facts.issuer = NameLine(X509_get_issuer_name(cert));
    X509_free(cert);
    // The chain and name checks ran during the handshake even with SSL_VERIFY_NONE, which only
    // kept their failure from ending it; their result is read here.
    const long verdict = SSL_get_verify_result(m_ssl);
    if (verdict != X509_V_OK)
        facts.problem = X509_verify_cert_error_string(verdict);
    return facts;
}
