#include "sftp/SftpConnection.h"

#include "platform/MessageCodes.h"
#include "platform/Worker.h"

SftpConnection::SftpConnection(SftpTarget target, std::string sessionName, std::string startFolder,
    std::shared_ptr<SftpQuestions> questions)
    : fSessionName(std::move(sessionName)), fStartFolder(std::move(startFolder)), fQuestions(std::move(questions)),
      fLogin(std::make_shared<SftpLogin>(std::move(target), fQuestions)), fLoginId(RegisterSftpLogin(fLogin)),
      fStage(std::make_shared<std::string>("sftp: Connecting to " + fLogin->Target().Display() + "...")),
      fClient(std::make_shared<SftpClient>(fLogin))
{
}

SftpConnection::~SftpConnection()
{
    fQuestions->Cancel();
    // Every job holds the connection, so none uses the client now; closing
    // sends a goodbye, which is left to a worker.
    WorkerPool::Shared().Run([client = fClient](const CancelToken&) { client->Disconnect(); });
}

void SftpConnection::Note(const std::string& text)
{
    Handler* target = fStatusTarget;
    if (!target)
        return;
    Message status(ID_FTP_STATUS);
    status.AddString("status", text);
    PostMessage(target, status);
}

void SftpConnection::PostStage(const std::string& text)
{
    Note(text);
    Handler* target = fStatusTarget;
    if (!target)
        return;
    PostCall(target, [target, stage = fStage, text] {
        *stage = text;
        Message changed(ID_PANE_CHANGED);
        target->MessageReceived(&changed);
    });
}

SftpResult SftpConnection::EnsureConnected()
{
    if (fClient->Connected())
        return {};
    if (fClient->Aborted())
        return SftpResult::Fail(SftpResult::Code::Cancelled, "stopped");
    PostStage("sftp: Connecting to " + fLogin->Target().Display() + "...");
    const SftpResult r = fClient->Connect();
    if (!r.Ok()) {
        if (r.code != SftpResult::Code::Cancelled)
            PostStage("sftp: Failed to connect.");
        Note(r.text);
        return r;
    }
    Note("Logged in as " + fClient->User() + " at " + fClient->Host() + ", port " + std::to_string(fClient->Port()) + ".");
    PostStage("sftp: Connected!");
    return r;
}

std::string SftpConnection::StartFolder() const
{
    if (fStartFolder.empty())
        return fClient->Home();
    if (fStartFolder.front() == '/')
        return fStartFolder;
    return SftpJoin(fClient->Home(), fStartFolder);
}

std::string SftpConnection::Url(const std::string& path) const
{
    const SftpTarget& target = fLogin->Target();
    if (fHost.empty())
        return SftpUrl(target.user, target.host, target.port, path);
    return SftpUrl(fUser, fHost, fPort, path);
}

void SftpConnection::SetReached(std::string user, std::string host, int32_t port)
{
    fUser = std::move(user);
    fHost = std::move(host);
    fPort = port;
}

void SftpConnection::Cancel()
{
    fQuestions->Cancel();
    fClient->Abort();
}

void SftpConnection::StopIfBusy()
{
    if (fLock.try_lock()) {
        fLock.unlock();
        return;
    }
    Cancel();
}
