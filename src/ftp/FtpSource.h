// A list of one directory on an FTP server. The sources of one connected pane
// share an FtpConnection: one client (clsFTP) used by one worker at a time, never
// on the GUI thread. The first listing connects and logs in and changes to the
// session's remote folder; every listing changes to its directory by its absolute
// path, asks the server where it is (PWD) and lists it (LIST). Folder rows open,
// ".." goes up (none at "/"); file rows name nothing on disk. The pane's local
// folder (the one shown before connecting) is its Path(), so the settings keep it.
#pragma once
#include "ftp/FtpResult.h"
#include "ftp/FtpSession.h"
#include "panes/ListSource.h"
#include "platform/MessageCodes.h"

#include <QPointer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class clsFTP;
class DirView;
struct FtpCertificate;
enum class FtpTrust;

// One logged-in session, shared by the sources of a pane. Its client is only used
// with `lock` held, on workers.
class FtpConnection {
public:
    explicit FtpConnection(ftp::FtpSession session);
    ~FtpConnection(); // ends the session (QUIT, on a worker) and closes the connection

    const ftp::FtpSession& Session() const { return fSession; }
    // Receives every status line as ID_FTP_STATUS ("status"), posted. GUI thread,
    // before the first listing.
    void SetStatusTarget(Handler* target) { fStatusTarget = target; }
    // Asks the user for a password when the server wants one (331) and the
    // session holds none. GUI thread, before the first listing.
    void SetPasswordAsker(std::function<void()> ask) { fAskPassword = std::move(ask); }
    // GUI thread: runs the asker; false when there is none.
    bool AskPassword() const;
    // Adds a line of the connection's own to its status lines. Worker side.
    void Note(const std::string& text) { Callback(-1, 0, text.c_str(), this); }
    // Any thread, without the lock: ends the exchange in progress at once (a
    // connection or listing that waits for a silent server returns
    // Cancelled) and every later one, a certificate question waiting for its
    // answer included. The connection is finished: drop it.
    void Cancel();
    // FTP over TLS: the fingerprint of the certificate trusted for this
    // connection (the session's remembered one, or one the user accepted), for
    // the transfers it starts. Any thread.
    std::string TrustedFingerprint() const;

    // Worker side, with the lock held: logs in when not yet connected.
    FtpResult EnsureConnected();
    clsFTP& Client() { return *fClient; }
    std::mutex& Lock() { return fLock; }

    // Every status line the client reported (the password shown as "PASS ******"),
    // in order. Any thread.
    std::vector<std::string> StatusLines() const;

    // How far logging in got, as the pane's header tells it until the first
    // listing arrives: "Setting up Host information", "ftp: Connecting...",
    // "ftp: Connected!" or why it failed. GUI thread only; the worker's steps
    // come posted to the status target, which hears ID_PANE_CHANGED with each.
    const std::string& Stage() const { return *fStage; }
    void SetStage(std::string text) { *fStage = std::move(text); }
    // The header's text for a login that failed with `result`.
    static std::string FailedStage(const FtpResult& result);

    // For a connection given up: ends the exchange under way at once (a server
    // that does not answer would hold it for the whole time-out); the client is
    // finished then. An idle connection, or one saying goodbye, is left alone.
    // GUI thread.
    void StopIfBusy();
    // Set before the goodbye is queued (SayFtpGoodbye): it is not cut short.
    void GoodbyeComing() { fGoodbyeComing = true; }

private:
    static int Callback(int percent, int64_t bytes, const char* text, void* self);
    // Worker side: asks the user about a certificate the system's store does
    // not vouch for (on the GUI thread, through the status target) and waits
    // for the answer, or for Cancel.
    FtpTrust AskTrust(const FtpCertificate& certificate);
    // Worker side: shows `text` in the header of the status target.
    void PostStage(const std::string& text);

    ftp::FtpSession fSession;
    Handler* fStatusTarget = nullptr;
    std::function<void()> fAskPassword;
    std::shared_ptr<std::string> fStage = std::make_shared<std::string>("Setting up Host information");
    std::atomic<bool> fGoodbyeComing{false};
    std::mutex fLock;
    std::unique_ptr<clsFTP> fClient;
    mutable std::mutex fLinesLock;
    std::vector<std::string> fLines;
    // The certificate question's answer and whether the connection was given up
    // meanwhile; shared with the question on the GUI thread, which may outlive
    // the connection.
    struct TrustWait {
        std::mutex lock;
        std::condition_variable answered;
        int answer = 0;          // 0 none yet, else 1 + FtpTrust
        bool cancelled = false;
        std::string trusted;     // the fingerprint trusted for this connection
    };
    std::shared_ptr<TrustWait> fTrust = std::make_shared<TrustWait>();
};

class FtpSource : public ListSource {
    struct PaneUse;

public:
    static constexpr uint32_t kTimeoutMs = 60000;

    // `directory` "" for the first listing of a connection: the server's directory
    // after logging in and changing to the session's remote folder. `list` is
    // listed again after a rename, new folder or delete (which run on a worker).
    FtpSource(std::shared_ptr<FtpConnection> connection, std::string localFolder, std::string directory = {},
        DirView* list = nullptr);

    int32_t Kind() const override { return PT_DIRVIEW_FTP; }
    bool ShowsServerLog() const override { return true; }
    std::string Path() const override { return fLocalFolder; }
    // The session's file and the directory shown.
    std::optional<Place> Where() const override;
    std::unique_ptr<ListSource> SourceFor(const Place& place) const override;
    // "ftp: " and the server's directory; while the first listing connects, the
    // connection's stage.
    QString HeaderText() const override;
    bool ShowsFolder(const std::string&) const override { return false; }
    // Asks whether to disconnect.
    bool MayLeave() override;

    std::unique_ptr<Listing> StartListing(QObject* context, ListingCallbacks callbacks) override;
    Up Parent() const override;
    std::unique_ptr<ListSource> Open(const DirListItem& row) override;
    bool MayOpenFiles() const override;
    // The rows make a download request with the session as its endpoint (the
    // server's directory its folder) and the rows' names as its files and
    // folders; its source is the directory's ftp:// address. Dragged, it stays
    // inside the program.
    bool BuildRequest(const std::vector<const DirListItem*>& rows, TransferKind kind, TransferRequest* out) const override;
    uint32_t DragRequestCode() const override { return ID_XFER_DOWNLOAD; }
    // Local entries copied onto the list are uploaded into the server's directory
    // (a transfer window titled "Upload"); the list is listed again afterwards.
    // Moves and links are refused, and so are downloads from a server and
    // unpacking (its rows dropped back onto this list are ignored).
    TransferAnswer Receive(const TransferRequest& request, const DirListItem* dropRow) const override;

    // Rename, new folder and delete act on the server, on a worker; the list is
    // listed again when they are done (failures show in the status lines and in
    // the listing). A folder the server will not remove because it is not empty
    // is removed with everything in it after a second question.
    bool CanRename() const override { return !fDirectory->empty(); }
    ChangeResult Rename(const DirListItem& row, const std::string& newName) override;
    bool CanMakeFolder() const override { return !fDirectory->empty(); }
    ChangeResult MakeFolder(const std::string& name) override;
    bool CanDelete() const override { return !fDirectory->empty(); }
    bool DeleteIsPermanent() const override { return true; }
    ChangeResult Delete(const std::vector<const DirListItem*>& rows) override;

    const std::string& Directory() const { return *fDirectory; }
    const std::shared_ptr<FtpConnection>& Connection() const { return fConnection; }

private:
    FtpSource(std::shared_ptr<PaneUse> use, std::string localFolder, std::string directory, DirView* list);
    // Runs `work` with the client on a worker, then lists the list again.
    void RunAndRelist(std::function<void(clsFTP&)> work);

    // Shared by the sources of one connected pane; when the last of them goes,
    // the connection is given up (FtpConnection::StopIfBusy).
    std::shared_ptr<PaneUse> fUse;
    std::shared_ptr<FtpConnection> fConnection;
    QPointer<DirView> fList;
    std::string fLocalFolder;
    // Set by the listing when it learnt where the server is (GUI thread).
    std::shared_ptr<std::string> fDirectory;
};

// Says goodbye (QUIT) on a worker now, after the exchange in flight if there is
// one, instead of when the last source using the connection goes.
void SayFtpGoodbye(const std::shared_ptr<FtpConnection>& connection);
// Waits at most `bound` until every connection given up has said goodbye (QUIT
// sent and answered, or its short time-out over); true when none is left. Any
// thread; the GUI thread only when quitting.
bool WaitForFtpGoodbyes(std::chrono::milliseconds bound);

// The parent of an absolute server path ("/a/b" -> "/a", "/a" -> "/").
std::string FtpParentDir(const std::string& directory);
// directory + "/" + name ("/" + name at the root).
std::string FtpJoin(const std::string& directory, const std::string& name);
// Removes the folder `directory` (absolute) on the server with everything in it,
// innermost first; a folder that cannot be entered is left as it is, with all it
// holds. Worker side, with the connection's lock held. The result of the last
// removal, or why the folder could not be entered or listed.
FtpResult FtpDeleteTree(clsFTP& client, const std::string& directory, int depth = 0);
