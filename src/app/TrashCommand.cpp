#include "app/TrashCommand.h"

#include "fileops/Trash.h"

#include <mutex>
#include <utility>

namespace {
// One emptying at a time; a second request waits and then finds what is left.
std::mutex gEmptying;
} // namespace

status_t EmptyTrashNow()
{
    std::lock_guard guard(gEmptying);
    return EmptyTrash(nullptr);
}

void EmptyTrashCommand(Handler* target, std::function<void(status_t)> done, WorkerPool& pool)
{
    pool.Run([target, done = std::move(done)](const CancelToken&) {
        const status_t status = EmptyTrashNow();
        if (target && done)
            PostCall(target, [done, status] { done(status); });
    });
}
