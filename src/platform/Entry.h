// Entries of the file system. Names and paths are bytes (std::string) and stay
// bytes through every operation; only DisplayName turns them into text to show.
#pragma once
#include "platform/Status.h"

#include <QString>

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

// A folder entry: the volume, the inode of its parent folder, its leaf name, and
// the full path, which is what every operation uses on Linux.
struct entry_ref {
    dev_t device = 0;
    ino_t directory = 0;
    std::string name;
    std::string path;

    bool operator==(const entry_ref&) const = default;
};

// A node: volume and inode.
struct node_ref {
    dev_t device = 0;
    ino_t node = 0;
    bool operator==(const node_ref&) const = default;
};

// Joins a folder path and a leaf name with exactly one "/".
std::string JoinPath(const std::string& folder, const std::string& leaf);
// The last component of a path ("" for "/"); trailing slashes are ignored.
std::string LeafName(const std::string& path);
// The parent folder of a path ("/" for "/" and for top-level entries).
std::string ParentPath(const std::string& path);
// Removes duplicate and trailing slashes and resolves "." and ".." components
// lexically; relative paths are taken relative to the working folder.
std::string NormalizePath(const std::string& path);

// Decodes the UTF-8 sequence at s[i] (n bytes in all): its length, with the code
// point in `*cp`, or 0 when it is malformed, overlong, a surrogate or past U+10FFFF.
int DecodeUtf8(const unsigned char* s, size_t n, size_t i, char32_t* cp);

// The text shown for a name: valid UTF-8 is decoded, every invalid byte and every
// control character appears as \xNN, so two different names never look alike
// (a backslash that precedes an "x" is shown as \x5C for the same reason).
QString DisplayName(const std::string& bytes);
// The bytes of a name typed by the user: the exact inverse of DisplayName, so
// that a name shown and confirmed unchanged keeps its bytes. \xNN (two hex
// digits) is the byte NN; everything else is UTF-8.
std::string NameFromText(const QString& text);

// A path, with links followed or not when it is examined.
class Entry {
public:
    Entry() = default;
    Entry(std::string path, bool traverse = false);
    explicit Entry(const entry_ref& ref, bool traverse = false) : Entry(ref.path, traverse) {}

    status_t SetTo(std::string path, bool traverse = false);
    status_t InitCheck() const { return fPath.empty() ? B_NO_INIT : B_OK; }

    bool Exists() const;
    status_t GetStat(struct stat* st) const;
    status_t GetRef(entry_ref* ref) const;
    status_t GetNodeRef(node_ref* ref) const;
    const std::string& Path() const { return fPath; }
    std::string Name() const { return LeafName(fPath); }
    bool IsDirectory() const;
    bool IsFile() const;
    bool IsSymLink() const;

private:
    std::string fPath;
    bool fTraverse = false;
};

// Builds the reference of a path (links not followed for the entry itself).
status_t RefForPath(const std::string& path, entry_ref* ref);
// The reference of a path by its text alone (its path and leaf name; nothing
// is read, so any thread may make one).
entry_ref RefOfPath(const std::string& path);
// The device of the volume that holds a path, as dev_for_path does.
status_t DevForPath(const std::string& path, dev_t* device);
