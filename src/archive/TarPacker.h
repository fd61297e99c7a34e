// TarPacker writes a new tar archive (plain, or compressed with gzip, xz or
// zstd) or a 7z archive of files and folders, through libarchive.
//
// Entry names are the paths without the file root. Folders are walked by
// descriptor and never through a link; every folder gets an entry of its own
// (an empty folder is kept), links are stored as links, files that share an
// inode as hard links (in the tar formats), and modes, owners and times go into
// each entry's header. FIFOs, devices and sockets are left out and reported, as
// is the archive being written when it lies inside a packed folder.
//
// The archive is written under a temporary name beside its path and takes its
// name only when it is whole, and never in place of an existing file: a
// stopped or failed pack leaves nothing behind. A file that shrinks while it is
// read keeps the size its header announced (the rest reads as zeros) and is
// reported by name; a file that grows keeps what it had when it was opened.
//
// The compressors of xz and zstd work on several threads (SetThreads). Pack
// tells the caller of every file and of the bytes read; when the caller answers
// false the pack stops after the current chunk.
//
// Threads: one packer is used by one thread at a time.
#pragma once
#include "archive/ZipTypes.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The formats the pack command writes.
enum class PackFormat { Zip, Tar, TarGz, TarXz, TarZst, SevenZip };

// The format a new archive's name asks for, by its ending (case-insensitive:
// ".tar", ".tar.gz" or ".tgz", ".tar.xz" or ".txz", ".tar.zst" or ".tzst",
// ".7z"); every other name is a zip archive.
PackFormat PackFormatOfName(const std::string& name);

class TarPacker {
public:
    struct Callbacks {
        // Before a file's data is read: its path and size. False stops.
        std::function<bool(const std::string& path, int64_t size)> beginFile;
        // After each chunk: the bytes read since the last call. False stops.
        std::function<bool(int64_t bytes)> addBytes;
    };

    // `format` is any format but Zip.
    TarPacker(std::string archivePath, PackFormat format);
    TarPacker(const TarPacker&) = delete;
    TarPacker& operator=(const TarPacker&) = delete;

    // The folder whose path is left out of the names (with its trailing "/").
    void SetFileRoot(std::string root) { fFileRoot = std::move(root); }
    void AddFile(std::string path) { fPaths.push_back(std::move(path)); }
    // Threads of the xz and zstd compressors (0, the default: one per
    // processor).
    void SetThreads(unsigned threads) { fThreads = threads; }

    // Sizes the added paths (TotalBytes, FilesCounted), then packs them and
    // gives the archive its name. True when the archive was made; problems
    // with single entries are in Problems() either way. When it returns false
    // there is no archive and Error() says why (empty when stopped).
    bool Pack(const Callbacks& callbacks);

    int64_t TotalBytes() const { return fTotalBytes; }
    int32_t FilesCounted() const { return fFilesCounted; }
    const std::vector<ArchiveProblem>& Problems() const { return fProblems; }
    const std::string& Error() const { return fError; }

private:
    struct Writer;
    void Size(int dirFd, const char* name, const std::string& path, int depth);
    bool Write(Writer& writer, int dirFd, const char* name, const std::string& path, int depth);
    std::string EntryName(const std::string& path) const;
    void Report(const std::string& path, const std::string& text);

    std::string fArchivePath;
    PackFormat fFormat;
    std::string fFileRoot;
    std::vector<std::string> fPaths;
    unsigned fThreads = 0;
    int64_t fTotalBytes = 0;
    int32_t fFilesCounted = 0;
    std::vector<ArchiveProblem> fProblems;
    std::string fError;
    const Callbacks* fCallbacks = nullptr;
    bool fStopped = false;
    // The temporary being written, left out when a packed folder holds it.
    uint64_t fTempDevice = 0;
    uint64_t fTempInode = 0;
};
