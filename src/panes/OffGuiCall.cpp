/*
 * Hands the job to the shared pool, ignoring the pool's token.
 */
#include "panes/OffGuiCall.h"

#include "platform/Worker.h"

void OffGuiCall::RunOnWorker(std::function<void()> job)
{
    WorkerPool::Shared().Run([job = std::move(job)](const CancelToken&) { job(); });
}
