// FTP sessions: a named set of connection settings, one settings file per session
// ("<name>.ftp" in the settings folder "Pantrel"), written in the key=value format
// of settings/Common.h. The password never goes into the file: it is kept in the
// credential store (ftp/CredentialStore.h) under the session's name. A file that
// still holds a non-empty "Pass" (written before passwords moved to the store) is
// read with that value as the password. Qt Core at most; GUI thread or worker.
//
// A session names the protocol it is reached by ("Protocol": FTP, FTP over TLS
// or SFTP); a file without the key is an FTP session. A value this program does
// not know makes the file unreadable (with a reason), never a plain FTP session:
// it could have asked for an encrypted one.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ftp {

constexpr const char* kSessionFolder = "Pantrel";
constexpr const char* kSessionSuffix = ".ftp";
constexpr int32_t kDefaultPort = 21;
constexpr const char* kDefaultPortText = "21";

// The file's keys, in the order they are written.
namespace sessionkeys {
constexpr const char* Host = "Host";
constexpr const char* Port = "Port";
constexpr const char* User = "User";
constexpr const char* Pass = "Pass";
constexpr const char* RemoteDir = "RemoteDir";
constexpr const char* LocalDir = "LocalDir";
constexpr const char* Protocol = "Protocol";
// FTP over TLS: the SHA-256 fingerprint of the server certificate the user chose
// to trust although the system's store does not ("Accept and remember").
constexpr const char* Certificate = "Certificate";
} // namespace sessionkeys

// How a session reaches its server. The text of each is what the session file
// holds and what the windows show.
enum class Protocol { Ftp, FtpTls, Sftp };
constexpr Protocol kProtocols[] = {Protocol::Ftp, Protocol::FtpTls, Protocol::Sftp};
// "FTP", "FTP over TLS", "SFTP".
const char* ProtocolText(Protocol protocol);
// The protocol a stored text names (case does not matter, blanks around it
// neither); an empty text is FTP. False for any other text.
bool ProtocolFromText(const std::string& text, Protocol* protocol);

struct FtpSession {
    std::string name;     // the file name without its last "."-suffix
    std::string host;
    std::string portText = kDefaultPortText; // "Port" as stored (the editor keeps what was typed)
    std::string user;
    std::string password; // from the store, or a legacy "Pass" value
    std::string remoteDir;
    std::string localDir;
    Protocol protocol = Protocol::Ftp;
    // FTP over TLS: the fingerprint remembered for the server's certificate, as
    // CertificateFingerprint (ftp/FtpTls.h) writes it; "" when none is.
    std::string certificate;
    // Set by LoadSessionFile when the file names a protocol that is not known:
    // the other keys are read all the same (for an editor to show), and the file
    // is refused.
    bool unknownProtocol = false;
    // True when the password came from the file's "Pass" key (it moves to the store
    // on the next save).
    bool passwordInFile = false;

    // "Port" read with the decimal reader (leading digits only); kDefaultPort when empty.
    int32_t Port() const;
};

// How many control connections a transfer of small files may use at once: the
// setting "iFtpConnections" of the settings file, 4 when it is not set, kept
// within 1..16 (1: one connection, for servers that let a user in only once).
constexpr const char* kFtpConnectionsSetting = "iFtpConnections";
int32_t FolderConnections();

// The folder holding the session files: settings folder + "/Pantrel" (not created).
std::string SessionFolder();
// name + ".ftp".
std::string SessionFileName(const std::string& name);
// The file name without its last "."-suffix ("my.site.ftp" -> "my.site").
std::string SessionNameOf(const std::string& fileName);
// True when the part of `fileName` from its last "." on is exactly ".ftp".
bool IsSessionFileName(const std::string& fileName);

// Whether `name` may name a session: its file must be a plain entry of the session
// folder, so "", ".", "..", names holding "/" or a control character, and names
// whose file name would be too long are refused. On refusal `why` (when given)
// holds a sentence for the user.
bool IsValidSessionName(const std::string& name, std::string* why = nullptr);

// The first problem that keeps `session` from being saved as it is, for the user;
// "" when it can be saved. Checks the name, and that no field holds a control
// character (CR, LF, NUL, ...) or is too long for a line of the file.
std::string SessionProblem(const FtpSession& session);

// The session names in the folder, in the order the folder yields them (entries whose
// suffix is exactly ".ftp"; folders and files whose name without the suffix is no
// valid session name are skipped; links are not followed). An empty
// list when the folder is missing.
std::vector<std::string> ListSessionNames();

// Reads the file `fileName` (name + ".ftp") of the session folder. Missing keys keep
// the defaults of FtpSession (port "21", FTP, the rest empty). False when the file
// does not exist, the name is not a valid session file name or the file names a
// protocol that is not known; `why` (when given) then says which. The password is
// only set from a legacy "Pass" value; the store holds the others.
bool LoadSessionFile(const std::string& fileName, FtpSession* session, std::string* why = nullptr);

// Writes all eight keys in their order, "Pass" empty, into name + ".ftp". False (with
// `why` set) when the session cannot be saved (SessionProblem) or the file cannot be
// written.
bool SaveSessionFile(const FtpSession& session, std::string* why = nullptr);

// Changes only the "Protocol" key of the session `name`'s file (which must exist).
bool SaveSessionProtocol(const std::string& name, Protocol protocol, std::string* why = nullptr);

// Changes only the "Certificate" key of the session `name`'s file (which must exist).
bool SaveSessionCertificate(const std::string& name, const std::string& fingerprint, std::string* why = nullptr);

// Removes the session's file. False when the name is invalid or the file could not be
// removed (a missing file counts as removed).
bool RemoveSessionFile(const std::string& name);

} // namespace ftp
