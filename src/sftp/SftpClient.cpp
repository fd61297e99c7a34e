/*
 * Runs one SFTP connection over libssh. Connect opens the session, checks the host key, logs in
 * and only then starts SFTP; the file operations test Connected first and turn the library's
 * errors into an SftpResult through SftpFailure. Answers that the user or an earlier connection
 * gave are kept in the shared fLogin. Downloads and uploads keep many requests in flight and have
 * to collect all the replies before the library may use the channel again. Abort is meant to be
 * called while another thread is at work: it sets fAborted and shuts the socket down, with gFdLock
 * guarding the descriptor.
 */
#include "sftp/SftpClient.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
// Read requests kept in flight for one download, and their size.
constexpr size_t kReadsInFlight = 48;
// The read size for servers known to take large requests (OpenSSH's, which
// take messages up to 256 KiB), and the size for any other (32 KiB every server
// must take).
constexpr uint32_t kReadBlock = 64 * 1024;
// With 48 reads in flight, a download has up to 3 MiB on the way in large blocks, or 1.5 MiB in
// small ones.
constexpr uint32_t kSmallBlock = 32 * 1024;
// Refusal sentences a listing keeps; further refusals are counted.
constexpr size_t kMaxRefusalTexts = 20;
// In order of preference; the same list is set for both directions.
constexpr const char* kCiphers = "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,"
                                 "aes128-ctr,aes192-ctr,aes256-ctr";
// Writes kept in flight for one upload, of kWriteBlock bytes each (kSmallBlock
// for servers not known to take large ones).
constexpr uint32_t kWriteBlock = 64 * 1024;
// 24 writes of 64 KiB put up to 1.5 MiB on the way; the 32 small ones below come to 1 MiB.
constexpr size_t kWritesInFlight = 24;
constexpr size_t kSmallWritesInFlight = 32;
// Password tries before giving up.
constexpr int kPasswordTries = 3;

// Shared by all clients and held just while a descriptor is stored, dropped or shut down, not
// during network traffic, so Abort does not wait for a slow server.
std::mutex gFdLock; // orders Abort's shutdown against Disconnect's close

// Takes ownership of a string allocated by libssh: it is copied, then freed with the library's own
// function. Null gives an empty string.
std::string Take(char* text)
{
    std::string out = text ? text : "";
    ssh_string_free_char(text);
    return out;
}

// Words for a status code, to stand behind "Could not ...: ". A code without a case keeps its
// number, so 15 reads "error 15 of the server".
std::string SftpErrorText(int code)
{
    switch (code) {
    case SSH_FX_EOF: return "end of file";
    case SSH_FX_NO_SUCH_FILE: return "no such file or folder";
    case SSH_FX_PERMISSION_DENIED: return "permission denied";
    case SSH_FX_FAILURE: return "the server could not do it";
    case SSH_FX_BAD_MESSAGE: return "the server found the request garbled";
    case SSH_FX_NO_CONNECTION: return "no connection";
    case SSH_FX_CONNECTION_LOST: return "the connection was lost";
    case SSH_FX_OP_UNSUPPORTED: return "the server does not support that";
    case SSH_FX_INVALID_HANDLE: return "the server lost the open file";
    case SSH_FX_NO_SUCH_PATH: return "no such path";
    case SSH_FX_FILE_ALREADY_EXISTS: return "an entry of that name exists";
    case SSH_FX_WRITE_PROTECT: return "the server's medium is write-protected";
    case SSH_FX_NO_MEDIA: return "the server has no medium there";
    default: return "error " + std::to_string(code) + " of the server";
    }
}

// Copies what it needs out of `a`, which the caller still has to free. A server may leave fields
// out, so the numeric ones are read only when their flag is set; otherwise the entry keeps its
// initial value.
SftpEntry EntryOf(sftp_attributes a, const std::string& name)
{
    SftpEntry e;
    e.name = name;
    if (a->flags & SSH_FILEXFER_ATTR_SIZE)
        e.size = int64_t(a->size);
    if (a->flags & SSH_FILEXFER_ATTR_ACMODTIME)
        e.mtime = a->mtime64 ? int64_t(a->mtime64) : int64_t(a->mtime);
    // The type bits of the mode decide, and the separate type field is used only when there are
    // none. Mode 0040755 has S_IFDIR and gives Folder; a mode of plain 0755 leaves kind at 0, so
    // a->type is asked.
    uint32_t kind = 0;
    if (a->flags & SSH_FILEXFER_ATTR_PERMISSIONS) {
        e.permissions = a->permissions;
        kind = a->permissions & S_IFMT;
    }
    if (kind == S_IFDIR || (!kind && a->type == SSH_FILEXFER_TYPE_DIRECTORY))
        e.type = SftpEntry::Type::Folder;
    else if (kind == S_IFLNK || (!kind && a->type == SSH_FILEXFER_TYPE_SYMLINK))
        e.type = SftpEntry::Type::Link;
    else if (kind == S_IFREG || (!kind && a->type == SSH_FILEXFER_TYPE_REGULAR))
        e.type = SftpEntry::Type::File;
    else
        e.type = SftpEntry::Type::Other;
    // The name is preferred; without one the number is shown, so uid 1000 becomes "1000".
    if (a->owner && *a->owner)
        e.owner = a->owner;
    else if (a->flags & SSH_FILEXFER_ATTR_UIDGID)
        e.owner = std::to_string(a->uid);
    if (a->group && *a->group)
        e.group = a->group;
    else if (a->flags & SSH_FILEXFER_ATTR_UIDGID)
        e.group = std::to_string(a->gid);
    // Owner and group names end up in the list's cells: nothing but printable text.
    if (!SftpIsPlainName(e.owner))
        e.owner = SftpEscaped(e.owner);
    if (!SftpIsPlainName(e.group))
        e.group = SftpEscaped(e.group);
    return e;
}
} // namespace

SftpClient::SftpClient(std::shared_ptr<SftpLogin> login, long timeoutSeconds)
    : fLogin(std::move(login)), fTimeout(timeoutSeconds)
{
}

SftpClient::~SftpClient()
{
    Disconnect();
}

bool SftpClient::Connected() const
{
    // Both flags count besides the library's own view: the session may still look connected after
    // Abort or after an upload has left the channel out of step.
    return fSftp && fSsh && ssh_is_connected(fSsh) && !fAborted && !fBroken;
}

// Can be called in any state, also twice, as each member is tested and then reset. SFTP is freed
// before the session whose channel it uses, and the callbacks go last because the session keeps a
// pointer to them.
void SftpClient::Disconnect()
{
    if (fSftp) {
        sftp_free(fSftp);
        fSftp = nullptr;
    }
    if (fSsh) {
        {
            std::lock_guard guard(gFdLock);
            // Cleared before the socket is closed. The system may give the same number to another
            // file at once, and a late Abort would then shut down a stranger's socket.
            fFd = -1;
        }
        if (ssh_is_connected(fSsh))
            ssh_disconnect(fSsh);
        ssh_free(fSsh);
        fSsh = nullptr;
    }
    // The member has no type of its own to delete through, hence the cast back to what Connect
    // allocated.
    delete static_cast<ssh_callbacks_struct*>(fCallbacks);
    fCallbacks = nullptr;
}

void SftpClient::Abort()
{
    // Set before the lock is taken. Connect stores the descriptor and then tests this flag under
    // the lock, so either Abort finds the descriptor or Connect finds the flag.
    fAborted = true;
    std::lock_guard guard(gFdLock);
    // A shutdown wakes a thread blocked on the socket but leaves the descriptor open, as closing
    // it is up to the session's owner in Disconnect.
    if (fFd >= 0)
        ::shutdown(fFd, SHUT_RDWR);
}

// Explains why Connected said no: stopped by Abort, lost during an upload, or not connected. The
// first is reported as Cancelled so that callers can tell it from a network fault.
SftpResult SftpClient::NotConnected() const
{
    if (fAborted)
        return SftpResult::Fail(SftpResult::Code::Cancelled, "stopped");
    return SftpResult::Fail(SftpResult::Code::Network,
        (fBroken ? "the connection to " : "not connected to ") + fHost + (fBroken ? " was lost" : ""));
}

SftpResult SftpClient::Connect()
{
    using Code = SftpResult::Code;
    // Lets the same client connect again: whatever is left of an earlier attempt goes first.
    // fBroken is cleared with it but fAborted is not, so a client that was stopped stays stopped.
    Disconnect();
    fBroken = false;
    if (fAborted)
        return NotConnected();
    const SftpTarget& target = fLogin->Target();
    if (target.host.empty())
        return SftpResult::Fail(Code::Network, "no host was given");
    // The early returns up to ssh_connect leave this session allocated; the next Connect or the
    // destructor frees it. Connected stays false meanwhile because fSftp is null.
    fSsh = ssh_new();
    if (!fSsh)
        return SftpResult::Fail(Code::Network, "out of memory");
    const std::string sshDir = fLogin->SshDir();
    const long timeout = fTimeout;
    // The host and the ssh folder are set before the config is parsed, since the parser matches
    // its Host blocks against the one and looks for the user's file in the other.
    ssh_options_set(fSsh, SSH_OPTIONS_HOST, target.host.c_str());
    ssh_options_set(fSsh, SSH_OPTIONS_SSH_DIR, sshDir.c_str());
    ssh_options_set(fSsh, SSH_OPTIONS_KNOWNHOSTS, (sshDir + "/known_hosts").c_str());
    // AES-GCM first where the user's config names no ciphers of its own (it is
    // several times faster than ChaCha20 on processors with AES instructions).
    ssh_options_set(fSsh, SSH_OPTIONS_CIPHERS_C_S, kCiphers);
    ssh_options_set(fSsh, SSH_OPTIONS_CIPHERS_S_C, kCiphers);
    // The user's config, then the system's; what the target names wins over both.
    if (ssh_options_parse_config(fSsh, nullptr) != SSH_OK)
        return SftpResult::Fail(Code::Network, "the ssh configuration could not be read: " + std::string(ssh_get_error(fSsh)));
    // Zero or less means that the target names no port, which leaves the choice to the config or
    // the library's default. The option expects a pointer to an unsigned int, hence the copy.
    if (target.port > 0) {
        const unsigned int port = unsigned(target.port);
        ssh_options_set(fSsh, SSH_OPTIONS_PORT, &port);
    }
    if (!target.user.empty())
        ssh_options_set(fSsh, SSH_OPTIONS_USER, target.user.c_str());
    // Set after parsing, so this timeout wins over one in the config.
    ssh_options_set(fSsh, SSH_OPTIONS_TIMEOUT, &timeout);
    // Requests go out at once, not held back until the last one was acknowledged
    // (with several in flight, Nagle's wait would hold every small one).
    const int noDelay = 1;
    ssh_options_set(fSsh, SSH_OPTIONS_NODELAY, &noDelay);
    // The library's StrictHostKeyChecking stays on: turned off, it would call
    // every key known (CheckHostKey asks it).
    fHost = target.host;
    fUser = target.user;

    auto* callbacks = new ssh_callbacks_struct{};
    // Fills in the size field by which the library tells which callbacks the structure has.
    ssh_callbacks_init(callbacks);
    // The library hands this pointer back to AuthCallback, which is static, so the client must
    // stay at its address while the session lives.
    callbacks->userdata = this;
    callbacks->auth_function = &SftpClient::AuthCallback;
    fCallbacks = callbacks;
    ssh_set_callbacks(fSsh, callbacks);

    // fFd is not set yet during this call, so an Abort cannot wake it; the stop shows once the
    // call returns.
    if (ssh_connect(fSsh) != SSH_OK)
        return fAborted ? NotConnected()
                        : SftpResult::Fail(Code::Network, "could not connect to " + fHost + ": " + ssh_get_error(fSsh));
    // The config may have turned an alias into a real host name or supplied the user and port. The
    // values in force are read back, since prompts, messages and the host key check use them.
    char* text = nullptr;
    if (ssh_options_get(fSsh, SSH_OPTIONS_HOST, &text) == SSH_OK)
        fHost = Take(text);
    if (ssh_options_get(fSsh, SSH_OPTIONS_USER, &text) == SSH_OK)
        fUser = Take(text);
    unsigned int port = 22;
    if (ssh_options_get_port(fSsh, &port) == SSH_OK)
        fPort = int32_t(port);
    {
        std::lock_guard guard(gFdLock);
        fFd = ssh_get_fd(fSsh);
        // Catches an Abort that came before the descriptor was stored and so had nothing to shut
        // down. The steps that follow then fail at once.
        if (fAborted)
            ::shutdown(fFd, SHUT_RDWR);
    }
    // Comes before Authenticate, so that no password is sent to a server whose key was not
    // accepted.
    if (SftpResult checked = CheckHostKey(); !checked.Ok()) {
        Disconnect();
        return checked;
    }
    if (SftpResult logged = Authenticate(); !logged.Ok()) {
        Disconnect();
        return logged;
    }
    fSftp = sftp_new(fSsh);
    if (!fSftp || sftp_init(fSftp) != SSH_OK) {
        // The text is built before Disconnect, which frees the session that holds the error.
        SftpResult failed = SftpResult::Fail(fAborted ? Code::Cancelled : Code::Network,
            "the server at " + fHost + " offers no SFTP: " + std::string(ssh_get_error(fSsh)));
        Disconnect();
        return failed;
    }
    // "." resolves to the folder the login starts in. A missing or relative answer is replaced by
    // "/", so fHome is always an absolute path after a successful connect.
    char* home = sftp_canonicalize_path(fSftp, ".");
    fHome = home ? Take(home) : "/";
    if (fHome.empty() || fHome.front() != '/')
        fHome = "/";
    return {};
}

// Accepts the server's key if known_hosts has it, if this login accepted it before, or if the user
// does so now. Anything else, including a known_hosts file that cannot be read, ends in a refusal.
SftpResult SftpClient::CheckHostKey()
{
    using Code = SftpResult::Code;
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(fSsh, &key) != SSH_OK)
        return SftpResult::Fail(Code::Network, "the server at " + fHost + " sent no host key");
    unsigned char* hash = nullptr;
    size_t length = 0;
    // The library returns null for a key type it has no name for; the text then shows "?".
    std::string fingerprint, type = ssh_key_type_to_char(ssh_key_type(key)) ? ssh_key_type_to_char(ssh_key_type(key)) : "?";
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) == SSH_OK) {
        fingerprint = Take(ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length));
        ssh_clean_pubkey_hash(&hash);
    }
    // Fingerprint and type are strings of our own by now, so the key can be freed before the first
    // of the many returns below.
    ssh_key_free(key);
    // Without a fingerprint the user would have nothing to compare, so the question is not even
    // asked.
    if (fingerprint.empty())
        return SftpResult::Fail(Code::Network, "the host key of " + fHost + " could not be read");
    const std::string where = fHost + ":" + std::to_string(fPort);
    const std::string known = fLogin->SshDir() + "/known_hosts";
    switch (ssh_session_is_known_server(fSsh)) {
    case SSH_KNOWN_HOSTS_OK:
        return {};
    case SSH_KNOWN_HOSTS_CHANGED:
    // Here the file has a key for this host, but of another type. It is refused like a changed
    // one, since a replaced key could otherwise pass for a merely new host.
    case SSH_KNOWN_HOSTS_OTHER:
        return SftpResult::Fail(Code::HostKeyChanged,
            "WARNING: the host key of " + where + " has changed. The server now shows the " + type +
            " key " + fingerprint + ", which is not the key " + known +
            " holds for it. Someone may be listening in on the connection (a man-in-the-middle attack), or the "
            "server's key was replaced. The connection was refused. If the server's administrator confirms the "
            "new key, remove the old one (ssh-keygen -R " + fHost + ") and connect again.");
    // The file is missing, or does not mention this host: both lead on to the question.
    case SSH_KNOWN_HOSTS_NOT_FOUND:
    case SSH_KNOWN_HOSTS_UNKNOWN:
        break;
    case SSH_KNOWN_HOSTS_ERROR:
    default:
        return SftpResult::Fail(Code::HostKeyRefused,
            "the known hosts could not be read (" + std::string(ssh_get_error(fSsh)) + "); the key of " + where +
            " could not be checked, so the connection was refused");
    }
    // Further connections of the same login do not ask again, as long as host, port and
    // fingerprint are the same.
    if (fLogin->AcceptedOnce(where, fingerprint))
        return {};
    SftpPrompts* prompts = fLogin->Prompts();
    // With nobody to ask, the answer is Cancel and the key is refused.
    const auto answer = prompts ? prompts->UnknownHostKey(where, type, fingerprint) : SftpPrompts::HostKeyAnswer::Cancel;
    // The question may have stood open for long; a stop during that time counts before any answer,
    // so nothing is stored.
    if (fAborted)
        return NotConnected();
    switch (answer) {
    case SftpPrompts::HostKeyAnswer::AcceptOnce:
        fLogin->AcceptOnce(where, fingerprint);
        return {};
    case SftpPrompts::HostKeyAnswer::AcceptAndRemember:
        // If the key cannot be written down, the connection is refused although the user agreed,
        // because remembering was part of the answer.
        if (ssh_session_update_known_hosts(fSsh) != SSH_OK)
            return SftpResult::Fail(Code::HostKeyRefused,
                "the key of " + where + " could not be added to " + known + ": " + ssh_get_error(fSsh));
        // Noted for this login too, so its other connections need not depend on reading the file
        // again.
        fLogin->AcceptOnce(where, fingerprint);
        return {};
    case SftpPrompts::HostKeyAnswer::Cancel:
    default:
        return SftpResult::Fail(Code::HostKeyRefused,
            "the key " + fingerprint + " of " + where + " is not known, and it was not accepted");
    }
}

// Called by libssh from within ssh_userauth_publickey_auto when a private key needs a passphrase.
// The answer goes into `buf`, and -1 means there is none. The two unnamed arguments are not used.
int SftpClient::AuthCallback(const char* prompt, char* buf, size_t len, int, int, void* data)
{
    auto* self = static_cast<SftpClient*>(data);
    std::optional<std::string> answer;
    // The passphrase that worked for an earlier connection of this login, once.
    if (!self->fPassphraseUsed && (answer = self->fLogin->Passphrase()))
        self->fPassphraseUsed = true;
    else if (SftpPrompts* prompts = self->fLogin->Prompts(); prompts && !self->fAborted)
        answer = prompts->Passphrase(self->fUser + "@" + self->fHost, prompt ? prompt : "Passphrase");
    // The terminating zero needs room as well: a passphrase of 8 characters takes a buffer of 9.
    // One that is too long is turned down, not cut off.
    if (!answer || answer->size() + 1 > len)
        return -1;
    std::memcpy(buf, answer->c_str(), answer->size() + 1);
    // Only noted here, as nothing shows yet whether it is right; Authenticate hands it to the
    // login once the server has let the user in.
    self->fPassphraseGiven = *answer;
    return 0;
}

// Tries the keys first and asks for a password only if they fail. A refusal moves on to the next
// method, whereas SSH_AUTH_ERROR ends the login because the session itself has failed.
SftpResult SftpClient::Authenticate()
{
    using Code = SftpResult::Code;
    // This request is needed even where it is refused: the server's refusal carries the list of
    // methods that ssh_userauth_list returns.
    int rc = ssh_userauth_none(fSsh, nullptr);
    if (rc == SSH_AUTH_SUCCESS)
        return {};
    if (rc == SSH_AUTH_ERROR)
        return SftpResult::Fail(fAborted ? Code::Cancelled : Code::Network, ssh_get_error(fSsh));
    const int methods = ssh_userauth_list(fSsh, nullptr);
    if (methods & SSH_AUTH_METHOD_PUBLICKEY) {
        // The agent first, then the user's keys (~/.ssh/id_*, IdentityFile).
        fPassphraseGiven.clear();
        rc = ssh_userauth_publickey_auto(fSsh, nullptr, nullptr);
        if (rc == SSH_AUTH_SUCCESS) {
            if (!fPassphraseGiven.empty())
                fLogin->RememberPassphrase(fPassphraseGiven);
            return {};
        }
        if (rc == SSH_AUTH_ERROR || fAborted)
            return SftpResult::Fail(fAborted ? Code::Cancelled : Code::Network, ssh_get_error(fSsh));
    }
    // Plain password login is preferred where both kinds are offered; only one of them is tried.
    if (methods & SSH_AUTH_METHOD_PASSWORD)
        return PasswordLogin(false);
    if (methods & SSH_AUTH_METHOD_INTERACTIVE)
        return PasswordLogin(true);
    return SftpResult::Fail(Code::AuthFailed,
        "the server at " + fHost + " accepted none of the keys of " + fUser + " and offers no password login");
}

// The password remembered by the login counts as the first try. If it is refused, two questions
// remain of the three tries; without one the user may be asked three times.
SftpResult SftpClient::PasswordLogin(bool keyboardInteractive)
{
    using Code = SftpResult::Code;
    const std::string who = fUser + "@" + fHost;
    std::optional<std::string> password = fLogin->Password();
    for (int attempt = 0; attempt < kPasswordTries; ++attempt) {
        if (!password) {
            SftpPrompts* prompts = fLogin->Prompts();
            // The second argument is true from the second try on, when the password before it was
            // refused.
            password = prompts && !fAborted ? prompts->Password(who, attempt > 0) : std::nullopt;
            if (!password)
                return SftpResult::Fail(fAborted ? Code::Cancelled : Code::AuthFailed,
                    "no password was given for " + who);
        }
        int rc;
        if (!keyboardInteractive) {
            rc = ssh_userauth_password(fSsh, nullptr, password->c_str());
        } else {
            // Every prompt that hides what is typed gets the password; a server
            // asking anything else is not answered.
            rc = ssh_userauth_kbdint(fSsh, nullptr, nullptr);
            // A server may ask in several rounds, and a round may hold no prompts at all, so the
            // loop goes on while it wants more. Four rounds are the limit; if it still asks then,
            // the try counts as refused.
            for (int rounds = 0; rc == SSH_AUTH_INFO && rounds < 4; ++rounds) {
                const int prompts = ssh_userauth_kbdint_getnprompts(fSsh);
                for (int i = 0; i < prompts; ++i) {
                    char echo = 1;
                    ssh_userauth_kbdint_getprompt(fSsh, unsigned(i), &echo);
                    ssh_userauth_kbdint_setanswer(fSsh, unsigned(i), echo ? "" : password->c_str());
                }
                rc = ssh_userauth_kbdint(fSsh, nullptr, nullptr);
            }
        }
        if (rc == SSH_AUTH_SUCCESS) {
            // Only a password the server has accepted is kept for later connections.
            fLogin->RememberPassword(*password);
            return {};
        }
        if (rc == SSH_AUTH_ERROR || fAborted)
            return SftpResult::Fail(fAborted ? Code::Cancelled : Code::Network, ssh_get_error(fSsh));
        // Emptied so that the next pass asks instead of sending the same password again.
        password.reset();
    }
    return SftpResult::Fail(Code::AuthFailed, "the server at " + fHost + " refused the password of " + who);
}

// Reads the library's last error, so it belongs right after the call that failed, before another
// request replaces it. `what` is the beginning of the sentence and the reason is put behind a
// colon.
SftpResult SftpClient::SftpFailure(const std::string& what) const
{
    using Code = SftpResult::Code;
    if (fAborted)
        return NotConnected();
    const int code = fSftp ? sftp_get_error(fSftp) : 0;
    // SSH_FX_OK after a failed call means the server gave no SFTP status, so the fault lies in the
    // connection below. That is why it counts as Network and takes its text from the session.
    Code kind = code == SSH_FX_NO_SUCH_FILE || code == SSH_FX_NO_SUCH_PATH ? Code::NoSuchEntry
        : code == SSH_FX_PERMISSION_DENIED ? Code::PermissionDenied
        : code == SSH_FX_FILE_ALREADY_EXISTS ? Code::Exists
        : code == SSH_FX_OK || code == SSH_FX_CONNECTION_LOST || code == SSH_FX_NO_CONNECTION ? Code::Network
        : Code::Server;
    std::string why = code != SSH_FX_OK ? SftpErrorText(code) : std::string(fSsh ? ssh_get_error(fSsh) : "not connected");
    if (why.empty())
        why = "the connection failed";
    return SftpResult::Fail(kind, what + ": " + why);
}

SftpResult SftpClient::RealPath(const std::string& path, std::string* out)
{
    if (!Connected())
        return NotConnected();
    char* real = sftp_canonicalize_path(fSftp, path.c_str());
    if (!real)
        return SftpFailure("Could not find " + path);
    *out = Take(real);
    return {};
}

// Reads the folder in two steps: first all the entries up to `bound`, then the targets of the
// links. A failure may leave part of the listing in `*out`, so callers must look at the result
// first.
SftpResult SftpClient::List(const std::string& folder, SftpListing* out, size_t bound)
{
    *out = {};
    if (!Connected())
        return NotConnected();
    sftp_dir dir = sftp_opendir(fSftp, folder.c_str());
    if (!dir)
        return SftpFailure("Could not open the folder " + folder);
    size_t refusedMore = 0;
    std::vector<size_t> links;
    while (sftp_attributes a = sftp_readdir(fSftp, dir)) {
        const std::string name = a->name ? a->name : "";
        if (name == "." || name == "..") {
            sftp_attributes_free(a);
            continue;
        }
        // Names that SftpRefusal objects to are left out but reported. With 25 of them, 20 get a
        // sentence each and the last line speaks of 5 more.
        if (std::string why = SftpRefusal(name); !why.empty()) {
            if (out->refused.size() < kMaxRefusalTexts)
                out->refused.push_back("The server's folder " + folder + " holds " + why + "; it is not shown.");
            else
                ++refusedMore;
            sftp_attributes_free(a);
            continue;
        }
        // Tested only once there is a further entry to show, so a folder with exactly `bound`
        // entries is not called truncated.
        if (out->entries.size() >= bound) {
            sftp_attributes_free(a);
            out->truncated = true;
            break;
        }
        out->entries.push_back(EntryOf(a, name));
        sftp_attributes_free(a);
        // Positions are kept, not pointers, because the vector may move its entries as it grows.
        if (out->entries.back().type == SftpEntry::Type::Link)
            links.push_back(out->entries.size() - 1);
    }
    // sftp_readdir returns null both at the end and on an error; this tells them apart. It has to
    // be asked before sftp_closedir frees the handle.
    const bool complete = out->truncated || sftp_dir_eof(dir);
    sftp_closedir(dir);
    if (!complete)
        return SftpFailure("Could not read the folder " + folder);
    if (refusedMore)
        out->refused.push_back(std::to_string(refusedMore) + " more names of " + folder + " were refused.");
    if (out->truncated)
        out->refused.push_back("The server's folder " + folder + " holds more than " + std::to_string(bound) +
            " entries; only the first " + std::to_string(bound) + " are shown.");
    // Where each link leads, and whether that is a folder (a loop leads nowhere).
    for (size_t i = 0; i < links.size() && i < kMaxResolvedLinks; ++i) {
        // Each link costs two more requests, so only the first kMaxResolvedLinks are followed; the
        // others stay unresolved.
        SftpEntry& link = out->entries[links[i]];
        const std::string path = SftpJoin(folder, link.name);
        if (char* target = sftp_readlink(fSftp, path.c_str()))
            link.linkTarget = SftpEscaped(Take(target));
        // sftp_stat follows the link. It fails for a dangling link or a loop, which leaves
        // linkResolved unset and is no error of the listing.
        if (sftp_attributes a = sftp_stat(fSftp, path.c_str())) {
            const SftpEntry followed = EntryOf(a, link.name);
            sftp_attributes_free(a);
            link.linkResolved = true;
            link.linkToFolder = followed.type == SftpEntry::Type::Folder;
        }
        // Once the connection is gone every further link would fail too, so the listing ends here
        // instead of passing them off as dangling.
        if (!Connected())
            return NotConnected();
    }
    return {};
}

// Follows links: for a link it describes what the link leads to, under the link's own name. "/a/b"
// gives the name "b"; a path without a slash is taken whole, since npos + 1 is 0.
SftpResult SftpClient::Stat(const std::string& path, SftpEntry* out)
{
    if (!Connected())
        return NotConnected();
    sftp_attributes a = sftp_stat(fSftp, path.c_str());
    if (!a)
        return SftpFailure("Could not look at " + path);
    *out = EntryOf(a, path.substr(path.find_last_of('/') + 1));
    sftp_attributes_free(a);
    return {};
}

// Like Stat, but describes a link itself. The methods that rename and delete use this one, so they
// see a dangling link as an entry.
SftpResult SftpClient::Lstat(const std::string& path, SftpEntry* out)
{
    if (!Connected())
        return NotConnected();
    sftp_attributes a = sftp_lstat(fSftp, path.c_str());
    if (!a)
        return SftpFailure("Could not look at " + path);
    *out = EntryOf(a, path.substr(path.find_last_of('/') + 1));
    sftp_attributes_free(a);
    return {};
}

SftpResult SftpClient::Rename(const std::string& from, const std::string& to)
{
    // The look comes first because the library's rename may silently replace the target on servers
    // with the posix-rename extension.
    SftpEntry existing;
    if (Lstat(to, &existing).Ok())
        return SftpResult::Fail(SftpResult::Code::Exists, "Could not rename " + from + ": " + to + " exists");
    // The look also fails when the connection is lost, and that must not be taken for a free name.
    if (!Connected())
        return NotConnected();
    if (sftp_rename(fSftp, from.c_str(), to.c_str()) != 0)
        return SftpFailure("Could not rename " + from + " to " + to);
    return {};
}

SftpResult SftpClient::Replace(const std::string& from, const std::string& to)
{
    if (!Connected())
        return NotConnected();
    // With posix-rename@openssh.com the library's rename replaces the target at
    // once; a server without it keeps the target, which then goes first.
    if (sftp_rename(fSftp, from.c_str(), to.c_str()) == 0)
        return {};
    SftpEntry existing;
    // A folder is not removed to make room; only another kind of entry may be replaced.
    if (!Lstat(to, &existing).Ok() || existing.type == SftpEntry::Type::Folder)
        return SftpFailure("Could not put " + from + " in the place of " + to);
    // The second rename is tried only if the old target could be deleted.
    if (sftp_unlink(fSftp, to.c_str()) != 0 || sftp_rename(fSftp, from.c_str(), to.c_str()) != 0)
        return SftpFailure("Could not put " + from + " in the place of " + to);
    return {};
}

SftpResult SftpClient::MakeFolder(const std::string& path, uint32_t mode)
{
    if (!Connected())
        return NotConnected();
    if (sftp_mkdir(fSftp, path.c_str(), mode) != 0) {
        // Servers often answer a taken name with a general failure, as version 3 of the protocol
        // has no status for it. A look at the path gives the caller the clear answer Exists.
        SftpEntry existing;
        const bool exists = Lstat(path, &existing).Ok();
        if (exists)
            return SftpResult::Fail(SftpResult::Code::Exists, "Could not create the folder " + path + ": it exists");
        return SftpFailure("Could not create the folder " + path);
    }
    return {};
}

SftpResult SftpClient::RemoveFile(const std::string& path)
{
    if (!Connected())
        return NotConnected();
    if (sftp_unlink(fSftp, path.c_str()) != 0)
        return SftpFailure("Could not delete " + path);
    return {};
}

// The server removes only an empty folder, which is why RemoveTree deletes the contents first.
SftpResult SftpClient::RemoveFolder(const std::string& path)
{
    if (!Connected())
        return NotConnected();
    if (sftp_rmdir(fSftp, path.c_str()) != 0)
        return SftpFailure("Could not delete the folder " + path);
    return {};
}

// Deletes depth first. With maxDepth 1 the folder and its subfolders are handled, while a folder
// inside one of those arrives with -1 and is refused.
SftpResult SftpClient::RemoveTree(const std::string& path, int maxDepth)
{
    // Lstat, not Stat: a link to a folder is deleted as a link, and what it leads to is left
    // alone.
    SftpEntry self;
    if (SftpResult r = Lstat(path, &self); !r.Ok())
        return r;
    if (self.type != SftpEntry::Type::Folder)
        return RemoveFile(path);
    if (maxDepth < 0)
        return SftpResult::Fail(SftpResult::Code::Server,
            "Did not delete " + path + ": its folders lie deeper than the bound");
    // Names the listing refused or cut off are not deleted. The folder is then not empty, and
    // RemoveFolder reports the failure.
    SftpListing listing;
    if (SftpResult r = List(path, &listing); !r.Ok())
        return r;
    SftpResult first;
    for (const SftpEntry& entry : listing.entries) {
        const std::string inner = SftpJoin(path, entry.name);
        SftpResult r = entry.type == SftpEntry::Type::Folder ? RemoveTree(inner, maxDepth - 1) : RemoveFile(inner);
        // One failure does not stop the rest. The first is kept, because it explains why removing
        // the folder then fails too.
        if (!r.Ok() && first.Ok())
            first = r;
        if (!Connected())
            return NotConnected();
    }
    SftpResult removed = RemoveFolder(path);
    return first.Ok() ? removed : first;
}

// Wraps a file descriptor in a sink for the other Download. Blocks are written at their own
// offset, so they may come in any order and the descriptor's position is neither used nor moved.
SftpResult SftpClient::Download(const std::string& remote, int fd, const SftpProgress& progress, int64_t knownSize)
{
    int error = 0;
    SftpResult r = Download(remote, [fd, &error](const char* data, size_t size, int64_t offset) {
        for (size_t written = 0; written < size;) {
            const ssize_t w = ::pwrite(fd, data + written, size - written, off_t(offset + int64_t(written)));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                // A write of zero bytes sets no errno and would repeat forever; it is treated as a
                // full disk.
                error = w < 0 ? errno : ENOSPC;
                return false;
            }
            written += size_t(w);
        }
        return true;
    }, progress, knownSize);
    // The other Download knows only that the sink said no; the errno saved above supplies the
    // reason.
    if (r.code == SftpResult::Code::Local && error)
        r.text = std::string("the local file could not be written: ") + std::strerror(error);
    return r;
}

// Keeps a queue of reads in flight and passes each reply to the sink with its offset. Offsets need
// not rise steadily, since the rest of a short reply is asked for later. The sink has to use the
// data before it returns, for the buffer is reused.
SftpResult SftpClient::Download(const std::string& remote, const SftpSink& sink, const SftpProgress& progress,
    int64_t knownSize)
{
    using Code = SftpResult::Code;
    if (!Connected())
        return NotConnected();
    sftp_file file = sftp_open(fSftp, remote.c_str(), O_RDONLY, 0);
    if (!file)
        return SftpFailure("Could not open " + remote);
    int64_t size = knownSize;
    // A negative knownSize means unknown. Only a regular file's size is taken; for anything else
    // size stays negative and reading goes on until the end of file shows.
    if (size < 0)
        if (sftp_attributes a = sftp_fstat(file)) {
            if ((a->flags & SSH_FILEXFER_ATTR_SIZE) && (a->permissions & S_IFMT) == S_IFREG)
                size = int64_t(a->size);
            sftp_attributes_free(a);
        }
    // The extension serves as the sign of a server that takes large requests.
    const uint32_t block = sftp_extension_supported(fSftp, "posix-rename@openssh.com", "1") ? kReadBlock : kSmallBlock;
    // A reply brings only data, so the place and length asked for are kept here to be matched with
    // it.
    struct Request {
        uint64_t offset;
        uint32_t length;
        int id;
    };
    std::deque<Request> inFlight;
    std::vector<char> buffer(block);
    uint64_t next = 0;
    int64_t done = 0;
    bool atEnd = false;
    SftpResult result;
    auto ask = [&](uint64_t offset, uint32_t length) {
        sftp_seek64(file, offset); // requests are placed by the file's offset
        const int id = sftp_async_read_begin(file, length);
        if (id < 0)
            return false;
        inFlight.push_back({offset, length, id});
        return true;
    };
    while (result.Ok()) {
        // Known size: its blocks and one more at its end, which shows the end of
        // file in the same round trip (or that the file grew); unknown size: on
        // until the end of file shows.
        while (!atEnd && inFlight.size() < kReadsInFlight && (size < 0 || int64_t(next) <= size)) {
            // For 150000 bytes in blocks of 65536 the requests are 65536 at 0, 65536 at 65536,
            // 18928 at 131072 and a last full block at 150000. Then next is 215536, beyond the
            // size, and the loop stops.
            const uint32_t length = size < 0 || int64_t(next) == size
                ? block : uint32_t(std::min<int64_t>(block, size - int64_t(next)));
            if (!ask(next, length)) {
                result = SftpFailure("Could not read " + remote);
                break;
            }
            next += length;
        }
        if (!result.Ok() || inFlight.empty())
            break;
        // Replies are taken in the order of asking; a follow-up for a gap joins at the back.
        const Request request = inFlight.front();
        inFlight.pop_front();
        // The library answers later requests with "end of file" once one did,
        // until the offset moves: every reply is read as its own.
        sftp_seek64(file, request.offset);
        const int n = sftp_async_read(file, buffer.data(), request.length, uint32_t(request.id));
        if (n < 0) {
            result = SftpFailure("Could not read " + remote);
            break;
        }
        if (n == 0) {
            // Stops new requests only; those already in flight are still read by the passes that
            // follow.
            atEnd = true; // nothing at or after this offset
            continue;
        }
        if (!sink(buffer.data(), size_t(n), int64_t(request.offset))) {
            result = SftpResult::Fail(Code::Local, "the local file could not be written");
            break;
        }
        // Counts the bytes received, which is not a position in the file while gaps are open.
        done += n;
        // If the extra request at 150000 brings 100 bytes, the file has grown: size becomes -1,
        // the 65436 bytes missing from that block are asked for at 150100, and reading continues
        // to the real end.
        if (size >= 0 && int64_t(request.offset) + n > size)
            size = -1; // grown since its size was read: on to its end
        // A short reply leaves a gap: asked for again (the end of the file, when
        // the size was unknown, shows as an empty reply).
        if (uint32_t(n) < request.length && (size < 0 || int64_t(request.offset) + n < size) &&
            !ask(request.offset + uint64_t(n), request.length - uint32_t(n)))
            result = SftpFailure("Could not read " + remote);
        if (result.Ok() && progress && !progress(done))
            result = SftpResult::Fail(Code::Cancelled, "stopped");
    }
    // Replies still on their way are taken, so that none is left queued.
    while (!inFlight.empty() && Connected()) {
        // These replies are read into the buffer and dropped; the sink does not see them.
        sftp_seek64(file, inFlight.front().offset);
        if (sftp_async_read(file, buffer.data(), inFlight.front().length, uint32_t(inFlight.front().id)) < 0)
            break;
        inFlight.pop_front();
    }
    sftp_close(file);
    if (result.Ok() && size >= 0 && done < size && !atEnd)
        result = SftpResult::Fail(Code::Network, "Could not read " + remote + ": it ended early");
    return result;
}

namespace {
// Writes with several requests in flight. The library's sftp_write waits for
// every write's answer; here the write requests (SSH_FXP_WRITE) go out on the
// SFTP channel as the protocol lays them out, and their answers (SSH_FXP_STATUS)
// are read back here. The library has no request of its own outstanding
// meanwhile, so it never meets these answers.
class WritePipeline {
public:
    // Both pointers are borrowed: the file has to stay open until the last answer has been read.
    WritePipeline(sftp_session sftp, sftp_file file) : fSftp(sftp), fFile(file) {}

    // Sends one write of `length` bytes at `offset`; false when the channel failed.
    bool Send(uint64_t offset, const char* data, uint32_t length)
    {
        const uint32_t id = ++fSftp->id_counter; // ids go on from the library's own
        const uint32_t handleLength = uint32_t(ssh_string_len(fFile->handle));
        // The packet buffer is a member so that its memory is reused from one write to the next.
        std::vector<unsigned char>& head = fPacket;
        head.clear();
        head.reserve(32 + handleLength + length);
        auto put32 = [&head](uint32_t v) {
            // Highest byte first, as the protocol wants its numbers.
            for (int shift = 24; shift >= 0; shift -= 8)
                head.push_back(static_cast<unsigned char>(v >> shift));
        };
        // The length counts everything after itself: type, id, handle length, handle, offset, data
        // length and data. A 4-byte handle and 65536 bytes of data give 65561.
        put32(1 + 4 + 4 + handleLength + 8 + 4 + length);
        head.push_back(SSH_FXP_WRITE);
        put32(id);
        put32(handleLength);
        const auto* handle = static_cast<const unsigned char*>(ssh_string_data(fFile->handle));
        head.insert(head.end(), handle, handle + handleLength);
        // The 64-bit offset goes out as two halves, the upper one first.
        put32(uint32_t(offset >> 32));
        put32(uint32_t(offset));
        put32(length);
        head.insert(head.end(), data, data + length); // one channel write, one packet
        // After a failure part of the packet may already be on its way, so the channel cannot be
        // used for anything else.
        if (!WriteAll(head.data(), head.size()))
            return false;
        fOutstanding.insert(id);
        return true;
    }

    size_t Outstanding() const { return fOutstanding.size(); }

    // Reads one answer. Its status in `*status` (SSH_FX_OK when written); false
    // when the channel failed or the answer made no sense.
    bool Receive(int* status)
    {
        unsigned char length[4];
        if (!ReadAll(length, 4))
            return false;
        const uint32_t size = uint32_t(length[0]) << 24 | uint32_t(length[1]) << 16 | uint32_t(length[2]) << 8 | length[3];
        // Type, id and status take 9 bytes, so anything shorter is no status answer. The upper
        // bound keeps a garbled length from asking for a huge buffer.
        if (size < 9 || size > kMaxStatus)
            return false;
        std::vector<unsigned char> body(size);
        // The whole body is read although only its first 9 bytes are used; the message text left
        // behind would be taken for the next length.
        if (!ReadAll(body.data(), size) || body[0] != SSH_FXP_STATUS)
            return false;
        const uint32_t id = uint32_t(body[1]) << 24 | uint32_t(body[2]) << 16 | uint32_t(body[3]) << 8 | body[4];
        // An id that is not waiting, or was answered already, means that the two sides are out of
        // step.
        if (!fOutstanding.erase(id))
            return false;
        *status = int(uint32_t(body[5]) << 24 | uint32_t(body[6]) << 16 | uint32_t(body[7]) << 8 | body[8]);
        return true;
    }

private:
    static constexpr uint32_t kMaxStatus = 64 * 1024;

    // The channel may take less than it is given, so the call is repeated until all is sent, in
    // pieces of at most 1 MiB.
    bool WriteAll(const void* data, size_t size)
    {
        const auto* bytes = static_cast<const char*>(data);
        while (size > 0) {
            const int n = ssh_channel_write(fSftp->channel, bytes, uint32_t(std::min<size_t>(size, 1u << 20)));
            if (n <= 0)
                return false;
            bytes += n;
            size -= size_t(n);
        }
        return true;
    }
    bool ReadAll(void* data, size_t size)
    {
        auto* bytes = static_cast<char*>(data);
        while (size > 0) {
            // Zero bytes mean the channel has ended, which is a failure here because an answer is
            // still due.
            const int n = ssh_channel_read(fSftp->channel, bytes, uint32_t(size), 0);
            if (n <= 0)
                return false;
            bytes += n;
            size -= size_t(n);
        }
        return true;
    }

    sftp_session fSftp;
    sftp_file fFile;
    std::set<uint32_t> fOutstanding;
    std::vector<unsigned char> fPacket;
};
} // namespace

// Creates the remote file and fills it with the contents of `fd`, read from offset 0 whatever the
// descriptor's position. An existing file is not overwritten: O_EXCL makes the open fail. After a
// later failure the partly written file stays, and removing it is up to the caller.
SftpResult SftpClient::Upload(int fd, const std::string& remote, uint32_t mode, const SftpProgress& progress)
{
    using Code = SftpResult::Code;
    if (!Connected())
        return NotConnected();
    sftp_file file = sftp_open(fSftp, remote.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
    if (!file)
        return SftpFailure("Could not create " + remote);
    const bool large = sftp_extension_supported(fSftp, "posix-rename@openssh.com", "1");
    const uint32_t block = large ? kWriteBlock : kSmallBlock;
    const size_t depth = large ? kWritesInFlight : kSmallWritesInFlight;
    std::vector<char> buffer(block);
    WritePipeline pipeline(fSftp, file);
    int64_t sent = 0, done = 0;
    SftpResult result;
    // `broken` means the channel is out of step and the connection must end; a failed result
    // alone, such as a refused write or a local read error, leaves the connection usable.
    bool broken = false, atEnd = false;
    while (result.Ok()) {
        while (!atEnd && pipeline.Outstanding() < depth) {
            // A short read does no harm, since the next one starts at `sent`, which grows by what
            // was really read.
            const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), off_t(sent));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                result = SftpResult::Fail(Code::Local, std::string("the local file could not be read: ") + std::strerror(errno));
                break;
            }
            if (n == 0) {
                atEnd = true;
                break;
            }
            if (!pipeline.Send(uint64_t(sent), buffer.data(), uint32_t(n))) {
                broken = true;
                result = SftpFailure("Could not write " + remote);
                break;
            }
            sent += n;
        }
        // Nothing outstanding after the filling loop means that all was sent and answered. An
        // empty file gets here on the first pass.
        if (!result.Ok() || pipeline.Outstanding() == 0)
            break;
        int status = SSH_FX_OK;
        if (!pipeline.Receive(&status)) {
            broken = true;
            result = fAborted ? NotConnected() : SftpResult::Fail(Code::Network, "Could not write " + remote + ": the connection failed");
            break;
        }
        // The answer itself was in order, so only the upload fails; the other answers are
        // collected below and the connection goes on.
        if (status != SSH_FX_OK) {
            result = SftpResult::Fail(status == SSH_FX_PERMISSION_DENIED ? Code::PermissionDenied : Code::Server,
                "Could not write " + remote + ": " + SftpErrorText(status));
            break;
        }
        // The bytes answered so far (answers come in the order of the writes for
        // OpenSSH; any order counts the same).
        done = std::min<int64_t>(sent, done + block);
        if (progress && !progress(done))
            result = SftpResult::Fail(Code::Cancelled, "stopped");
    }
    // The answers still on their way are read, so that none is left for the library.
    while (!broken && pipeline.Outstanding() > 0) {
        int status = SSH_FX_OK;
        if (!pipeline.Receive(&status))
            broken = true;
    }
    if (broken) {
        // The channel is out of step: this connection is finished.
        fBroken = true;
        {
            // The lock is needed because Abort may use the descriptor from another thread at this
            // moment.
            std::lock_guard guard(gFdLock);
            if (fFd >= 0)
                ::shutdown(fFd, SHUT_RDWR);
        }
        // Still called to free the file handle; its result no longer matters.
        sftp_close(file);
        return result.Ok() ? NotConnected() : result;
    }
    // A server may report a failed write only on closing, so this counts as part of the upload. An
    // earlier failure keeps its own text.
    if (sftp_close(file) != 0 && result.Ok())
        result = SftpFailure("Could not finish " + remote);
    // The last report gives the exact total. Its return value is ignored, as there is nothing left
    // to stop.
    if (result.Ok() && progress)
        progress(sent);
    return result;
}
