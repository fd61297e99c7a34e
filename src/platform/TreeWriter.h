// TreeWriter writes a tree of folders and files into one local destination
// folder: the one set of rules for everything that arrives from elsewhere (a
// copy, an archive being unpacked, a download). Its rules:
//   - Folders are opened by descriptor, one component at a time below the
//     destination, never following a link (O_NOFOLLOW | O_DIRECTORY), and
//     created where missing. A link where a folder is needed is refused
//     (LinkInTheWay): nothing is ever written through it, whether it was there
//     before or the tree made it. Every component must be a plain name.
//   - A file is written under a temporary name beside its target (TempFiles.h,
//     created exclusively, never through a link) and takes its name by a
//     rename only when it is whole (NewFile::Commit). A file that is dropped,
//     fails, is stopped or whose writer is killed never leaves a cut file
//     under its final name, and what was there before stays as it was. A link
//     in the place of the file is replaced by the rename, never followed; a
//     folder in its place is refused (FolderInTheWay).
//   - What to do with a target that exists is asked once through Decide (the
//     transfer's overwrite question), before anything is written.
//   - The destination's free space (less a reserve) is read once; each file
//     takes its declared size of it when it begins and every byte written
//     beyond that, and gives it back when it is dropped. A file the space
//     cannot take is refused (NoSpace); a destination that is full or fails as
//     a whole (ENOSPC, EDQUOT, EIO, EROFS) makes Full() true, and the writer's
//     user ends there.
//   - The stale temporaries of crashed runs go from each folder that existed
//     before, when it is first opened.
//   - Every problem is a WriteProblem: a kind, the path below the destination,
//     the errno, and one sentence for the user.
//
// A caller with a byte stream per file (a download) needs three calls:
//     TreeWriter tree(destination);
//     NewFile file = tree.Create(tree.OpenFolder(components, n - 1, &problem),
//                                components.back(), 0666, size, &problem);
//     while (...) file.Write(bytes, count);  then  file.Commit();
//
// Threads: OpenFolder, Look, Decide and Create may be called from several
// threads at once; a NewFile is used by one thread at a time.
#pragma once
#include "platform/UniqueFd.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Something that could not be written, or was refused.
struct WriteProblem {
    enum class Kind {
        None,
        CannotOpenDestination, // the destination folder itself
        NotPlainName,          // a component is empty, ".", "..", or holds "/" or NUL
        LinkInTheWay,          // a link where a folder is needed
        FileInTheWay,          // a file (or another non-folder) where a folder is needed
        FolderInTheWay,        // a folder where a file is to go
        NoSpace,               // the free space cannot take it
        CannotCreate,          // making a folder or a file failed (error)
        CannotWrite,           // writing, closing or renaming failed (error)
    };
    Kind kind = Kind::None;
    std::string path; // below the destination ("a/b/c"); empty for the destination
    int error = 0;    // the errno, where one applies

    explicit operator bool() const { return kind != Kind::None; }
    // One English sentence, e.g. "A link is in the way at a/b; nothing is
    // written through it."
    std::string Text() const;
    // The reason alone, as a clause to follow a name and a colon ("a link is
    // in the way; nothing is written through it").
    std::string Reason() const;
    // Whether the destination as a whole cannot take more (full, failing).
    bool DestinationFails() const;
};

// What becomes of a file whose target exists already as a file or a link.
enum class ExistingTarget {
    Replace, // the new file replaces it (once it is whole)
    Keep,    // the new file is left out, the existing entry stays
    Stop,    // the new file is left out and the whole writing ends
};

class TreeWriter;

// One file being written under a temporary name beside its target.
class NewFile {
public:
    NewFile() = default;
    ~NewFile() { Discard(); }
    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&& other) noexcept;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    bool Valid() const { return fFd.Valid(); }
    int Fd() const { return fFd.Get(); }
    int64_t Written() const { return fEnd; }
    const WriteProblem& Problem() const { return fProblem; }

    // Appends `size` bytes (a run of zero bytes is left as a hole). False with
    // Problem() set when it cannot: the space ran out or the write failed.
    bool Write(const void* data, size_t size);
    // Writes at `offset` (the file grows to cover it).
    bool WriteAt(const void* data, size_t size, int64_t offset);
    // Empties the file to write it again from the start.
    bool Rewind();
    // Gives the file the permission bits of the regular file it replaces, if
    // there is one (a download keeps the mode of the file it updates).
    void KeepModeOfTarget();
    // Closes the file and gives it its target's name; `size`, when set, is the
    // length it must have (a file ending in a hole). False with Problem() set;
    // the temporary is gone then and the target is as it was.
    bool Commit(int64_t size = -1);
    // Removes the temporary (a file dropped, failed or stopped); also on destruction.
    void Discard();

private:
    friend class TreeWriter;
    bool Fail(WriteProblem::Kind kind, int error);
    bool Account(int64_t end);

    TreeWriter* fTree = nullptr;
    std::shared_ptr<const UniqueFd> fFolder;
    std::string fLeaf, fTemp, fPath;
    UniqueFd fFd;
    int64_t fEnd = 0;       // bytes of the file so far (holes included)
    uint64_t fTaken = 0;    // of the free space
    bool fHoleAtEnd = false;
    WriteProblem fProblem;
};

class TreeWriter {
public:
    using Folder = std::shared_ptr<const UniqueFd>;

    // Opens `destination` (it must exist; a link to a folder is followed here
    // only, as the user chose it). `spaceReserve` bytes of its free space are
    // left untouched.
    explicit TreeWriter(const std::string& destination, uint64_t spaceReserve = kDefaultReserve);
    TreeWriter(const TreeWriter&) = delete;
    TreeWriter& operator=(const TreeWriter&) = delete;

    static constexpr uint64_t kDefaultReserve = 1024 * 1024;

    bool IsOpen() const { return fRoot != nullptr; }
    const WriteProblem& OpenProblem() const { return fOpenProblem; }
    // The destination's path as given, without a trailing "/".
    const std::string& Destination() const { return fDestination; }
    // The path shown for `below` ("a/b"): the destination joined with it.
    std::string Shown(const std::string& below) const;
    Folder Root() const { return fRoot; }

    // The folder made of the first `count` of `components` below the
    // destination, opened (created where missing) one component at a time;
    // null with `*problem` set when it cannot be. Kept open up to a bound.
    Folder OpenFolder(const std::vector<std::string>& components, size_t count, WriteProblem* problem);

    // Makes the folder of all `components` (its parents opened as by
    // OpenFolder) without opening it or keeping it: a folder that exists is
    // fine, anything else in its place is a problem. For a folder that may
    // never be written into (an archive's folder member).
    bool MakeFolder(const std::vector<std::string>& components, WriteProblem* problem);

    // What is at `leaf` in `folder` now, links not followed.
    enum class Existing { Nothing, FileOrLink, Folder };
    Existing Look(const Folder& folder, const std::string& leaf) const;
    // Whether the file `below` (its leaf in `folder`) may be written: Replace
    // when nothing is there, FolderInTheWay (Keep) for a folder, else what
    // `ask` answers for the shown path of what is there (Replace without one).
    ExistingTarget Decide(const Folder& folder, const std::string& leaf, const std::string& below,
                          const std::function<ExistingTarget(const std::string& existingPath)>& ask,
                          WriteProblem* problem) const;

    // Begins the file `leaf` of `folder` (`below`: its path under the
    // destination, for problems), with `mode` before the umask, taking
    // `declaredSize` of the free space. An invalid NewFile with `*problem` set
    // when it cannot begin.
    NewFile Create(const Folder& folder, const std::string& leaf, const std::string& below, mode_t mode,
                   uint64_t declaredSize, WriteProblem* problem);

    // Makes the symbolic link `leaf` of `folder` pointing at `target`, in place
    // of a file or link there (made beside, then renamed). Which targets may be
    // made is the caller's to judge.
    bool MakeLink(const Folder& folder, const std::string& leaf, const std::string& below, const std::string& target,
                  WriteProblem* problem);

    // The free space the writer started with, less the reserve, and what is
    // left of it now.
    uint64_t FreeAtStart() const { return fFree; }
    uint64_t FreeLeft() const;
    // Whether the destination failed as a whole (full, read-only, I/O errors).
    bool Full() const { return fFull.load(std::memory_order_relaxed); }

private:
    friend class NewFile;
    bool Take(uint64_t bytes);
    void Give(uint64_t bytes);
    void Note(const WriteProblem& problem);
    // The errno of a file the space cannot take: ENOSPC once less than the
    // reserve is left (the destination counts as full), else 0 (room is left
    // for smaller files).
    int ShortOfSpace() const { return FreeLeft() < fReserve ? ENOSPC : 0; }

    struct Cached {
        Folder folder;      // null with `problem` set: cannot be used
        WriteProblem problem;
    };

    std::string fDestination;
    Folder fRoot;
    WriteProblem fOpenProblem;
    uint64_t fReserve = 0;
    uint64_t fFree = UINT64_MAX;
    std::atomic<uint64_t> fUsed{0};
    std::atomic<bool> fFull{false};
    mutable std::mutex fMutex; // guards fFolders and fSwept
    std::unordered_map<std::string, Cached> fFolders; // "a/b" -> the folder below the destination
    std::unordered_set<std::string> fSwept;           // folders whose stale temporaries went
    size_t fFolderLimit;
};

// The components of a relative path "a/b/c", or false when one of them is not
// a plain name (an empty path, "a//b", "../x", "/x").
bool SplitPlainPath(const std::string& path, std::vector<std::string>* components);
