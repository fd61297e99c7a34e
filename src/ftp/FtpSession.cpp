/*
 * Turns session settings into key=value files and back, one file per session in SessionFolder().
 * Names go through IsValidSessionName before a path is built from them, so a session stays a plain
 * entry of that folder. Loading fills a local FtpSession and hands it over at the end; saving runs
 * SessionProblem first and then writes the keys in one call. SaveSessionKey is the way to change a
 * single key of a file that already exists. No state is kept between calls: each one goes back to
 * the folder on disk.
 */
#include "ftp/FtpSession.h"

#include "platform/Directories.h"
#include "settings/Common.h"
#include "settings/zstring.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ftp {
namespace {

// The bytes are read as unsigned char because a signed char would make UTF-8 bytes from 0x80 on
// negative, and they would then count as below 0x20. The loop runs over the string's length, so a
// NUL in the middle is found too.
bool HasControlCharacter(const std::string& text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

// The longest file name of a session: a file is rewritten through a temporary file
// beside it, named after it with 7 more characters (settings/Common.cpp).
constexpr size_t kMaxSessionFileName = NAME_MAX - 7;

// The room a value has on one line of the file after "key=".
size_t RoomFor(const char* key)
{
    // The 1 is for the "=": with the key "Host" a value may take kMaxSettingLine - 5 bytes.
    return kMaxSettingLine - std::char_traits<char>::length(key) - 1;
}

} // namespace

const char* ProtocolText(Protocol protocol)
{
    switch (protocol) {
    case Protocol::Ftp: return "FTP";
    case Protocol::FtpTls: return "FTP over TLS";
    case Protocol::Sftp: return "SFTP";
    }
    // Reached only by a value outside the enumeration; the switch has no default, so a compiler
    // can warn when a new protocol is left out.
    return "FTP";
}

bool ProtocolFromText(const std::string& text, Protocol* protocol)
{
    size_t first = text.find_first_not_of(" \t");
    size_t last = text.find_last_not_of(" \t");
    // A text of nothing but blanks finds no first character and becomes empty, which the next test
    // takes for FTP. " sftp " is cut to "sftp" and matches "SFTP" below.
    const std::string trimmed = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    if (trimmed.empty()) {
        *protocol = Protocol::Ftp;
        return true;
    }
    for (Protocol each : kProtocols) {
        if (strcasecmp(trimmed.c_str(), ProtocolText(each)) == 0) {
            *protocol = each;
            return true;
        }
    }
    // `*protocol` is left as it was, so a caller has to choose a value itself, as LoadSessionFile
    // does.
    return false;
}

int32_t FtpSession::Port() const
{
    return portText.empty() ? kDefaultPort : pt::atoi(portText);
}

int32_t FolderConnections()
{
    // A setting outside the range is pulled to its nearer end: 0 or -3 gives 1, and 40 gives 16.
    return std::clamp(GetPrefInt(kFtpConnectionsSetting, 4), 1, 16);
}

std::string SessionFolder()
{
    return UserSettingsFolder() + "/" + kSessionFolder;
}

std::string SessionFileName(const std::string& name)
{
    return name + kSessionSuffix;
}

std::string SessionNameOf(const std::string& fileName)
{
    const size_t dot = fileName.rfind('.');
    // A name that is nothing but the suffix, ".ftp", yields "", which IsValidSessionName refuses.
    return dot == std::string::npos ? fileName : fileName.substr(0, dot);
}

bool IsSessionFileName(const std::string& fileName)
{
    const size_t dot = fileName.rfind('.');
    // The comparison is exact, case included: "a.ftp" is a session file, "a.FTP" and "a.ftp.bak"
    // are not.
    return dot != std::string::npos && fileName.compare(dot, std::string::npos, kSessionSuffix) == 0;
}

bool IsValidSessionName(const std::string& name, std::string* why)
{
    // Stores the reason when the caller wants one and returns false, so that each check below is a
    // single return.
    auto refuse = [why](const char* text) {
        if (why)
            *why = text;
        return false;
    };
    if (name.empty())
        return refuse("You must assign a session name to this connection.");
    if (name == "." || name == "..")
        return refuse("A session cannot be named \".\" or \"..\".");
    if (name.find('/') != std::string::npos)
        return refuse("A session name cannot contain \"/\".");
    if (HasControlCharacter(name))
        return refuse("A session name cannot contain control characters.");
    // Counted in bytes with the suffix: where NAME_MAX is 255 the file name may have 248, which
    // leaves 244 for the session name.
    if (SessionFileName(name).size() > kMaxSessionFileName)
        return refuse("The session name is too long.");
    return true;
}

std::string SessionProblem(const FtpSession& session)
{
    std::string why;
    if (!IsValidSessionName(session.name, &why))
        return why;
    // `value` refers into `session`, so nothing is copied; the table must not outlive this call.
    const struct {
        const char* key;
        const char* label;
        const std::string& value;
        bool inFile; // the password goes to the store, so its length is the store's affair
    } fields[] = {
        {sessionkeys::Host, "host", session.host, true},
        {sessionkeys::Port, "port", session.portText, true},
        {sessionkeys::User, "user name", session.user, true},
        {sessionkeys::Pass, "password", session.password, false},
        {sessionkeys::RemoteDir, "remote folder", session.remoteDir, true},
        {sessionkeys::LocalDir, "local folder", session.localDir, true},
        {sessionkeys::Certificate, "certificate fingerprint", session.certificate, true},
    };
    for (const auto& field : fields) {
        // A line break inside a value would end its line in the file, and the rest would be read
        // as another key. The password is checked as well, although it is not written there.
        if (HasControlCharacter(field.value))
            return std::string("The ") + field.label + " cannot contain control characters.";
        if (field.inFile && field.value.size() > RoomFor(field.key))
            return std::string("The ") + field.label + " is too long (at most " + std::to_string(RoomFor(field.key)) +
                " bytes).";
    }
    return {};
}

std::vector<std::string> ListSessionNames()
{
    std::vector<std::string> names;
    const std::string folder = SessionFolder();
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return names;
    while (dirent* entry = readdir(dir)) {
        const std::string fileName = entry->d_name;
        // ".ftp" or "..ftp" would name no session that could be opened or saved.
        if (!IsSessionFileName(fileName) || !IsValidSessionName(SessionNameOf(fileName)))
            continue;
        unsigned char type = entry->d_type;
        // Some file systems do not report a type in readdir, so the entry itself is asked. When
        // lstat fails the entry stays in the list.
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (lstat((folder + "/" + fileName).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                type = DT_DIR;
        }
        if (type == DT_DIR)
            continue;
        names.push_back(SessionNameOf(fileName));
    }
    closedir(dir);
    return names;
}

bool LoadSessionFile(const std::string& fileName, FtpSession* session, std::string* why)
{
    FtpSession loaded;
    loaded.name = SessionNameOf(fileName);
    if (!IsSessionFileName(fileName) || !IsValidSessionName(loaded.name, why))
        return false;
    struct stat st;
    // The reads below do not report a failure, so without this test a missing file would load as a
    // session of default values. stat follows a link, unlike the lstat used for the listing.
    if (stat((SessionFolder() + "/" + fileName).c_str(), &st) != 0) {
        if (why)
            *why = "The session file " + fileName + " cannot be read.";
        return false;
    }
    SettingsReadBatch batch; // one reading of the file for all its keys
    const char* file = fileName.c_str();
    std::string value;
    // A missing key and an empty value are treated alike: the field keeps its default, so "Port="
    // still gives "21".
    auto read = [&](const char* key, std::string* field) {
        if (GetProfileString(kSessionFolder, key, &value, file) && !value.empty())
            *field = value;
    };
    read(sessionkeys::Host, &loaded.host);
    read(sessionkeys::Port, &loaded.portText);
    read(sessionkeys::User, &loaded.user);
    read(sessionkeys::Pass, &loaded.password);
    read(sessionkeys::RemoteDir, &loaded.remoteDir);
    read(sessionkeys::LocalDir, &loaded.localDir);
    std::string protocol;
    read(sessionkeys::Protocol, &protocol);
    read(sessionkeys::Certificate, &loaded.certificate);
    loaded.passwordInFile = !loaded.password.empty();
    if (!ProtocolFromText(protocol, &loaded.protocol)) {
        // At most 64 bytes of the unknown text are quoted, to keep the message short whatever the
        // file holds.
        if (why)
            *why = "The session file " + fileName + " names the protocol \"" + protocol.substr(0, 64) +
                "\", which is none of FTP, FTP over TLS and SFTP.";
        // The session is handed over although the result is false, with the flag set. The earlier
        // failures leave `*session` untouched, so a caller must look at the flag before using it
        // after a false.
        loaded.protocol = Protocol::Ftp;
        loaded.unknownProtocol = true;
        *session = std::move(loaded);
        return false;
    }
    *session = std::move(loaded);
    return true;
}

bool SaveSessionFile(const FtpSession& session, std::string* why)
{
    const std::string problem = SessionProblem(session);
    if (!problem.empty()) {
        if (why)
            *why = problem;
        return false;
    }
    const std::string fileName = SessionFileName(session.name);
    // "Pass" is written empty, which also clears a password an older file still held.
    // session.password is not stored by this function: the caller has to put it into the
    // credential store.
    const bool written = SetProfileStrings(kSessionFolder,
        {{sessionkeys::Host, session.host}, {sessionkeys::Port, session.portText}, {sessionkeys::User, session.user},
            {sessionkeys::Pass, ""}, {sessionkeys::RemoteDir, session.remoteDir},
            {sessionkeys::LocalDir, session.localDir}, {sessionkeys::Protocol, ProtocolText(session.protocol)},
            {sessionkeys::Certificate, session.certificate}},
        fileName.c_str());
    if (!written && why)
        *why = "The session file " + fileName + " could not be written.";
    return written;
}

namespace {
// Shared by the two functions below: checks the name, then that the file is there, and then
// changes one key.
bool SaveSessionKey(const std::string& name, const char* key, const std::string& value, std::string* why)
{
    if (!IsValidSessionName(name, why))
        return false;
    const std::string fileName = SessionFileName(name);
    struct stat st;
    // lstat does not follow links, so a link or a folder of that name is refused like a missing
    // file. A session that has not been saved gets no file through this function.
    if (lstat((SessionFolder() + "/" + fileName).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        if (why)
            *why = "The session file " + fileName + " does not exist.";
        return false;
    }
    if (SetProfileString(kSessionFolder, key, value, fileName.c_str()))
        return true;
    if (why)
        *why = "The session file " + fileName + " could not be written.";
    return false;
}
} // namespace

bool SaveSessionProtocol(const std::string& name, Protocol protocol, std::string* why)
{
    return SaveSessionKey(name, sessionkeys::Protocol, ProtocolText(protocol), why);
}

bool SaveSessionCertificate(const std::string& name, const std::string& fingerprint, std::string* why)
{
    return SaveSessionKey(name, sessionkeys::Certificate, fingerprint, why);
}

bool RemoveSessionFile(const std::string& name)
{
    // Checked before the path is built, so that a name such as "../x" cannot make unlink reach
    // outside the session folder.
    if (!IsValidSessionName(name))
        return false;
    const std::string path = SessionFolder() + "/" + SessionFileName(name);
    return unlink(path.c_str()) == 0 || errno == ENOENT;
}

} // namespace ftp
