// Member names of zip archives: the checks that keep an unpacked member inside
// its destination folder, and the names the packer gives to paths.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The longest name the format can record (a 16-bit length field).
inline constexpr size_t kMaxZipNameLength = 0xFFFF;
// The most components a member name may have below the destination. Deeper
// names are refused before anything is made: each level is a folder made and
// opened in turn, and no real tree comes near this.
inline constexpr size_t kMaxMemberDepth = 1024;
// The longest component of a member name: a longer one cannot be a file name
// on this system, so the name is refused before its folders are made.
inline constexpr size_t kMaxMemberComponent = 255;
// Flag bit 11 of a member: its name (and comment) are UTF-8.
inline constexpr unsigned kZipUtf8Flag = 0x800;

// Splits a member name (relative to the destination) into the folder names and
// leaf that are then created one by one below the destination. Empty and "."
// components are dropped. Refuses, with a reason in `why`, a name that is empty
// (or only slashes and dots), absolute ("/x", "\x"), holds a ".." component in
// either slash form ("../x", "a/../../x", "..\x", "a\..\..\x") or a NUL byte,
// has more than kMaxMemberDepth components or one longer than kMaxMemberComponent.
// A backslash is otherwise an ordinary character of a name on this system.
bool SplitMemberName(std::string_view name, std::vector<std::string>* components, std::string* why = nullptr);

// The member name the packer gives to `path`: the path without `root` when it
// begins with it (removed once, as a prefix), else the whole path without its
// leading slashes, so that no member name is absolute.
std::string EntryNameFor(std::string_view path, std::string_view root);

// Whether the bytes are valid UTF-8 holding at least one non-ASCII character
// (such names are written with kZipUtf8Flag).
bool NeedsUtf8Flag(std::string_view name);
