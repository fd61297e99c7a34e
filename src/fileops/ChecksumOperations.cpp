/*
 * Runs the two checksum jobs of the transfer window. Both first collect the files into a list of
 * items, announce the total size, hash the list through one gate, and then go through the digests
 * in the same order. Calculating turns them into checksum lines, which go out through a temporary
 * file and a rename; verifying compares them with the digests the checksum file lists and fills a
 * report. The gate works both ways: bytes read flow to the job's counters, and the job's pause and
 * stop reach the hashing threads. The item list must stay unchanged while a gate refers to it.
 */
#include "fileops/ChecksumOperations.h"

#include "fileops/TransferJob.h"
#include "platform/Entry.h"
#include "platform/FileIO.h"
#include "platform/MessageCodes.h"
#include "platform/PlainName.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
// How often a paused helper looks whether the pause is over.
constexpr auto kPausedPoll = std::chrono::milliseconds(20);
// Folders below a marked folder are walked this deep at most (a bind mount
// of a parent would never end otherwise).
constexpr int kMaxDepth = 256;

// The transfer job as a ChecksumGate: the work thread passes the bytes read to
// the job's counters and pauses in its CheckPoint; helpers stop with it and
// wait while it is paused.
class JobGate : public ChecksumGate {
public:
    JobGate(TransferJob& job, const std::vector<HashItem>& items) : fJob(job), fItems(items) {}

    // Helpers only look at the job's flags, while the calling thread reports progress and goes
    // through CheckPoint, so AddBytes and BeginFile are called from one thread only.
    bool Proceed(bool caller) override
    {
        if (!caller) {
            // A stop also ends the wait, at most one poll later, so a job stopped while paused
            // does not keep its helpers.
            while (fJob.IsPaused() && !fJob.StopRequested())
                std::this_thread::sleep_for(kPausedPoll);
            return !fJob.StopRequested();
        }
        Report();
        return fJob.CheckPoint();
    }

    // A file begun by a helper is not shown as the current one; its bytes still count, since all
    // threads add to `read`.
    void Began(size_t index, int64_t size, bool caller) override
    {
        if (caller)
            fJob.BeginFile(fItems[index].path, {}, size);
    }

    // Passes on only the growth since the last call: with 3 MiB read and 1 MiB reported, 2 MiB are
    // added. It is called once more after HashFiles returns, because helpers may have read blocks
    // after the caller's last Proceed.
    void Report()
    {
        // Relaxed order is enough: the number only feeds the progress, and no other data is read
        // on the strength of it.
        const int64_t now = read.load(std::memory_order_relaxed);
        if (now > fReported) {
            fJob.AddBytes(now - fReported);
            fReported = now;
        }
    }

    std::atomic<int64_t> read{0};

private:
    TransferJob& fJob;
    const std::vector<HashItem>& fItems;
    // Needs no atomic, as only the thread that called HashFiles gets to Report.
    int64_t fReported = 0;
};

std::string ErrorText(int error)
{
    return std::string(std::strerror(error)) + ".";
}

// Why a file has no digest ("" when it has one).
std::string FailureText(const FileDigest& digest)
{
    switch (digest.status) {
    case FileDigest::Status::Done:
    case FileDigest::Status::Stopped:
        return {};
    case FileDigest::Status::NotAFile:
        return "This is not a file; it was not read.";
    // These two carry an errno, so they go on to the text with the system's message.
    case FileDigest::Status::Missing:
    case FileDigest::Status::Unreadable:
        break;
    }
    return "The file could not be read: " + ErrorText(digest.error);
}

// Follows links, as the hashing does, so a link to a file counts with the size of its target.
// Anything else, or a file that is gone, counts 0; the sum is only for the progress, and the
// hashing reports the failure itself.
int64_t SizeOf(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? int64_t(st.st_size) : 0;
}

// Writes `content` under a temporary name in the folder of `path` and renames
// it to `path`, asking first when `path` exists; "" or what went wrong.
std::string WriteChecksumFile(TransferJob& job, const std::string& path, const std::string& content)
{
    // For "/d/a.txt.sha256" the pattern is "/d/.a.txt.sha256.XXXXXX". The same folder means the
    // same file system, which rename needs.
    std::string temp = JoinPath(ParentPath(path), "." + LeafName(path) + ".XXXXXX");
    // mkostemp replaces the X's in `temp` itself, so `temp` is the real name from here on. The
    // file starts out readable by its owner only; the mode set below opens it to other readers.
    UniqueFd file(::mkostemp(temp.data(), O_CLOEXEC));
    const int fd = file.Get();
    if (!file.Valid())
        return "The checksum file could not be written: " + ErrorText(errno);
    ::fchmod(fd, 0644);
    size_t done = 0;
    int error = 0;
    // write may take fewer bytes than asked, so the loop goes on from `done`. An interrupted call
    // changes neither `done` nor `error` and is tried again.
    while (done < content.size() && !error) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno != EINTR)
            error = errno;
        else if (n > 0)
            done += size_t(n);
    }
    // The bytes go to the disk before the rename, so that the final name does not come to stand
    // for content that was never stored.
    if (!error && ::fsync(fd) != 0)
        error = errno;
    // Closed by hand because close can still report a failed write; an earlier error is kept,
    // being nearer to the cause.
    if (file.Close() != 0 && !error)
        error = errno;
    if (error) {
        ::unlink(temp.c_str());
        return "The checksum file could not be written: " + ErrorText(error);
    }
    struct stat st;
    // lstat lets a link count as existing even when its target is gone, since the rename replaces
    // the link itself. The question comes after the writing, so a failed write never asks it.
    if (::lstat(path.c_str(), &st) == 0 && !job.DecideCopy(path, temp)) {
        ::unlink(temp.c_str());
        return "An existing file of that name was kept; no checksums were written to it.";
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        // Saved first, as unlink may change errno.
        error = errno;
        ::unlink(temp.c_str());
        return "The checksum file could not be written: " + ErrorText(error);
    }
    return {};
}

class CalculateOperation : public TransferOperation {
public:
    explicit CalculateOperation(const TransferRequest& request)
        : fRequest(request), fFrom(NormalizePath(request.source)), fDestination(request.destination)
    {
    }

    // Collects, hashes, then writes. A problem with one entry is reported and the others go on.
    void Run(TransferJob& job) override
    {
        job.SetState(TransferJob::State::Running);
        const ChecksumDetails* details = fRequest.Details<ChecksumDetails>();
        const std::string label = details ? details->algorithm : std::string();
        // An unknown label falls back to SHA-256 as well.
        const ChecksumAlgorithm algorithm = AlgorithmFromLabel(label).value_or(ChecksumAlgorithm::Sha256);
        const std::string oneFile = details ? details->oneFile : std::string();
        const std::string folder = fFrom.empty() ? fDestination : fFrom;
        const std::string target = oneFile.empty() ? std::string() : JoinPath(folder, oneFile);
        // Checked before anything is read, so that a bad name does not show up only after a long
        // hashing.
        if (!oneFile.empty() && !IsPlainName(oneFile)) {
            job.AddProblem(TransferProblem::Kind::Notice, oneFile, B_BAD_VALUE,
                           "This is not a name a file can have; no checksums were written.");
            job.SetState(TransferJob::State::Done);
            return;
        }
        std::vector<HashItem> items;
        std::vector<std::string> names; // relative to the folder, for the one file
        for (const entry_ref& ref : fRequest.entries) {
            // lstat keeps a marked link to a folder from being walked: it becomes an item like a
            // file, and the hashing then reports that it is not one.
            struct stat st;
            if (::lstat(ref.path.c_str(), &st) != 0) {
                job.AddProblem(TransferProblem::Kind::Notice, ref.path, B_ERROR, "It is gone: " + ErrorText(errno));
            } else if (S_ISDIR(st.st_mode)) {
                if (oneFile.empty())
                    job.AddProblem(TransferProblem::Kind::Notice, ref.path, B_ERROR,
                                   "A folder gets its checksums only in one file for all; it was left out.");
                else
                    Walk(ref.path, 0, job, algorithm, target, items);
            } else if (ref.path != target) {
                // The one file of an earlier run is left out, as this run replaces it and its
                // digest would be outdated at once. Without a one-file name `target` is empty and
                // excludes nothing.
                items.push_back({ref.path, algorithm});
            }
            if (job.StopRequested())
                break;
        }
        int64_t total = 0;
        for (const HashItem& item : items)
            total += SizeOf(item.path);
        job.SetTotals(total, int32_t(items.size()));
        JobGate gate(job, items);
        // Digest i belongs to items[i]; the loop below relies on it.
        const std::vector<FileDigest> digests = HashFiles(items, DefaultHashHelpers(), gate, gate.read);
        gate.Report();
        // Digests finished before the stop are dropped, so no partial list passes for a complete
        // one.
        if (job.StopRequested()) {
            job.SetState(TransferJob::State::Done);
            return; // nothing written
        }
        std::string all;
        for (size_t i = 0; i < items.size(); ++i) {
            const FileDigest& digest = digests[i];
            if (digest.status != FileDigest::Status::Done) {
                job.AddProblem(TransferProblem::Kind::Notice, items[i].path, B_ERROR, FailureText(digest));
                continue;
            }
            if (!oneFile.empty()) {
                all += ChecksumLine(digest.hex, RelativeName(folder, items[i].path));
                continue;
            }
            // The extension is added, not exchanged: "a.txt" gets "a.txt.sha256". The line inside
            // holds the bare name, as both files share a folder.
            const std::string path = items[i].path + InfoOf(algorithm).extension;
            const std::string problem
                = WriteChecksumFile(job, path, ChecksumLine(digest.hex, LeafName(items[i].path)));
            if (!problem.empty())
                job.AddProblem(TransferProblem::Kind::Notice, path, B_ERROR, problem);
        }
        // When no file could be hashed there is no line to write, and an existing file of that
        // name stays untouched.
        if (!oneFile.empty() && !all.empty()) {
            const std::string problem = WriteChecksumFile(job, target, all);
            if (!problem.empty())
                job.AddProblem(TransferProblem::Kind::Notice, target, B_ERROR, problem);
        }
        job.SetState(TransferJob::State::Done);
    }

    bool OffersPause() const override { return true; }
    std::string FileBarLabel() const override { return "Hashing: "; }
    std::string OverallVerb() const override { return "Hashing"; }

private:
    // With folder "/a", "/a/b/c" becomes "b/c", while "/ab/c" does not start with "/a/" and stays
    // whole. The root already ends in a slash, so none is added to it.
    static std::string RelativeName(const std::string& folder, const std::string& path)
    {
        const std::string prefix = folder == "/" ? folder : folder + "/";
        return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
    }

    // The files below `folder` (and links to files), in name order, without
    // following links to folders.
    void Walk(const std::string& folder, int depth, TransferJob& job, ChecksumAlgorithm algorithm,
        const std::string& skip, std::vector<HashItem>& items)
    {
        // The marked folder itself has depth 0.
        if (depth > kMaxDepth || job.StopRequested())
            return;
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) {
            job.AddProblem(TransferProblem::Kind::Notice, folder, B_ERROR,
                           "The folder could not be read: " + ErrorText(errno));
            return;
        }
        // The names are collected and the folder closed before a subfolder is entered, so the
        // recursion holds one directory open at a time instead of one per level.
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        }
        ::closedir(dir);
        // readdir promises no order; sorting gives the lines the same order on each run.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const std::string path = JoinPath(folder, name);
            struct stat st;
            // Passes over what vanished since the listing, and the checksum file about to be
            // written.
            if (::lstat(path.c_str(), &st) != 0 || path == skip)
                continue;
            // Here `st` describes a link itself, so a link to a folder is not walked. The next
            // test fills `st` again from the link's target and takes regular files only; FIFOs,
            // devices and dangling links drop out.
            if (S_ISDIR(st.st_mode))
                Walk(path, depth + 1, job, algorithm, skip, items);
            else if (S_ISREG(st.st_mode) || (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)))
                items.push_back({path, algorithm});
        }
    }

    // Not a copy: the request has to outlive the operation.
    const TransferRequest& fRequest;
    const std::string fFrom;
    const std::string fDestination;
};

class VerifyOperation : public TransferOperation {
public:
    explicit VerifyOperation(const TransferRequest& request) : fRequest(request) {}

    void Run(TransferJob& job) override
    {
        job.SetState(TransferJob::State::Running);
        const VerifyDetails* details = fRequest.Details<VerifyDetails>();
        ChecksumReport* pointer = details ? details->report : nullptr;
        // Stands in when the sender gave no report, so that Verify can fill one either way.
        ChecksumReport own;
        ChecksumReport& report = pointer ? *pointer : own;
        report.checksumFile = details ? details->checksumFile : std::string();
        Verify(job, report);
        if (!pointer) // nobody shows the report: its problems go to the window
            for (const std::string& problem : report.problems)
                job.AddProblem(TransferProblem::Kind::Notice, report.checksumFile, B_ERROR, problem);
        job.SetState(TransferJob::State::Done);
    }

    bool OffersPause() const override { return true; }
    std::string FileBarLabel() const override { return "Verifying: "; }
    std::string OverallVerb() const override { return "Verifying"; }

private:
    // Refused entries never become items, so their paths are not touched, yet they keep their
    // place in the results. Results are appended, so the report should come in without any.
    static void Verify(TransferJob& job, ChecksumReport& report)
    {
        std::string content;
        if (std::string problem = ReadChecksumFile(report.checksumFile, &content); !problem.empty()) {
            report.problems.push_back(problem);
            return;
        }
        ChecksumFileContent parsed = ParseChecksumFile(content, LeafName(report.checksumFile));
        report.problems = std::move(parsed.problems);
        const std::string folder = ParentPath(report.checksumFile);
        std::vector<HashItem> items;
        // Maps entries to items. With three entries of which the second is refused, it ends as {0,
        // SIZE_MAX, 1} and there are two items.
        std::vector<size_t> itemOf(parsed.entries.size(), SIZE_MAX);
        int64_t total = 0;
        for (size_t i = 0; i < parsed.entries.size(); ++i) {
            const ChecksumEntry& entry = parsed.entries[i];
            if (!entry.refusal.empty())
                continue;
            itemOf[i] = items.size();
            // A name listed twice makes two items, each with a result of its own.
            items.push_back({JoinPath(folder, entry.name), entry.algorithm});
            total += SizeOf(items.back().path);
        }
        job.SetTotals(total, int32_t(items.size()));
        JobGate gate(job, items);
        const std::vector<FileDigest> digests = HashFiles(items, DefaultHashHelpers(), gate, gate.read);
        gate.Report();
        report.stopped = job.StopRequested();
        for (size_t i = 0; i < parsed.entries.size(); ++i) {
            const ChecksumEntry& entry = parsed.entries[i];
            VerifyResult result;
            result.name = entry.name;
            if (itemOf[i] == SIZE_MAX) {
                result.status = VerifyResult::Status::Refused;
                result.text = entry.refusal;
                report.results.push_back(std::move(result));
                continue;
            }
            const FileDigest& digest = digests[itemOf[i]];
            result.path = items[itemOf[i]].path;
            switch (digest.status) {
            case FileDigest::Status::Stopped:
                // Continues the loop over the entries, not just the switch, so this entry gets no
                // result and the counts cover only files that were looked at.
                continue; // not looked at
            case FileDigest::Status::Done:
                // Both sides are lower-case hex, so comparing the strings is enough.
                result.status = digest.hex == entry.hex ? VerifyResult::Status::Ok : VerifyResult::Status::Failed;
                break;
            case FileDigest::Status::Missing:
                result.status = VerifyResult::Status::Missing;
                break;
            case FileDigest::Status::Unreadable:
            case FileDigest::Status::NotAFile:
                result.status = VerifyResult::Status::Unreadable;
                result.text = FailureText(digest);
                break;
            }
            report.results.push_back(std::move(result));
        }
    }

    // The whole checksum file, at most kMaxChecksumFileSize bytes; "" or what went wrong.
    static std::string ReadChecksumFile(const std::string& path, std::string* content)
    {
        // The tests below read the cause from errno, so no other call may come between.
        if (ReadBoundedFile(path, kMaxChecksumFileSize, content))
            return {};
        if (errno == EINVAL)
            return "This is not a checksum file.";
        if (errno == EFBIG)
            return "The checksum file is larger than " + std::to_string(kMaxChecksumFileSize >> 20)
                   + " MiB; it was not read.";
        return "The checksum file could not be read: " + ErrorText(errno);
    }

    const TransferRequest& fRequest;
};
} // namespace

int ChecksumReport::Count(VerifyResult::Status status) const
{
    int count = 0;
    for (const VerifyResult& result : results)
        count += result.status == status;
    return count;
}

const char* StatusLabel(VerifyResult::Status status)
{
    switch (status) {
    case VerifyResult::Status::Ok: return "OK";
    case VerifyResult::Status::Failed: return "FAILED";
    case VerifyResult::Status::Missing: return "MISSING";
    case VerifyResult::Status::Unreadable: return "UNREADABLE";
    case VerifyResult::Status::Refused: return "REFUSED";
    }
    // Reached only by a value outside the enum; a new status needs a case above.
    return "";
}

std::string ChecksumReport::Summary() const
{
    using S = VerifyResult::Status;
    std::string text;
    // The first three are named even at 0: twelve good files and one refused give "12 OK, 0
    // FAILED, 0 MISSING, 1 REFUSED".
    for (S status : {S::Ok, S::Failed, S::Missing, S::Unreadable, S::Refused}) {
        const int count = Count(status);
        if (count == 0 && status != S::Ok && status != S::Failed && status != S::Missing)
            continue;
        if (!text.empty())
            text += ", ";
        text += std::to_string(count) + " " + StatusLabel(status);
    }
    if (stopped)
        text += " (stopped)";
    return text;
}

// Has to run before the first request of either kind is started. Each request gets an operation of
// its own.
void RegisterChecksumOperations()
{
    TransferOperations::Register(TransferKind::Checksum, [](const TransferRequest& request) {
        return std::make_unique<CalculateOperation>(request);
    });
    TransferOperations::Register(TransferKind::Verify, [](const TransferRequest& request) {
        return std::make_unique<VerifyOperation>(request);
    });
}
