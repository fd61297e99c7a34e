// File types from the shared-mime-info database. Look-ups by name are cached per
// extension, so listing a folder costs one database query per kind of file, not
// one per file. The records are never freed; pointers to them stay valid.
#pragma once
#include <QString>

#include <string>

struct FileType {
    QString mimeName;        // e.g. "text/plain"
    QString iconName;        // theme icon name, e.g. "text-plain"
    QString genericIconName; // fallback theme icon, e.g. "text-x-generic"
    QString comment;         // "Plain text document"
};

// Safe from any thread.
const FileType* TypeForFileName(const std::string& name);
const FileType* TypeForDirectory();
const FileType* TypeByMimeName(const QString& mimeName);
// The type of a file by its content (its first 4 KiB), refined by its name where the
// name's type is a kind of the content's (text/x-c++src for text in "x.cpp"); an
// empty or unreadable file is typed by its name.
const FileType* SniffFileType(const std::string& path);
