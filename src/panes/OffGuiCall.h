// The handle of one call of RunOffGui (platform/OffGui.h) for owners that keep
// it as an object: cancelling it (or destroying it) before the result arrives
// drops the result and tells the work to stop. The worker never touches the
// context, so the context may be destroyed at any time.
#pragma once
#include "platform/OffGui.h"

#include <QObject>

#include <functional>
#include <list>
#include <memory>

class OffGuiCall {
public:
    template <typename Result>
    static std::unique_ptr<OffGuiCall> Start(
        QObject* context, std::function<Result()> work, std::function<void(Result&)> done)
    {
        auto call = std::unique_ptr<OffGuiCall>(new OffGuiCall);
        call->fToken = RunOffGui(context, std::move(work), std::move(done));
        return call;
    }

    ~OffGuiCall();
    OffGuiCall(const OffGuiCall&) = delete;
    OffGuiCall& operator=(const OffGuiCall&) = delete;

    void Cancel();

private:
    OffGuiCall() = default;
    CancelToken fToken;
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
