// One piece of work run off the GUI thread whose result is handed back to the
// thread of a context object (the GUI thread). Cancelling (or destroying the
// handle) before the result arrives drops the result; once Cancel returns the
// worker no longer touches the context, so the context may then be destroyed.
#pragma once
#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

class OffGuiCall {
public:
    template <typename Result>
    static std::unique_ptr<OffGuiCall> Start(
        QObject* context, std::function<Result()> work, std::function<void(Result&)> done)
    {
        auto call = std::unique_ptr<OffGuiCall>(new OffGuiCall(context));
        auto state = call->fState;
        RunOnWorker([state, work = std::move(work), done = std::move(done)]() mutable {
            if (state->cancelled.load())
                return;
            auto result = std::make_shared<Result>(work());
            std::lock_guard guard(state->lock);
            if (state->cancelled.load())
                return;
            QMetaObject::invokeMethod(state->context, [state, result, done]() {
                if (!state->cancelled.load())
                    done(*result);
            }, Qt::QueuedConnection);
        });
        return call;
    }

    ~OffGuiCall() { Cancel(); }
    OffGuiCall(const OffGuiCall&) = delete;
    OffGuiCall& operator=(const OffGuiCall&) = delete;

    void Cancel()
    {
        std::lock_guard guard(fState->lock);
        fState->cancelled.store(true);
    }

private:
    struct State {
        std::mutex lock; // held while a result is queued and by Cancel
        std::atomic<bool> cancelled{false};
        QObject* context = nullptr;
    };

    explicit OffGuiCall(QObject* context) : fState(std::make_shared<State>()) { fState->context = context; }
    // The one place that hands work to a thread.
    static void RunOnWorker(std::function<void()> job);

    std::shared_ptr<State> fState;
};

// Calls of one owner that may be out side by side (the list's own small reads
// of the disk): each leaves the set when its result has been handed back;
// destroying the set drops the results still to come. GUI thread only.
class OffGuiCalls {
public:
    OffGuiCalls() = default;
    OffGuiCalls(const OffGuiCalls&) = delete;
    OffGuiCalls& operator=(const OffGuiCalls&) = delete;

    template <typename Result>
    void Start(QObject* context, std::function<Result()> work, std::function<void(Result&)> done)
    {
        auto slot = fCalls.emplace(fCalls.end());
        // The result comes back through the event loop, so the slot is filled by then.
        *slot = OffGuiCall::Start<Result>(context, std::move(work), [this, slot, done = std::move(done)](Result& result) {
            const std::unique_ptr<OffGuiCall> ended = std::move(*slot);
            fCalls.erase(slot);
            done(result);
        });
    }
    void CancelAll() { fCalls.clear(); }
    bool Empty() const { return fCalls.empty(); }

private:
    std::list<std::unique_ptr<OffGuiCall>> fCalls;
};
