// The inside of an archive shown like a folder: the members of an archive
// turned into the rows of one directory level of it.
//
// A directory is "" at the archive's root, else a member path ending with "/"
// (for example docs/img/). Every member below the directory gives a row for its
// first path component below it: a folder row when more of the name follows,
// else a file row; a folder row takes the size and date texts of the first
// member that revealed it. Components "", "." and ".." give no row (they name no
// member a user could open or unpack).
#pragma once
#include "archive/unzipper.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

struct ZipRow {
    std::string name;   // bytes of the member's component
    bool folder = false;
    std::string sizeText; // uncompressed size in decimal, or kUnknownZipSize
    std::string dateText; // "%d/%d/%d %d:%d:%d": month 1-12, day, year, hour, minute, second
};

// The size text of a member whose size the archive does not record.
inline constexpr const char* kUnknownZipSize = "--";
std::string ZipSizeText(uint64_t size);
std::string ZipDateText(const struct tm& date);

// Folder rows first, then file rows, each in the order of first appearance.
std::vector<ZipRow> ZipRowsOf(const std::vector<ZipMember>& members, std::string_view directory);

// The directory one level up: docs/img/ gives docs/, docs/ gives "" (the root).
std::string ZipParentDirectory(std::string_view directory);

// Reads every member of an archive (runs on the caller's thread; may take a
// while for a big archive). False with a sentence for the user in `error` when
// the archive cannot be opened or its directory is damaged; the members read
// before the damage are kept.
bool ReadZipMembers(const char* archivePath, std::vector<ZipMember>* members, std::string* error);
