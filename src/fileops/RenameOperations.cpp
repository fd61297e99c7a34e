/*
 * Runs a list of renames inside one folder as a single transfer that either completes or is rolled
 * back as far as possible. The request carries the steps, an optional record for the result and an
 * optional expected folder time; the registered factory turns it into the operation. Completed
 * steps are collected while the job runs, and a failure or a stop sends them through the undo. The
 * record then receives the renames that were kept and the folder's time after them, which a later
 * request can use to notice changes in between.
 */
#include "fileops/RenameOperations.h"

#include "fileops/TransferJob.h"
#include "platform/Entry.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// What a rename request carries beyond its folder.
struct RenameDetails : TransferDetails {
    // The steps are the request's own copy, but the record is a bare pointer that Run writes to,
    // so it must outlive the operation. Null means that nobody wants the result. Without a folder
    // time the check for changes is left out.
    std::vector<RenameStep> steps;
    RenameRecord* record = nullptr;
    std::optional<int64_t> folderTime;
};

// Nanoseconds in one number, so that two times compare exactly: 2 s and 5 ns give 2'000'000'005.
// It is -1 when the folder cannot be read.
int64_t ModifiedNs(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 ? int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec : -1;
}

// Renames without replacing; 0 or the errno.
int RenameNoReplace(int folder, const std::string& from, const std::string& to)
{
    // With RENAME_NOREPLACE the kernel checks and renames in one step: a taken name fails with
    // EEXIST instead of being overwritten, even if it appeared a moment ago.
    return ::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

class RenameOperation : public TransferOperation {
public:
    explicit RenameOperation(const TransferRequest& request) : fRequest(request) {}

    void Run(TransferJob& job) override
    {
        job.SetState(TransferJob::State::Running);
        const std::string& folder = fRequest.source;
        const RenameDetails* details = fRequest.Details<RenameDetails>();
        const std::vector<RenameStep> steps = details ? details->steps : std::vector<RenameStep>();
        RenameRecord own;
        RenameRecord& record = details && details->record ? *details->record : own;
        // Cleared before the checks below, so an early return leaves no steps from a previous run
        // in the record.
        record.done.clear();
        // Both names of each rename are resolved against this descriptor, so the work stays in the
        // same folder even if its path changes meanwhile.
        const UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const int fd = folderFd.Get();
        if (!folderFd.Valid()) {
            job.AddProblem(TransferProblem::Kind::Move, folder, B_ERROR,
                           std::string("The folder could not be opened: ") + std::strerror(errno) + ".");
            job.SetState(TransferJob::State::Done);
            return;
        }
        // Creating, deleting or renaming an entry changes the folder's modification time, so a
        // different value means the names may no longer be the ones the steps expect. Nothing is
        // renamed then.
        if (details && details->folderTime && ModifiedNs(fd) != *details->folderTime) {
            job.AddProblem(TransferProblem::Kind::Notice, folder, B_ERROR,
                           "The folder has changed since the renames; nothing was undone.");
            job.SetState(TransferJob::State::Done);
            return;
        }
        job.SetTotals(0, int32_t(steps.size()));
        std::vector<RenameStep> done;
        for (const RenameStep& step : steps) {
            if (!job.CheckPoint())
                break;
            job.BeginFile(JoinPath(folder, step.from), JoinPath(folder, step.to), 0);
            if (const int error = RenameNoReplace(fd, step.from, step.to)) {
                // Building this message already runs the undo, whose outcome is its last sentence.
                // Clearing the list afterwards keeps the stop check below from undoing the same
                // steps again.
                job.AddProblem(TransferProblem::Kind::Move, JoinPath(folder, step.from), B_ERROR,
                               "It could not be renamed to \"" + DisplayName(step.to).toStdString() + "\": "
                                   + std::strerror(error) + ". " + Undo(fd, folder, done, job));
                done.clear();
                break;
            }
            done.push_back(step);
        }
        // A stop requested during the last rename is caught here too, although the loop has ended
        // normally.
        if (job.StopRequested() && !done.empty()) {
            const std::string undone = Undo(fd, folder, done, job);
            job.AddProblem(TransferProblem::Kind::Notice, folder, B_ERROR, "Stopped. " + undone);
            done.clear();
        }
        // Read after the last rename or undo, since each of them changes the folder's time; an
        // earlier value would make a later comparison fail.
        record.folderTime = ModifiedNs(fd);
        record.done = std::move(done);
        job.SetState(TransferJob::State::Done);
    }

    bool OffersPause() const override { return true; }
    std::string FileBarLabel() const override { return "Renaming: "; }
    std::string OverallVerb() const override { return "Renaming"; }

private:
    // Undoes `done`; says what became of it.
    static std::string Undo(int fd, const std::string& folder, const std::vector<RenameStep>& done, TransferJob& job)
    {
        if (done.empty())
            return "Nothing was renamed.";
        // Ends at the first step that fails and reports that entry; the steps after it are not
        // tried and keep their new names.
        for (const RenameStep& step : UndoSteps(done)) {
            if (const int error = RenameNoReplace(fd, step.from, step.to)) {
                job.AddProblem(TransferProblem::Kind::Move, JoinPath(folder, step.from), B_ERROR,
                               "It could not get its old name \"" + DisplayName(step.to).toStdString()
                                   + "\" back: " + std::strerror(error) + ".");
                return "The renames done could not all be undone.";
            }
        }
        return "The renames done were undone.";
    }

    // A reference, not a copy: the request has to live as long as the operation.
    const TransferRequest& fRequest;
};
} // namespace

TransferRequest RenameRequest(const std::string& folder, const std::vector<RenameStep>& steps, RenameRecord* record,
    std::optional<int64_t> folderTime)
{
    TransferRequest request;
    request.kind = TransferKind::Rename;
    request.source = folder;
    request.destination = folder;
    auto details = std::make_shared<RenameDetails>();
    details->steps = steps;
    details->record = record;
    details->folderTime = folderTime;
    request.details = std::move(details);
    return request;
}

void RegisterRenameOperations()
{
    TransferOperations::Register(TransferKind::Rename, [](const TransferRequest& request) {
        return std::make_unique<RenameOperation>(request);
    });
}
