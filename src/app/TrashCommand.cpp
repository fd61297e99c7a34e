/*
 * Empties the Trash under one process-wide lock and reports what stayed behind. The command form
 * runs the blocking form as a pool job, then posts status and paths to the target's thread.
 */
#include "app/TrashCommand.h"

#include "fileops/Trash.h"
#include "fileops/TransferJob.h"
#include "platform/Entry.h"

#include <mutex>
#include <utility>

namespace {
// One emptying at a time; a second request waits and then finds what is left.
std::mutex gEmptying;
constexpr size_t kNamesShown = 15;
} // namespace

status_t EmptyTrashNow(std::vector<std::string>* left)
{
    std::lock_guard guard(gEmptying);
    TransferJob job;
    const status_t status = EmptyTrash(&job);
    if (left) {
        // A problem without a path is skipped, so a failed status can come with an empty `left`.
        for (const TransferProblem& problem : job.Problems())
            if (!problem.path.empty())
                left->push_back(problem.path);
    }
    return status;
}

void EmptyTrashCommand(Handler* target, std::function<void(status_t, const std::vector<std::string>&)> done,
    WorkerPool& pool)
{
    // The job outlives this call, so it owns `done`; without a target or callback the Trash is
    // still emptied.
    pool.Run([target, done = std::move(done)](const CancelToken&) {
        std::vector<std::string> left;
        const status_t status = EmptyTrashNow(&left);
        if (target && done)
            PostCall(target, [done, status, left = std::move(left)] { done(status, left); });
    });
}

std::string LeftInTrashText(const std::vector<std::string>& left)
{
    std::string text = "Some items could not be removed from the Trash:\n";
    for (size_t i = 0; i < left.size() && i < kNamesShown; ++i)
        text += "\n" + DisplayName(left[i]).toStdString();
    // With 20 paths, 15 are named and "... and 5 more" follows.
    if (left.size() > kNamesShown)
        text += "\n... and " + std::to_string(left.size() - kNamesShown) + " more";
    return text;
}
