// clsFTP: a client of the File Transfer Protocol (RFC 959) over one control
// connection, IPv4 or IPv6, with a data connection of its own for every listing
// and transfer (active or passive), optionally inside TLS (RFC 4217).
//
// Features. After logging in the client asks for the server's features (FEAT,
// RFC 2389) and uses what is offered: EPSV and EPRT (RFC 2428) before PASV and
// PORT, which stay the fallbacks on IPv4 (on IPv6 only the extended commands can
// name a port); MLSD (RFC 3659) for folder listings (ListFolder), LIST otherwise.
//
// FTP over TLS (UseTls before Connect): AUTH TLS comes first; a server that
// refuses it is left before anything else is sent (TlsRefused), so the user name
// and password never go out in the clear. The certificate is checked against the
// system's store and the host name; one the store does not vouch for is put to
// the trust question (FtpTrustQuestion) unless it is the one the caller trusts
// already. PBSZ 0 and PROT P follow: every data connection is TLS too, resumes
// the control connection's TLS session and must show the same certificate.
//
// Threads. Every operation blocks the calling thread until the exchange is over
// or the time-out ran out; never call it on the GUI thread. One client is used by
// one thread at a time. The callback runs on that thread, between chunks. The only
// call allowed from another thread is Stop().
//
// Results. Every operation returns an FtpResult (ftp/FtpResult.h): the client's
// status and, apart from it, the reply code of the server that ended the
// operation (530 refused login, 550 missing file or folder not empty, 426
// transfer aborted, ...). Success is never reported for an exchange that did
// not complete: a lost control connection is ConnectionLost, a reply that never
// comes is Timeout, a reply over the bounds of FtpReplyReader is BadReply.
//
// What a failure leaves behind:
// - Timeout, ConnectionLost, BadReply and Cancelled on the control
//   connection close it (IsConnected() becomes false): a reply that comes late
//   would otherwise be read as the answer to the next command. Start again with
//   a new Connect (after Cancelled: with a new client).
// - A failed transfer closes its data connection; the session stays usable when
//   the control connection still is.
// - BadArgument: nothing was sent (a name, path, user, password or account
//   holding CR, LF or NUL, or a local name of Download that is not a plain name).
// - Download writes through a TreeWriter (platform/TreeWriter.h): into a
//   temporary file beside the local file, renamed over it only when the whole
//   file arrived and the server confirmed the transfer; on any failure the
//   existing local file is left as it was and the temporary file is removed. Upload opens the local file before it sends
//   STOR, so a file that cannot be read changes nothing on the server.
//
// Status lines. Every command sent, every reply read and every message of the
// client is handed to the callback as text (percent -1, bytes 0); the password
// command is shown as "PASS ******". Commands and replies are handed over as
// they went over the wire, every line ending with "\r\n"; the client's own
// messages ("Unable to connect to host", ...) carry no line end. Progress calls
// (after every chunk of an upload or a download into a file, and of a buffer
// download whose 150 reply announces the size) carry the percent done (0 when
// the size is not known), the bytes moved so far and the reply text; a callback
// returning 0 stops
// the transfer like Stop() (Cancelled, the session ends, a download leaves
// the local file unchanged).
//
// Active mode falls back to passive mode when the server refuses PORT or no data
// connection arrives within the time-out; the client then stays passive.
// The data connection only ever goes to, or is accepted from, the control
// connection's peer address: the address of a 227 reply is ignored (its port is
// used), and an incoming data connection from any other address is closed.
#pragma once

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "ftp/FtpReply.h"
#include "ftp/FtpResult.h"
#include "ftp/FtpTls.h"

#include <functional>
#include <memory>
#include <set>
#include <vector>

#include <sys/socket.h>

struct FtpListEntry;

// The user's answer to a certificate the system's store does not vouch for.
enum class FtpTrust { Refuse, AcceptOnce, AcceptAndRemember };
// Asked on the client's thread, which waits for the answer (Stop() must end the
// wait of whoever asks: the client cannot).
using FtpTrustQuestion = std::function<FtpTrust(const FtpCertificate&)>;

class NewFile;

// An argument of the client: bytes, never text in some encoding. Built from a
// C string (null is the empty argument), std::string, std::string_view or
// QByteArray, so that an embedded NUL is seen (and refused) instead of cutting
// the argument short.
class FtpArg {
public:
    FtpArg(const char* s) : m_view(s ? std::string_view(s) : std::string_view()) {}
    FtpArg(std::string_view s) : m_view(s) {}
    FtpArg(const std::string& s) : m_view(s) {}
    FtpArg(const QByteArray& b) : m_view(b.constData(), size_t(b.size())) {}
    std::string_view view() const { return m_view; }
    bool empty() const { return m_view.empty(); }

private:
    std::string_view m_view;
};

class clsFTP {
public:
    // The most a listing or a download into memory may hold: far more than the
    // listing of any real folder (a million entries), little enough that a server
    // that never ends its reply cannot exhaust memory. Over it the transfer fails
    // with TooLarge and the session ends (the server is still sending).
    static constexpr size_t kMaxInMemory = 64 * 1024 * 1024;

    // percent -1 and bytes 0: text is a status line. Otherwise a progress call.
    using Callback = int (*)(int percent, int64_t bytes, const char* text, void* userData);

    clsFTP(uint32_t timeoutMs, Callback callback, void* userData);
    clsFTP(FtpArg host, uint32_t port, FtpArg relayHost, uint32_t relayPort,
           uint32_t timeoutMs, Callback callback, void* userData);
    // Closes the sockets without QUIT (call Disconnect first for a polite end).
    ~clsFTP();
    clsFTP(const clsFTP&) = delete;
    clsFTP& operator=(const clsFTP&) = delete;

    // An empty relay host means no relay; with one, the control connection goes
    // to the relay and the user name carries "@host:port".
    void SetHost(FtpArg host, uint32_t port, FtpArg relayHost = nullptr, uint32_t relayPort = 0);
    void SetTimeout(uint32_t milliseconds);
    // A new callback and user data (null: none), for a client handed to a new
    // owner (the goodbye of a connection whose owner went away).
    void SetCallback(Callback callback, void* userData);
    bool IsConnected() const;

    // FTP over TLS from the next Connect on. `trusted`: the fingerprint of a
    // certificate the user accepted earlier (FtpCertificate::fingerprint), "" for
    // none. `ask` (may be null: such certificates are refused) decides on any
    // other certificate the store does not vouch for.
    void UseTls(std::string trusted, FtpTrustQuestion ask);
    bool UsesTls() const { return m_tls; }
    // The server's certificate as the last TLS connection showed it.
    const FtpCertificate& ServerCertificate() const { return m_certificate; }
    // A fingerprint trusted for this client: the one given, or one the user accepted.
    const std::string& TrustedFingerprint() const { return m_trusted; }
    // A feature the server listed in its answer to FEAT (RFC 2389): the first
    // word of the line, in upper case ("EPSV", "MLST", "REST", ...).
    bool HasFeature(std::string_view name) const;
    // Whether passive data connections should be used although active ones were
    // asked for: the server offers EPSV (RFC 2428), so passive ones reach it
    // through firewalls and NAT, and the client, which connects and closes
    // last, keeps no TIME_WAIT socket per file.
    bool PrefersPassive() const { return HasFeature("EPSV"); }
    // Whether the control connection runs over IPv6.
    bool OverIPv6() const { return m_peer.ss_family == AF_INET6; }

    // Ok when logged in; LoginIncomplete with the reply 220 (no user given), 331
    // or 332 (a password or account asked for but not given); else the failure
    // (the control connection is then closed): NoGreeting, Refused 530, ...
    // The user "anonymous" or "ftp" with an empty password answers a 331 with
    // kAnonymousPassword (RFC 1635).
    static constexpr const char* kAnonymousPassword = "anonymous@";
    FtpResult Connect(FtpArg user, FtpArg password, FtpArg account = nullptr);
    FtpResult SendUser(FtpArg user);
    FtpResult SendPass(FtpArg password);
    FtpResult SendAcct(FtpArg account);

    // ".." sends CDUP; an empty directory sends nothing and returns Ok.
    FtpResult ChangeDir(FtpArg directory);
    // out: the quoted path of the 257 reply ("" quotes inside are undoubled).
    FtpResult PrintDir(std::string& out);
    FtpResult MakeDir(FtpArg directory);
    FtpResult RemoveDir(FtpArg directory);
    FtpResult DeleteFile(FtpArg file);
    // Sends RNTO only after a 350 reply to RNFR; else the RNFR reply is the refusal.
    FtpResult RenameFile(FtpArg from, FtpArg to);
    // SIZE (RFC 3659) in image mode: out the size of the file, -1 unless the
    // server answered 213 with a number (many servers do not know SIZE).
    FtpResult Size(FtpArg file, int64_t& out);
    // QUIT when connected, then closes the control connection. Ok when the server
    // answered 221 or there was no connection.
    FtpResult Disconnect();

    // The last flag of the transfers is accepted and ignored.
    // LIST (an empty path: LIST alone) in ASCII mode; out receives the raw listing
    // (empty when nothing arrived). Parse it with ParseFtpListing (FtpListing.h).
    FtpResult List(FtpArg path, std::string& out, bool passive, bool flag = true);
    // The entries of a folder (an empty path: the current one): MLSD when the
    // server offers it (exact sizes and UTC times), else LIST parsed. `tooLong`
    // (when given) counts the lines left out for their length.
    FtpResult ListFolder(FtpArg path, std::vector<FtpListEntry>& out, bool passive, size_t* tooLong = nullptr);
    // STOR of the local file under the remote name.
    FtpResult Upload(FtpArg localPath, FtpArg remoteName, bool binary, bool passive, bool flag = true);
    FtpResult UploadBuffer(const char* data, int64_t length, FtpArg remoteName, bool binary,
                     bool passive, bool flag = true);
    // RETR of the remote name into localFolder/localName; localName must be a plain
    // name (FtpIsPlainName): no "/", not "." or "..". The size the 150 reply
    // announces must arrive exactly; when it announces none, `knownSize` (from a
    // listing or SIZE, -1 unknown) must arrive at least: fewer bytes are
    // Incomplete.
    FtpResult Download(FtpArg remoteName, FtpArg localFolder, FtpArg localName, bool binary,
                 bool passive, bool flag = true, int64_t knownSize = -1);
    // RETR of the remote name into `file` (begun by a TreeWriter), with the
    // same checks of the size; `shownPath` names it in status lines. The file
    // is not committed here: when the result is Ok the caller gives it its
    // name (NewFile::Commit), on anything else it is dropped.
    FtpResult Download(FtpArg remoteName, NewFile& file, const std::string& shownPath, bool binary, bool passive,
                       int64_t knownSize = -1);
    FtpResult DownloadBuffer(std::string& data, FtpArg remoteName, bool binary, bool passive,
                       bool flag = true);

    // Resuming (REST, RFC 3659 5) in image mode. The shorter side must be the
    // start of the longer: its last kResumeWindow bytes (all, when it is
    // shorter) are fetched again and compared, and a difference is Mismatch with
    // nothing changed. Bytes before that window are not compared.
    static constexpr int64_t kResumeWindow = 64 * 1024;
    // localFolder/localName (an existing regular file, shorter than the remote
    // file) gets the rest of the remote file. As Download, the file is completed
    // in a temporary beside it (its bytes copied first) and replaces it only
    // when whole; `knownSize` (-1 unknown) is the remote file's size.
    FtpResult ResumeDownload(FtpArg remoteName, FtpArg localFolder, FtpArg localName, bool passive,
                             int64_t knownSize = -1);
    // The same into `file` (begun by a TreeWriter for the held file's name),
    // the held file's bytes read from `heldFd`; as Download(..., NewFile&), the
    // caller commits the file when the result is Ok.
    FtpResult ResumeDownload(FtpArg remoteName, NewFile& file, int heldFd, const std::string& shownPath, bool passive,
                             int64_t knownSize = -1);
    // The remote file (`remoteSize` bytes, fewer than the local file's) gets the
    // rest of the local file (REST and STOR).
    FtpResult ResumeUpload(FtpArg localPath, FtpArg remoteName, int64_t remoteSize, bool passive);

    // Any thread: ends the exchange in progress at once (it returns Cancelled)
    // and every later operation of this client. The client is finished; make a
    // new one for a new session.
    void Stop();
    bool Stopped() const { return m_stop.load(); }

    // The text and code of the last reply read ("TIMEOUT" and 0 when none came
    // in time). Cleared by every command sent, so that it never shows the reply
    // of an earlier exchange.
    const std::string& ReplyText() const { return m_replyText; }
    // Why the operation that returned `result` failed, for the user: the server's
    // reply line for a refusal, else FtpResultText(result).
    std::string FailureText(const FtpResult& result) const;
    int LastReply() const { return m_lastCode >= 100 ? m_lastCode : 0; }
    // The transfer type in force: 0 unknown, 1 ASCII, 2 image.
    int TransferType() const { return m_type; }
    // True once active mode failed and the client uses passive mode.
    bool UsesPassive() const { return m_forcePassive; }

private:
    enum class Kind { List, Upload, Download };
    struct Transfer;

    // Internal operations answer an int: 0, a reply code (100..599) or one of
    // the client's own codes of clsFTP.cpp (below 100); Result() makes it an
    // FtpResult at the boundary.
    FtpResult Result(int code) const;
    int UserCode(FtpArg user);
    int PassCode(FtpArg password);
    int AcctCode(FtpArg account);
    int StartTls();
    int Handshake(int fd, std::unique_ptr<FtpTlsStream>& tls, bool resume);
    int ReadFeatures();
    int SendAll(int fd, FtpTlsStream* tls, const char* data, size_t size);
    // got 0 with 0 returned: the end of the stream.
    int RecvSome(int fd, FtpTlsStream* tls, char* buffer, size_t size, size_t& got, int64_t deadline);
    int Command(std::string_view word, std::string_view arg, bool hasArg);
    int WriteLine(const std::string& line);
    int ReadReply();
    int RunTransfer(Transfer& t);
    // Runs a transfer whose data arrives in `out`, left empty when it fails.
    int RunIntoString(Transfer& t, std::string& out);
    int TransferOnce(Transfer& t, bool passive, bool& retryPassive);
    int SetType(int wanted);
    int OpenActive(int& listenFd);   // also sends EPRT or PORT
    int OpenPassive(int& dataFd);    // sends EPSV or PASV, connects
    int AcceptData(int listenFd, int& dataFd);
    int MoveData(Transfer& t, int dataFd, FtpTlsStream* tls);
    FtpResult DownloadInto(FtpArg remoteName, FtpArg localFolder, FtpArg localName, bool binary, bool passive,
                           int64_t knownSize, bool resume);
    int IntoFile(FtpArg remoteName, NewFile& file, const std::string& shownPath, bool binary, bool passive,
                 int64_t knownSize, int heldFd);
    int PrepareResume(Transfer& t, int held, int64_t knownSize);
    int CopyPrefix(Transfer& t);
    int WaitFd(int fd, bool forWrite, int timeoutMs);
    int Fail(int code);           // closes the control connection on session faults
    void CloseControl();
    void CloseFd(int& fd);
    void Status(const std::string& text);
    void Statusf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool Progress(int64_t done, int64_t total);
    bool CheckArg(std::string_view arg, const char* what);

    std::string m_host;
    std::string m_relayHost;
    std::string m_replyText;
    int m_lastCode = 0;
    int m_type = 0;
    uint32_t m_port = 21;
    uint32_t m_relayPort = 0;
    int m_control = -1;
    bool m_relay = false;
    bool m_forcePassive = false;
    void* m_userData = nullptr;
    int m_timeoutMs = 60000;
    Callback m_callback = nullptr;
    FtpReplyReader m_reader;
    sockaddr_storage m_peer{};    // the control connection's peer
    sockaddr_storage m_local{};   // our end of it
    std::set<std::string, std::less<>> m_features;   // from FEAT, upper case
    bool m_noEpsv = false;        // the server refused EPSV: PASV from now on
    bool m_noEprt = false;        // the server refused EPRT: PORT from now on

    bool m_tls = false;
    std::string m_trusted;
    FtpTrustQuestion m_ask;
    FtpCertificate m_certificate;
    int m_tlsReply = 0;           // the reply that refused AUTH TLS, PBSZ or PROT
    FtpTlsSessions m_tlsSessions;   // before the streams that fill it
    std::unique_ptr<FtpTlsStream> m_controlTls;

    std::atomic<bool> m_stop{false};
    int m_wakeFd = -1;            // eventfd, written by Stop() to end every wait
};
