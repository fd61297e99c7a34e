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
// it once it has ended.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

// A cancel flag shared between whoever started a job and the job. Copies share
// the flag; a default-constructed token is a fresh, uncancelled one.
class CancelToken {
public:
    CancelToken() : fFlag(std::make_shared<std::atomic<bool>>(false)) {}
    bool Cancelled() const { return fFlag->load(std::memory_order_acquire); }
    void Cancel() const { fFlag->store(true, std::memory_order_release); }
    // The flag itself, for code that takes a stop flag (valid while a copy of
    // the token lives).
    const std::atomic<bool>& Flag() const { return *fFlag; }
    bool SameAs(const CancelToken& other) const { return fFlag == other.fFlag; }

private:
    std::shared_ptr<std::atomic<bool>> fFlag;
};

class WorkerPool {
public:
    using Job = std::function<void(const CancelToken& token)>;

    // How long quitting waits for the workers once the settings are saved.
    static constexpr std::chrono::milliseconds kQuitBound{1000};
    // An idle thread ends after this long without work.
    static constexpr std::chrono::milliseconds kIdleTimeout{15000};

    // More threads than `maxThreads` are not started: further jobs then wait in
    // the queue (only jobs stuck for good, on hung mounts, could use that many).
    explicit WorkerPool(size_t maxThreads = kDefaultMaxThreads) : fMaxThreads(maxThreads) {}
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
    // On one of this pool's threads: the job now running is `token`'s, so that
    // Shutdown cancels it (cancelled at once when shutting down already).
    void Adopt(const CancelToken& token);

    struct Worker {
        std::thread thread;
        CancelToken current; // the job it runs, valid while busy
        bool busy = false;
        bool ended = false;
    };
    struct Queued {
        CancelToken token;
        Job job;
    };

    void Loop(Worker* self);
    void JoinEnded(); // lock held

    mutable std::mutex fLock;
    std::condition_variable fWake;  // work queued, or shutting down
    std::condition_variable fEnded; // a thread left its loop
    std::deque<Queued> fQueue;
    std::list<Worker> fWorkers; // stable addresses: each thread holds its own
    const size_t fMaxThreads;
    size_t fIdle = 0;
    bool fShuttingDown = false;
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
// calling thread and on at most `helpers` threads of `pool`, and returns once
// every chunk is done. Chunks are handed out one at a time, so a helper that
// starts late (a busy pool) or never (a pool shutting down) only leaves its
// share to the others; no helper touches `work` after the call returned.
void ForEachChunk(size_t count, size_t chunk, size_t helpers, const std::function<void(size_t, size_t)>& work,
    WorkerPool& pool = WorkerPool::Shared());
