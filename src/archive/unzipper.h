// clsUnZipper reads a zip archive: it walks the members for a listing, and it
// unpacks chosen files and folders (names relative to a file root, the folder
// of the archive that a pane shows) into a destination folder.
//
// Unpacking never writes outside the destination:
//   - every member name (without the root) is checked and split by
//     SplitMemberName; refused names ("../x", "/x", "a/../../x", "..\x", empty,
//     nested too deep) are left out and reported once per archive;
//   - everything is written through a TreeWriter (platform/TreeWriter.h): the
//     folders on the way are opened one by one below the destination without
//     following links, so nothing is written through a link, whether the
//     archive made it or it was there before;
//   - every file member is written under a temporary name beside its target
//     and takes its name only after its size and CRC checked out, so a
//     damaged, truncated, stopped or killed unpacking never leaves a partial
//     file under a member's name and leaves the old file as it was. The stale
//     temporaries of crashed runs in the folders written into are removed
//     first.
// The folders on the way are created and opened once, before the members are
// written (serially); then each member whose target exists is put to the
// ExistingTargetFn (replace, keep or stop), and of several members of one name
// only the last in the archive is unpacked. Then workers write the members
// relative to those descriptors. Before anything is written the members'
// declared sizes are compared with the free space of the destination; bytes
// are counted as they are written, runs of zero bytes are left as holes.
// The member data is read and inflated here with 64-bit sizes and offsets
// (zip64), not through the library, which reads the central directory only.
// Link members (made on Unix) become links, never followed, and only those
// that clsLinkGuard lets through (their target stays inside the destination).
//
// Threads: one extractor is used by one thread at a time (it may run workers of
// its own, see SetThreads); Stop() may be called from any thread.
#pragma once
#include "archive/ZipTypes.h"
#include "platform/TreeWriter.h"
#include "platform/Worker.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

struct zlib_filefunc64_def_s;

// One member of an archive, as its central directory records it.
struct ZipMember {
    std::string name;        // full name inside the archive (bytes)
    uint64_t size = 0;       // uncompressed size
    bool sizeKnown = true;   // false when the archive does not record it (shown as "--")
    uint64_t compressedSize = 0;
    struct tm date {};       // seconds .. day of month, month 0 to 11, full year
    uint32_t crc = 0;
    uint32_t flags = 0;      // general purpose flags (bit 0: encrypted)
    int method = 0;          // 0 stored, 8 deflated
    bool symlink = false;    // a link made on Unix; its data is the target
    uint64_t directoryPos = 0; // where its record sits (for unzGoToFilePos64)
    uint64_t fileNumber = 0;
};

class clsUnZipper {
public:
    explicit clsUnZipper(const char* archivePath);
    // Reads through the given file functions (for example from memory); `label`
    // is passed to them as the name.
    clsUnZipper(const char* label, zlib_filefunc64_def_s* io);
    ~clsUnZipper();
    clsUnZipper(const clsUnZipper&) = delete;
    clsUnZipper& operator=(const clsUnZipper&) = delete;

    // Whether the archive could be opened; else OpenError() is a sentence for the user.
    bool IsOpen() const { return fArchive != nullptr; }
    const std::string& OpenError() const { return fOpenError; }

    void SetFileRoot(const char* root);
    void SetCallback(ZipCallbackFn callback, void* data);
    // Decides about members whose target exists (see ExistingTargetFn).
    void SetExistingTarget(ExistingTargetFn decide) { fExisting = std::move(decide); }
    // Chooses the member named root + name, or for a folder every member whose
    // name begins with root + name + "/".
    void AddFileToUnzip(const char* name, bool folder);
    // Records the parent folder of a chosen member (created by ProcessFile).
    void AddToDirectoryList(const char* entryName);
    // Creates the folders, then unpacks every chosen member into `destination`:
    // Done when every chosen member was unpacked whole; the problems of this
    // unpacking come with the result (and stay in Problems()).
    ArchiveResult ProcessFile(const char* destination);
    // Unpacks one member, found by its full name (case-sensitive).
    bool UnZipFile(const char* entryName, const char* destination);

    // Walk the members in archive order; false at the end or when the archive's
    // directory is damaged (ListFailed() tells which).
    bool GetFirstFile(ZipMember* member);
    bool GetNextFile(ZipMember* member);
    bool ListFailed() const { return fListFailed; }

    // Threads that unpack members at the same time, each with its own handle on
    // the archive (1: everything on the caller's thread); the default is one
    // per processor, at most 16. With several, the callback is called from
    // those threads, one call at a time, and members finish in any order;
    // Problems() lists them in the order the members were chosen.
    void SetThreads(unsigned threads) { fThreads = threads ? threads : 1; }

    void Stop() { fCancel.Cancel(); }
    bool Stopped() const { return fCancel.Cancelled(); }
    // Stops when `token` is cancelled too (the transfer's own Stop); Stop
    // still ends only this. Set before the work starts.
    void StopWith(const CancelToken& token) { fCancel = token.Child(); }

    const std::vector<ArchiveProblem>& Problems() const { return fProblems; }
    int64_t TotalBytes() const { return int64_t(fTotalBytes); }
    int64_t BytesDone() const { return fBytesDone.load(); }
    int32_t FilesCounted() const { return fFilesCounted; }
    const std::vector<std::string>& ChosenFiles() const { return fFiles; }
    // The chosen members with what the archive records of them, in the order chosen.
    std::vector<ZipMember> ChosenMembers() const;
    const std::vector<std::string>& Folders() const { return fFolders; }

private:
    // Why the folder a chosen member lands in cannot be made, found before
    // any member is written (none: the member opens it through the tree).
    struct Destination {
        WriteProblem problem;
    };
    class Source;
    bool ReadCurrent(ZipMember* member);
    bool BuildIndex();
    const ZipMember* FindMember(const std::string& name) const;
    // The members named `name` (prefix: every name that begins with it), as
    // indices into fIndex in archive order.
    std::vector<size_t> MembersNamed(const std::string& name, bool prefix) const;
    // The first place in fByName whose name does not sort before `name`.
    std::vector<size_t>::const_iterator FirstNotBefore(const std::string& name) const;
    std::string RelativeName(const std::string& name) const;
    bool UnpackChosen(int destFd, const std::vector<std::vector<std::string>>& components,
                      const std::vector<bool>& left, const std::vector<Destination>& where);
    bool UnpackMember(const ZipMember& member, int destinationFd, const std::vector<std::string>& components,
                      const Destination& where, std::vector<ArchiveProblem>* problems);
    // Reads the member's data (inflated) into the file or link target, checking
    // its size and CRC; an empty result or the reason it failed.
    std::string ReadData(const ZipMember& member, NewFile* file, std::string* linkTarget, bool* stopped);
    ArchiveOutcome UnpackInto(const char* destination);
    void Problem(const std::string& name, const std::string& text,
                 ArchiveProblem::Kind kind = ArchiveProblem::Kind::Other, status_t status = B_ERROR);

    void* fArchive = nullptr; // unzFile
    std::unique_ptr<Source> fSource; // the member data, read by offset
    ExistingTargetFn fExisting;
    std::string fArchivePath;
    std::string fOpenError;
    ZipCallbackFn fCallback = nullptr;
    std::string fFileRoot;
    void* fCallbackData = nullptr;
    uint64_t fTotalBytes = 0;
    std::atomic<int64_t> fBytesDone{0};
    int32_t fFilesCounted = 0;
    std::vector<std::string> fFiles;
    std::vector<std::string> fFolders;
    std::unordered_set<std::string> fFolderSet; // the same, for looking up

    std::vector<ZipMember> fIndex; // every member, read once when members are chosen
    std::vector<size_t> fByName;   // indices into fIndex, sorted by name (equal names in archive order)
    std::vector<size_t> fChosen;   // indices into fIndex, in the order chosen
    std::vector<bool> fIsChosen;   // by index into fIndex
    bool fIndexBuilt = false;
    bool fListFailed = false;
    std::atomic<bool> fFatal{false}; // writing failed (disk full): unpacking ended
    class clsLinkGuard* fLinks = nullptr; // while unpacking: which links may be made
    TreeWriter* fTree = nullptr;          // while unpacking: where the members go
    unsigned fThreads = 1;
    std::mutex fCallbackMutex;     // one callback call at a time
    std::vector<char> fNameBuffer;
    std::vector<char> fExtraBuffer;
    std::vector<ArchiveProblem> fProblems;
    CancelToken fCancel;
};

// The extractor most recently constructed on this thread.
extern thread_local clsUnZipper* pUnZipper;
