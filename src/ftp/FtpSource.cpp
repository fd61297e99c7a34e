/*
 * Shows a folder of an FTP server in a file pane and carries out the changes made there. An
 * FtpConnection owns the one client of a session; work on a worker takes its Lock() and calls
 * EnsureConnected before it talks to the server, so exchanges do not mix. Each FtpSource stands
 * for one folder, and the sources made from it share its PaneUse, whose end stops a busy
 * connection. Results go back to the pane through posted calls and batches. Transfers are not run
 * here but described as requests. Goodbyes are counted, so that quitting can wait for them.
 */
#include "ftp/FtpSource.h"

#include "ftp/FtpListing.h"
#include "ftp/clsFTP.h"
#include "ftp/FtpTransferOperation.h"
#include "fileops/TransferOperation.h"
#include "panes/OffGuiCall.h"
#include "platform/Alerts.h"
#include "platform/MessageCodes.h"
#include "platform/Worker.h"
#include "panes/DirView.h"

#include <QCoreApplication>

#include <condition_variable>
#include <mutex>

#include "ftp/FtpSession.h"

namespace {
// What ReadRows brings back from the worker; StartListing shares it with the steps that run when
// the batch arrives.
struct FtpRows {
    FtpResult result;
    bool afterLogin = false;     // the failure was the login's
    std::string directory;
    RowBatch rows;
    std::string reply;           // why it failed, for the user (clsFTP::FailureText)
};

// Deeper than this a server's folders are not followed (a server that makes up
// folders without end).
constexpr int kMaxDeleteDepth = 128;
// How long the goodbye of a connection that is given up may take.
constexpr uint32_t kQuitTimeoutMs = 1000;

// Goodbyes (QUIT) queued or being said, so that quitting can wait for them.
std::mutex gGoodbyeLock;
// Notified after each goodbye that ends; a waiter looks at the count again, since others may still
// be running.
std::condition_variable gGoodbyeDone;
int gGoodbyes = 0; // guarded by gGoodbyeLock

// Counts one goodbye for as long as it lives: the job holding it is run or
// dropped (a pool that shuts down drops its queued jobs).
struct GoodbyeCount {
    // Made by the thread that queues the job, not by the job, so a goodbye still waiting in the
    // queue is already counted.
    GoodbyeCount()
    {
        std::lock_guard guard(gGoodbyeLock);
        ++gGoodbyes;
    }
    ~GoodbyeCount()
    {
        {
            std::lock_guard guard(gGoodbyeLock);
            --gGoodbyes;
        }
        // Notified after the lock is released, so that the woken thread does not run straight into
        // it.
        gGoodbyeDone.notify_all();
    }
};

// Runs on a worker and holds the connection's lock from connecting to the last row, because the
// folder listed is the server's current one and another job could change it in between. Each
// failure returns at once with its text for the user.
FtpRows ReadRows(const std::shared_ptr<FtpConnection>& connection, const std::string& directory)
{
    FtpRows read;
    std::lock_guard guard(connection->Lock());
    // Asked before EnsureConnected, since afterwards a new connection could not be told from an
    // old one.
    const bool first = !connection->Client().IsConnected();
    read.result = connection->EnsureConnected();
    if (!read.result.Ok()) {
        read.reply = connection->Client().FailureText(read.result);
        return read;
    }
    // True when this call made the connection and got through the login; StartListing then reports
    // a later failure as one of the listing, not of connecting.
    read.afterLogin = first;
    clsFTP& client = connection->Client();
    // An empty directory means the first listing: the server stays where EnsureConnected left it,
    // and PrintDir finds out where that is.
    if (!directory.empty() && !(read.result = client.ChangeDir(directory)).Ok()) {
        read.reply = client.FailureText(read.result);
        return read;
    }
    // A success without a path is no use to the pane, as an empty directory means "not listed yet"
    // there. It is turned into BadReply, and the server's code is kept.
    if (!(read.result = client.PrintDir(read.directory)).Ok() || read.directory.empty()) {
        if (read.result.Ok())
            read.result = {FtpStatus::BadReply, read.result.reply};
        read.reply = client.FailureText(read.result);
        return read;
    }
    std::vector<FtpListEntry> entries;
    size_t tooLong = 0;
    if (!(read.result = client.ListFolder("", entries, client.PrefersPassive(), &tooLong)).Ok()) {
        read.reply = client.FailureText(read.result);
        return read;
    }
    // The row made without arguments is the one that leads to the parent folder; "/" has none.
    if (read.directory != "/")
        read.rows.push_back(std::make_unique<DirListItem>());
    if (tooLong)
        connection->Note(std::to_string(tooLong) + (tooLong == 1 ? " line" : " lines") +
            " of the listing longer than " + std::to_string(kMaxListLine / 1024) + " KiB left out.");
    for (const FtpListEntry& entry : entries) {
        // A name that is no plain name stands for no entry this list can act on.
        if (!FtpIsPlainName(entry.name))
            continue;
        // The row is not told isDir, only this text, so an entry without permissions still gets
        // "d" or "-" to mark it as a folder or a file.
        const std::string perms = entry.isDir ? (entry.permText.empty() ? "d" : entry.permText)
                                              : (entry.permText.empty() ? "-" : entry.permText);
        read.rows.push_back(std::make_unique<DirListItem>(entry.name, entry.sizeText, entry.dateText, perms));
    }
    return read;
}

// `connecting` chooses between the alert for a failed connection, with a text for each cause, and
// the one for a failed listing, which adds the server's reason when there is one.
void TellFailure(const FtpRows& read, bool connecting)
{
    if (connecting) {
        std::string text;
        if (read.result == FtpStatus::Timeout)
            text = "Timed out trying to connect.";
        else if (read.result == FtpStatus::TlsRefused || read.result == FtpStatus::TlsFailed ||
            read.result == FtpStatus::Untrusted)
            text = "Could not connect over TLS: " + FtpResultText(read.result) + ".";
        else if (read.result.Refused(530))
            text = "The username or password supplied is incorrect.\nCheck your settings and try to reconnect.";
        else
            text = "Failed to connect to ftp server.\nPlease check your internet connection";
        Alert("Connect Failed", text, {"OK"}, AlertType::Info);
        return;
    }
    Alert("foo", "Could not get a directory listing" + (read.reply.empty() ? std::string() : "\n\n" + read.reply),
        {"OK"}, AlertType::Stop);
}

} // namespace

// Shared by the sources of one pane as the user moves between folders. When the last of them goes,
// the destructor stops work that is still running. Jobs hold the FtpConnection and not this
// object, otherwise a hanging job would keep its own stop from coming.
struct FtpSource::PaneUse {
    explicit PaneUse(std::shared_ptr<FtpConnection> used) : connection(std::move(used)) {}
    ~PaneUse() { connection->StopIfBusy(); }
    std::shared_ptr<FtpConnection> connection;
};

// The root already ends in its slash: "/" and "a" give "/a", while "/pub" and "a" give "/pub/a".
std::string FtpJoin(const std::string& directory, const std::string& name)
{
    return directory == "/" ? "/" + name : directory + "/" + name;
}

// Enters the folder, lists it, removes what is in it and then the folder itself. The results of
// the single removals are not looked at: whatever stays behind makes the last RemoveDir fail, and
// that result is returned. The caller must hold the connection's lock.
FtpResult FtpDeleteTree(clsFTP& client, const std::string& directory, int depth)
{
    // The refusal comes from this side, before the server is asked anything about the folder.
    if (depth > kMaxDeleteDepth)
        return {FtpStatus::BadArgument};
    if (FtpResult entered = client.ChangeDir(directory); !entered.Ok())
        return entered;
    // The whole listing is in memory before anything is removed, so the recursion may change the
    // server's folder without disturbing this loop.
    std::vector<FtpListEntry> entries;
    if (FtpResult listed = client.ListFolder("", entries, client.PrefersPassive()); !listed.Ok())
        return listed;
    for (const FtpListEntry& entry : entries) {
        if (!FtpIsPlainName(entry.name))
            continue; // never a path that could name something outside this folder
        // The full path is needed because a nested call leaves the server in another folder, where
        // a bare name could mean something else.
        const std::string path = FtpJoin(directory, entry.name);
        // A folder is first removed as if it were empty, which spares a listing. A 550 is taken to
        // mean that it still holds something, and only then is it entered.
        if (!entry.isDir)
            client.DeleteFile(path);
        else if (client.RemoveDir(path).Refused(550))
            FtpDeleteTree(client, path, depth + 1);
    }
    // Steps out first, as a server may refuse to remove the folder the session is standing in.
    client.ChangeDir(FtpParentDir(directory));
    return client.RemoveDir(directory);
}

// "/a/b" gives "/a"; "/a", "/" and a path without a slash give "/".
std::string FtpParentDir(const std::string& directory)
{
    const size_t slash = directory.find_last_of('/');
    if (slash == std::string::npos || slash == 0)
        return "/";
    return directory.substr(0, slash);
}

// The client gets a raw pointer to this object for its callback, and with TLS a function that uses
// it too. The client must therefore not call back once the connection is gone, which is why the
// destructor takes the callback away.
FtpConnection::FtpConnection(ftp::FtpSession session)
    : fSession(std::move(session)), fClient(std::make_unique<clsFTP>(FtpSource::kTimeoutMs, &Callback, this))
{
    if (fSession.protocol == ftp::Protocol::FtpTls) {
        // The remembered fingerprint is set from the start, so TrustedFingerprint has it even when
        // no question is asked.
        fTrust->trusted = fSession.certificate;
        fClient->UseTls(fSession.certificate, [this](const FtpCertificate& certificate) { return AskTrust(certificate); });
    }
}

// Called by the client during the TLS handshake. It posts the question to the pane's side and
// blocks until it is answered or Cancel is called. It must not run on the thread that handles the
// posted calls: that thread would wait for itself.
FtpTrust FtpConnection::AskTrust(const FtpCertificate& certificate)
{
    Handler* target = fStatusTarget;
    // The posted call keeps this shared state and not the connection, because the alert may still
    // be open when the connection has gone.
    std::shared_ptr<TrustWait> wait = fTrust;
    {
        std::lock_guard guard(wait->lock);
        // After a Cancel, or with nobody to ask, the certificate is refused without a question.
        if (wait->cancelled || !target)
            return FtpTrust::Refuse;
        // An answer left from an earlier question would end the wait below at once.
        wait->answer = 0;
    }
    const std::string name = fSession.name;
    const std::string text = "The certificate of " + fSession.host + " is not vouched for by this system: " +
        certificate.problem + ".\n\nSubject: " + certificate.subject + "\nIssuer: " + certificate.issuer +
        "\nSHA-256 fingerprint:\n" + certificate.fingerprint +
        "\n\nAccept it only when this is the fingerprint of your server's certificate.";
    const std::string fingerprint = certificate.fingerprint;
    PostCall(target, [wait, text, name, fingerprint] {
        // Alert returns the index of the button: 0 Cancel, 1 Accept once, 2 Accept and remember.
        const int button = Alert("Certificate", text, {"Cancel", "Accept once", "Accept and remember"}, AlertType::Warning);
        if (button == 2) {
            // A failure to save is told to the user but does not change the answer; the
            // certificate still counts for this connection.
            std::string why;
            if (!ftp::SaveSessionCertificate(name, fingerprint, &why))
                Alert("Certificate", "The certificate is accepted for now but not remembered: " + why, {"OK"},
                    AlertType::Warning);
        }
        // Taken after the alert has closed. Held during it, the lock would keep the waiting worker
        // from waking and Cancel from setting its flag.
        std::lock_guard guard(wait->lock);
        // The choice is stored plus 1, because 0 means "not answered yet"; the waiting side takes
        // the 1 off again.
        wait->answer = 1 + (button == 1 ? int(FtpTrust::AcceptOnce) : button == 2 ? int(FtpTrust::AcceptAndRemember)
                                                                                 : int(FtpTrust::Refuse));
        wait->answered.notify_all();
    });
    std::unique_lock lock(wait->lock);
    // The condition is checked under the lock, so an answer that comes before the wait begins is
    // not missed.
    wait->answered.wait(lock, [&] { return wait->answer != 0 || wait->cancelled; });
    // Woken without an answer means cancelled. An answer that is already there counts, even if a
    // Cancel came as well.
    if (wait->answer == 0)
        return FtpTrust::Refuse;
    const FtpTrust trust = FtpTrust(wait->answer - 1);
    // Set for "Accept once" too, as EndpointOf passes this fingerprint on to transfers.
    if (trust != FtpTrust::Refuse)
        wait->trusted = fingerprint;
    return trust;
}

std::string FtpConnection::TrustedFingerprint() const
{
    // The lock is needed because AskTrust may be writing the string on a worker.
    std::lock_guard guard(fTrust->lock);
    return fTrust->trusted;
}

FtpConnection::~FtpConnection()
{
    // Every job holds the connection, so none is using the client now. The goodbye
    // (QUIT) is said on a worker, never on the GUI thread, and waits briefly.
    if (!fClient->IsConnected())
        return;
    // The job takes over the client, so it can outlive this object and the destructor does not
    // have to wait for the server.
    std::shared_ptr<clsFTP> client(fClient.release());
    client->SetCallback(nullptr, nullptr); // this connection is gone when the goodbye is said
    auto count = std::make_shared<GoodbyeCount>();
    WorkerPool::Shared().Run([client, count](const CancelToken&) {
        client->SetTimeout(kQuitTimeoutMs);
        client->Disconnect();
    });
}

// For a goodbye that is wanted now, while others may still hold the connection. The job waits for
// the lock, so QUIT does not fall into a running exchange.
void SayFtpGoodbye(const std::shared_ptr<FtpConnection>& connection)
{
    if (!connection)
        return;
    // Set before the job is queued, so that a pane closing in the meantime does not cut off the
    // exchange (StopIfBusy).
    connection->GoodbyeComing();
    auto count = std::make_shared<GoodbyeCount>();
    WorkerPool::Shared().Run([connection, count](const CancelToken&) {
        std::lock_guard guard(connection->Lock()); // after the exchange in flight, if any
        // Asked once the lock is held, as the work before it may have lost the connection.
        if (!connection->Client().IsConnected())
            return;
        connection->Client().SetTimeout(kQuitTimeoutMs);
        connection->Client().Disconnect();
    });
}

// Returns false when goodbyes are still open after `bound`. Jobs the pool drops count as done,
// since dropping them destroys their GoodbyeCount.
bool WaitForFtpGoodbyes(std::chrono::milliseconds bound)
{
    std::unique_lock lock(gGoodbyeLock);
    return gGoodbyeDone.wait_for(lock, bound, [] { return gGoodbyes == 0; });
}

// The caller must hold Lock(). With a live connection it returns Ok with reply 0 and sends
// nothing; otherwise it connects, logs in and goes to the session's remote folder.
FtpResult FtpConnection::EnsureConnected()
{
    if (fClient->IsConnected())
        return {};
    fClient->SetHost(fSession.host, uint32_t(fSession.Port()));
    PostStage("ftp: Connecting...");
    const FtpResult result = fClient->Connect(fSession.user, fSession.password);
    if (!result.Ok())
        return result;
    PostStage("ftp: Connected!");
    fClient->ChangeDir(fSession.remoteDir); // its result is not checked: PWD says where we are
    return result;
}

void FtpConnection::PostStage(const std::string& text)
{
    Handler* target = fStatusTarget;
    if (!target)
        return;
    // The text is set in the posted call and not here, so the worker does not write it while the
    // pane reads it. The call holds the shared text instead of this connection, which may be gone
    // by then.
    PostCall(target, [target, stage = fStage, text] {
        *stage = text;
        // Sent after the text is in place, so that a pane asking for its header on this message
        // gets the new one.
        Message changed(ID_PANE_CHANGED);
        target->MessageReceived(&changed);
    });
}

std::string FtpConnection::FailedStage(const FtpResult& result)
{
    if (result == FtpStatus::Timeout)
        return "ftp: Failed to connect.  Please check you internet connection.";
    if (result.Refused(530))
        return "ftp: Bad username or password.";
    return "ftp: Failed to connect.";
}

// A failed try_lock means that a job is using the client, and that job is cancelled. When a
// goodbye is on its way the exchange is left to finish, because a stopped one would leave nothing
// to say QUIT on.
void FtpConnection::StopIfBusy()
{
    if (fGoodbyeComing)
        return;
    if (fLock.try_lock()) {
        fLock.unlock(); // idle: the goodbye is said when the connection goes
        return;
    }
    Cancel();
}

// Called by the client with the pointer given in the constructor. A percent of -1 with a text is a
// line of the conversation; other calls are progress and are ignored. The result is 1 because 0
// would cancel the operation.
int FtpConnection::Callback(int percent, int64_t, const char* text, void* self)
{
    if (percent == -1 && text) {
        auto* connection = static_cast<FtpConnection*>(self);
        {
            // Held just for the append, so StatusLines can copy the list from another thread. The
            // stored line keeps its line end.
            std::lock_guard guard(connection->fLinesLock);
            connection->fLines.emplace_back(text);
        }
        if (connection->fStatusTarget) {
            // One line of the log each, without the line end of the wire.
            std::string line = text;
            // "226 Done\r\n" is shown as "226 Done"; a line of nothing but line ends becomes
            // empty.
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                line.pop_back();
            Message status(ID_FTP_STATUS);
            status.AddString("status", line);
            PostMessage(connection->fStatusTarget, status);
        }
    }
    return 1;
}

// Stops the client and wakes a worker that waits in AskTrust. That worker is waiting for the user
// and not for the network, so stopping the client alone would not reach it. The flag is set before
// the wake-up, or the waiter would find nothing changed and sleep on.
void FtpConnection::Cancel()
{
    {
        std::lock_guard guard(fTrust->lock);
        fTrust->cancelled = true;
    }
    fTrust->answered.notify_all();
    fClient->Stop();
}

// False when nobody has asked to be told; StartListing then shows its ordinary alert instead.
bool FtpConnection::AskPassword() const
{
    if (!fAskPassword)
        return false;
    fAskPassword();
    return true;
}

std::vector<std::string> FtpConnection::StatusLines() const
{
    std::lock_guard guard(fLinesLock);
    return fLines;
}

// Begins a new PaneUse for the connection. Sources for other folders of the same pane must use the
// constructor below, so that leaving one folder does not stop the connection.
FtpSource::FtpSource(
    std::shared_ptr<FtpConnection> connection, std::string localFolder, std::string directory, DirView* list)
    : FtpSource(std::make_shared<PaneUse>(std::move(connection)), std::move(localFolder), std::move(directory), list)
{
}

// fConnection is read from fUse, so fUse has to be declared before it in the class: members are
// set up in that order. The directory is held as a shared string because a listing fills it in
// later, when this source may be gone.
FtpSource::FtpSource(std::shared_ptr<PaneUse> use, std::string localFolder, std::string directory, DirView* list)
    : fUse(std::move(use)), fConnection(fUse->connection), fList(list), fLocalFolder(std::move(localFolder)),
      fDirectory(std::make_shared<std::string>(std::move(directory)))
{
}

QString FtpSource::HeaderText() const
{
    // Empty until the first listing has succeeded; until then the header shows how far connecting
    // has got.
    if (fDirectory->empty())
        return QString::fromStdString(fConnection->Stage());
    return "ftp: " + QString::fromUtf8(fDirectory->data(), qsizetype(fDirectory->size()));
}

bool FtpSource::MayLeave()
{
    return Alert("Sir?", "Do you really want to disconnect from the ftp server?", {"Cancel", "Disconnect"},
               AlertType::Warning) == 1;
}

// The worker gets copies and shared pointers, nothing of this source, so the pane may move on
// meanwhile. The directory is copied now, since the shared string may change while the worker
// runs.
std::unique_ptr<Listing> FtpSource::StartListing(QObject* context, ListingCallbacks callbacks)
{
    // The listing runs on the connection's worker; its rows come in one batch.
    return ListInOneBatch(context, std::move(callbacks), [connection = fConnection, directory = *fDirectory, shown = fDirectory, list = fList] {
        auto read = std::make_shared<FtpRows>(ReadRows(connection, directory));
        OneBatch batch;
        if (!read->result.Ok()) {
            batch.opened = false;
            // No path, no rows and no login made by this call: together with an empty shown
            // directory this is reported as a failure to connect.
            const bool connecting = !read->afterLogin && read->directory.empty() && read->rows.empty();
            // The header says why while the alert is up (the list is still on its
            // way to the server then); afterwards the pane shows what the list kept.
            batch.before = [read, shown, connecting, connection, list] {
                // With a folder already shown, the header keeps its path.
                if (!connecting || !shown->empty())
                    return;
                if (read->result == FtpStatus::Cancelled)
                    return; // the user's own doing: nothing to tell
                connection->SetStage(FtpConnection::FailedStage(read->result));
                if (list)
                    list->NotifyParent(ID_PANE_CHANGED);
            };
            // With reply 331 the password question takes the place of the alert, provided somebody
            // takes it; if AskPassword returns false, the failure is told after all.
            batch.after = [read, shown, connecting, connection, list] {
                // The server asks for a password the session does not hold; a
                // cancelled listing is the user's own doing: nothing to tell.
                if (read->result != FtpStatus::Cancelled &&
                    (read->result.reply != 331 || !connection->AskPassword()))
                    TellFailure(*read, connecting && shown->empty());
                if (!list)
                    return;
                if (shown->empty())
                    list->Populate(list->GetPath()); // never listed: back to the local folder, whose rows went
                else
                    list->NotifyParent(ID_PANE_CHANGED);
            };
            return batch;
        }
        batch.rows = std::move(read->rows);
        // The path is the one the server named and not the one asked for. It changes on success
        // alone, so after a failure the source still stands for the folder it had.
        batch.before = [read, shown] { *shown = read->directory; };
        return batch;
    });
}

// There is no parent at the root or before the first listing. From "/pub/a" it leads to "/pub"
// with the row "a" selected.
ListSource::Up FtpSource::Parent() const
{
    Up up;
    if (fDirectory->empty() || *fDirectory == "/")
        return up;
    // Passes fUse on, so that the connection stays in use when this source is replaced.
    up.source.reset(new FtpSource(fUse, fLocalFolder, FtpParentDir(*fDirectory), fList));
    up.select = fDirectory->substr(fDirectory->find_last_of('/') + 1);
    return up;
}

std::unique_ptr<ListSource> FtpSource::Open(const DirListItem& row)
{
    // A name that is not plain could lead outside the shown folder once it is joined to the path.
    if (!row.IsDir() || fDirectory->empty() || !FtpIsPlainName(row.GetEntryName()))
        return nullptr;
    return std::unique_ptr<ListSource>(new FtpSource(fUse, fLocalFolder, FtpJoin(*fDirectory, row.GetEntryName()), fList));
}

bool FtpSource::MayOpenFiles() const
{
    Alert("Foo", "Sorry can't view a file on an FTP server.", {"OK"}, AlertType::Info);
    return false;
}

// Runs `work` on a worker with the connection locked and ready, then lists the folder again. The
// results of the work are not reported: the new listing shows what the server did. The list is
// refreshed too when no connection could be made.
void FtpSource::RunAndRelist(std::function<void(clsFTP&)> work)
{
    std::shared_ptr<FtpConnection> connection = fConnection;
    QPointer<DirView> list = fList;
    // The call lives until its result came back (the application is its context,
    // so the list may go meanwhile); it holds nothing of this source.
    auto holder = std::make_shared<std::unique_ptr<OffGuiCall>>();
    std::function<int()> job = [connection, work = std::move(work)] {
        std::lock_guard guard(connection->Lock());
        if (connection->EnsureConnected().Ok())
            work(connection->Client());
        return 0;
    };
    std::function<void(int&)> done = [holder, list](int&) {
        if (list)
            list->Refresh();
        // The finished call owns this function, which in turn holds the holder; without the reset
        // the two would keep each other alive.
        holder->reset();
    };
    *holder = OffGuiCall::Start(qApp, std::move(job), std::move(done));
}

// Started means that the request is on its way, not that the server agreed. Both names must be
// plain, so a rename cannot move the entry into another folder.
ChangeResult FtpSource::Rename(const DirListItem& row, const std::string& newName)
{
    if (!FtpIsPlainName(newName) || !FtpIsPlainName(row.GetEntryName()))
        return ChangeResult::Failed(B_BAD_VALUE);
    const std::string from = FtpJoin(*fDirectory, row.GetEntryName());
    const std::string to = FtpJoin(*fDirectory, newName);
    RunAndRelist([from, to](clsFTP& client) { client.RenameFile(from, to); });
    return ChangeResult::Started();
}

ChangeResult FtpSource::MakeFolder(const std::string& name)
{
    if (!FtpIsPlainName(name))
        return ChangeResult::Failed(B_BAD_VALUE);
    const std::string path = FtpJoin(*fDirectory, name);
    RunAndRelist([path](clsFTP& client) { client.MakeDir(path); });
    return ChangeResult::Started();
}

// Works in two rounds: files and empty folders go at once, and folders that are not empty go after
// the user has agreed to each. The list is refreshed at the end of whichever round is the last.
ChangeResult FtpSource::Delete(const std::vector<const DirListItem*>& rows)
{
    std::vector<std::pair<std::string, bool>> targets; // path, is a folder
    // The paths are copied out here because the rows belong to the list and may be gone when the
    // worker runs. The parent row and names that are not plain are left out.
    for (const DirListItem* row : rows)
        if (row && !row->IsParent() && FtpIsPlainName(row->GetEntryName()))
            targets.emplace_back(FtpJoin(*fDirectory, row->GetEntryName()), row->IsDir());
    if (targets.empty())
        return {};
    std::shared_ptr<FtpConnection> connection = fConnection;
    QPointer<DirView> list = fList;
    auto holder = std::make_shared<std::unique_ptr<OffGuiCall>>();
    // First the plain removals; the folders the server keeps because they are not
    // empty come back for the second question.
    std::function<std::vector<std::string>()> job = [connection, targets] {
        std::vector<std::string> notEmpty;
        std::lock_guard guard(connection->Lock());
        if (!connection->EnsureConnected().Ok())
            return notEmpty;
        clsFTP& client = connection->Client();
        for (const auto& [path, folder] : targets) {
            // A 550 for a folder is taken as "not empty". Other failures are passed over, and the
            // entry shows up again in the new listing.
            if (!folder)
                client.DeleteFile(path);
            else if (client.RemoveDir(path).Refused(550))
                notEmpty.push_back(path);
        }
        return notEmpty;
    };
    std::function<void(std::vector<std::string>&)> done = [holder, list, connection](std::vector<std::string>& notEmpty) {
        std::vector<std::string> agreed;
        // Asked after the first job has given the lock back, so an open question does not hold up
        // the connection.
        for (const std::string& path : notEmpty)
            if (Alert("Sir?", "The directory is not empty are you sure you want to delete it?\n\n" + path,
                    {"Cancel", "Delete"}, AlertType::Warning) == 1)
                agreed.push_back(path);
        if (agreed.empty()) {
            if (list)
                list->Refresh();
            holder->reset();
            return;
        }
        // A second job, as deleting trees can take many exchanges and must not run where the
        // alerts were shown.
        std::function<int()> trees = [connection, agreed] {
            std::lock_guard guard(connection->Lock());
            for (const std::string& path : agreed)
                FtpDeleteTree(connection->Client(), path);
            return 0;
        };
        std::function<void(int&)> relist = [holder, list](int&) {
            if (list)
                list->Refresh();
            holder->reset();
        };
        *holder = OffGuiCall::Start(qApp, std::move(trees), std::move(relist));
    };
    *holder = OffGuiCall::Start(qApp, std::move(job), std::move(done));
    return ChangeResult::Started();
}

namespace {
// The server every transfer request of this list reads or writes.
TransferEndpoint EndpointOf(const FtpConnection& connection, const std::string& directory)
{
    const ftp::FtpSession& session = connection.Session();
    TransferEndpoint endpoint;
    if (session.protocol == ftp::Protocol::FtpTls) {
        endpoint.tls = true;
        // Taken from the connection and not from the session, so that a certificate accepted since
        // the session was loaded is included.
        endpoint.certificate = connection.TrustedFingerprint();
    }
    endpoint.session = session.name;
    endpoint.host = session.host;
    endpoint.port = session.Port();
    endpoint.user = session.user;
    endpoint.password = session.password;
    endpoint.folder = directory;
    endpoint.connections = ftp::FolderConnections();
    return endpoint;
}
} // namespace

// Describes the chosen rows as a download, whatever kind was asked for. `*out` is written on
// success alone; without a usable row the result is false.
bool FtpSource::BuildRequest(const std::vector<const DirListItem*>& rows, TransferKind, TransferRequest* out) const
{
    if (fDirectory->empty())
        return false; // not listed yet
    const ftp::FtpSession& session = fConnection->Session();
    TransferRequest request;
    request.kind = TransferKind::Download;
    // The server's address, not the local folder the pane keeps beside it, so
    // that a download into that folder is not taken for a drop onto itself.
    request.source = FtpDisplayPath(session.host, session.Port(), *fDirectory);
    request.endpoint = EndpointOf(*fConnection, *fDirectory);
    bool any = false;
    for (const DirListItem* row : rows) {
        if (!row || row->IsParent())
            continue;
        (row->IsDir() ? request.folders : request.files).push_back(row->GetEntryName());
        any = true;
    }
    if (!any)
        return false;
    *out = request;
    return true;
}

// An answer returned unchanged means that there is nothing to do; Refused means that the user has
// been told why. Only a Copy becomes a transfer, turned into an upload to the folder shown.
TransferAnswer FtpSource::Receive(const TransferRequest& request, const DirListItem*) const
{
    using Action = TransferAnswer::Action;
    TransferAnswer answer;
    if (request.kind == TransferKind::Download || request.kind == TransferKind::Unpack) {
        const ftp::FtpSession& session = fConnection->Session();
        // BuildRequest writes the source with the same function, so equal texts mean the same
        // server and folder. The two must keep using the same form, or a drop back onto the list
        // would be refused with an alert.
        if (!fDirectory->empty() && request.source == FtpDisplayPath(session.host, session.Port(), *fDirectory))
            return answer; // its own rows, dropped back onto it
        Alert("Foo", "Transferring from one Ftp server to another is not supported(Yet...we will support this.", {"OK"},
            AlertType::Info);
        answer.action = Action::Refused;
        return answer;
    }
    const bool entries = request.kind == TransferKind::Copy || request.kind == TransferKind::Move
        || request.kind == TransferKind::Link;
    if (!entries || request.entries.empty())
        return answer; // a pack onto the server: nothing to do
    if (fDirectory->empty())
        return answer; // still connecting
    if (request.kind != TransferKind::Copy) {
        Alert("foo", "Entries can only be copied to an FTP server, not moved or linked.", {"OK"}, AlertType::Info);
        answer.action = Action::Refused;
        return answer;
    }
    const ftp::FtpSession& session = fConnection->Session();
    // Copied from the request so that its entries and other settings are kept; the kind and the
    // endpoint are what changes.
    TransferRequest upload = request;
    upload.kind = TransferKind::Upload;
    upload.endpoint = EndpointOf(*fConnection, *fDirectory);
    answer.action = Action::Transfer;
    answer.title = "Upload";
    answer.destination = *fDirectory;
    answer.request = upload;
    QPointer<DirView> list = fList;
    // By the time the upload ends the list may be gone or may show something other than a server,
    // and then it is left alone.
    answer.whenDone = [list] {
        if (list && dynamic_cast<const FtpSource*>(&list->Source()))
            list->Refresh();
    };
    return answer;
}

// Names the session by its file name, the form SourceFor compares. The path is empty while nothing
// has been listed.
std::optional<Place> FtpSource::Where() const
{
    return Place{Place::Kind::Server, *fDirectory, {}, ftp::SessionFileName(fConnection->Session().name), {}};
}

// Accepts places on this same session, once a first listing has succeeded. The new source shares
// the connection; for other places nullptr tells the caller that this source cannot lead there.
std::unique_ptr<ListSource> FtpSource::SourceFor(const Place& place) const
{
    if (place.kind != Place::Kind::Server || place.session != ftp::SessionFileName(fConnection->Session().name)
        || fDirectory->empty() || place.path.empty())
        return nullptr;
    return std::unique_ptr<ListSource>(new FtpSource(fUse, fLocalFolder, place.path, fList));
}
