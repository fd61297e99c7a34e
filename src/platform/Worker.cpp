#include "platform/Worker.h"

#include <algorithm>
#include <map>
#include <pthread.h>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace {
// The pool and slot of the calling thread, when it is a pool's thread.
thread_local const void* tPool = nullptr;
thread_local void* tWorker = nullptr;
} // namespace

// ---------------------------------------------------------------- CancelToken

struct CancelToken::State {
    std::atomic<bool> cancelled{false};
    std::mutex lock; // guards what follows
    std::condition_variable hookDone;
    std::map<uint64_t, std::function<void()>> hooks; // not run yet
    uint64_t nextId = 1;
    uint64_t running = 0; // the hook Cancel runs now, 0 for none
    std::thread::id runner; // the thread running it
    Hook parent;            // of a child: cancels it with its parent
};

CancelToken::CancelToken() : fState(std::make_shared<State>()) {}

bool CancelToken::Cancelled() const
{
    return fState->cancelled.load(std::memory_order_acquire);
}

void CancelToken::Cancel() const
{
    std::unique_lock lock(fState->lock);
    if (fState->cancelled.exchange(true, std::memory_order_acq_rel))
        return;
    fState->runner = std::this_thread::get_id();
    while (!fState->hooks.empty()) {
        auto first = fState->hooks.begin();
        fState->running = first->first;
        std::function<void()> hook = std::move(first->second);
        fState->hooks.erase(first);
        lock.unlock();
        hook();
        hook = nullptr; // its captures go before the registration may end
        lock.lock();
        fState->running = 0;
        fState->hookDone.notify_all();
    }
    fState->runner = std::thread::id();
}

CancelToken::Hook CancelToken::OnCancel(std::function<void()> hook) const
{
    {
        std::lock_guard guard(fState->lock);
        if (!fState->cancelled.load(std::memory_order_relaxed)) {
            const uint64_t id = fState->nextId++;
            fState->hooks.emplace(id, std::move(hook));
            return Hook(fState, id);
        }
    }
    hook();
    return Hook();
}

CancelToken CancelToken::Child() const
{
    CancelToken child;
    child.fState->parent = OnCancel([weak = std::weak_ptr<State>(child.fState)] {
        if (std::shared_ptr<State> state = weak.lock())
            CancelToken(std::move(state)).Cancel();
    });
    return child;
}

CancelToken::Hook& CancelToken::Hook::operator=(Hook&& other) noexcept
{
    if (this != &other) {
        Remove();
        fState = std::move(other.fState);
        fId = other.fId;
    }
    return *this;
}

void CancelToken::Hook::Remove()
{
    if (!fState)
        return;
    std::unique_lock lock(fState->lock);
    if (fState->hooks.erase(fId) == 0 && fState->runner != std::this_thread::get_id())
        fState->hookDone.wait(lock, [this] { return fState->running != fId; });
    lock.unlock();
    fState.reset();
}

unsigned HardwareThreads()
{
    return std::max(1u, std::thread::hardware_concurrency());
}

// ---------------------------------------------------------------- WorkerPool

struct WorkerPool::Worker {
    std::thread thread;
    CancelToken current; // the job it runs, valid while busy
    std::optional<Queued> handed; // a crew helper given to it while idle
    bool busy = false;
    bool idle = false;  // waiting for work
    bool ended = false;
};

WorkerPool& WorkerPool::Shared()
{
    // Never destroyed: a thread that Shutdown left inside a stuck job keeps
    // pointing at it until the process ends.
    static WorkerPool* pool = [] {
        auto* made = new WorkerPool;
        // A child made by fork has none of the parent's threads: its pool
        // forgets them (and their jobs), or a crew of the child would be handed
        // to a thread that is not there.
        pthread_atfork([] { Shared().fLock.lock(); }, [] { Shared().fLock.unlock(); }, [] { Shared().ForgetThreadsAfterFork(); });
        return made;
    }();
    return *pool;
}

void WorkerPool::ForgetThreadsAfterFork()
{
    // The lock was taken before the fork by the thread that is now the only one.
    for (auto& worker : fWorkers)
        (void)worker.release(); // its thread object stays joinable: never destroyed
    fWorkers.clear();
    for (Queued& queued : fQueue)
        new Queued(std::move(queued)); // the parent's work, not the child's
    fQueue.clear();
    fIdle = 0;
    fHanded = 0;
    fLock.unlock();
}

WorkerPool::WorkerPool(size_t maxThreads) : fMaxThreads(maxThreads) {}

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
    JoinEnded();
    fQueue.push_back({token, std::move(job)});
    if (fIdle - fHanded < fQueue.size() && fWorkers.size() < fMaxThreads)
        StartThread(nullptr);
    else
        fWake.notify_all();
    return token;
}

bool WorkerPool::RunNow(CancelToken token, Job job)
{
    std::lock_guard guard(fLock);
    JoinEnded();
    Queued helper{std::move(token), std::move(job)};
    for (auto& worker : fWorkers) {
        if (worker->idle && !worker->handed) {
            worker->handed = std::move(helper);
            ++fHanded;
            fWake.notify_all(); // the one handed the job must wake, whichever it is
            return true;
        }
    }
    try {
        StartThread(&helper);
    } catch (const std::system_error&) {
        return false; // the system has no thread to give
    }
    return true;
}

void WorkerPool::StartThread(Queued* first)
{
    Worker& worker = *fWorkers.emplace_back(std::make_unique<Worker>());
    if (first)
        worker.handed = std::move(*first);
    try {
        worker.thread = std::thread([this, self = &worker] { Loop(self); });
    } catch (...) {
        if (first)
            *first = std::move(*worker.handed);
        fWorkers.pop_back();
        throw;
    }
}

void WorkerPool::Loop(Worker* self)
{
    tPool = this;
    tWorker = self;
    std::unique_lock lock(fLock);
    for (;;) {
        Queued next;
        if (self->handed) {
            // A crew helper runs even when shutting down: its owner waits for it.
            next = std::move(*self->handed);
            self->handed.reset();
        } else if (fShuttingDown) {
            break;
        } else if (fQueue.empty()) {
            ++fIdle;
            self->idle = true;
            const bool woken = fWake.wait_for(
                lock, kIdleTimeout, [this, self] { return fShuttingDown || !fQueue.empty() || self->handed; });
            self->idle = false;
            --fIdle;
            if (self->handed)
                --fHanded;
            if (!woken)
                break; // idle too long
            continue;
        } else {
            next = std::move(fQueue.front());
            fQueue.pop_front();
            if (next.token.Cancelled())
                continue;
        }
        self->busy = true;
        self->current = next.token;
        const bool late = fShuttingDown; // a helper handed over during a shutdown
        lock.unlock();
        if (late)
            next.token.Cancel();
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
        if ((*it)->ended) {
            // It set `ended` as its last act under the lock, so it is leaving.
            (*it)->thread.join();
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
    std::deque<Queued> dropped;
    dropped.swap(fQueue);
    std::vector<CancelToken> running;
    for (auto& worker : fWorkers) {
        if (worker->busy)
            running.push_back(worker->current);
        if (worker->handed)
            running.push_back(worker->handed->token);
    }
    fWake.notify_all();
    // The hooks of a token run on the cancelling thread: not under the lock, as
    // a hook may start a crew or queue work.
    lock.unlock();
    for (Queued& queued : dropped)
        queued.token.Cancel();
    for (const CancelToken& token : running)
        token.Cancel();
    lock.lock();
    const auto deadline = std::chrono::steady_clock::now() + bound;
    fEnded.wait_until(lock, deadline, [this] {
        for (const auto& worker : fWorkers)
            if (!worker->ended)
                return false;
        return true;
    });
    JoinEnded();
    const bool allEnded = fWorkers.empty();
    lock.unlock();
    return allEnded; // `dropped` goes outside the lock
}

void WorkerPool::Adopt(const CancelToken& token)
{
    {
        std::lock_guard guard(fLock);
        if (tPool == this)
            static_cast<Worker*>(tWorker)->current = token;
        if (!fShuttingDown)
            return;
    }
    token.Cancel();
}

size_t WorkerPool::ThreadCount() const
{
    std::lock_guard guard(fLock);
    size_t alive = 0;
    for (const auto& worker : fWorkers)
        alive += worker->ended ? 0 : 1;
    return alive;
}

// ---------------------------------------------------------------- Crew

struct Crew::State {
    std::mutex lock;
    std::condition_variable left;
    size_t running = 0; // helpers started and not returned
};

Crew::Crew(CancelToken token, WorkerPool& pool) : fToken(std::move(token)), fPool(pool), fState(std::make_shared<State>()) {}

bool Crew::Run(WorkerPool::Job helper)
{
    {
        std::lock_guard guard(fState->lock);
        ++fState->running;
    }
    const bool started = fPool.RunNow(fToken, [state = fState, helper = std::move(helper)](const CancelToken& token) mutable {
        helper(token);
        helper = nullptr; // nothing of it is left once the owner may go on
        std::lock_guard guard(state->lock);
        if (--state->running == 0)
            state->left.notify_all();
    });
    if (!started) {
        std::lock_guard guard(fState->lock);
        --fState->running;
    }
    return started;
}

void Crew::Join()
{
    std::unique_lock lock(fState->lock);
    fState->left.wait(lock, [this] { return fState->running == 0; });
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
    const size_t chunks = (count + chunk - 1) / chunk;
    helpers = std::min(helpers, chunks - 1);
    std::atomic<size_t> next{0};
    auto takeChunks = [&] {
        for (;;) {
            const size_t begin = next.fetch_add(chunk, std::memory_order_relaxed);
            if (begin >= count)
                return;
            work(begin, std::min(begin + chunk, count));
        }
    };
    Crew crew(CancelToken(), pool);
    for (size_t i = 0; i < helpers; ++i)
        crew.Run([&](const CancelToken&) { takeChunks(); });
    takeChunks();
    crew.Join();
}
