/*
 * Holds the state shared between the code doing a transfer and whoever watches or controls it. The
 * work reports files, bytes, problems and questions; the other side reads Progress and calls
 * SetPaused or Stop. Numbers and the state are atomics, while the file names and the problem list
 * are guarded by fMutex. Pause and Stop take effect when the work calls CheckPoint, which waits on
 * fWake while paused.
 */
#include "fileops/TransferJob.h"

#include "platform/Entry.h"

QString TransferProblem::DisplayText() const
{
    const char* verb = "";
    switch (kind) {
    case Kind::Copy: verb = "copy"; break;
    case Kind::Move: verb = "move"; break;
    case Kind::Link: verb = "link"; break;
    case Kind::Trash: verb = "move to the Trash"; break;
    case Kind::Delete: verb = "delete"; break;
    case Kind::Notice: break;
    }
    QString body = QString::fromUtf8(text.c_str());
    if (path.empty())
        return body;
    QString name = DisplayName(path);
    if (kind == Kind::Notice)
        return body + QStringLiteral("\n\n") + name;
    // All three values go in with one arg call, so a "%1" inside a file name is not taken for a
    // placeholder.
    return QStringLiteral("Could not %1 \"%2\": %3").arg(QString::fromLatin1(verb), name, body);
}

TransferJob::TransferJob(OverwriteAsker* asker) : fOverwrite(asker)
{
    // Passing through the mutex before notifying keeps the wake-up from slipping in between
    // CheckPoint's test and its wait. A job found Done is left so when Stop comes late.
    fOnStop = fToken.OnCancel([this] {
        {
            std::lock_guard<std::mutex> lock(fMutex);
            if (CurrentState() != State::Done)
                SetState(State::Stopping);
        }
        fWake.notify_all();
    });
}

// Returns without waiting for the work to end; that happens at its next CheckPoint.
void TransferJob::Stop()
{
    fToken.Cancel();
}

// Changes the flag under the mutex so that a waiter cannot miss it. The state turns to Paused only
// when the work reaches CheckPoint.
void TransferJob::SetPaused(bool paused)
{
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fPaused.store(paused);
    }
    fWake.notify_all();
}

TransferJob::State TransferJob::CurrentState() const
{
    return State(fState.load());
}

void TransferJob::SetState(State state)
{
    fState.store(int(state));
}

// The counters are read one by one and may be from slightly different moments; only the two names
// are sure to belong together.
TransferJob::Snapshot TransferJob::Progress() const
{
    Snapshot s;
    s.state = CurrentState();
    s.fileDone = fFileDone.load(std::memory_order_relaxed);
    s.fileTotal = fFileTotal.load(std::memory_order_relaxed);
    s.overallDone = fOverallDone.load(std::memory_order_relaxed);
    s.overallTotal = fOverallTotal.load(std::memory_order_relaxed);
    s.entryCount = fEntryCount.load(std::memory_order_relaxed);
    s.fileSerial = fFileSerial.load(std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(fMutex);
    s.from = fFrom;
    s.to = fTo;
    return s;
}

// Empties the list, so each problem is handed out once; Problems leaves it as it is.
std::vector<TransferProblem> TransferJob::TakeProblems()
{
    std::lock_guard<std::mutex> lock(fMutex);
    std::vector<TransferProblem> out;
    out.swap(fProblems);
    return out;
}

std::vector<TransferProblem> TransferJob::Problems() const
{
    std::lock_guard<std::mutex> lock(fMutex);
    return fProblems;
}

bool TransferJob::CheckPoint()
{
    return CheckPoint(nullptr);
}

// False means stop. Without a pause it returns without locking. `beforePause` runs before the
// mutex is taken, so it may itself call methods that lock, such as AddProblem.
bool TransferJob::CheckPoint(const std::function<void()>& beforePause)
{
    if (fToken.Cancelled())
        return false;
    if (!fPaused.load(std::memory_order_relaxed))
        return true;
    if (beforePause)
        beforePause();
    std::unique_lock<std::mutex> lock(fMutex);
    // Tested again, as the pause may have been lifted while `beforePause` ran.
    if (fPaused.load() && !fToken.Cancelled()) {
        State before = CurrentState();
        SetState(State::Paused);
        fWake.wait(lock, [this] { return !fPaused.load() || fToken.Cancelled(); });
        // Goes back to the state from before the pause, such as Preparing or Running, unless Stop
        // ended the wait.
        SetState(fToken.Cancelled() ? State::Stopping : before);
    }
    return !fToken.Cancelled();
}

void TransferJob::SetTotals(int64_t overallTotal, int32_t entryCount)
{
    fOverallTotal.store(overallTotal);
    fEntryCount.store(entryCount);
    Notify();
}

// The file's count restarts at 0 while the overall count runs on.
void TransferJob::BeginFile(const std::string& from, const std::string& to, int64_t size)
{
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fFrom = from;
        fTo = to;
    }
    fFileDone.store(0, std::memory_order_relaxed);
    fFileTotal.store(size, std::memory_order_relaxed);
    fFileSerial.fetch_add(1, std::memory_order_relaxed);
    Notify();
}

// Takes the bytes since the last call, not a running total.
void TransferJob::AddBytes(int64_t bytes)
{
    fFileDone.fetch_add(bytes, std::memory_order_relaxed);
    fOverallDone.fetch_add(bytes, std::memory_order_relaxed);
    Notify();
}

void TransferJob::AddProblem(TransferProblem problem)
{
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fProblems.push_back(std::move(problem));
    }
    // Outside the lock, because an onProgress handler that calls Progress or TakeProblems would
    // otherwise deadlock on fMutex.
    Notify();
}

TransferProblem TransferProblem::Make(Kind kind, const std::string& path, status_t status, const std::string& text)
{
    TransferProblem problem;
    problem.kind = kind;
    problem.path = path;
    problem.status = status;
    problem.text = text.empty() ? std::string(StatusText(status)) + "." : text;
    return problem;
}

void TransferJob::AddProblem(TransferProblem::Kind kind, const std::string& path, status_t status, const std::string& text)
{
    AddProblem(TransferProblem::Make(kind, path, status, text));
}

// Nothing comes back without an asker or after Stop, even if an answer was typed before the Stop
// was seen.
std::optional<std::string> TransferJob::AskText(const std::string& prompt, const std::string& initial, int size)
{
    if (!fTextAsker || fToken.Cancelled())
        return std::nullopt;
    State before = CurrentState();
    SetState(State::Asking);
    std::optional<std::string> answer = fTextAsker->AskText(prompt, initial, size);
    SetState(fToken.Cancelled() ? State::Stopping : before);
    return fToken.Cancelled() ? std::nullopt : answer;
}

// Shows Asking while the question is open. The token is looked at afterwards because Stop may
// arrive meanwhile, and restoring the old state would hide Stopping. The answer is returned even
// then, so the caller still needs a CheckPoint.
bool TransferJob::DecideCopy(const std::string& existingPath, const std::string& sourcePath)
{
    State before = CurrentState();
    SetState(State::Asking);
    bool replace = fOverwrite.DecideCopy(existingPath, sourcePath);
    SetState(fToken.Cancelled() ? State::Stopping : before);
    return replace;
}

bool TransferJob::DecideCopy(const std::string& existingPath, const std::string& sourcePath, int64_t sourceSize,
                             std::time_t sourceMtime)
{
    State before = CurrentState();
    SetState(State::Asking);
    bool replace = fOverwrite.DecideCopy(existingPath, sourcePath, sourceSize, sourceMtime);
    SetState(fToken.Cancelled() ? State::Stopping : before);
    return replace;
}

// Like DecideCopy, but the answer is a CopyChoice rather than yes or no.
CopyChoice TransferJob::DecideCopyOrResume(const std::string& existingPath, const std::string& sourcePath,
                                           int64_t sourceSize, std::time_t sourceMtime)
{
    State before = CurrentState();
    SetState(State::Asking);
    const CopyChoice choice = fOverwrite.DecideCopyOrResume(existingPath, sourcePath, sourceSize, sourceMtime);
    SetState(fToken.Cancelled() ? State::Stopping : before);
    return choice;
}

bool TransferJob::DecideMove(const std::string& existingPath, const std::string& sourcePath)
{
    State before = CurrentState();
    SetState(State::Asking);
    bool replace = fOverwrite.DecideMove(existingPath, sourcePath);
    SetState(fToken.Cancelled() ? State::Stopping : before);
    return replace;
}

// The handler runs on the calling thread, in the middle of the work.
void TransferJob::Notify()
{
    if (onProgress)
        onProgress();
}
