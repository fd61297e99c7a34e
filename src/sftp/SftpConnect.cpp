#include "sftp/SftpConnect.h"

#include "ftp/CredentialStore.h"
#include "panes/DirPane.h"
#include "panes/DirView.h"
#include "sftp/SftpConnection.h"
#include "sftp/SftpSource.h"

#include <QPointer>

namespace {
void Show(DirView* list, const ftp::FtpSession& session, std::function<void(const ftp::FtpSession&)> connected)
{
    auto questions = std::make_shared<SftpQuestions>(list->window());
    auto connection = std::make_shared<SftpConnection>(SftpTargetOf(session), session.name, session.remoteDir, questions);
    if (auto* pane = qobject_cast<DirPane*>(list->parentWidget()))
        connection->SetStatusTarget(pane);
    list->ShowAtOnce(std::make_unique<SftpSource>(connection, list->GetPath(), std::string(), list),
        [session, connected = std::move(connected)](int32_t result) {
            if (result == 1 && connected)
                connected(session);
        });
}
} // namespace

SftpTarget SftpTargetOf(const ftp::FtpSession& session)
{
    SftpTarget target;
    target.host = session.host;
    // An empty port leaves it to ~/.ssh/config (else 22); so does FTP's own default,
    // which a session switched to SFTP may still carry.
    const int32_t port = session.portText.empty() ? 0 : session.Port();
    target.port = port == ftp::kDefaultPort ? 0 : port;
    target.user = session.user;
    target.password = session.password;
    return target;
}

void ConnectSftpList(DirView* list, const ftp::FtpSession& session,
    std::function<void(const ftp::FtpSession&)> connected)
{
    if (session.passwordInFile || !session.password.empty()) {
        Show(list, session, std::move(connected));
        return;
    }
    QPointer<DirView> target = list;
    ftp::ReadPassword(session.name, list, [target, session = ftp::FtpSession(session), connected](
                                              const ftp::CredentialResult& result) mutable {
        if (!target)
            return;
        // No store reachable, or nothing stored: the server may not want one, and
        // asks through the questions when it does.
        if (result.status == ftp::CredentialStatus::Ok)
            session.password = result.password;
        Show(target, session, connected);
    });
}
