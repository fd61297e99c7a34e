/*
 * Turns a pack or unpack request into calls on the archive classes and feeds what they report back
 * to a TransferJob. Run first copies the chosen entries from the request, picks the zip class or
 * the tar one by the archive's name, hands over root, entries, callbacks and stop token, and only
 * then starts the work. The zip packer and both readers report through ArchiveCallback, which
 * finds the job and the byte counter in a Progress on the stack; TarPacker has callbacks of its
 * own. Run sets the job to Done on every way out, and problems collected during the work are
 * passed on only when the job was not stopped.
 */
#include "fileops/ArchiveOperations.h"

#include "archive/TarPacker.h"
#include "archive/TarReader.h"
#include "archive/unzipper.h"
#include "archive/zipper.h"
#include "fileops/TransferJob.h"
#include "platform/Entry.h"
#include "platform/MessageCodes.h"
#include "platform/PlainName.h"

#include <algorithm>
#include <optional>
#include <strings.h>
#include <sys/stat.h>
#include <unordered_map>

namespace {
// The prompt's answer fits this many bytes with its terminator.
constexpr int kPromptBufferSize = 1024;

// Keeps the order in which the problems were met. Callers check first that the job was not
// stopped.
void AddProblems(TransferJob& job, const std::vector<ArchiveProblem>& problems)
{
    for (const ArchiveProblem& problem : problems)
        job.AddProblem(TransferProblem::Kind::Notice, problem.path, problem.status, problem.text);
}

// The problems of an unpacking become the job's, each with its status; a
// stopped unpacking reports none (stopped is not failed).
void AddResult(TransferJob& job, const ArchiveResult& result)
{
    // Both tests count: a stop may be requested when the unpacking has already ended with another
    // outcome.
    if (result.outcome != ArchiveOutcome::Stopped && !job.StopRequested())
        AddProblems(job, result.problems);
}

// What a callback of the archive code needs: the job, and how far the counters
// got, so that the job gets the bytes done since the last call.
struct Progress {
    explicit Progress(TransferJob* forJob) : job(forJob) {}

    // Not owned; the job outlives the Progress, which lives only as long as one Run.
    TransferJob* job;
    std::string lastName;
    int64_t reported = 0;
    // Both functions must be set before the archive code runs, because ArchiveCallback calls them
    // unchecked and an empty std::function throws.
    std::function<int64_t()> bytesDone;
    std::function<void(const std::string& name)> beginFile;
};

// Called by the archive code for each chunk, with the Progress as data; a result of 1 tells it to
// end. The job wants increments while the archive code keeps a running total, so the difference is
// passed on: totals of 8192 and then 20000 add 8192 and then 11808.
int ArchiveCallback(int overall, int, char* name, void* data)
{
    auto* progress = static_cast<Progress*>(data);
    if (overall < 0)
        return 1; // a text line; the problems say it all
    // A file gives many calls with the same name, so only a change of name begins a new file. This
    // comes before the bytes are added, so they count for the new file.
    if (progress->lastName != name) {
        progress->lastName = name;
        progress->beginFile(progress->lastName);
    }
    const int64_t done = progress->bytesDone();
    // A total that did not grow adds nothing, so the job never gets a zero or negative step.
    if (done > progress->reported) {
        progress->job->AddBytes(done - progress->reported);
        progress->reported = done;
    }
    // Waits while paused; a stop reaches the archive code through the job's token.
    return progress->job->CheckPoint() ? 1 : 0;
}

// The overwrite question of a copy, asked for a member whose target exists:
// Cancel (or Stop meanwhile) ends the unpacking.
ExistingTargetFn AskAboutExisting(TransferJob& job, const std::string& archive)
{
    // The job is captured by reference and must outlive the returned function; the archive path is
    // copied.
    return [&job, archive](const std::string& existing, const std::string& member, uint64_t size, std::time_t mtime) {
        if (job.StopRequested())
            return ExistingTarget::Stop;
        // The member's size is unsigned 64-bit and the job takes a signed one, so larger values
        // are capped instead of turning negative.
        if (job.DecideCopy(existing, archive + "/" + member, int64_t(std::min<uint64_t>(size, INT64_MAX)), mtime))
            return ExistingTarget::Replace;
        // A refusal alone only keeps the existing file and goes on with the next member; a
        // cancelled question or a stopped job ends everything.
        return job.Overwrite().Cancelled() || job.StopRequested() ? ExistingTarget::Stop : ExistingTarget::Keep;
    };
}

// Source and destination are copied at construction, but the entries are read through the
// reference when Run starts, so the request must still exist then.
class PackOperation : public TransferOperation {
public:
    explicit PackOperation(const TransferRequest& request)
        : fRequest(request), fFrom(request.source), fDestination(request.destination)
    {
    }

    void Run(TransferJob& job) override
    {
        fRefs = fRequest.entries;
        // The prompt comes before the Running state. No answer, or a stop while it was open, ends
        // the job with nothing created.
        const std::optional<std::string> answer = job.AskText(kZipNamePrompt, kDefaultZipName, kPromptBufferSize);
        job.SetState(TransferJob::State::Running);
        if (!answer || job.StopRequested()) {
            job.SetState(TransferJob::State::Done);
            return;
        }
        const std::string& name = *answer;
        // Checked before the name is joined to the destination, since the joined path decides
        // where the archive is created.
        if (!IsPlainName(name)) {
            job.AddProblem(TransferProblem::Kind::Notice, name, B_BAD_VALUE,
                           "This is not a name a file can have; nothing was packed.");
            job.SetState(TransferJob::State::Done);
            return;
        }
        const std::string archive = JoinPath(fDestination, name);
        if (const PackFormat format = PackFormatOfName(name); format != PackFormat::Zip) {
            PackWithLibarchive(job, archive, format);
            job.SetState(TransferJob::State::Done);
            return;
        }
        // The third argument is left at its default of false, so an existing file of this name
        // makes InitCheck fail and stays untouched.
        clsZipper zipper(archive.c_str(), kZipComment);
        if (!zipper.InitCheck()) {
            job.AddProblem(TransferProblem::Kind::Notice, archive, B_ERROR,
                           zipper.CreateError() + " Nothing was packed.");
            job.SetState(TransferJob::State::Done);
            return;
        }
        // Names are relative to the folder the entries were chosen in, as the
        // pane names it (the entries' paths are made from the same text).
        zipper.SetFileRoot((NormalizePath(fFrom) == "/" ? std::string("/") : NormalizePath(fFrom) + "/").c_str());
        Progress progress(&job);
        progress.bytesDone = [&zipper] { return zipper.BytesDone(); };
        zipper.StopWith(job.Token());
        bool totalsSet = false;
        progress.beginFile = [&](const std::string& path) {
            // TotalBytes is complete only after the sizing pass, and the first file begun is the
            // first sign that packing has started. The file total here is the number of chosen
            // entries, so a folder counts once.
            if (!totalsSet) { // known once the sizing pass has run
                job.SetTotals(zipper.TotalBytes(), int32_t(fRefs.size()));
                totalsSet = true;
            }
            struct stat st;
            job.BeginFile(path, archive, ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : 0);
        };
        zipper.SetCallback(&ArchiveCallback, &progress);
        for (const entry_ref& ref : fRefs)
            zipper.AddFile(ref.path.c_str());
        zipper.ProcessFile();
        // Closed before the problems are read and while progress is still alive; the destructor's
        // own Close then finds nothing left to do.
        zipper.Close();
        if (!job.StopRequested())
            AddProblems(job, zipper.Problems());
        job.SetState(TransferJob::State::Done);
    }

    bool OffersPause() const override { return true; }
    std::string FileBarLabel() const override { return "Copying: "; }
    std::string OverallVerb() const override { return "Packing"; }

private:
    // A tar (plain or compressed) or 7z archive, written by libarchive.
    void PackWithLibarchive(TransferJob& job, const std::string& archive, PackFormat format)
    {
        TarPacker packer(archive, format);
        packer.SetFileRoot(NormalizePath(fFrom) == "/" ? std::string("/") : NormalizePath(fFrom) + "/");
        for (const entry_ref& ref : fRefs)
            packer.AddFile(ref.path);
        bool totalsSet = false;
        TarPacker::Callbacks callbacks;
        // Both callbacks return CheckPoint's answer, which is how a stop reaches the packer;
        // unlike the zip path, no token is handed over.
        callbacks.beginFile = [&](const std::string& path, int64_t size) {
            if (!totalsSet) { // known once the sizing pass has run
                job.SetTotals(packer.TotalBytes(), packer.FilesCounted());
                totalsSet = true;
            }
            job.BeginFile(path, archive, size);
            return job.CheckPoint(); // waits while paused
        };
        callbacks.addBytes = [&](int64_t bytes) {
            job.AddBytes(bytes);
            return job.CheckPoint();
        };
        const bool made = packer.Pack(callbacks);
        if (job.StopRequested())
            return;
        AddProblems(job, packer.Problems());
        // The packer's own error is added after the problems of single files, and only when it
        // gave a text.
        if (!made && !packer.Error().empty())
            job.AddProblem(TransferProblem::Kind::Notice, archive, B_ERROR, packer.Error() + " Nothing was packed.");
    }

    const TransferRequest& fRequest;
    std::vector<entry_ref> fRefs; // read by Run
    const std::string fFrom;
    const std::string fDestination;
};

// As with packing, files and folders are read through the request reference at the start of Run,
// while the paths are copied at construction.
class UnpackOperation : public TransferOperation {
public:
    explicit UnpackOperation(const TransferRequest& request)
        : fRequest(request), fArchive(request.archive), fCopyFrom(request.archiveFolder),
          fDestination(request.destination)
    {
    }

    void Run(TransferJob& job) override
    {
        fFiles = fRequest.files;
        fFolders = fRequest.folders;
        job.SetState(TransferJob::State::Running);
        // Only zip archives have the central directory that gives member sizes up front; other
        // names go through the single pass.
        if (!IsZipName(fArchive)) {
            RunOnePass(job);
            job.SetState(TransferJob::State::Done);
            return;
        }
        clsUnZipper unzipper(fArchive.c_str());
        if (!unzipper.IsOpen()) {
            job.AddProblem(TransferProblem::Kind::Notice, fArchive, B_ERROR, unzipper.OpenError());
            job.SetState(TransferJob::State::Done);
            return;
        }
        unzipper.SetFileRoot(fCopyFrom.c_str());
        for (const std::string& name : fFiles)
            unzipper.AddFileToUnzip(name.c_str(), false);
        for (const std::string& name : fFolders)
            unzipper.AddFileToUnzip(name.c_str(), true);
        // Asked after the files and folders were added, because the total covers the chosen
        // members. The count is that of the chosen entries, not of the members inside folders.
        job.SetTotals(unzipper.TotalBytes(), int32_t(fFiles.size() + fFolders.size()));
        // Looked up by name when a member begins, to give the file bar its length. Of members with
        // the same name the first one's size is kept.
        std::unordered_map<std::string, int64_t> sizes;
        for (const ZipMember& member : unzipper.ChosenMembers())
            sizes.emplace(member.name, int64_t(std::min<uint64_t>(member.size, INT64_MAX)));
        Progress progress(&job);
        progress.bytesDone = [&unzipper] { return unzipper.BytesDone(); };
        unzipper.StopWith(job.Token());
        progress.beginFile = [&](const std::string& member) {
            const auto size = sizes.find(member);
            job.BeginFile(fArchive + "/" + member, DestinationOf(member), size == sizes.end() ? 0 : size->second);
        };
        unzipper.SetCallback(&ArchiveCallback, &progress);
        unzipper.SetExistingTarget(AskAboutExisting(job, fArchive));
        AddResult(job, unzipper.ProcessFile((fDestination + "/").c_str()));
        job.SetState(TransferJob::State::Done);
    }

    bool OffersPause() const override { return true; }
    std::string FileBarLabel() const override { return "Copying: "; }
    std::string OverallVerb() const override { return "Unpacking"; }

private:
    // Where a member lands: its name below the folder it was chosen in, in the destination.
    std::string DestinationOf(const std::string& member) const
    {
        // With "docs/" as the folder, "docs/a/b.txt" lands at "a/b.txt" below the destination. A
        // member outside the folder keeps its full name.
        const bool below = member.compare(0, fCopyFrom.size(), fCopyFrom) == 0;
        return JoinPath(fDestination, below ? member.substr(fCopyFrom.size()) : member);
    }

    static bool IsZipName(const std::string& path)
    {
        // The length test keeps the pointer from starting before the text; case is ignored, so
        // "A.ZIP" counts as zip.
        return path.size() > 4 && strcasecmp(path.c_str() + path.size() - 4, ".zip") == 0;
    }

    // Archives without a central directory are read once, from start to end:
    // the overall bar follows the archive file's bytes read.
    void RunOnePass(TransferJob& job)
    {
        clsTarReader reader(fArchive);
        reader.SetFileRoot(fCopyFrom);
        for (const std::string& name : fFiles)
            reader.AddFileToUnpack(name, false);
        for (const std::string& name : fFolders)
            reader.AddFileToUnpack(name, true);
        struct stat st;
        // The total is the size of the archive file itself, matching ArchiveBytesRead below; if
        // stat fails the total is 0 and the unpacking still runs.
        job.SetTotals(stat(fArchive.c_str(), &st) == 0 ? int64_t(st.st_size) : 0, int32_t(fFiles.size() + fFolders.size()));
        Progress progress(&job);
        progress.bytesDone = [&reader] { return reader.ArchiveBytesRead(); };
        reader.StopWith(job.Token());
        progress.beginFile = [&](const std::string& member) {
            // A member's size is given as 0 here because no sizes were collected beforehand.
            job.BeginFile(fArchive + "/" + member, DestinationOf(member), 0);
        };
        reader.SetCallback(&ArchiveCallback, &progress);
        reader.SetExistingTarget(AskAboutExisting(job, fArchive));
        AddResult(job, reader.Unpack(fDestination));
    }

    const TransferRequest& fRequest;
    const std::string fArchive;
    const std::string fCopyFrom;
    const std::string fDestination;
    std::vector<std::string> fFiles, fFolders; // read by Run
};
} // namespace

// Must run before a pack or unpack is requested. The factories pass on the request by reference,
// so whoever creates an operation keeps the request alive through Run.
void RegisterArchiveOperations()
{
    TransferOperations::Register(TransferKind::Pack, [](const TransferRequest& request) {
        return std::make_unique<PackOperation>(request);
    });
    TransferOperations::Register(TransferKind::Unpack, [](const TransferRequest& request) {
        return std::make_unique<UnpackOperation>(request);
    });
}
