// A list of one directory on an FTP server. The sources of one connected pane
// share an FtpConnection: one client (clsFTP) used by one worker at a time, never
// on the GUI thread. The first listing connects and logs in and changes to the
// session's remote folder; every listing changes to its directory by its absolute
// path, asks the server where it is (PWD) and lists it (LIST). Folder rows open,
// ".." goes up (none at "/"); file rows name nothing on disk. The pane's local
// folder (the one shown before connecting) is its Path(), so the settings keep it.
#pragma once
#include "ftp/FtpSession.h"
#include "panes/ListSource.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

class clsFTP;

// One logged-in session, shared by the sources of a pane. Its client is only used
// with `lock` held, on workers.
class FtpConnection {
public:
    explicit FtpConnection(ftp::FtpSession session);
    ~FtpConnection(); // ends the session (QUIT) and closes the connection

    const ftp::FtpSession& Session() const { return fSession; }
    // Any thread: ends an exchange in progress at once; the connection is then finished.
    void Stop();

    // Worker side, with the lock held: logs in when not yet connected; 0 or the
    // client's result code.
    int EnsureConnected();
    clsFTP& Client() { return *fClient; }
    std::mutex& Lock() { return fLock; }

    // Every status line the client reported (the password shown as "PASS ******"),
    // in order. Any thread.
    std::vector<std::string> StatusLines() const;

private:
    static int Callback(int percent, int64_t bytes, const char* text, void* self);

    ftp::FtpSession fSession;
    std::mutex fLock;
    std::unique_ptr<clsFTP> fClient;
    mutable std::mutex fLinesLock;
    std::vector<std::string> fLines;
};

class FtpSource : public ListSource {
public:
    static constexpr uint32_t kTimeoutMs = 60000;

    // `directory` "" for the first listing of a connection: the server's directory
    // after logging in and changing to the session's remote folder.
    FtpSource(std::shared_ptr<FtpConnection> connection, std::string localFolder, std::string directory = {});

    int32_t Kind() const override { return PT_DIRVIEW_FTP; }
    std::string Path() const override { return fLocalFolder; }
    // "ftp: " and the server's directory.
    QString HeaderText() const override;
    bool ShowsFolder(const std::string&) const override { return false; }
    // Asks whether to disconnect.
    bool MayLeave() override;

    std::unique_ptr<Listing> StartListing(QObject* context, ListingCallbacks callbacks) override;
    Up Parent() const override;
    std::unique_ptr<ListSource> Open(const DirListItem& row) override;
    bool MayOpenFiles() const override;

    const std::string& Directory() const { return *fDirectory; }
    const std::shared_ptr<FtpConnection>& Connection() const { return fConnection; }

private:
    std::shared_ptr<FtpConnection> fConnection;
    std::string fLocalFolder;
    // Set by the listing when it learnt where the server is (GUI thread).
    std::shared_ptr<std::string> fDirectory;
};

// The parent of an absolute server path ("/a/b" -> "/a", "/a" -> "/").
std::string FtpParentDir(const std::string& directory);
