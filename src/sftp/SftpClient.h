// One connection to an SSH server with its SFTP channel (libssh): connecting,
// checking the server's key against known_hosts, logging in as ssh does, and
// the file operations of a pane and a transfer.
//
// Connecting reads ~/.ssh/config (Host aliases, HostName, Port, User,
// IdentityFile) and then the system's ssh_config; a port or user given in the
// target wins over both. The server's key must be in known_hosts (the user's
// or the system's): an unknown key is shown by its SHA256 fingerprint and asked
// about (SftpPrompts::UnknownHostKey), a key that differs from the known one is
// refused with a warning and never asked about. Logging in tries, in order, the
// SSH agent and the user's keys (a passphrase asked when a key needs one), then
// the password (the stored one, else asked; keyboard-interactive answered with
// it where the server offers no plain password method).
//
// Names from the server are hostile: a listing keeps only plain names (see
// SftpRefusal) and says which it refused; it holds at most a bound of entries.
// Downloads and uploads keep several requests in flight.
//
// Threads: a client is used by one thread at a time (a worker, never the GUI
// thread); Abort may be called from any thread.
#pragma once
#include "sftp/SftpEntry.h"
#include "sftp/SftpLogin.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct ssh_session_struct;
struct sftp_session_struct;

// The outcome of an operation: Ok, or what went wrong and a sentence for the user.
struct SftpResult {
    enum class Code {
        Ok,
        HostKeyChanged, // the server's key differs from the known one: refused
        HostKeyRefused, // an unknown key the user did not accept
        AuthFailed,     // no way of logging in worked
        Network,        // resolving, connecting or the connection itself failed
        Cancelled,      // Abort, or the progress callback said stop
        NoSuchEntry,
        PermissionDenied,
        Exists,         // the target name is taken
        Local,          // reading or writing the local file failed
        Server,         // any other failure the server reported
    };
    Code code = Code::Ok;
    std::string text;

    bool Ok() const { return code == Code::Ok; }
    static SftpResult Fail(Code code, std::string text) { return {code, std::move(text)}; }
};

// Called with the bytes moved so far; false stops the transfer.
using SftpProgress = std::function<bool(int64_t bytesDone)>;
// Takes `size` bytes of a download that belong at `offset`; false when they
// could not be written (the download ends).
using SftpSink = std::function<bool(const char* data, size_t size, int64_t offset)>;

class SftpClient {
public:
    // Entries a listing holds at most (a server that sends a folder without end).
    static constexpr size_t kMaxEntries = 200000;
    // Links of one listing whose targets are looked up; further links show unresolved.
    static constexpr size_t kMaxResolvedLinks = 5000;
    // Seconds a silent server is waited for.
    static constexpr long kTimeoutSeconds = 60;

    explicit SftpClient(std::shared_ptr<SftpLogin> login, long timeoutSeconds = kTimeoutSeconds);
    ~SftpClient(); // closes the connection
    SftpClient(const SftpClient&) = delete;
    SftpClient& operator=(const SftpClient&) = delete;

    SftpResult Connect();
    bool Connected() const;
    void Disconnect();
    // Any thread: ends the exchange under way at once and every later one.
    void Abort();
    bool Aborted() const { return fAborted.load(); }

    const std::shared_ptr<SftpLogin>& Login() const { return fLogin; }
    // As connected: the user, the host name (after the config's HostName) and port.
    const std::string& User() const { return fUser; }
    const std::string& Host() const { return fHost; }
    int32_t Port() const { return fPort; }
    // The folder the server starts in (its canonical ".").
    const std::string& Home() const { return fHome; }

    // The server's absolute form of `path` (symbolic links resolved).
    SftpResult RealPath(const std::string& path, std::string* out);
    SftpResult List(const std::string& folder, SftpListing* out, size_t bound = kMaxEntries);
    // Stat follows links; Lstat describes the link itself.
    SftpResult Stat(const std::string& path, SftpEntry* out);
    SftpResult Lstat(const std::string& path, SftpEntry* out);
    // Refuses (Exists) when `to` names an entry already.
    SftpResult Rename(const std::string& from, const std::string& to);
    // Puts `from` in the place of `to`, replacing it (atomically where the
    // server can: posix-rename@openssh.com).
    SftpResult Replace(const std::string& from, const std::string& to);
    SftpResult MakeFolder(const std::string& path, uint32_t mode = 0755);
    SftpResult RemoveFile(const std::string& path);
    SftpResult RemoveFolder(const std::string& path); // an empty one
    // Removes `path` with everything in it, innermost first; links are removed,
    // never followed. Folders deeper than `maxDepth` are left with what they hold.
    SftpResult RemoveTree(const std::string& path, int maxDepth = 64);

    // Reads the remote file into `fd` (written from its offset 0 on). A size known
    // from a listing saves asking the server for it (-1: asked).
    SftpResult Download(const std::string& remote, const SftpSink& sink, const SftpProgress& progress,
        int64_t knownSize = -1);
    // The same into the file open as `fd`.
    SftpResult Download(const std::string& remote, int fd, const SftpProgress& progress, int64_t knownSize = -1);
    // Writes `fd`'s bytes (from offset 0) into a new remote file `remote`,
    // which must not exist yet.
    SftpResult Upload(int fd, const std::string& remote, uint32_t mode, const SftpProgress& progress);

private:
    SftpResult CheckHostKey();
    SftpResult Authenticate();
    SftpResult PasswordLogin(bool keyboardInteractive);
    // The failure of the last SFTP call, for `what` ("Could not list /x").
    SftpResult SftpFailure(const std::string& what) const;
    SftpResult NotConnected() const;
    static int AuthCallback(const char* prompt, char* buf, size_t len, int echo, int verify, void* self);

    std::shared_ptr<SftpLogin> fLogin;
    const long fTimeout;
    ssh_session_struct* fSsh = nullptr;
    sftp_session_struct* fSftp = nullptr;
    std::atomic<bool> fAborted{false};
    bool fBroken = false; // the channel fell out of step: no more requests
    std::atomic<int> fFd{-1};
    std::string fUser, fHost, fHome;
    int32_t fPort = 22;
    void* fCallbacks = nullptr; // the ssh_callbacks_struct given to the session
    bool fPassphraseUsed = false;     // the remembered passphrase was offered in this connection
    std::string fPassphraseGiven;     // what the user typed last in this connection
};
