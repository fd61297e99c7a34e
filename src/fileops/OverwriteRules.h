// The overwrite question of a transfer, without its window: the answers,
// the text lines that describe the two entries, the interface through which the
// work thread asks the user, and the remembered last answer with the rules that
// turn it into "replace" or "skip" for copies and for same-volume moves.
//
// Threads: OverwriteState lives inside a TransferJob and is used by the work
// thread only. OverwriteAsker::Ask is called on the work thread and blocks.
#pragma once
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

// The user's answer to one question, and the answer a transfer remembers.
// The window layer maps its buttons onto these.
enum class OverwriteAnswer {
    None,              // nothing asked yet
    Overwrite,         // replace this one
    OverwriteAll,      // replace this and every later one
    OverwriteAllOlder, // replace this one; later ones only when older than their source
    Skip,              // keep this one
    SkipAll,           // keep this and every later one
    Cancel,            // keep this one and end the request
    Resume,            // continue this one (offered only when it is a shorter start of the source)
};

// What a transfer that can resume does with an existing entry.
enum class CopyChoice { Skip, Replace, Resume };

// What the question shows: the existing entry at the destination and the entry
// that would replace it. Paths are bytes; show them with DisplayName().
struct OverwriteQuestion {
    std::string existingPath; // shown as "Overwrite: " + path
    std::string sourcePath;   // shown as "With file: " + path
    std::string existingInfo; // OverwriteInfoText of the existing entry
    std::string sourceInfo;   // OverwriteInfoText of the source entry
    bool offerResume = false; // the existing entry is a shorter start of the source
};

// "<size> Bytes" (up to 1024 bytes) or "<size / 1024> K", two spaces, then the
// modification time as ctime() writes it without the newline,
// e.g. "1 K  Thu Dec 17 11:09:27 1998".
std::string OverwriteInfoText(int64_t size, std::time_t mtime);
// The same for an entry on disk (links not followed; a folder's size is its
// CopySize). Empty when the entry cannot be read.
std::string OverwriteInfoTextFor(const std::string& path);

// Implemented by the window layer (OverWin). Ask is called on the transfer's WORK
// THREAD and must block until the user has answered, then return the answer.
// The window layer posts the question to the GUI thread
// and waits (condition variable); it must return Cancel at once when the
// transfer is stopped (TransferJob::Stop) or the program quits while waiting, so
// nothing can deadlock on a question. None counts as Cancel.
class OverwriteAsker {
public:
    virtual ~OverwriteAsker() = default;
    virtual OverwriteAnswer Ask(const OverwriteQuestion& question) = 0;
};

// The last answer of one transfer and the rules applied with it. Create one per
// transfer (it lives in TransferJob), so "All" answers last exactly one transfer.
class OverwriteState {
public:
    explicit OverwriteState(OverwriteAsker* asker = nullptr) : fAsker(asker) {}

    bool HasAsker() const { return fAsker != nullptr; }
    OverwriteAnswer LastAnswer() const { return fLastAnswer; }
    // Starts the transfer as if the user had answered `answer` already
    // (OverwriteAll: replace without asking).
    void Presume(OverwriteAnswer answer) { fLastAnswer = answer; }
    // True after the user answered Cancel: the request's loop ends before its next entry.
    bool Cancelled() const { return fLastAnswer == OverwriteAnswer::Cancel; }

    // A copy meets `existingPath`. Applies the copy rules: Skip All skips, Overwrite
    // All replaces, Overwrite All Older replaces only when the existing entry's
    // modification time is earlier than the source's; any other last answer asks
    // (through the asker) and then Overwrite / Overwrite All / Overwrite All Older
    // replace (this file, whatever its age), Skip / Skip All / Cancel skip.
    // Returns true to replace. Without an asker nothing is asked and it returns false.
    bool DecideCopy(const std::string& existingPath, const std::string& sourcePath);
    // The same for a source that is not on the disk (a member of an archive),
    // whose size and modification time are given.
    bool DecideCopy(const std::string& existingPath, const std::string& sourcePath, int64_t sourceSize,
                    std::time_t sourceMtime);
    // A copy that can resume meets `existingPath`, which is a shorter start of
    // the source (the caller checked): as DecideCopy, and the question offers
    // Resume. A remembered "All" answer replaces or skips as for DecideCopy; only
    // the user's answer to this question resumes. A `sourceMtime` of 0 is unknown.
    CopyChoice DecideCopyOrResume(const std::string& existingPath, const std::string& sourcePath,
                                  int64_t sourceSize, std::time_t sourceMtime);
    // A same-volume move meets `existingPath`. Same as DecideCopy except: after
    // Cancel nothing more is asked (skip; the move ends), and an Overwrite All Older
    // answer replaces this file too only when the existing entry is older.
    bool DecideMove(const std::string& existingPath, const std::string& sourcePath);

    // Asks unconditionally and records the answer (what the overwrite asking
    // functions do); returns the answer. Without an asker: Cancel.
    OverwriteAnswer Ask(const std::string& existingPath, const std::string& sourcePath);

private:
    bool DecideCopy(const std::string& existingPath, const std::string& sourcePath, const std::string& sourceInfo,
                    const std::function<bool()>& existingIsOlder);
    OverwriteAnswer Ask(const std::string& existingPath, const std::string& sourcePath, const std::string& sourceInfo,
                        bool offerResume = false);

    OverwriteAsker* fAsker = nullptr;
    OverwriteAnswer fLastAnswer = OverwriteAnswer::None;
};

// True when `existingPath` was last modified before `sourcePath` (links not
// followed; false when either cannot be read).
bool IsOlderThan(const std::string& existingPath, const std::string& sourcePath);
// True when `existingPath` was last modified before `sourceMtime`.
bool IsOlderThan(const std::string& existingPath, std::time_t sourceMtime);
