// One SFTP connection shared by the sources of a connected pane: its client,
// used by one worker at a time with the lock held (never on the GUI thread),
// the login its transfers share (registered, so that requests can name it),
// the questions it asks, the status lines it reports to the pane and the stage
// of connecting the header shows until the first listing arrives.
#pragma once
#include "platform/Message.h"
#include "sftp/SftpClient.h"
#include "sftp/SftpQuestions.h"

#include <memory>
#include <mutex>
#include <string>

class SftpConnection {
public:
    // `startFolder` "" starts in the folder the server starts in.
    SftpConnection(SftpTarget target, std::string sessionName, std::string startFolder,
        std::shared_ptr<SftpQuestions> questions);
    ~SftpConnection(); // the connection is closed on a worker

    const std::shared_ptr<SftpLogin>& Login() const { return fLogin; }
    // The name of the login in the registry (requests carry it as their endpoint's login).
    const std::string& LoginId() const { return fLoginId; }
    const std::string& SessionName() const { return fSessionName; }

    // Receives every status line as ID_FTP_STATUS ("status"), posted, and
    // ID_PANE_CHANGED with each stage. GUI thread, before the first listing.
    void SetStatusTarget(Handler* target) { fStatusTarget = target; }
    // Adds a line to the status lines. Any thread.
    void Note(const std::string& text);

    // Worker side, with the lock held: connects when not connected yet (the
    // header's stage tells how far it got).
    SftpResult EnsureConnected();
    SftpClient& Client() { return *fClient; }
    std::mutex& Lock() { return fLock; }
    // Where the first listing goes: the session's remote folder, else the
    // server's start folder. Worker side, after EnsureConnected.
    std::string StartFolder() const;
    // "sftp://user@host[:port]/path" for this connection: the names the server
    // was reached by once the first listing told them (SetReached), else the
    // target's. GUI thread.
    std::string Url(const std::string& path) const;
    void SetReached(std::string user, std::string host, int32_t port);

    // The header's text while connecting. GUI thread only.
    const std::string& Stage() const { return *fStage; }
    void SetStage(std::string text) { *fStage = std::move(text); }

    // Any thread, without the lock: ends the exchange under way and every
    // later one, and the questions waiting. The connection is finished then.
    void Cancel();
    // For a connection given up: cancels when busy, else leaves it to close.
    void StopIfBusy();

private:
    void PostStage(const std::string& text);

    const std::string fSessionName;
    const std::string fStartFolder;
    std::shared_ptr<SftpQuestions> fQuestions;
    std::shared_ptr<SftpLogin> fLogin;
    std::string fLoginId;
    Handler* fStatusTarget = nullptr;
    std::shared_ptr<std::string> fStage;
    std::mutex fLock;
    std::shared_ptr<SftpClient> fClient;
    std::string fUser, fHost; // GUI thread
    int32_t fPort = 0;
};
