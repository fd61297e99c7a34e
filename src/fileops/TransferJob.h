// One running transfer, shared between its work thread and its window: the
// explicit state, Stop and Pause, the progress counters, the overwrite answer
// memory and the problems met on the way. The copy code never touches the
// transfer window: the worker never touches a widget, the window reads
// Progress() on a timer (about every 200 ms) and shows Problems.
//
// Threads:
//   - Stop(), SetPaused(), Progress(), TakeProblems(), CurrentState(): any thread
//     (normally the GUI thread).
//   - Everything under "work thread" below: the work thread only. The threads
//     that help a copy write small files only read StopRequested(); what they
//     did reaches the job through the work thread, in the order of the files.
//
// PAUSE IS IMPLEMENTED HERE: SetPaused(true) makes the worker block inside
// CheckPoint() (on a condition variable) at its next check, which it makes
// between chunks of a file and between entries; SetPaused(false) or Stop() wakes
// it. The window layer does not need to block in any callback.
// STOP: Stop() cancels the job's token (Token()), as quitting does to the pool
// job running the transfer under it; the worker sees it at its next CheckPoint()
// (after the current chunk), removes the partial file and unwinds. A stopped
// transfer is "cancelled", not "failed": no problem is recorded for it.
#pragma once
#include "fileops/OverwriteRules.h"
#include "platform/Worker.h"
#include "platform/Status.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Something that went wrong with one entry (or a notice the user must see).
// The window layer shows these with MsgBox/Alert on the GUI thread.
struct TransferProblem {
    enum class Kind {
        Copy,    // copying failed or was refused (also moves across volumes)
        Move,    // a rename (same-volume move) failed
        Link,    // creating a link failed
        Trash,   // moving to the Trash failed
        Delete,  // deleting failed
        Notice,  // a message of the operation itself (text says it all)
    };
    Kind kind = Kind::Copy;
    std::string path;   // the entry concerned (bytes; show with DisplayName), may be empty
    status_t status = B_ERROR;
    std::string text;   // English sentence, e.g. "No space left on the destination."
                        // or "Cannot Copy file.\nInsufficient space on destination."

    // What to show: "Could not copy \"<name>\": <text>" (the name through
    // DisplayName), or just the text for a Notice without a path.
    QString DisplayText() const;

    // A problem with `text`, or with the status's own sentence when `text` is empty.
    static TransferProblem Make(Kind kind, const std::string& path, status_t status, const std::string& text);
};

// Implemented by the window layer: asks the user for one line of text (the name
// of a new archive, say). Called on the work thread; blocks until the user has
// answered; returns nothing for Cancel, and at once when the transfer is
// stopped or the program quits. `size` counts the terminating byte of the
// buffer the answer must fit (at most size - 1 bytes come back).
class TextAsker {
public:
    virtual ~TextAsker() = default;
    virtual std::optional<std::string> AskText(const std::string& prompt, const std::string& initial, int size) = 0;
};

class TransferJob {
public:
    // Explicit state, changed only through SetState (one place):
    //
    //   Preparing --> Running <--> Asking      (an overwrite question or a text prompt)
    //      |            |   ^
    //      |            v   |
    //      |          Paused                   (CheckPoint while Pause is set)
    //      |            |
    //      +-----> Stopping  (Stop, from any state but Done)
    //                   |
    //   any ---------> Done  (the operation has returned)
    enum class State { Preparing, Running, Asking, Paused, Stopping, Done };

    struct Snapshot {
        State state = State::Preparing;
        int64_t fileDone = 0;      // bytes written of the current file
        int64_t fileTotal = 0;     // size of the current file
        int64_t overallDone = 0;   // bytes written of the whole request
        int64_t overallTotal = 0;  // total of the request (sum of CopySize)
        int32_t entryCount = 0;    // number of entries of the request
        uint64_t fileSerial = 0;   // changes whenever a new file starts
        std::string from;          // source path of the current file ("From :" row)
        std::string to;            // destination path of the current file ("To     :" row)
    };

    explicit TransferJob(OverwriteAsker* asker = nullptr);
    // Set before the work starts; may stay null.
    void SetTextAsker(TextAsker* asker) { fTextAsker = asker; }

    // --- any thread ---
    void Stop();                     // wakes a paused worker and a waiting CheckPoint
    bool StopRequested() const { return fToken.Cancelled(); }
    void SetPaused(bool paused);     // toggled by the Pause button
    bool IsPaused() const { return fPaused.load(std::memory_order_relaxed); }
    State CurrentState() const;
    Snapshot Progress() const;
    std::vector<TransferProblem> TakeProblems();     // removes what it returns
    std::vector<TransferProblem> Problems() const;   // copy, keeps them
    // Cancelled by Stop; the transfer's pool job runs under it, so a shutdown of
    // the pool stops the transfer like Stop.
    const CancelToken& Token() const { return fToken; }

    // Whether each copied file is read back and its checksum compared with its
    // source's before it takes its name. Set before the work starts.
    void SetVerifyCopies(bool verify) { fVerifyCopies = verify; }
    bool VerifyCopies() const { return fVerifyCopies; }

    // Optional: called after every chunk and whenever a file starts (e.g. to
    // post a repaint), on the work thread. Must not block. Set before starting.
    std::function<void()> onProgress;

    // --- work thread ---
    // Blocks while paused; returns false when Stop was requested.
    bool CheckPoint();
    // The same for a worker with work in flight on another thread: when it is
    // about to pause, `beforePause` runs first (and finishes that work), so
    // nothing moves any more once the state shows Paused.
    bool CheckPoint(const std::function<void()>& beforePause);
    void SetState(State state);
    void SetTotals(int64_t overallTotal, int32_t entryCount);
    void BeginFile(const std::string& from, const std::string& to, int64_t size);
    void AddBytes(int64_t bytes); // to the file and the overall counters
    void AddProblem(TransferProblem problem);
    void AddProblem(TransferProblem::Kind kind, const std::string& path, status_t status, const std::string& text);
    OverwriteState& Overwrite() { return fOverwrite; }
    // Asks through the text asker set with SetTextAsker, with the state set to
    // Asking meanwhile. Nothing for Cancel, when stopped, or without an asker.
    std::optional<std::string> AskText(const std::string& prompt, const std::string& initial, int size);
    // Asks through the OverwriteState with the state set to Asking meanwhile.
    bool DecideCopy(const std::string& existingPath, const std::string& sourcePath);
    // The same for a source that is not on the disk (an archive member).
    bool DecideCopy(const std::string& existingPath, const std::string& sourcePath, int64_t sourceSize,
                    std::time_t sourceMtime);
    bool DecideMove(const std::string& existingPath, const std::string& sourcePath);
    // For a transfer that can resume an existing entry that is a shorter start
    // of its source (OverwriteState::DecideCopyOrResume).
    CopyChoice DecideCopyOrResume(const std::string& existingPath, const std::string& sourcePath, int64_t sourceSize,
                                  std::time_t sourceMtime);

private:
    void Notify();

    CancelToken fToken;
    bool fVerifyCopies = false;
    std::atomic<bool> fPaused{false};
    std::atomic<int64_t> fFileDone{0}, fFileTotal{0}, fOverallDone{0}, fOverallTotal{0};
    std::atomic<int32_t> fEntryCount{0};
    std::atomic<uint64_t> fFileSerial{0};
    std::atomic<int> fState{int(State::Preparing)};

    mutable std::mutex fMutex; // guards fFrom, fTo, fProblems and the pause wait
    std::condition_variable fWake;
    std::string fFrom, fTo;
    std::vector<TransferProblem> fProblems;

    OverwriteState fOverwrite; // work thread only
    TextAsker* fTextAsker = nullptr;
    CancelToken::Hook fOnStop; // last: sets Stopping and wakes a pause, while the rest exists
};
