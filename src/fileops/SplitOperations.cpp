/*
 * Splits or joins one file as a transfer operation, with one class for both directions. Run leaves
 * the file work to SplitFile or JoinPieces and ties it to the job through callbacks: names and
 * byte counts go to the job's progress, and the answers of CheckPoint and DecideCopy come back as
 * a bool.
 */
#include "fileops/SplitOperations.h"

#include "fileops/FileSplitter.h"
#include "fileops/TransferJob.h"
#include "platform/Entry.h"

#include <sys/stat.h>

namespace {
// Keeps a reference to the request, which must outlive the operation; the destination is copied.
class SplitOrJoin : public TransferOperation {
public:
    SplitOrJoin(const TransferRequest& request, bool split)
        : fRequest(request), fDestination(request.destination), fSplit(split)
    {
    }

    // Each path ends in state Done, a failed run too; failure shows only as a problem on the job.
    void Run(TransferJob& job) override
    {
        const std::vector<entry_ref>& refs = fRequest.entries;
        if (refs.empty()) {
            job.SetState(TransferJob::State::Done);
            return;
        }
        const std::string source = refs.front().path;
        const SplitDetails* details = fRequest.Details<SplitDetails>();
        const int64_t pieceSize = details ? details->pieceSize : 0;
        job.SetState(TransferJob::State::Preparing);
        struct stat st;
        // When stat fails the total is 0 and the run goes on; the result of SplitFile then decides
        // what is reported.
        const int64_t total = fSplit ? (::stat(source.c_str(), &st) == 0 ? int64_t(st.st_size) : 0)
                                     : JoinedSize(source);
        job.SetTotals(total, 1);
        job.SetState(TransferJob::State::Running);

        SplitCallbacks callbacks;
        // The path is always the piece: the target when splitting, the source when joining.
        callbacks.begin = [&](const std::string& path, int64_t size) {
            job.BeginFile(fSplit ? source : path, fSplit ? path : fDestination, size);
            return job.CheckPoint();
        };
        callbacks.add = [&](int64_t bytes) {
            job.AddBytes(bytes);
            return job.CheckPoint();
        };
        // One question, showing the first name, answers for the whole list.
        callbacks.replace = [&](const std::vector<std::string>& names) {
            return job.DecideCopy(JoinPath(fDestination, names.front()), source);
        };
        const SplitResult result = fSplit ? SplitFile(source, pieceSize, fDestination, callbacks)
                                          : JoinPieces(source, fDestination, callbacks);
        // A status other than Failed or Done adds no problem.
        if (result.status == SplitResult::Status::Failed)
            job.AddProblem(TransferProblem::Kind::Notice, source, B_ERROR, result.error);
        else if (result.status == SplitResult::Status::Done && !fSplit && !result.checked)
            job.AddProblem(TransferProblem::Kind::Notice, source, B_OK,
                           "The pieces were joined; there was no checksum beside them to check the file against.");
        job.SetState(TransferJob::State::Done);
    }

    bool OffersPause() const override { return true; }
    std::string FileBarLabel() const override { return fSplit ? "Splitting: " : "Joining: "; }
    std::string OverallVerb() const override { return fSplit ? "Splitting" : "Joining"; }

private:
    const TransferRequest& fRequest;
    const std::string fDestination;
    const bool fSplit;
};
} // namespace

void RegisterSplitOperations()
{
    TransferOperations::Register(TransferKind::Split, [](const TransferRequest& request) {
        return std::make_unique<SplitOrJoin>(request, true);
    });
    TransferOperations::Register(TransferKind::Join, [](const TransferRequest& request) {
        return std::make_unique<SplitOrJoin>(request, false);
    });
}
