// clsZipper writes a new zip archive from a list of files and folders: entry
// names are the paths without the file root, folders are walked with dirwalk
// (no entries of their own, so an empty folder is not stored), files are
// deflated at the library's default level in blocks of 512 KiB (each block an
// independent deflate stream, the blocks one valid stream together), the
// callback is told of every 8192-byte chunk, and the archive's comment is
// written when it is closed. A file holds what it had up to the size it had
// when it was opened (a file that reports no size is read to its end).
//
// The archive is written under a temporary name beside the archive path and
// takes its name only when Close() completes it, so a stopped or failed pack
// leaves nothing behind and never overwrites an existing file unless the
// packer was told to replace it. The finished archive gets the type
// "application/zip".
//
// Never packed: the archive being written (a folder packed into an archive
// inside it skips the archive), FIFOs, devices and sockets (they are reported).
// Links: a link to a file is packed as that file's contents, a link to a folder
// gives an empty entry, and the walk never descends through a link.
//
// Files, and the blocks of big files, are deflated by several threads
// (SetThreads) and written in order, so the archive does not depend on their
// number. Writes to the archive are buffered in memory (the library's small
// header writes and seeks cost no system call), and the archive is flushed to
// the disk before it takes its name only when it replaces an existing file.
//
// Threads: one packer is used by one thread at a time; the static operations
// reach the packer that runs ProcessFile on the calling thread (pZipper is per
// thread), so packers on different threads never meet. Stop() may be called
// from any thread.
#pragma once
#include "archive/ZipTypes.h"
#include "platform/UniqueFd.h"
#include "platform/Worker.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

class clsZipper {
public:
    // Creates the archive (empty). InitCheck() tells whether that worked;
    // an existing file at `archivePath` is a failure unless `replaceExisting`.
    clsZipper(const char* archivePath, const char* comment, bool replaceExisting = false);
    // Completes the archive (Close) when that was not done.
    ~clsZipper();
    clsZipper(const clsZipper&) = delete;
    clsZipper& operator=(const clsZipper&) = delete;

    // Whether the archive could be created; else CreateError() says why.
    bool InitCheck() const { return fArchive != nullptr; }
    const std::string& CreateError() const { return fCreateError; }

    void SetFileRoot(const char* root);
    void SetCallback(ZipCallbackFn callback, void* data);
    void AddFile(const char* path);

    // Sizing pass, then packing pass over the added paths in order. True when
    // every file was packed whole; problems are in Problems().
    bool ProcessFile();
    // Packs one file, or a folder recursively (what the packing pass does).
    void InsertFile(const char* path);
    // Adds one path to the sizing totals of the packer at work on this thread.
    static void CalculateSize(const char* path);
    // InsertFile on the packer at work on this thread.
    static void staticInsertFile(const char* path);

    // Writes the central directory and the comment and gives the archive its
    // name. Returns false (and removes the partial archive) when the pack was
    // stopped, a write failed or the name was taken meanwhile. Idempotent.
    bool Close();

    // Threads that read and deflate files (1: everything on the caller's
    // thread). The archive is the same whatever the number; the default is
    // one per processor, at most 16.
    void SetThreads(unsigned threads) { fThreads = threads ? threads : 1; }

    // Asks the packer to stop after the current chunk (any thread).
    void Stop() { fCancel.Cancel(); }
    bool Stopped() const { return fCancel.Cancelled(); }
    // Stops when `token` is cancelled too (the transfer's own Stop); Stop
    // still ends only this. Set before the work starts.
    void StopWith(const CancelToken& token) { fCancel = token.Child(); }
    // A write to the archive failed (disk full, I/O error): packing ended.
    bool Failed() const { return fFailed; }

    const std::vector<ArchiveProblem>& Problems() const { return fProblems; }
    int64_t TotalBytes() const { return fTotalBytes; }
    int64_t BytesDone() const { return fBytesDone; }
    int32_t FilesCounted() const { return fFilesCounted; }

    struct Block;
    class Writer;
    class Deflater;

private:
    struct Item;
    struct Job;
    void SizePath(const char* path);
    void Report(const std::string& text, const std::string& path);
    void Fail(const std::string& text);
    bool IsArchiveItself(const struct stat& st) const;
    void PackFile(const char* path, const struct stat& st);
    bool CheckName(const char* path, const std::string& name);
    UniqueFd OpenSource(const char* path, const struct stat& pathStat, struct stat* st, std::string* problem) const;
    bool OpenEntry(const std::string& name, const struct stat& st, bool raw);
    size_t TellChunks(const char* path, int64_t fileSize, size_t length, int64_t* fileCount, bool* stop);
    bool WriteBlock(const Block& block, uint32_t* crc, uint64_t* total);
    void CloseEntry(const char* path, uint64_t total, uint32_t crc, int readErrno);
    void ListItems(const char* path, std::vector<Item>* items);
    void ListAt(int dirFd, const char* name, std::string* path, std::vector<Item>* items);
    void ListFolder(int parentFd, const char* name, std::string* path, std::vector<Item>* items);
    void ListEntry(const char* path, const struct stat* st, int err, std::vector<Item>* items);
    void RunJob(Item* item, Job* job, Deflater* deflater, char* buffer, std::mutex* openLock) const;
    void WriteItem(Item* item, std::deque<Job>& jobs, const std::function<void(size_t)>& waitFor);
    bool ReadLastBlock(Item* item, uint64_t offset, size_t length, Block* block);
    void PackInParallel(unsigned threads);

    std::string fFileRoot;
    std::string fComment;
    bool fHasComment = false;
    void* fArchive = nullptr; // zipFile
    std::unique_ptr<Writer> fWriter; // what the library writes through
    std::string fCallbackPath;       // the path handed to the callback
    std::function<void()> fListed;   // told of every entry the parallel walk lists
    ZipCallbackFn fCallback = nullptr;
    void* fCallbackData = nullptr;
    int64_t fTotalBytes = 0;
    int64_t fBytesDone = 0;
    int32_t fFilesCounted = 0;
    std::vector<std::string> fPaths;
    std::string fArchivePath;

    std::string fTempPath;   // where the archive is written until Close
    UniqueFd fTempFd;
    dev_t fTempDevice = 0;
    ino_t fTempInode = 0;
    bool fReplaceExisting = false;
    unsigned fThreads = 1;
    std::string fCreateError;
    std::vector<ArchiveProblem> fProblems;
    CancelToken fCancel;
    bool fFailed = false;
    bool fClosed = false;
    bool fCloseResult = false;
};

// The packer running ProcessFile on this thread (null outside it).
extern thread_local clsZipper* pZipper;
