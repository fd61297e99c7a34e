// What a transfer window runs: one operation object per request, made by the
// factory registered for the request's kind, run as one job of the worker pool
// (WorkerPool), so that quitting stops and waits for it within the pool's bound.
//
// The operation talks to its window only through the TransferJob it is given:
// the progress counters (SetTotals, BeginFile, AddBytes), Pause and Stop
// (CheckPoint between chunks and between entries), the overwrite question
// (job.DecideCopy / DecideMove / Overwrite().Ask, answered through the job's
// OverwriteAsker), a line of text from the user (job.AskText, the archive name of
// a pack, say), the problems (AddProblem) and the explicit state (SetState,
// ending with Done). It never touches a widget.
//
// Local copy, move, link and delete are registered from the start; the program
// registers the other kinds (pack, unpack, upload, download, checksums, verify,
// rename) at start-up, before the first transfer window opens. A kind without a
// factory is refused by the window with its own text.
//
// Threads: Register, IsAvailable and Make on any thread (normally the GUI thread);
// TransferOperation::Run on the pool's worker; the captions on the GUI thread.
#pragma once
#include "fileops/TransferRequest.h"

#include <functional>
#include <memory>
#include <string>

class TransferJob;

class TransferOperation {
public:
    virtual ~TransferOperation() = default;

    // Work thread: carries out the whole request through `job` (see above). Ends
    // with the job's state Done, also when stopped.
    virtual void Run(TransferJob& job) = 0;

    // True when the window offers Pause and Stop: Run then calls job.CheckPoint
    // between chunks and between entries.
    virtual bool OffersPause() const = 0;

    // The file bar's label before the current file's name ("Copying: ") and the
    // verb of the overall bar's caption ("Moving" 3 files or directories).
    virtual std::string FileBarLabel() const = 0;
    virtual std::string OverallVerb() const = 0;
    // True when the file bar's trailing label also shows the current file's rate
    // ("123 Bytes @ 45.6 kB/s").
    virtual bool ShowsRate() const { return false; }
};

class TransferOperations {
public:
    // Builds the operation for one request (its destination is the folder the
    // window was given). Make runs on the GUI thread, so a factory takes only
    // what costs nothing to take; the request stays alive and unchanged as long
    // as the operation does, so an operation keeps a reference to it and reads
    // its entries (tens of thousands, for a big marking) in Run.
    using Factory = std::function<std::unique_ptr<TransferOperation>(const TransferRequest& request)>;

    // Sets (or, with an empty factory, removes) the factory of a kind.
    static void Register(TransferKind kind, Factory factory);
    static bool IsAvailable(TransferKind kind);
    // Null when no factory is registered for the request's kind.
    static std::unique_ptr<TransferOperation> Make(const TransferRequest& request);
};
