/*
 * Jobs are queued under fLock and taken in order by pool threads, which run them with the lock
 * released. A thread is started when the idle ones cannot cover the queue, marks itself ended as
 * it leaves Loop, and is joined by a later Run or Shutdown. SerialWorker puts one draining job on
 * the pool to work through its own queue, and ForEachChunk shares a counter between the caller and
 * its helper jobs. fShuttingDown is never reset, so Shutdown may be called again to wait for
 * threads that were still busy.
 */
#include "platform/Worker.h"

#include <algorithm>

namespace {
// The pool and slot of the calling thread, when it is a pool's thread.
thread_local const void* tPool = nullptr;
thread_local void* tWorker = nullptr;
} // namespace

WorkerPool& WorkerPool::Shared()
{
    // Never destroyed: a thread that Shutdown left inside a stuck job keeps
    // pointing at it until the process ends.
    static WorkerPool* pool = new WorkerPool;
    return *pool;
}

WorkerPool::~WorkerPool()
{
    while (!Shutdown(std::chrono::hours(1))) {
    }
}

CancelToken WorkerPool::Run(CancelToken token, Job job)
{
    std::lock_guard guard(fLock);
    if (fShuttingDown) {
        token.Cancel();
        return token;
    }
    // Entries of ended threads go first, so that the size compared with fMaxThreads counts only
    // threads still in their loop.
    JoinEnded();
    fQueue.push_back({token, std::move(job)});
    // A notified thread stays counted in fIdle until it gets the lock back, so the idle count is
    // held against the whole queue. With one idle thread, a first job gives 1 < 1 and wakes it; a
    // second one right behind gives 1 < 2 and starts a thread.
    if (fIdle < fQueue.size() && fWorkers.size() < fMaxThreads) {
        Worker& worker = fWorkers.emplace_back();
        worker.thread = std::thread([this, self = &worker] { Loop(self); });
    } else {
        fWake.notify_one();
    }
    return token;
}

void WorkerPool::Loop(Worker* self)
{
    tPool = this;
    tWorker = self;
    std::unique_lock lock(fLock);
    while (!fShuttingDown) {
        if (fQueue.empty()) {
            ++fIdle;
            const bool woken = fWake.wait_for(lock, kIdleTimeout, [this] { return fShuttingDown || !fQueue.empty(); });
            --fIdle;
            if (!woken)
                break; // idle too long
            continue;
        }
        Queued next = std::move(fQueue.front());
        fQueue.pop_front();
        if (next.token.Cancelled())
            continue;
        // Set before the lock is released, so that Shutdown finds a job either in the queue or
        // here as `current`, not in between.
        self->busy = true;
        self->current = next.token;
        lock.unlock();
        next.job(next.token);
        next = Queued(); // the job's captures go outside the lock
        lock.lock();
        self->busy = false;
    }
    self->ended = true;
    fEnded.notify_all();
}

void WorkerPool::JoinEnded()
{
    for (auto it = fWorkers.begin(); it != fWorkers.end();) {
        if (it->ended) {
            // It set `ended` as its last act under the lock, so it is leaving.
            it->thread.join();
            it = fWorkers.erase(it);
        } else {
            ++it;
        }
    }
}

bool WorkerPool::Shutdown(std::chrono::milliseconds bound)
{
    std::unique_lock lock(fLock);
    fShuttingDown = true;
    for (Queued& queued : fQueue)
        queued.token.Cancel();
    std::deque<Queued> dropped;
    dropped.swap(fQueue);
    for (Worker& worker : fWorkers)
        if (worker.busy)
            worker.current.Cancel();
    fWake.notify_all();
    const auto deadline = std::chrono::steady_clock::now() + bound;
    fEnded.wait_until(lock, deadline, [this] {
        for (const Worker& worker : fWorkers)
            if (!worker.ended)
                return false;
        return true;
    });
    JoinEnded();
    const bool allEnded = fWorkers.empty();
    // `dropped` was declared after `lock` and is destroyed before it, so without this explicit
    // unlock the jobs' captures would go with fLock held.
    lock.unlock();
    return allEnded; // `dropped` goes outside the lock
}

void WorkerPool::Adopt(const CancelToken& token)
{
    // One lock covers both steps: a Shutdown that came earlier is seen in fShuttingDown, and one
    // that comes later finds the new `current` and cancels it.
    std::lock_guard guard(fLock);
    if (tPool == this)
        static_cast<Worker*>(tWorker)->current = token;
    if (fShuttingDown)
        token.Cancel();
}

size_t WorkerPool::ThreadCount() const
{
    std::lock_guard guard(fLock);
    size_t alive = 0;
    for (const Worker& worker : fWorkers)
        alive += worker.ended ? 0 : 1;
    return alive;
}

// ---------------------------------------------------------------- SerialWorker

struct SerialWorker::State {
    std::mutex lock; // guards what follows
    std::deque<std::pair<CancelToken, WorkerPool::Job>> queue;
    bool draining = false; // a pool job is running the queue
    CancelToken token;     // of the jobs queued since the last Cancel
    WorkerPool& pool;
    explicit State(WorkerPool& pool) : pool(pool) {}
};

SerialWorker::SerialWorker(WorkerPool& pool) : fPool(pool), fState(std::make_shared<State>(pool)) {}

SerialWorker::~SerialWorker()
{
    Cancel();
}

void SerialWorker::Run(WorkerPool::Job job)
{
    {
        std::lock_guard guard(fState->lock);
        fState->queue.emplace_back(fState->token, std::move(job));
        // The draining job sees an empty queue and clears `draining` under this same lock, so a
        // job added while the flag is set is still picked up. One drain at a time is what keeps
        // the order.
        if (fState->draining)
            return;
        fState->draining = true;
    }
    fPool.Run([state = fState](const CancelToken& poolToken) {
        for (;;) {
            std::pair<CancelToken, WorkerPool::Job> next;
            {
                std::lock_guard guard(state->lock);
                if (state->queue.empty() || poolToken.Cancelled()) {
                    state->queue.clear();
                    state->draining = false;
                    return;
                }
                next = std::move(state->queue.front());
                state->queue.pop_front();
            }
            const CancelToken& token = next.first;
            state->pool.Adopt(token); // a shutdown now cancels this job
            if (!token.Cancelled())
                next.second(token);
            // During a shutdown only the adopted token was cancelled; this call then cancels
            // poolToken too, and the next pass clears the queue and ends.
            state->pool.Adopt(poolToken);
        }
    });
}

void SerialWorker::Cancel()
{
    // Declared before the guard, so the dropped jobs are destroyed after the lock is released.
    std::deque<std::pair<CancelToken, WorkerPool::Job>> dropped;
    std::lock_guard guard(fState->lock);
    fState->token.Cancel();
    fState->token = CancelToken();
    dropped.swap(fState->queue);
}

void ForEachChunk(size_t count, size_t chunk, size_t helpers, const std::function<void(size_t, size_t)>& work,
    WorkerPool& pool)
{
    if (count == 0)
        return;
    chunk = std::max<size_t>(chunk, 1);
    // Rounds up: 10 items in chunks of 4 give 13 / 4 = 3 chunks. The caller takes chunks as well,
    // so at most 2 helpers are of use.
    const size_t chunks = (count + chunk - 1) / chunk;
    helpers = std::min(helpers, chunks - 1);
    struct Shared {
        std::atomic<size_t> next{0};
        std::mutex lock;
        std::condition_variable left;
        size_t inside = 0;  // helpers working on chunks
        bool closed = false; // the caller returns: no helper may start any more
        const std::function<void(size_t, size_t)>* work = nullptr;
    };
    auto shared = std::make_shared<Shared>();
    shared->work = &work;
    auto takeChunks = [count, chunk](Shared& s) {
        for (;;) {
            // Each fetch_add hands out a different start: 0, 4 and 8 for 10 items by 4, the last
            // chunk ending at 10, and 12 tells a thread to stop.
            const size_t begin = s.next.fetch_add(chunk, std::memory_order_relaxed);
            if (begin >= count)
                return;
            (*s.work)(begin, std::min(begin + chunk, count));
        }
    };
    for (size_t i = 0; i < helpers; ++i) {
        pool.Run([shared, takeChunks](const CancelToken&) {
            {
                std::lock_guard guard(shared->lock);
                // Checked and counted under one lock: a helper either is in `inside` before the
                // caller closes, and is waited for, or leaves without touching `work`, which may
                // be gone by then.
                if (shared->closed)
                    return;
                ++shared->inside;
            }
            takeChunks(*shared);
            std::lock_guard guard(shared->lock);
            if (--shared->inside == 0)
                shared->left.notify_all();
        });
    }
    takeChunks(*shared);
    std::unique_lock lock(shared->lock);
    shared->closed = true;
    // Only helpers inside a chunk are waited for, and each ends with its chunk.
    shared->left.wait(lock, [&] { return shared->inside == 0; });
}
