/*
 * Carries out a transfer request on local entries one at a time, telling the TransferJob about
 * state, totals and bytes as it goes. Both runners work in two passes: the first sums the entries'
 * sizes so the bars have a total, the second does the work and asks CheckPoint before each entry.
 * A failed entry lowers the returned count but does not by itself end the run, except where a move
 * reports that the request ends. LocalOperation picks the runner from the request's kind and
 * supplies the window's captions.
 */
#include "fileops/LocalTransfer.h"

#include "fileops/Trash.h"
#include "fileops/TrashRestore.h"
#include "fileops/VantorEntry.h"
#include "settings/Common.h"
#include "settings/SettingsKeys.h"
#include "platform/TempFiles.h"

namespace {
constexpr int64_t kBytesPerK = 1024;
}

int64_t TotalSize(const std::vector<entry_ref>& refs, TransferJob* job)
{
    int64_t total = 0;
    for (const entry_ref& ref : refs) {
        // A stop leaves a partial sum; without a job the sizing cannot be interrupted.
        if (job && job->StopRequested())
            break;
        VantorEntry entry(ref);
        total += entry.CopySize(job ? &job->Token() : nullptr, true);
    }
    return total;
}

std::string TransferCaption(const char* verb, size_t count)
{
    return std::string(verb) + " " + std::to_string(count) + " files or directories";
}

// Integer division drops the remainder: 2560 bytes give "2 K" and 1023 give "0 K".
std::string TotalKText(int64_t total)
{
    return std::to_string(total / kBytesPerK) + " K";
}

int RunLocalTransfer(const std::vector<entry_ref>& refs, const std::string& destination, TransferKind kind,
    TransferJob* job)
{
    // Used when the caller passes no job, so the code below needs no null checks.
    TransferJob local;
    if (!job)
        job = &local;
    // Done is set here too, so whoever watches the state still sees an end.
    if (kind != TransferKind::Copy && kind != TransferKind::Move && kind != TransferKind::Link) {
        job->SetState(TransferJob::State::Done);
        return 0;
    }
    job->SetState(TransferJob::State::Preparing);
    if (kind != TransferKind::Link)
        job->SetVerifyCopies(GetPrefBool(keys::VerifyAfterCopy, false));
    // Temporaries a crashed transfer left in the destination go first.
    RemoveStaleTemps(destination);
    // Moves by rename copy nothing; their bar still shows the request's size.
    job->SetTotals(TotalSize(refs, job), int32_t(refs.size()));
    if (!job->StopRequested())
        job->SetState(TransferJob::State::Running);
    int done = 0;
    for (const entry_ref& ref : refs) {
        if (!job->CheckPoint())
            break;
        VantorEntry entry(ref);
        Outcome result = Outcome::Failed;
        // Only MoveTo gets this flag; a failing copy or link leaves it false and the next entry is
        // tried.
        bool requestEnds = false;
        switch (kind) {
        case TransferKind::Move: result = entry.MoveTo(destination, job, &requestEnds); break;
        case TransferKind::Link: result = entry.LinkTo(destination, job); break;
        case TransferKind::Copy: result = entry.CopyTo(destination, job); break;
        default: break; // not a local kind: refused above
        }
        // Counted before the tests that leave the loop, so an entry finished just before a cancel
        // is included.
        if (result == Outcome::Done)
            ++done;
        if (kind == TransferKind::Move)
            ForgetTrashedEntry(ref.path); // moved out of a Trash: its info goes too
        if (requestEnds)
            break; // a failing rename ends a move
        if (job->Overwrite().Cancelled())
            break;
    }
    job->SetState(TransferJob::State::Done);
    return done;
}

int RunDelete(const std::vector<entry_ref>& refs, const std::string& destination, TransferJob* job)
{
    TransferJob local;
    if (!job)
        job = &local;
    job->SetState(TransferJob::State::Preparing);
    // Runs parallel to refs by index. A stop while sizing leaves it shorter, so the delete loop is
    // bounded by both lengths.
    std::vector<int64_t> sizes;
    int64_t total = 0;
    for (const entry_ref& ref : refs) {
        if (job->StopRequested())
            break;
        VantorEntry entry(ref);
        sizes.push_back(entry.CopySize(&job->Token(), true));
        total += sizes.back();
    }
    job->SetTotals(total, int32_t(refs.size()));
    if (!job->StopRequested())
        job->SetState(TransferJob::State::Running);
    const bool forGood = IsTrashFilesFolder(destination);
    int gone = 0;
    for (size_t i = 0; i < refs.size() && i < sizes.size(); ++i) {
        if (!job->CheckPoint())
            break;
        VantorEntry entry(refs[i]);
        // Taken before the work so the bytes reported for this entry can be told apart. With a
        // size of 1000 and 400 reported, 600 are added afterwards; with 1000 or more reported,
        // nothing is.
        const int64_t before = job->Progress().overallDone;
        job->BeginFile(refs[i].path, forGood ? std::string() : TrashFilesFolder(), sizes[i]);
        status_t status = forGood ? entry.DeleteEntry(job) : entry.MoveToTrash(job);
        if (status == B_OK)
            ++gone;
        // The overall bar advances by the entry's size, whatever was copied for it.
        const int64_t added = job->Progress().overallDone - before;
        if (sizes[i] > added)
            job->AddBytes(sizes[i] - added);
    }
    job->SetState(TransferJob::State::Done);
    return gone;
}

namespace {
// The kind is held by value, so the captions never read the request, which Run uses on the work
// thread. Links share the captions of copies.
class LocalOperation : public TransferOperation {
public:
    explicit LocalOperation(const TransferRequest& request) : fKind(request.kind), fRequest(request) {}
    void Run(TransferJob& job) override
    {
        if (fKind == TransferKind::Delete)
            RunDelete(fRequest.entries, fRequest.destination, &job);
        else
            RunLocalTransfer(fRequest.entries, fRequest.destination, fKind, &job);
    }
    bool OffersPause() const override { return fKind != TransferKind::Delete; }
    std::string FileBarLabel() const override { return fKind == TransferKind::Delete ? "Deleting: " : "Copying: "; }
    std::string OverallVerb() const override
    {
        switch (fKind) {
        case TransferKind::Delete: return "Deleting";
        case TransferKind::Move: return "Moving";
        default: return "Copying";
        }
    }

private:
    const TransferKind fKind;
    const TransferRequest& fRequest;
};
} // namespace

std::unique_ptr<TransferOperation> MakeLocalOperation(const TransferRequest& request)
{
    // Run sends every kind but Delete to RunLocalTransfer, so a kind added here must be handled
    // there as well.
    switch (request.kind) {
    case TransferKind::Copy:
    case TransferKind::Move:
    case TransferKind::Link:
    case TransferKind::Delete: return std::make_unique<LocalOperation>(request);
    default: return nullptr;
    }
}
