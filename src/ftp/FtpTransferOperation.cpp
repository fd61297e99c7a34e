#include "ftp/FtpTransferOperation.h"

#include "fileops/TransferJob.h"
#include "fileops/UploadPlan.h"
#include "ftp/FtpListing.h"
#include "ftp/clsFTP.h"
#include "platform/Entry.h"
#include "platform/MessageCodes.h"
#include "platform/TreeWriter.h"
#include "platform/Worker.h"

#include <algorithm>
#include <functional>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>
#include <cstring>
#include <dirent.h>
#include <map>
#include <set>
#include <fcntl.h>
#include <sys/stat.h>

namespace {
using namespace ftptransfer;

constexpr int32_t kDefaultPort = 21;
// A transfer whose control connection was lost logs in again at most this often.
constexpr int kMaxReconnects = 3;
// Files up to this size are fetched on several connections at once: for them
// the exchange per file, not the bytes, takes the time.
constexpr int64_t kSmallFile = 1024 * 1024;
constexpr int32_t kMaxConnections = 16;

// What the helper connections of a transfer did, for the work thread, which
// alone reports to the job (in the order the files finished).
class HelperResults {
public:
    void Add(int64_t bytes, std::string problem)
    {
        std::lock_guard guard(fLock);
        fBytes += bytes;
        if (!problem.empty())
            fProblems.push_back(std::move(problem));
    }
    // The bytes moved since the last call, and the problems met.
    int64_t Take(std::vector<std::string>& problems)
    {
        std::lock_guard guard(fLock);
        problems.swap(fProblems);
        fProblems.clear();
        return std::exchange(fBytes, 0);
    }

private:
    std::mutex fLock;
    int64_t fBytes = 0;
    std::vector<std::string> fProblems;
};

std::string RemoteJoin(const std::string& folder, const std::string& name)
{
    if (folder.empty() || folder == "/")
        return "/" + name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// The connection values a request carries.
struct Endpoint {
    std::string host, user, password, folder;
    int32_t port = kDefaultPort;
    // FTP over TLS, with the fingerprint of the certificate the pane trusted
    // (a certificate the system does not vouch for is not asked about again).
    bool tls = false;
    std::string certificate;
    // Control connections a folder of small files is fetched on at once.
    int32_t connections = ftptransfer::kDefaultConnections;

    explicit Endpoint(const TransferRequest& request)
    {
        if (request.endpoint) {
            host = request.endpoint->host;
            user = request.endpoint->user;
            password = request.endpoint->password;
            folder = request.endpoint->folder;
            port = request.endpoint->port;
            tls = request.endpoint->tls;
            certificate = request.endpoint->certificate;
            if (request.endpoint->connections > 0)
                connections = std::clamp(request.endpoint->connections, 1, kMaxConnections);
        }
        if (folder.empty())
            folder = "/";
    }
    std::string Display(const std::string& path) const { return FtpDisplayPath(host, port, path); }
};

class FtpOperation : public TransferOperation {
public:
    explicit FtpOperation(const TransferRequest& request) : fEnd(request), fDestination(request.destination)
    {
    }

    void Run(TransferJob& job) override
    {
        fJob = &job;
        job.SetState(TransferJob::State::Running);
        fClient = std::make_unique<clsFTP>(kTimeoutMs, &Callback, this);
        if (fEnd.tls)
            fClient->UseTls(fEnd.certificate, nullptr);
        {
            // A stop ends the client's exchange at once, also one waiting for
            // a server that went silent (this thread is then inside the client).
            const CancelToken::Hook wake = job.Token().OnCancel([client = fClient.get()] { client->Stop(); });
            if (Login())
                Transfer();
        }
        if (!job.StopRequested() && fClient->IsConnected())
            fClient->Disconnect();
        fClient.reset();
        job.SetState(TransferJob::State::Done);
    }

    bool OffersPause() const override { return true; }
    bool ShowsRate() const override { return true; }
    std::string FileBarLabel() const override { return ""; }

protected:
    virtual void Transfer() = 0;

    bool Stopped() const { return fJob->StopRequested() || fClient->Stopped(); }

    void Problem(const std::string& text) { fJob->AddProblem(TransferProblem::Kind::Notice, "", B_ERROR, text); }

    // Why an operation of the client failed, for the user.
    std::string Why(const FtpResult& result) const
    {
        std::string why = FtpResultText(result);
        if (result.reply) {
            std::string reply = fClient->ReplyText();
            reply = reply.substr(0, reply.find_first_of("\r\n"));
            if (!reply.empty())
                why += " (" + reply + ")";
        } else if (result == FtpStatus::LocalFile && !fLastMessage.empty()) {
            why += " (" + fLastMessage + ")";
        }
        return why;
    }

    bool Login()
    {
        fClient->SetHost(fEnd.host, uint32_t(fEnd.port));
        const FtpResult r = fClient->Connect(fEnd.user, fEnd.password);
        if (r.Ok())
            return true;
        if (!Stopped())
            Problem("Could not log in to " + fEnd.Display("/") + ": " + Why(r) + ". Nothing was transferred.");
        return false;
    }

    // After a failure: true when the session can go on (logged in again when the
    // control connection was lost).
    bool StillConnected()
    {
        if (Stopped())
            return false;
        if (fClient->IsConnected())
            return true;
        if (fReconnects++ >= kMaxReconnects)
            return false;
        fClient->SetHost(fEnd.host, uint32_t(fEnd.port));
        return fClient->Connect(fEnd.user, fEnd.password).Ok();
    }

    // The names of a remote folder and whether each is a folder; nothing when it
    // cannot be listed (the problem says why).
    const std::map<std::string, bool>* RemoteNames(const std::string& folder)
    {
        auto found = fListed.find(folder);
        if (found != fListed.end())
            return &found->second;
        std::vector<FtpListEntry> entries;
        FtpResult r = fClient->ChangeDir(folder);
        if (r.Ok())
            r = fClient->ListFolder("", entries, fClient->PrefersPassive());
        if (!r.Ok()) {
            if (!Stopped())
                Problem("Could not list the folder " + fEnd.Display(folder) + ": " + Why(r) + ".");
            return nullptr;
        }
        std::map<std::string, bool>& names = fListed[folder];
        for (const FtpListEntry& entry : entries) {
            names[entry.name] = entry.isDir;
            // A link's listed size is its own, not that of the file it leads to.
            fSizes[RemoteJoin(folder, entry.name)] = entry.isLink ? -1 : entry.size;
            if (entry.mtime > 0)
                fTimes[RemoteJoin(folder, entry.name)] = std::time_t(entry.mtime);
        }
        return &names;
    }

    static int Callback(int percent, int64_t bytes, const char* text, void* data)
    {
        auto* self = static_cast<FtpOperation*>(data);
        if (percent == -1) {
            // The client's own messages carry no line end; commands and replies do.
            if (text && !std::strchr(text, '\n'))
                self->fLastMessage = text;
            return 1;
        }
        if (bytes > self->fReported) {
            self->fJob->AddBytes(bytes - self->fReported);
            self->fReported = bytes;
        }
        return self->fJob->CheckPoint() ? 1 : 0; // waits while paused
    }

    // The bytes of the current file moved so far.
    int64_t Reported() const { return fReported; }

    void BeginFile(const std::string& from, const std::string& to, int64_t size)
    {
        fReported = 0;
        fLastMessage.clear();
        fJob->BeginFile(from, to, size < 0 ? 0 : size);
    }

    const Endpoint fEnd;
    const std::string fDestination;
    TransferJob* fJob = nullptr;
    std::unique_ptr<clsFTP> fClient;
    std::map<std::string, std::map<std::string, bool>> fListed; // remote folder -> names
    std::map<std::string, int64_t> fSizes;                      // remote path -> size (-1 unknown)
    std::map<std::string, std::time_t> fTimes;                  // remote path -> time, where listed

    // Whether a transfer meeting an existing file of `existingSize` bytes, from a
    // source of `sourceSize`, replaces it (Replace), continues it (Resume: it is
    // shorter, and the client checks that it is the source's start) or leaves it.
    // False when the transfer ends (Cancel).
    bool Decide(const std::string& existing, const std::string& source, int64_t existingSize, int64_t sourceSize,
                std::time_t sourceTime, CopyChoice& choice)
    {
        if (existingSize > 0 && sourceSize > existingSize)
            choice = fJob->DecideCopyOrResume(existing, source, sourceSize, sourceTime);
        else
            choice = fJob->DecideCopy(existing, source) ? CopyChoice::Replace : CopyChoice::Skip;
        return !(choice == CopyChoice::Skip && fJob->Overwrite().Cancelled());
    }

    void ResumeRefused(const std::string& what)
    {
        Problem("Could not resume " + what + ": the shorter file does not end as the other does there (its last " +
            std::to_string(clsFTP::kResumeWindow / 1024) + " KiB were compared); it was left as it was.");
    }

    // A small file set aside: moved on any connection of the transfer.
    struct SmallFile {
        // `why` gets the local side's reason when the file could not be written.
        std::function<FtpResult(clsFTP&, std::string& why)> move;
        std::string what;        // "download ftp://...", "upload /path", for problems
        std::string from, to;    // for the file bar
        int64_t size = 0;
        const char* moved = "arrived";   // how a cut transfer's bytes are counted ("arrived", "went out")
    };

    // The small files set aside: this connection and up to connections - 1
    // helpers (each logged in on a client of its own) take the next one until
    // none is left. A helper the server does not let in (one login per user or
    // address) ends at once; the others take its share. Helpers never touch the
    // job: what they did is reported here, on the work thread. A paused transfer
    // pauses this connection; the helpers finish the files they hold.
    void RunSmall()
    {
        if (fSmall.empty() || Stopped())
            return;
        std::atomic<size_t> next{0};
        HelperResults results;
        auto report = [&] {
            std::vector<std::string> problems;
            if (const int64_t bytes = results.Take(problems))
                fJob->AddBytes(bytes);
            for (const std::string& problem : problems)
                Problem(problem);
        };
        {
            Crew crew(fJob->Token());
            const size_t helpers = std::min(size_t(fEnd.connections - 1), fSmall.size() - 1);
            for (size_t h = 0; h < helpers; ++h)
                crew.Run([this, &next, &results](const CancelToken& token) { Helper(token, next, results); });
            for (size_t k; (k = next++) < fSmall.size();) {
                report();
                if (!fJob->CheckPoint())
                    break;
                const SmallFile& file = fSmall[k];
                BeginFile(file.from, file.to, file.size);
                std::string local;
                const FtpResult r = file.move(*fClient, local);
                if (r.Ok() || Stopped())
                    continue;
                std::string why = local.empty() ? Why(r) : local;
                if (r == FtpStatus::Incomplete)
                    why += " (" + std::to_string(Reported()) + " of " + std::to_string(file.size) +
                        " bytes " + file.moved + "; nothing was kept)";
                Problem("Could not " + file.what + ": " + why + ".");
                if (!StillConnected())
                    break;   // the helpers take the rest
            }
            crew.Join();
        }
        if (!Stopped())
            report();
    }

    std::vector<SmallFile> fSmall;

private:
    struct HelperState {
        const CancelToken* token;
        int64_t reported = 0;
    };
    static int HelperCallback(int percent, int64_t bytes, const char*, void* data)
    {
        auto* state = static_cast<HelperState*>(data);
        if (percent != -1)
            state->reported = bytes;
        return state->token->Cancelled() ? 0 : 1;
    }

    // A helper connection of RunSmall.
    void Helper(const CancelToken& token, std::atomic<size_t>& next, HelperResults& results) const
    {
        HelperState state{&token};
        clsFTP client(kTimeoutMs, &HelperCallback, &state);
        const CancelToken::Hook wake = token.OnCancel([&client] { client.Stop(); });
        client.SetHost(fEnd.host, uint32_t(fEnd.port));
        if (fEnd.tls)
            client.UseTls(fEnd.certificate, nullptr);
        if (token.Cancelled() || !client.Connect(fEnd.user, fEnd.password).Ok())
            return;
        for (size_t k; !token.Cancelled() && (k = next++) < fSmall.size();) {
            const SmallFile& file = fSmall[k];
            state.reported = 0;
            std::string local;
            const FtpResult r = file.move(client, local);
            if (token.Cancelled())
                return;
            std::string problem;
            if (!r.Ok()) {
                std::string why = local.empty() ? FtpResultText(r) : local;
                if (r.reply)
                    why += " (" + client.FailureText(r) + ")";
                else if (r == FtpStatus::Incomplete)
                    why += " (" + std::to_string(state.reported) + " of " + std::to_string(file.size) +
                        " bytes " + file.moved + "; nothing was kept)";
                problem = "Could not " + file.what + ": " + why + ".";
            }
            results.Add(r.Ok() ? state.reported : 0, std::move(problem));
            if (!client.IsConnected())
                return;
        }
        client.Disconnect();
    }

public:
private:
    int64_t fReported = 0;      // bytes of the current file given to the job
    std::string fLastMessage;   // the client's last message of the current file
    int fReconnects = 0;
};

// ---------------------------------------------------------------- download

class DownloadOperation : public FtpOperation {
public:
    explicit DownloadOperation(const TransferRequest& request)
        : FtpOperation(request), fFiles(request.files), fFolders(request.folders)
    {
    }

    std::string OverallVerb() const override { return "Downloading"; }

private:
    struct Item {
        std::string remote;      // absolute path on the server
        std::string localFolder; // where it goes, below the destination ("" for the destination)
        std::string name;        // its local name (a plain name)
        bool folder = false;
        int64_t size = 0;
        std::string Below() const { return localFolder.empty() ? name : localFolder + "/" + name; }
    };

    bool Plain(const std::string& name, const std::string& folder)
    {
        if (FtpIsPlainName(name))
            return true;
        Problem(Quoted(name) + " in " + fEnd.Display(folder) +
            " cannot be the name of a local file; it was not downloaded.");
        return false;
    }

    // Adds the folder `remote` (going to localFolder/name) and everything in it.
    void Walk(const std::string& remote, const std::string& localFolder, const std::string& name, int depth)
    {
        fItems.push_back({remote, localFolder, name, true, 0});
        if (depth > kMaxFolderDepth) {
            Problem("The folders inside " + fEnd.Display(remote) + " lie deeper than " +
                std::to_string(kMaxFolderDepth) + " levels; they were not downloaded.");
            return;
        }
        const auto* names = RemoteNames(remote);
        if (!names || Stopped())
            return;
        const std::string here = fItems.back().Below();
        std::vector<std::string> folders;
        for (const auto& [entry, isDir] : *names) {
            if (!Plain(entry, remote))
                continue;
            const std::string path = RemoteJoin(remote, entry);
            if (isDir)
                folders.push_back(entry);
            else
                fItems.push_back({path, here, entry, false, fSizes[path]});
        }
        for (const std::string& entry : folders)
            Walk(RemoteJoin(remote, entry), here, entry, depth + 1);
    }

    void Transfer() override
    {
        if (!fFiles.empty())
            RemoteNames(fEnd.folder); // the sizes; a file not listed is still asked for
        for (const std::string& name : fFiles)
            if (Plain(name, fEnd.folder)) {
                const std::string path = RemoteJoin(fEnd.folder, name);
                auto size = fSizes.find(path);
                fItems.push_back({path, "", name, false, size == fSizes.end() ? -1 : size->second});
            }
        for (const std::string& name : fFolders)
            if (Plain(name, fEnd.folder) && !Stopped())
                Walk(RemoteJoin(fEnd.folder, name), "", name, 1);
        if (Stopped())
            return;
        int64_t total = 0;
        for (const Item& item : fItems)
            total += item.size > 0 ? item.size : 0;
        fJob->SetTotals(total, int32_t(fFiles.size() + fFolders.size()));

        // Everything lands through one tree writer: folders opened below the
        // destination without following links, files written beside their
        // target and renamed when whole.
        TreeWriter tree(fDestination);
        if (!tree.IsOpen()) {
            if (!fItems.empty())
                Problem("Could not download into " + fDestination + ": " + tree.OpenProblem().Reason() +
                    ". Nothing was downloaded.");
            return;
        }
        std::set<std::string> failed; // local folders (below the destination) that could not be made
        for (size_t i = 0; i < fItems.size(); ++i) {
            if (!fJob->CheckPoint())
                return;
            const Item& item = fItems[i];
            const std::string below = item.Below();
            if (failed.count(item.localFolder)) {
                if (item.folder)
                    failed.insert(below);
                continue;
            }
            std::vector<std::string> components;
            SplitPlainPath(below, &components); // every name passed Plain
            WriteProblem problem;
            if (item.folder) {
                if (!tree.OpenFolder(components, components.size(), &problem)) {
                    failed.insert(below);
                    Problem("Could not create the folder " + tree.Shown(below) + ": " + problem.Reason() +
                        ". Nothing was downloaded into it.");
                }
                continue;
            }
            const TreeWriter::Folder folder = tree.OpenFolder(components, components.size() - 1, &problem);
            if (!folder) {
                Problem("Could not download " + fEnd.Display(item.remote) + ": " + problem.Reason() + ".");
                continue;
            }
            if (fEnd.connections > 1 && item.size >= 0 && item.size <= kSmallFile &&
                tree.Look(folder, item.name) == TreeWriter::Existing::Nothing) {
                // Fetched on several connections at the end.
                fSmall.push_back({[&tree, folder, name = item.name, below, remote = item.remote, size = item.size](
                                      clsFTP& client, std::string& why) {
                    WriteProblem made;
                    NewFile file = tree.Create(folder, name, below, 0666, size > 0 ? uint64_t(size) : 0, &made);
                    if (!file.Valid()) {
                        why = made.Reason();
                        return FtpResult{FtpStatus::LocalFile};
                    }
                    file.KeepModeOfTarget();
                    const FtpResult r = client.Download(remote, file, tree.Shown(below), true, client.PrefersPassive(), size);
                    if (r.Ok() && !file.Commit()) {
                        why = file.Problem().Reason();
                        return FtpResult{FtpStatus::LocalFile};
                    }
                    if (r == FtpStatus::LocalFile && file.Problem())
                        why = file.Problem().Reason();
                    return r;
                }, "download " + fEnd.Display(item.remote), fEnd.Display(item.remote), tree.Shown(item.localFolder),
                    item.size});
                continue;
            }
            // A shorter file there may be resumed: it is read through the folder
            // as opened, never through a link.
            UniqueFd held;
            auto ask = [&](const std::string& existing) {
                UniqueFd there(openat(folder->Get(), item.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
                struct stat st {};
                const int64_t size = there.Valid() && fstat(there.Get(), &st) == 0 && S_ISREG(st.st_mode)
                    ? int64_t(st.st_size) : 0;
                const auto time = fTimes.find(item.remote);
                CopyChoice choice = CopyChoice::Replace;
                if (!Decide(existing, fEnd.Display(item.remote), size, item.size,
                        time == fTimes.end() ? 0 : time->second, choice))
                    return ExistingTarget::Stop;
                if (choice == CopyChoice::Skip)
                    return ExistingTarget::Keep;
                if (choice == CopyChoice::Resume)
                    held = std::move(there);
                return ExistingTarget::Replace;
            };
            const ExistingTarget decision = tree.Decide(folder, item.name, below, ask, &problem);
            if (problem.kind == WriteProblem::Kind::FolderInTheWay) {
                Problem("Could not download " + fEnd.Display(item.remote) + ": " + tree.Shown(below) +
                    " is a folder.");
                continue;
            }
            if (decision == ExistingTarget::Stop)
                return;
            if (decision == ExistingTarget::Keep)
                continue;
            // The size the download must reach when the server's 150 reply names
            // none (some never do): the listing's, else the server's SIZE.
            int64_t known = item.size;
            if (known < 0 && !fClient->Size(item.remote, known).Ok() && !StillConnected()) {
                Left(i);
                return;
            }
            BeginFile(fEnd.Display(item.remote), tree.Shown(item.localFolder), known);
            NewFile file = tree.Create(folder, item.name, below, 0666, known > 0 ? uint64_t(known) : 0, &problem);
            if (!file.Valid()) {
                Problem("Could not download " + fEnd.Display(item.remote) + ": " + problem.Reason() + ".");
                if (tree.Full())
                    return;
                continue;
            }
            file.KeepModeOfTarget();
            const FtpResult r = held.Valid()
                ? fClient->ResumeDownload(item.remote, file, held.Get(), tree.Shown(below), fClient->PrefersPassive(),
                      known)
                : fClient->Download(item.remote, file, tree.Shown(below), true, fClient->PrefersPassive(), known);
            if (r.Ok()) {
                if (!file.Commit())
                    Problem("Could not download " + fEnd.Display(item.remote) + ": " + file.Problem().Reason() + ".");
                continue;
            }
            if (r == FtpStatus::Mismatch) {
                ResumeRefused(tree.Shown(below));
                continue;
            }
            if (Stopped())
                return;
            std::string why = Why(r);
            if (r == FtpStatus::Incomplete)
                why += " (" + std::to_string(Reported()) + (known >= 0 ? " of " + std::to_string(known) : "") +
                    " bytes arrived; nothing was kept)";
            else if (r == FtpStatus::LocalFile && file.Problem())
                why = file.Problem().Reason();
            Problem("Could not download " + fEnd.Display(item.remote) + ": " + why + ".");
            if (tree.Full())
                return;
            if (!StillConnected()) {
                Left(i + 1);
                return;
            }
        }
        RunSmall();
    }

    // The files after `from` that are not downloaded because the session ended.
    void Left(size_t from)
    {
        size_t files = fSmall.size();
        for (size_t i = from; i < fItems.size(); ++i)
            files += fItems[i].folder ? 0 : 1;
        if (files)
            Problem("The connection to " + fEnd.Display("/") + " was lost; " + std::to_string(files) +
                (files == 1 ? " more file was" : " more files were") + " not downloaded.");
    }

    std::vector<std::string> fFiles, fFolders;
    std::vector<Item> fItems;
};

// ---------------------------------------------------------------- upload

class UploadOperation : public FtpOperation {
public:
    explicit UploadOperation(const TransferRequest& request) : FtpOperation(request), fRefs(request.entries)
    {
    }

    std::string OverallVerb() const override { return "Uploading"; }

private:
    using Item = UploadItem;

    void Transfer() override
    {
        UploadPlan plan = PlanUpload(fRefs, fEnd.folder, RemoteJoin, kMaxFolderDepth);
        for (const std::string& problem : plan.problems)
            Problem(problem);
        fItems = std::move(plan.items);
        fJob->SetTotals(plan.TotalBytes(), int32_t(fRefs.size()));

        std::set<std::string> failed; // remote folders that could not be made
        for (size_t i = 0; i < fItems.size(); ++i) {
            if (!fJob->CheckPoint())
                return;
            const Item& item = fItems[i];
            const std::string remote = RemoteJoin(item.remoteFolder, item.name);
            if (failed.count(item.remoteFolder)) {
                if (item.folder)
                    failed.insert(remote);
                continue;
            }
            const std::map<std::string, bool>* names = RemoteNames(item.remoteFolder);
            if (!names) {
                if (Stopped() || !StillConnected())
                    return;
                failed.insert(item.remoteFolder);
                if (item.folder)
                    failed.insert(remote);
                continue;
            }
            const auto existing = names->find(item.name);
            if (item.folder) {
                if (existing != names->end() && existing->second)
                    continue; // filled as it is
                const FtpResult r = existing != names->end() ? FtpResult{FtpStatus::Refused, 550} : fClient->MakeDir(remote);
                if (r.Ok()) {
                    fListed[remote]; // made empty
                    fListed[item.remoteFolder][item.name] = true;
                    continue;
                }
                if (Stopped())
                    return;
                failed.insert(remote);
                Problem("Could not create the folder " + fEnd.Display(remote) + ": " +
                    (existing != names->end() ? std::string("a file of that name exists") : Why(r)) +
                    ". Nothing was uploaded into it.");
                if (!StillConnected())
                    return;
                continue;
            }
            CopyChoice choice = CopyChoice::Replace;
            if (existing != names->end()) {
                if (existing->second) {
                    Problem("Could not upload " + item.local + ": " + fEnd.Display(remote) + " is a folder.");
                    continue;
                }
                const auto size = fSizes.find(remote);
                struct stat st {};
                const std::time_t time = ::lstat(item.local.c_str(), &st) == 0 ? st.st_mtime : 0;
                if (!Decide(fEnd.Display(remote), item.local, size == fSizes.end() ? 0 : size->second, item.size, time,
                        choice))
                    return;
                if (choice == CopyChoice::Skip)
                    continue;
            }
            if (existing == names->end() && fEnd.connections > 1 && item.size <= kSmallFile) {
                // Sent on several connections at the end.
                fSmall.push_back({[local = item.local, remote](clsFTP& client, std::string&) {
                    return client.Upload(local, remote, true, client.PrefersPassive());
                }, "upload " + item.local, item.local, fEnd.Display(item.remoteFolder), item.size, "went out"});
                continue;
            }
            BeginFile(item.local, fEnd.Display(item.remoteFolder), item.size);
            const FtpResult r = choice == CopyChoice::Resume
                ? fClient->ResumeUpload(item.local, remote, fSizes[remote], fClient->PrefersPassive())
                : fClient->Upload(item.local, remote, true, fClient->PrefersPassive());
            if (r == FtpStatus::Mismatch) {
                ResumeRefused(fEnd.Display(remote));
                continue;
            }
            if (r.Ok()) {
                fListed[item.remoteFolder][item.name] = false;
                continue;
            }
            if (Stopped())
                return;
            Problem("Could not upload " + item.local + ": " + Why(r) + ".");
            if (!StillConnected())
                return;
        }
        RunSmall();
    }

    const std::vector<entry_ref> fRefs;
    std::vector<Item> fItems;
};

} // namespace

std::string FtpDisplayPath(const std::string& host, int32_t port, const std::string& path)
{
    // An IPv6 address goes in brackets, so that its colons are not read as the port's.
    std::string text = host.find(':') != std::string::npos ? "ftp://[" + host + "]" : "ftp://" + host;
    if (port != kDefaultPort)
        text += ":" + std::to_string(port);
    return text + (path.empty() || path.front() != '/' ? "/" + path : path);
}

std::unique_ptr<TransferOperation> MakeFtpDownload(const TransferRequest& request)
{
    return std::make_unique<DownloadOperation>(request);
}

std::unique_ptr<TransferOperation> MakeFtpUpload(const TransferRequest& request)
{
    return std::make_unique<UploadOperation>(request);
}

void RegisterFtpOperations()
{
    TransferOperations::Register(TransferKind::Download, &MakeFtpDownload);
    TransferOperations::Register(TransferKind::Upload, &MakeFtpUpload);
}
