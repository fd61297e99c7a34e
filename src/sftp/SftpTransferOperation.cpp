/*
 * Carries out SFTP downloads and uploads for the transfer window over a connection opened for one
 * run. The base operation connects, hands over to the derived class's Transfer and closes the
 * connection again, so both directions share login lookup, stop handling, progress counting and a
 * cache of remote listings. A download first walks the server to collect a flat list of items,
 * then writes them below the destination; an upload takes such a list from the local plan and
 * sends it item by item. Problems are added to the job as notices, and each step tells its caller
 * whether the transfer can go on.
 */
#include "sftp/SftpTransferOperation.h"

#include "fileops/TransferJob.h"
#include "fileops/UploadPlan.h"
#include "platform/UniqueFd.h"
#include "platform/Entry.h"
#include "platform/TempFiles.h"
#include "platform/TreeWriter.h"
#include "platform/Worker.h"
#include "sftp/SftpClient.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {
using namespace sftptransfer;

// How long removing what a cut upload left may wait for the server.
constexpr long kCleanupTimeoutSeconds = 5;

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// Run must come first, as fJob and fClient are null until it sets them and nearly every helper
// uses them. The derived classes keep a reference to the request, so the request has to outlive
// the operation.
class SftpOperation : public TransferOperation {
public:
    explicit SftpOperation(const TransferRequest& request)
        : fLogin(FindSftpLogin(request.endpoint ? request.endpoint->login : std::string())),
          fFolder(request.endpoint ? request.endpoint->folder : std::string()), fDestination(request.destination)
    {
        // An empty folder means the root, so that the paths joined onto it are absolute.
        if (fFolder.empty())
            fFolder = "/";
    }

    // Every way out sets the state to Done, also when there is no login or the connection fails;
    // what went wrong is told only through the problems.
    void Run(TransferJob& job) override
    {
        fJob = &job;
        job.SetState(TransferJob::State::Running);
        if (!fLogin) {
            Problem("The SFTP connection this transfer belongs to was closed; connect again. Nothing was transferred.");
            job.SetState(TransferJob::State::Done);
            return;
        }
        fClient = std::make_unique<SftpClient>(fLogin);
        {
            // A stop cuts the connection at once, also while the client waits for
            // a server that went silent (this thread is then inside the client).
            const CancelToken::Hook cut = job.Token().OnCancel([client = fClient.get()] { client->Abort(); });
            const SftpResult r = fClient->Connect();
            if (r.Ok())
                Transfer();
            else if (!Stopped())
                Problem("Could not connect to " + fLogin->Target().Display() + ": " + r.text + ". Nothing was transferred.");
            // The hook holds a bare pointer to the client, so this block has to end, and the hook
            // with it, before the client is destroyed below.
            fClient->Disconnect();
        }
        fClient.reset();
        job.SetState(TransferJob::State::Done);
    }

    bool OffersPause() const override { return true; }
    bool ShowsRate() const override { return true; }
    std::string FileBarLabel() const override { return ""; }

protected:
    virtual void Transfer() = 0;

    // Besides the job's stop request this looks at the client, which the hook may have aborted.
    // Callers ask it before telling an error, so that a stop by the user is not reported as a
    // failure.
    bool Stopped() const { return fJob->StopRequested() || fClient->Aborted(); }
    void Problem(const std::string& text) { fJob->AddProblem(TransferProblem::Kind::Notice, "", B_ERROR, text); }
    std::string Display(const std::string& path) const
    {
        return SftpUrl(fClient->User(), fClient->Host(), fClient->Port(), path);
    }

    // Gives the job the bytes of the current file as they come; false stops.
    SftpProgress Progress()
    {
        // The client reports the running total of the current file while the job wants increments:
        // reports of 100, 100 and 250 add 100, nothing and 150. There is one counter, so only one
        // file may be under way at a time.
        fReported = 0;
        return [this](int64_t done) {
            if (done > fReported) {
                fJob->AddBytes(done - fReported);
                fReported = done;
            }
            return fJob->CheckPoint(); // waits while paused
        };
    }

    // The entries of a remote folder (cached); nothing when it cannot be listed.
    const std::map<std::string, SftpEntry>* RemoteEntries(const std::string& folder)
    {
        // A failed listing is not cached, so asking for the folder again asks the server again.
        // Refused names are told only when the folder is really read, hence once for each
        // successful listing.
        auto found = fListed.find(folder);
        if (found != fListed.end())
            return &found->second;
        SftpListing listing;
        const SftpResult r = fClient->List(folder, &listing);
        if (!r.Ok()) {
            if (!Stopped())
                Problem(r.text + ".");
            return nullptr;
        }
        for (const std::string& refused : listing.refused)
            Problem(refused);
        std::map<std::string, SftpEntry>& entries = fListed[folder];
        // The key is copied from the name before the assignment moves the entry. Callers may hold
        // a pointer to one folder's map while others are added, because inserting into a std::map
        // leaves its elements where they are.
        for (SftpEntry& entry : listing.entries)
            entries[entry.name] = std::move(entry);
        return &entries;
    }

    std::shared_ptr<SftpLogin> fLogin;
    std::string fFolder;
    const std::string fDestination;
    TransferJob* fJob = nullptr;
    std::unique_ptr<SftpClient> fClient;
    // Folder path to entry name to entry. The upload enters what it creates here itself, since a
    // cached folder is not read again.
    std::map<std::string, std::map<std::string, SftpEntry>> fListed;

private:
    int64_t fReported = 0;
};

// ---------------------------------------------------------------- download

class DownloadOperation : public SftpOperation {
public:
    explicit DownloadOperation(const TransferRequest& request) : SftpOperation(request), fRequest(request)
    {
    }

    std::string OverallVerb() const override { return "Downloading"; }

private:
    // One step of the download. A size below zero means the server did not tell it; for folder
    // items size, time and mode are not used.
    struct Item {
        std::string remote;                 // absolute path on the server
        std::vector<std::string> below;     // its path below the destination (plain names)
        bool folder = false;
        int64_t size = -1;
        int64_t mtime = 0;
        mode_t mode = 0666; // the server's access bits, where it told them
        std::string Below() const
        {
            std::string text;
            for (const std::string& part : below)
                text += (text.empty() ? "" : "/") + part;
            return text;
        }
    };

    // Checked before any path is built from the name, so a name SftpRefusal objects to never
    // reaches the local side. The message shows the name escaped.
    bool Plain(const std::string& name, const std::string& folder)
    {
        const std::string why = SftpRefusal(name);
        if (why.empty())
            return true;
        Problem("The name " + Quoted(SftpEscaped(name)) + " in " + Display(folder) + " cannot name a local entry (" +
            why + "); it was not downloaded.");
        return false;
    }

    // What `entry` of `folder` becomes: a file, a folder to walk, or nothing.
    void Add(const std::string& folder, const SftpEntry& entry, std::vector<std::string> below, int depth)
    {
        // `below` comes by value: each entry adds its own name to a copy, and its siblings still
        // start from the folder's path.
        const std::string path = SftpJoin(folder, entry.name);
        below.push_back(entry.name);
        if (entry.type == SftpEntry::Type::Folder) {
            Walk(path, below, depth);
        } else if (entry.type == SftpEntry::Type::File) {
            fItems.push_back({path, below, false, entry.size, entry.mtime, ModeOf(entry)});
        } else if (entry.type == SftpEntry::Type::Link && entry.linkResolved && !entry.linkToFolder) {
            // The listing describes the link itself, so the size, time and mode are asked of its
            // target. The item keeps the link's path and name, and the local file is therefore
            // named like the link.
            SftpEntry target;
            if (fClient->Stat(path, &target).Ok() && target.type == SftpEntry::Type::File)
                fItems.push_back({path, below, false, target.size, target.mtime, ModeOf(target)});
            else
                Problem("Did not download " + Display(path) + ": it is a link to something that is no file.");
        } else if (entry.type == SftpEntry::Type::Link) {
            Problem("Did not download " + Display(path) + ": " +
                (entry.linkResolved ? "it is a link to a folder, and such links are not followed."
                                    : "it is a link that leads nowhere (a loop, or its target is missing)."));
        } else {
            Problem("Did not download " + Display(path) + ": it is neither a file nor a folder.");
        }
    }

    // The access bits a downloaded file gets (before the umask): the server's,
    // as scp and sftp keep them, without set-id and sticky bits.
    static mode_t ModeOf(const SftpEntry& entry)
    {
        // Permissions of 0 count as not told and give 0666; a mode of 04755 becomes 0755.
        return entry.permissions ? mode_t(entry.permissions & 0777) : mode_t(0666);
    }

    // The folder is put into fItems before its contents, so it is made first. A chosen folder has
    // depth 1 and each level adds one: with a limit of 64, a folder at depth 65 is still created,
    // but is not listed.
    void Walk(const std::string& remote, const std::vector<std::string>& below, int depth)
    {
        fItems.push_back({remote, below, true, 0, 0, 0777});
        if (depth > kMaxFolderDepth) {
            Problem("The folders inside " + Display(remote) + " lie deeper than " + std::to_string(kMaxFolderDepth) +
                " levels; they were not downloaded.");
            return;
        }
        const auto* entries = RemoteEntries(remote);
        if (!entries || Stopped())
            return;
        for (const auto& [entryName, entry] : *entries)
            if (Plain(entryName, remote) && !Stopped())
                Add(remote, entry, below, depth + 1);
    }

    void Transfer() override
    {
        // The destination is opened before the server is asked for anything, so a bad destination
        // costs no walk over the remote folders.
        TreeWriter tree(fDestination);
        if (!tree.IsOpen()) {
            Problem(tree.OpenProblem().Text() + " Nothing was downloaded.");
            return;
        }
        const std::vector<std::string>& files = fRequest.files;
        const std::vector<std::string>& folders = fRequest.folders;
        for (const std::string& chosen : files)
            if (Plain(chosen, fFolder) && !Stopped()) {
                // Rows chosen as files are looked up again without following links, so Add decides
                // by what the entry is now, even if it has become a folder or a link.
                SftpEntry entry;
                const SftpResult r = fClient->Lstat(SftpJoin(fFolder, chosen), &entry);
                if (r.Ok())
                    Add(fFolder, entry, {}, 1);
                else if (!Stopped())
                    Problem(r.text + ".");
            }
        for (const std::string& chosen : folders)
            if (Plain(chosen, fFolder) && !Stopped())
                Walk(SftpJoin(fFolder, chosen), {chosen}, 1);
        if (Stopped())
            return;
        int64_t total = 0;
        // Unknown sizes count as nothing: sizes of 100, -1 and 50 give a total of 150. The item
        // count given to the job is that of the chosen rows, not of everything found inside them.
        for (const Item& item : fItems)
            total += item.size > 0 ? item.size : 0;
        fJob->SetTotals(total, int32_t(files.size() + folders.size()));

        for (const Item& item : fItems) {
            if (!fJob->CheckPoint() || tree.Full())
                return;
            WriteProblem problem;
            if (item.folder) {
                // Made now, so that an empty folder arrives too; one that cannot
                // be made is told once, and what goes into it is told with it.
                if (!tree.OpenFolder(item.below, item.below.size(), &problem))
                    Told(problem);
                continue;
            }
            if (!DownloadFile(tree, item))
                return;
        }
    }

    // Tells a problem of the local side once for its path.
    void Told(const WriteProblem& problem)
    {
        // Many files may fail on the same local folder; only the first insertion of its path tells
        // the problem.
        if (fTold.insert(problem.path).second)
            Problem(problem.Text());
    }

    // False when the transfer cannot go on (stopped, cancelled, connection gone).
    bool DownloadFile(TreeWriter& tree, const Item& item)
    {
        WriteProblem problem;
        // All parts but the last are folders: {"a", "b.txt"} opens "a", and {"b.txt"} opens the
        // destination itself. The list is never empty for a file, because Add appends its name.
        const TreeWriter::Folder folder = tree.OpenFolder(item.below, item.below.size() - 1, &problem);
        if (!folder) {
            Told(problem);
            return true;
        }
        const std::string& leaf = item.below.back();
        // The question is asked only through this callback. A refusal has two meanings: Cancelled
        // ends the whole transfer, otherwise just this file is left as it is.
        const ExistingTarget decision = tree.Decide(folder, leaf, item.Below(), [&](const std::string& existing) {
            if (fJob->DecideCopy(existing, Display(item.remote), item.size, std::time_t(item.mtime)))
                return ExistingTarget::Replace;
            return fJob->Overwrite().Cancelled() ? ExistingTarget::Stop : ExistingTarget::Keep;
        }, &problem);
        if (problem)
            Problem(problem.Text());
        if (decision == ExistingTarget::Stop)
            return false;
        if (decision == ExistingTarget::Keep)
            return true;
        NewFile file = tree.Create(folder, leaf, item.Below(), item.mode, uint64_t(item.size < 0 ? 0 : item.size), &problem);
        if (!file.Valid()) {
            Problem(problem.Text());
            return !tree.Full();
        }
        fJob->BeginFile(Display(item.remote), tree.Shown(item.Below()), item.size < 0 ? 0 : item.size);
        SftpResult r = fClient->Download(item.remote, [&file](const char* data, size_t size, int64_t offset) {
            return file.WriteAt(data, size, offset);
        }, Progress(), item.size);
        // A Local result means that writing here failed, so the file's own problem says more than
        // the client's text.
        if (r.code == SftpResult::Code::Local && file.Problem())
            r.text = file.Problem().Text();
        // Commit comes only after a complete download. Its failure is turned into a Local result,
        // so it takes the same way through Discard and the message as a cut download.
        if (r.Ok() && !file.Commit())
            r = SftpResult::Fail(SftpResult::Code::Local, file.Problem().Text());
        if (r.Ok())
            return true;
        file.Discard(); // nothing cut is kept, under any name
        if (Stopped())
            return false;
        Problem("Could not download " + Display(item.remote) + ": " + r.text + "; nothing was kept.");
        // A failure of one file lets the next one start, unless the connection is gone or the
        // local side is full.
        return fClient->Connected() && !tree.Full();
    }

    const TransferRequest& fRequest;
    std::vector<Item> fItems;
    std::set<std::string> fTold;
};

// ---------------------------------------------------------------- upload

class UploadOperation : public SftpOperation {
public:
    explicit UploadOperation(const TransferRequest& request) : SftpOperation(request), fRequest(request)
    {
    }

    std::string OverallVerb() const override { return "Uploading"; }

private:
    using Item = UploadItem;

    void Transfer() override
    {
        const std::vector<entry_ref>& refs = fRequest.entries;
        // The loop below needs each folder in the plan before what goes into it; otherwise the
        // parent would be listed before it was made.
        UploadPlan plan = PlanUpload(refs, fFolder, SftpJoin, kMaxFolderDepth);
        for (const std::string& problem : plan.problems)
            Problem(problem);
        fItems = std::move(plan.items);
        fJob->SetTotals(plan.TotalBytes(), int32_t(refs.size()));

        std::set<std::string> failed; // remote folders that could not be made
        for (const Item& item : fItems) {
            if (!fJob->CheckPoint())
                return;
            const std::string remote = SftpJoin(item.remoteFolder, item.name);
            // A failure is passed down without further messages: when /r/a failed, /r/a/b is
            // marked too, and so /r/a/b/c is skipped in its turn.
            if (failed.count(item.remoteFolder)) {
                if (item.folder)
                    failed.insert(remote);
                continue;
            }
            const auto* entries = RemoteEntries(item.remoteFolder);
            if (!entries) {
                if (Stopped() || !fClient->Connected())
                    return;
                failed.insert(item.remoteFolder);
                if (item.folder)
                    failed.insert(remote);
                continue;
            }
            const auto existing = entries->find(item.name);
            const bool exists = existing != entries->end();
            if (item.folder) {
                if (exists && existing->second.IsFolder())
                    continue; // filled as it is
                // A file in the way is turned into a failure without asking the server, so both
                // cases share the handling below.
                const SftpResult r = exists ? SftpResult::Fail(SftpResult::Code::Exists, "a file of that name exists")
                                            : fClient->MakeFolder(remote, 0755);
                if (r.Ok()) {
                    fListed[remote];                                    // made empty
                    // Entered into the parent's cached listing as well, so that a later item of
                    // the same name finds the folder.
                    fListed[item.remoteFolder][item.name].type = SftpEntry::Type::Folder;
                    continue;
                }
                if (Stopped())
                    return;
                failed.insert(remote);
                Problem("Could not create the folder " + Display(remote) + ": " + r.text + ". Nothing was uploaded into it.");
                if (!fClient->Connected())
                    return;
                continue;
            }
            if (exists) {
                if (existing->second.IsFolder()) {
                    Problem("Could not upload " + item.local + ": " + Display(remote) + " is a folder.");
                    continue;
                }
                if (!fJob->DecideCopy(Display(remote), item.local)) {
                    if (fJob->Overwrite().Cancelled())
                        return;
                    continue;
                }
            }
            if (!UploadFile(item, remote, exists))
                return;
        }
    }

    // False when the transfer cannot go on.
    bool UploadFile(const Item& item, const std::string& remote, bool replacing)
    {
        // O_NOFOLLOW makes the open fail if a link has taken the file's place since the plan was
        // made. The descriptor stays open until the function returns, which covers the whole
        // upload.
        const UniqueFd file(::open(item.local.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        const int fd = file.Get();
        if (fd < 0) {
            Problem("Could not upload " + item.local + ": " + std::strerror(errno) + ".");
            return true;
        }
        // The temporary name lies in the target's own folder, so the last step is a rename within
        // one folder.
        const std::string temp = SftpJoin(item.remoteFolder, TempLeafName());
        fJob->BeginFile(item.local, Display(item.remoteFolder), item.size);
        SftpResult r = fClient->Upload(fd, temp, item.mode & 0777, Progress());
        if (r.Ok())
            r = replacing ? fClient->Replace(temp, remote) : fClient->Rename(temp, remote);
        if (r.Ok()) {
            // Without this, a second chosen entry with the same name would look new and replace
            // the first without the question.
            fListed[item.remoteFolder][item.name].type = SftpEntry::Type::File;
            return true;
        }
        // Nothing cut is kept: the part written goes, over a short connection of
        // its own when this one was cut or stopped.
        const bool removed = fClient->Connected() ? fClient->RemoveFile(temp).Ok() : RemoveLeftover(temp);
        // Told before the check for a stop, because the user should learn of a leftover then too.
        if (!removed)
            Problem("The part of " + item.local + " written so far may remain on the server as " + Display(temp) + ".");
        if (Stopped())
            return false;
        Problem("Could not upload " + item.local + ": " + r.text + (removed ? "; nothing was kept." : "."));
        return fClient->Connected();
    }

    // Removes `temp` over a connection of its own that asks nothing and waits
    // briefly; true when it is gone.
    bool RemoveLeftover(const std::string& temp)
    {
        SftpClient cleanup(fLogin->WithoutPrompts(), kCleanupTimeoutSeconds);
        return cleanup.Connect().Ok() && cleanup.RemoveFile(temp).Ok();
    }

    const TransferRequest& fRequest;
    std::vector<Item> fItems;
};

} // namespace

// A request without an endpoint is not for SFTP.
bool IsSftpRequest(const TransferRequest& request)
{
    return request.endpoint && request.endpoint->sftp;
}

std::unique_ptr<TransferOperation> MakeSftpDownload(const TransferRequest& request)
{
    return std::make_unique<DownloadOperation>(request);
}

std::unique_ptr<TransferOperation> MakeSftpUpload(const TransferRequest& request)
{
    return std::make_unique<UploadOperation>(request);
}
