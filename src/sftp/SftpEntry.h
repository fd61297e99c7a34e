// One entry of a server's folder as the SFTP client read it (the attributes the
// server sent with its name, a link's target), and the check every name from a
// server passes before anything acts on it. Plain data; any thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct SftpEntry {
    enum class Type { File, Folder, Link, Other };

    std::string name;
    Type type = Type::Other;
    int64_t size = -1;       // -1: the server sent none
    int64_t mtime = 0;       // seconds since the epoch, 0: none
    uint32_t permissions = 0; // the mode bits (type and access), 0: none
    std::string owner, group; // names where the server told them, else the numbers
    // For links: where it leads, and whether that is a folder (a loop or a
    // dangling link leads nowhere: both false).
    std::string linkTarget;
    bool linkToFolder = false;
    bool linkResolved = false;

    bool IsFolder() const { return type == Type::Folder || (type == Type::Link && linkToFolder); }
    // "drwxr-xr-x" from the mode bits ("?" for the type when unknown).
    std::string PermissionText() const;
};

// What a listing of a folder gave: its entries, and the names the server sent
// that were refused (see SftpRefusal), in the order they came.
struct SftpListing {
    std::vector<SftpEntry> entries;
    std::vector<std::string> refused; // each a sentence for the user
    bool truncated = false;           // the folder had more entries than the bound
};

// Why a name from a server cannot name an entry here, "" when it can: empty,
// "." or "..", holding "/" or a control byte (shown escaped), or longer than a
// local name may be.
std::string SftpRefusal(const std::string& name);
inline bool SftpIsPlainName(const std::string& name) { return SftpRefusal(name).empty(); }
// `name` with control bytes and bytes above 0x7e written as \xNN, for messages.
std::string SftpEscaped(const std::string& name);

// directory + "/" + name ("/" + name at the root).
std::string SftpJoin(const std::string& directory, const std::string& name);
// "sftp://user@host[:port]/path" (no "user@" without a user, no port for 22 or 0).
std::string SftpUrl(const std::string& user, const std::string& host, int32_t port, const std::string& path);
// The parent of an absolute server path ("/a/b" -> "/a", "/a" -> "/").
std::string SftpParent(const std::string& path);
