// Parser of the text of an FTP LIST reply.
//
// Recognised lines:
// - Unix long listings ("ls -l" style): permissions, links, owner, [group], size
//   (or "major, minor" of a device), month, day, time or year, name; the name is
//   everything after the single blank that follows the time or year, blanks inside
//   and at its start kept. A symbolic link "name -> target" gives the name and
//   the target separately. Numeric owners, ACL marks after the permissions
//   ("drwxr-xr-x+") and a missing group column are accepted.
// - MS-DOS / IIS listings: "01-05-23  12:00PM  <DIR>  name" and
//   "01-05-2023  12:00  1234 name".
// Other lines ("total 12", blank lines, anything unrecognised) give no entry, and
// neither do the names "." and ".." nor lines longer than kMaxListLine. Entries
// keep the order of the listing.
//
// Names are bytes as the server sent them. They are names on the server, not
// local paths: use one locally only when FtpIsPlainName says so.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct FtpListEntry {
    std::string name;
    std::string linkTarget;    // symbolic links only
    std::string sizeText;      // as listed ("4096", "<DIR>", "4, 1")
    std::string dateText;      // as listed, inner blanks kept ("Jan  5 12:00")
    std::string permText;      // "drwxr-xr-x"; "d" or "-" for MS-DOS listings
    int64_t size = -1;         // -1 when the size text is not a plain number
    int64_t mtime = -1;        // seconds since 1970 UTC; MLSD only (-1 unknown)
    bool isDir = false;
    bool isLink = false;
};

// No file system names a file with more than a few hundred bytes (255 on Linux),
// and a link's target is at most a path; a longer line is a server's junk, and a
// name of megabytes would stall whatever draws it.
constexpr size_t kMaxListLine = 8192;

// tooLong (when given) receives the number of lines left out for their length.
std::vector<FtpListEntry> ParseFtpListing(std::string_view text, size_t* tooLong = nullptr);

// The text of an MLSD reply (RFC 3659 7): one "fact=value;...; name" a line. The
// name is everything after the blank that ends the facts, bytes as sent. The
// folder itself ("cdir") and its parent ("pdir") give no entry, nor do the names
// "." and "..", lines without facts and lines longer than kMaxListLine. Sizes are
// exact; "modify" (UTC) becomes mtime and a local dateText "2027-01-03 23:08";
// UNIX.mode, where sent, the permission text.
std::vector<FtpListEntry> ParseMlsdListing(std::string_view text, size_t* tooLong = nullptr);

// One line alone; false when it gives no entry.
bool ParseFtpListLine(std::string_view line, FtpListEntry& out);

// A name that can stand for one entry inside a local folder: not empty, not "."
// or "..", no "/", no NUL, CR or LF.
bool FtpIsPlainName(std::string_view name);
