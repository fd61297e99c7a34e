// Work that must not run on the GUI thread (it may wait on a mount that never
// answers) and whose result comes back to the GUI thread: RunOffGui runs
// `work` as a job of the process's pool, then `done(result)` on the GUI thread,
// unless by then the receiver is gone or the job's token was cancelled (by its
// owner, or by the pool's shutdown when the program quits). The one way the
// program hands a result from a worker back to a window or a pane.
//
// `work` takes the job's token (and checks it between entries) or nothing;
// `done` takes the result (as `Result&`). The receiver is a Handler (its
// posted calls are dropped once it is destroyed, platform/Message.h) or any
// QObject, watched from the moment of the call, on the GUI thread. The worker
// never touches the receiver itself, so it may be destroyed at any time.
//
// Returns the token: Cancel it to drop the result and tell the work to stop.
#pragma once
#include "platform/Message.h"
#include "platform/Worker.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <memory>
#include <type_traits>
#include <utility>

namespace offgui_detail {
template <typename Work>
auto Call(Work& work, const CancelToken& token)
{
    if constexpr (std::is_invocable_v<Work&, const CancelToken&>)
        return work(token);
    else
        return work();
}

// Runs `work` on the pool and hands its result to `deliver(call)`, which
// queues `call` for the GUI thread.
template <typename Work, typename Done, typename Deliver>
CancelToken Run(CancelToken token, Work work, Done done, Deliver deliver)
{
    return WorkerPool::Shared().Run(std::move(token),
        [work = std::move(work), done = std::move(done), deliver = std::move(deliver)](const CancelToken& job) mutable {
            if (job.Cancelled())
                return;
            auto result = std::make_shared<decltype(Call(work, job))>(Call(work, job));
            if (job.Cancelled())
                return;
            deliver([job, done = std::move(done), result]() mutable {
                if (!job.Cancelled())
                    done(*result);
            });
        });
}
} // namespace offgui_detail

template <typename Receiver, typename Work, typename Done>
CancelToken RunOffGui(Receiver* receiver, Work work, Done done, CancelToken token = CancelToken())
{
    if constexpr (std::is_base_of_v<Handler, Receiver>) {
        Handler* handler = receiver;
        return offgui_detail::Run(std::move(token), std::move(work), std::move(done),
            [handler](std::function<void()> call) { PostCall(handler, std::move(call)); });
    } else {
        static_assert(std::is_base_of_v<QObject, Receiver>, "the receiver is a Handler or a QObject");
        return offgui_detail::Run(std::move(token), std::move(work), std::move(done),
            [alive = QPointer<QObject>(receiver)](std::function<void()> call) {
                if (QCoreApplication* app = QCoreApplication::instance())
                    QMetaObject::invokeMethod(app, [alive, call = std::move(call)] {
                        if (alive)
                            call();
                    }, Qt::QueuedConnection);
            });
    }
}
