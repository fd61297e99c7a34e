// clsTarReader reads the archives that have no central directory, and those that
// libarchive reads besides zip: tar and its compressed forms (gzip, bzip2, xz,
// zstd), 7z, and a lone compressed file (.gz, .xz, .bz2, .zst), shown as one
// member named after the file without its suffix. The format is found from the
// content, not the name; a compressed stream that reads as a tar without
// members is a lone compressed file whose data begins with zeros (an .iso.gz),
// and an uncompressed file is an empty tar only when it holds nothing but zeros.
// Member names lose their empty and "." components ("./a" is "a"; "." names
// no member).
//
// Listing reads the archive once from start to end and keeps the members' names,
// sizes, dates and kinds (never their data). Unpacking reads it once more and
// writes the chosen members as they come: one thread reads and decompresses,
// the calling thread takes the members in archive order, checks them and makes
// folders and links, and a few threads write the files (each member name
// always by the same one, so that the later of two members of one name stays;
// a link waits for the files before it). The member data in flight stays within
// a bounded pool (16 MiB). It keeps the same guarantees as the zip extractor:
//   - names are checked and split by SplitMemberName; refused names are left
//     out and reported once per archive and reason; the folders on the way are
//     opened one by one below the destination without following links;
//   - a file is written under a temporary name beside its target, with its
//     member's permissions as the umask allows, and replaces it only when the
//     member was read whole; a damaged or truncated archive, or a member whose
//     data fails its check (a 7z CRC), is reported with the member's name and
//     leaves no partial output;
//   - symbolic links are made only when clsLinkGuard finds that their target
//     stays inside the destination, hard links only to a member unpacked
//     before in this pass; devices, FIFOs and sockets are skipped and
//     reported; encrypted members are reported as not unpacked;
//   - the declared sizes are compared with the free space before anything is
//     written, and the bytes really written are counted against it, so a
//     decompression bomb stops there (or at Stop); a full destination (no
//     room left, or the file system says so) ends the unpacking at the first
//     member that meets it, told once.
//
// Threads: one reader is used by one thread at a time; Stop() may be called from
// any thread. Unpack() runs threads of its own for its duration; the callback
// is called by the thread that called Unpack() and, for problems, by the
// writing threads, one call at a time.
#pragma once
#include "archive/ZipTypes.h"
#include "archive/unzipper.h"
#include "platform/Worker.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

struct TarMember {
    enum class Kind { File, Folder, Symlink, Hardlink, Special };
    std::string name; // full name inside the archive (bytes), folders without a trailing "/"
    Kind kind = Kind::File;
    uint64_t size = 0;
    bool sizeKnown = true; // false for a lone compressed file whose format records no size
    int64_t mtime = 0;
    unsigned mode = 0644;
    std::string linkTarget; // symbolic links: their text; hard links: the member they name
    bool encrypted = false;
};

class clsTarReader {
public:
    explicit clsTarReader(std::string archivePath);

    // Whether the file opens as an archive: libarchive recognises the content
    // (tar, 7z, a compressed file...), and it is not a compressed document.
    static bool Recognises(const std::string& path);
    // Whether the file's type (shared-mime-info, from its content refined by its
    // name) is a document its programs read compressed (an SVGZ image, a
    // .pdf.gz...): such a lone compressed file opens in its program.
    static bool IsCompressedDocument(const std::string& path);

    // Reads every member. False with a sentence for the user in OpenError() when
    // the archive cannot be opened or is damaged, or is a 7z whose member names
    // are encrypted too; the members read before the damage are kept.
    bool ReadMembers(std::vector<TarMember>* members);
    const std::string& OpenError() const { return fOpenError; }

    // The members as the archive listing shows them (folders named with a
    // trailing "/", links marked).
    static std::vector<ZipMember> AsListing(const std::vector<TarMember>& members);

    void SetFileRoot(const std::string& root) { fRoot = root; }
    void SetCallback(ZipCallbackFn callback, void* data) { fCallback = callback, fCallbackData = data; }
    // Decides about file members whose target exists (see ExistingTargetFn),
    // asked on the thread that calls Unpack(), as the members come. A target
    // made by an earlier member of this pass is not asked about.
    void SetExistingTarget(ExistingTargetFn decide) { fExisting = std::move(decide); }
    // Chooses root + name, or for a folder every member below root + name + "/".
    void AddFileToUnpack(const std::string& name, bool folder);
    // Unpacks the chosen members into `destination` in one pass over the
    // archive: Done when every chosen member was unpacked whole; the result
    // holds the problems (as Problems() does).
    ArchiveResult Unpack(const std::string& destination);

    void Stop() { fCancel.Cancel(); }
    // Stops when `token` is cancelled too (the transfer's own Stop); Stop
    // still ends only this. Set before Unpack.
    void StopWith(const CancelToken& token) { fCancel = token.Child(); }
    const std::vector<ArchiveProblem>& Problems() const { return fProblems; }
    int64_t BytesDone() const { return fBytesDone.load(std::memory_order_relaxed); }
    // How much of the archive file has been read so far (its compressed bytes):
    // the overall progress of a one-pass unpack, whose total is the file size.
    int64_t ArchiveBytesRead() const { return fArchiveBytesRead.load(std::memory_order_relaxed); }

private:
    class Pipe;
    void ReadAhead(Pipe* pipe) const; // the reading thread of Unpack()
    // Whether a member is chosen: named so, or below a folder chosen; its
    // cost follows the lengths of the names chosen, not their number.
    bool Chosen(const std::string& name) const;
    // Splits a member name, without the root when it begins with it (SplitMemberName).
    bool SplitBelowRoot(const std::string& name, std::vector<std::string>* components, std::string* why = nullptr) const;
    ArchiveOutcome UnpackInto(const std::string& destination);
    void Problem(const std::string& name, const std::string& text,
                 ArchiveProblem::Kind kind = ArchiveProblem::Kind::Other, status_t status = B_ERROR);
    void Problem(ArchiveProblem problem);

    std::string fPath;
    std::string fOpenError;
    std::string fRoot;
    std::unordered_set<std::string> fChosenNames;   // root + name, files and folders
    std::unordered_set<std::string> fChosenFolders; // root + name of the folders
    size_t fLongestFolder = 0;
    ZipCallbackFn fCallback = nullptr;
    void* fCallbackData = nullptr;
    ExistingTargetFn fExisting;
    std::vector<ArchiveProblem> fProblems;
    std::atomic<int64_t> fBytesDone{0};
    std::mutex fReportMutex; // Problem() and the callback, one thread at a time
    CancelToken fCancel;
    std::atomic<int64_t> fArchiveBytesRead{0};
};
