#include "app/TrashCommand.h"

#include "fileops/Trash.h"

#include <QThreadPool>

#include <mutex>

namespace {
// One emptying at a time; a second request waits and then finds what is left.
std::mutex gEmptying;
} // namespace

status_t EmptyTrashNow()
{
    std::lock_guard guard(gEmptying);
    return EmptyTrash(nullptr);
}

void EmptyTrashCommand()
{
    QThreadPool::globalInstance()->start([] { EmptyTrashNow(); });
}
