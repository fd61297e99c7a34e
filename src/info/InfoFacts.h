// The facts the information window shows about one entry, read without widgets.
// Everything here runs on the calling thread and may block on the disk; the
// window reads the quick facts on the GUI thread (one stat and a few attribute
// reads) and measures a folder's total on a worker (MeasureFolder).
#pragma once
#include "platform/Worker.h"

#include <QString>

#include <cstdint>
#include <ctime>
#include <string>

struct InfoFacts {
    std::string path;       // normalised
    std::string name;       // the entry's leaf name; a volume's name for a volume
    std::string folderText; // the folder it lies in, with a trailing "/"
    bool exists = false;
    bool isLink = false;
    bool isFolder = false; // links followed
    bool isVolume = false; // the entry is the mount point of a volume
    std::string linkTarget;
    // Empty for a folder: its total is measured later (FolderSizeText).
    std::string sizeText;
    std::string created;
    std::string modified;
    std::string kind;
    std::string version; // empty when the file has no version information
    QString iconName;    // theme icon, with a generic fallback
    QString genericIconName;
};

// Reads the facts of the entry at `path`; dates are written with `dateFormat`
// (strftime) in local time.
InfoFacts GatherInfo(const std::string& path, const std::string& dateFormat);

// The folder an entry lies in: the path cut after its last "/" (a "/" at the end
// ignored first); "/" for "/" and for the entries of the root.
std::string FolderText(const std::string& path);
// "3 G(2 G used -- 1024 M free)".
std::string VolumeSizeText(int64_t capacity, int64_t freeBytes);
// "200 Bytes (2 files)".
std::string FolderSizeText(int64_t bytes, int32_t files);
// A time in local time with a strftime format (at most 255 characters).
std::string DateText(std::time_t when, const std::string& format);
// The version text of a file's version information, or "" when it has none.
// Desktop entries carry it as X-AppImage-Version; ELF programs carry none.
std::string GetAppVersion(const std::string& path);

struct FolderTotal {
    int64_t bytes = 0;  // exact, 64-bit
    int32_t files = 0;  // the entry's file counter after the measurement
    bool cancelled = false;
};
// Measures a folder as the transfers do (links not followed); `cancel` stops early.
FolderTotal MeasureFolder(const std::string& path, const CancelToken* cancel);
