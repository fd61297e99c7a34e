#include "fileops/LocalTransfer.h"

#include "fileops/Trash.h"
#include "fileops/VantorEntry.h"

namespace {
constexpr int64_t kBytesPerK = 1024;
}

TransferKind TransferKindFromText(const std::string& typeOfCopy)
{
    if (typeOfCopy == "Move")
        return TransferKind::Move;
    if (typeOfCopy == "Link")
        return TransferKind::Link;
    return TransferKind::Copy;
}

int64_t TotalSize(const std::vector<entry_ref>& refs, TransferJob* job)
{
    int64_t total = 0;
    for (const entry_ref& ref : refs) {
        if (job && job->StopRequested())
            break;
        VantorEntry entry(ref);
        total += entry.CopySize(job ? &job->StopFlag() : nullptr);
    }
    return total;
}

std::string TransferCaption(const char* verb, size_t count)
{
    return std::string(verb) + " " + std::to_string(count) + " files or directories";
}

std::string TotalKText(int64_t total)
{
    return std::to_string(total / kBytesPerK) + " K";
}

int RunLocalTransfer(const std::vector<entry_ref>& refs, const std::string& destination, TransferKind kind,
    TransferJob* job)
{
    TransferJob local;
    if (!job)
        job = &local;
    job->SetState(TransferJob::State::Preparing);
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
        bool requestEnds = false;
        switch (kind) {
        case TransferKind::Move: result = entry.MoveTo(destination, job, &requestEnds); break;
        case TransferKind::Link: result = entry.LinkTo(destination, job); break;
        case TransferKind::Copy: result = entry.CopyTo(destination, job); break;
        }
        if (result == Outcome::Done)
            ++done;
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
    std::vector<int64_t> sizes;
    int64_t total = 0;
    for (const entry_ref& ref : refs) {
        if (job->StopRequested())
            break;
        VantorEntry entry(ref);
        sizes.push_back(entry.CopySize(&job->StopFlag()));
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
