/*
 * Runs folder comparisons and folder synchronisations as transfer operations. Each one fetches its
 * details from the request, reports progress through the job and ends it in the Done state, also
 * when there is nothing to do. A comparison leaves its findings in the report shared with the
 * sender, while a synchronisation copies entry by entry. Both keep a reference to the request,
 * which must therefore outlive them.
 */
#include "fileops/CompareOperations.h"

#include "fileops/LocalTransfer.h"
#include "fileops/TransferJob.h"
#include "fileops/VantorEntry.h"
#include "platform/Entry.h"

#include <algorithm>

namespace {
// True on the thread that runs an operation (not on the pool's helpers).
thread_local bool tWorkThread = false;

class CompareOperation : public TransferOperation {
public:
    explicit CompareOperation(const TransferRequest& request) : fRequest(request) {}

    void Run(TransferJob& job) override
    {
        const CompareDetails* details = fRequest.Details<CompareDetails>();
        CompareReport* report = details ? details->report.get() : nullptr;
        // The first two folders are read by index below, so a shorter list must end here.
        if (!report || details->folders.size() < 2) {
            job.SetState(TransferJob::State::Done);
            return;
        }
        const std::vector<std::string>& folders = details->folders;
        CompareOptions options = details->options;
        // A negative tolerance counts as none: -5 becomes 0, while 2 stays 2.
        options.toleranceSeconds = std::max<int64_t>(0, options.toleranceSeconds);
        job.SetTotals(0, int32_t(folders.size()));
        job.SetState(TransferJob::State::Running);
        job.BeginFile(folders[0], folders[1], 0);
        // The work thread pauses and stops at its checks; the pool's helpers
        // stop when told to.
        report->folders = folders;
        // The flag is thread-local, so the callback below finds it set only on this thread, where
        // CheckPoint may block during a pause. It is cleared afterwards because the thread may go
        // on to other work.
        tWorkThread = true;
        report->comparison = CompareFolders(
            folders, options, [&job] { return tWorkThread ? job.CheckPoint() : !job.StopRequested(); });
        tWorkThread = false;
        for (const std::string& problem : report->comparison.problems)
            job.AddProblem(TransferProblem::Kind::Notice, "", B_ERROR, problem + " It was not compared.");
        job.SetState(TransferJob::State::Done);
    }

    bool OffersPause() const override { return true; }
    std::string FileBarLabel() const override { return "Comparing: "; }
    std::string OverallVerb() const override { return "Comparing"; }

private:
    const TransferRequest& fRequest;
};

class SyncOperation : public TransferOperation {
public:
    explicit SyncOperation(const TransferRequest& request) : fRequest(request) {}

    void Run(TransferJob& job) override
    {
        const SyncDetails* details = fRequest.Details<SyncDetails>();
        const SyncJob* sync = details ? details->job.get() : nullptr;
        if (!sync) {
            job.SetState(TransferJob::State::Done);
            return;
        }
        job.SetState(TransferJob::State::Preparing);
        std::vector<entry_ref> sources;
        for (const SyncAction& action : sync->actions) {
            // The sources keep the order of the actions, because the copy loop uses one index for
            // both. With left /a, right /b and the name x/f.txt, a left-to-right action reads
            // /a/x/f.txt and copies it into the folder /b/x.
            sources.push_back(RefOfPath(JoinPath(action.leftToRight ? sync->left : sync->right, action.name)));
        }
        job.SetTotals(TotalSize(sources, &job), int32_t(sources.size()));
        if (!sync->askBeforeReplacing)
            job.Overwrite().Presume(OverwriteAnswer::OverwriteAll);
        // A stop during the sizing leaves the state at Preparing; the loop's first CheckPoint then
        // ends the run before anything is copied.
        if (!job.StopRequested())
            job.SetState(TransferJob::State::Running);
        for (size_t i = 0; i < sources.size(); ++i) {
            if (!job.CheckPoint())
                break;
            const SyncAction& action = sync->actions[i];
            const std::string target =
                ParentPath(JoinPath(action.leftToRight ? sync->right : sync->left, action.name));
            VantorEntry(sources[i]).CopyTo(target, &job);
            // Cancelling the overwrite question ends the whole run, not just this entry.
            if (job.Overwrite().Cancelled())
                break;
        }
        job.SetState(TransferJob::State::Done);
    }

    bool OffersPause() const override { return true; }
    std::string FileBarLabel() const override { return "Copying: "; }
    std::string OverallVerb() const override { return "Synchronising"; }

private:
    const TransferRequest& fRequest;
};
} // namespace

void RegisterCompareOperations()
{
    TransferOperations::Register(TransferKind::Compare, [](const TransferRequest& request) {
        return std::make_unique<CompareOperation>(request);
    });
    TransferOperations::Register(TransferKind::Synchronise, [](const TransferRequest& request) {
        return std::make_unique<SyncOperation>(request);
    });
}
