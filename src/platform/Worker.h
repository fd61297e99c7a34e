// Background work: jobs run on worker threads that a pool owns and joins.
//
// A job is a function that gets its CancelToken and checks it between entries
// (or chunks). It reports to the GUI thread by posting (PostMessage or PostCall,
// platform/Message.h), so a handler that went away meanwhile gets nothing.
//
// The pool grows a thread whenever every thread is busy, so a job stuck in a
// system call that never returns (a status look-up on a dead network mount)
// holds only its own thread; idle threads end after a while. Nothing here ever
// waits for a job without a bound: Shutdown cancels every job, wakes the idle
// threads and waits at most the bound it is given; a thread that does not end in
// time is left running and the caller decides what to do (the program ends the
// process without running static destructors, see Shutdown).
//
// Threads are never detached: the pool keeps every thread it started and joins
// it once it has ended. Every thread of the program besides the GUI thread is a
// pool thread: work that wants several threads at once makes a Crew, work whose
// result goes back to a window or a pane runs through RunOffGui (OffGui.h).
// SerialWorker stays beside them for work whose jobs must run in order, and
// ForEachChunk is a crew dividing a range.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

// A cancel flag shared between whoever started a job and the job. Copies share
// the flag; a default-constructed token is a fresh, uncancelled one.
//
// OnCancel registers a hook that runs once when the token is cancelled, on the
// thread that cancels it (at once, on the calling thread, when the token is
// cancelled already): it wakes what a check between chunks cannot reach, like a
// socket wait or a condition variable. A hook must be quick and must not block.
// The registration it returns removes the hook when it goes; once its
// destructor has returned, the hook is not running and never runs again, so a
// hook may use what lives no longer than its registration.
class CancelToken {
public:
    class Hook;

    CancelToken();
    bool Cancelled() const;
    // Sets the flag and runs the hooks; later calls do nothing.
    void Cancel() const;
    [[nodiscard]] Hook OnCancel(std::function<void()> hook) const;
    // A token cancelled with this one, and on its own without cancelling this
    // one: the part of a job that may end by itself (an unpacking that the
    // user's answer ends) while the job's own Stop reaches it too.
    CancelToken Child() const;
    bool SameAs(const CancelToken& other) const { return fState == other.fState; }

private:
    struct State;
    explicit CancelToken(std::shared_ptr<State> state) : fState(std::move(state)) {}
    std::shared_ptr<State> fState;
};

class CancelToken::Hook {
public:
    Hook() = default;
    ~Hook() { Remove(); }
    Hook(Hook&& other) noexcept : fState(std::move(other.fState)), fId(other.fId) {}
    Hook& operator=(Hook&& other) noexcept;
    Hook(const Hook&) = delete;
    Hook& operator=(const Hook&) = delete;
    // Removes the hook now (waiting for it when another thread is running it).
    void Remove();

private:
    friend class CancelToken;
    Hook(std::shared_ptr<State> state, uint64_t id) : fState(std::move(state)), fId(id) {}
    std::shared_ptr<State> fState;
    uint64_t fId = 0;
};

// How many threads the machine runs at once (at least 1): the one place that
// asks, for sizing crews.
unsigned HardwareThreads();

class WorkerPool {
public:
    using Job = std::function<void(const CancelToken& token)>;

    // How long quitting waits for the workers once the settings are saved.
    static constexpr std::chrono::milliseconds kQuitBound{1000};
    // An idle thread ends after this long without work.
    static constexpr std::chrono::milliseconds kIdleTimeout{15000};

    // More threads than `maxThreads` are not started: further jobs then wait in
    // the queue (only jobs stuck for good, on hung mounts, could use that many).
    explicit WorkerPool(size_t maxThreads = kDefaultMaxThreads);
    static constexpr size_t kDefaultMaxThreads = 64;
    // Shuts down without a bound and joins every thread: only for pools whose
    // jobs are known to end (tests). The process pool is never destroyed.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The pool of the process (created on first use, never destroyed, so that a
    // thread left running by Shutdown never meets destroyed state).
    static WorkerPool& Shared();

    // Queues `job` under `token` (a fresh one when omitted) and returns the
    // token. A job whose token is cancelled before it starts is dropped; after
    // Shutdown every job is dropped (its token is cancelled).
    CancelToken Run(Job job) { return Run(CancelToken(), std::move(job)); }
    CancelToken Run(CancelToken token, Job job);

    // Cancels every queued and running job, wakes idle threads and waits at most
    // `bound` for every thread to end; true when all of them ended and were
    // joined. The pool takes no new work afterwards. When it returns false, a
    // thread is still inside a job: end the process with std::_Exit (after
    // flushing what must be kept) rather than running static destructors under it.
    bool Shutdown(std::chrono::milliseconds bound = kQuitBound);

    // Threads alive (busy or idle); for tests.
    size_t ThreadCount() const;

private:
    friend class SerialWorker;
    friend class Crew;
    struct Worker; // one thread and the job it runs (Worker.cpp)
    struct Queued {
        CancelToken token;
        Job job;
    };

    // On one of this pool's threads: the job now running is `token`'s, so that
    // Shutdown cancels it (cancelled at once when shutting down already).
    void Adopt(const CancelToken& token);
    // Runs `job` at once: on an idle thread, else on a thread started for it,
    // beyond maxThreads and during a shutdown too (see Crew).
    // False when the system gives no thread (the job is dropped).
    bool RunNow(CancelToken token, Job job);
    void StartThread(Queued* first); // lock held
    void ForgetThreadsAfterFork();   // in the child of a fork, lock held
    void Loop(Worker* self);
    void JoinEnded(); // lock held

    mutable std::mutex fLock;
    std::condition_variable fWake;  // work queued or handed over, or shutting down
    std::condition_variable fEnded; // a thread left its loop
    std::deque<Queued> fQueue;
    std::list<std::unique_ptr<Worker>> fWorkers;
    const size_t fMaxThreads;
    size_t fIdle = 0;   // threads waiting for work, some of them handed a job already
    size_t fHanded = 0; // idle threads handed a job they have not taken yet
    bool fShuttingDown = false;
};

// Helper jobs that work beside the code that made the crew (the owner) and are
// joined before the crew goes: a walk over a tree by several threads, writers
// fed by one reader, a decoder's second stage. Every helper gets the crew's
// token; cancelling it tells all of them (and the owner, when it is the
// owner's own token).
//
// A helper never waits in the pool's queue: the pool hands it an idle thread or
// starts one for it at once, beyond its maxThreads and during a shutdown too.
// So a crew whose owner is itself a pool job cannot deadlock on a busy pool,
// and owner and helpers may feed each other (a pipeline) rather than only share
// work. What that can add to the pool is bounded by the crews running, each a
// few helpers (HardwareThreads() at most by the callers' own sizing), for as
// long as their owner runs. A helper started during a shutdown sees its token
// cancelled (Shutdown cancels the running jobs and the owner's token with them)
// and the shutdown's bound waits for it like for any thread of the pool.
//
// Join (and the destructor) waits for every helper without a bound, as the
// owner waits for its own work: the owner is bounded by whoever waits for it
// (Quit by WorkerPool::Shutdown). The owner ends its helpers' loops (a queue
// closed, the token cancelled) before it joins. Create, Run and Join on one
// thread.
class Crew {
public:
    explicit Crew(CancelToken token = CancelToken(), WorkerPool& pool = WorkerPool::Shared());
    ~Crew() { Join(); }
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;

    // Starts `helper` at once on a thread of the pool; false, with `helper`
    // dropped, when the system gives no thread (the owner then does that share
    // itself, or gives up with a problem).
    bool Run(WorkerPool::Job helper);
    // Waits until every helper started has returned. The crew can run more
    // helpers afterwards.
    void Join();
    void Cancel() const { fToken.Cancel(); }
    const CancelToken& Token() const { return fToken; }

private:
    struct State;
    CancelToken fToken;
    WorkerPool& fPool;
    std::shared_ptr<State> fState;
};

// Runs jobs one after another in the order they were queued, on the threads of
// a pool (for work whose results must arrive in order, like the batches of one
// watched folder). Its jobs share one cancel token: Cancel drops what is queued
// and tells the running job to stop. Create and destroy on one thread; the
// destructor cancels.
class SerialWorker {
public:
    explicit SerialWorker(WorkerPool& pool = WorkerPool::Shared());
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    void Run(WorkerPool::Job job);
    // Cancels what is queued and running; later jobs run under a fresh token.
    void Cancel();

private:
    struct State;
    WorkerPool& fPool;
    std::shared_ptr<State> fState;
};

// Runs `work(begin, end)` over [0, count) in chunks of `chunk` items, on the
// calling thread and on a crew of at most `helpers` threads of `pool`, and
// returns once every chunk is done. Chunks are handed out one at a time, so a
// helper that starts late only leaves its share to the others; no helper
// touches `work` after the call returned.
void ForEachChunk(size_t count, size_t chunk, size_t helpers, const std::function<void(size_t, size_t)>& work,
    WorkerPool& pool = WorkerPool::Shared());
