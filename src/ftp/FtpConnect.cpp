#include "ftp/FtpConnect.h"

#include "ftp/CredentialStore.h"
#include "ftp/FtpSource.h"
#include "panes/DirPane.h"
#include "panes/DirView.h"
#include "platform/Alerts.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QPointer>

namespace {
SftpConnectHook& SftpHook()
{
    static SftpConnectHook hook; // GUI thread only
    return hook;
}

void AskPassword(DirView* list, const ftp::FtpSession& session, const std::string& why,
    std::function<void(const ftp::FtpSession&)> connected);

void Show(DirView* list, const ftp::FtpSession& session, std::function<void(const ftp::FtpSession&)> connected)
{
    auto connection = std::make_shared<FtpConnection>(session);
    if (auto* pane = qobject_cast<DirPane*>(list->parentWidget()))
        connection->SetStatusTarget(pane);
    if (session.password.empty()) {
        QPointer<DirView> target = list;
        connection->SetPasswordAsker([target, session, connected] {
            if (target)
                AskPassword(target, session, "", connected);
        });
    }
    // The pane shows at once that it is connecting, and how to stop it; the rows
    // of the folder go, so that no command acts on them under the server's
    // header. A connection that fails shows the folder again.
    list->ShowAtOnce(std::make_unique<FtpSource>(connection, list->GetPath(), std::string(), list),
        [session, connected = std::move(connected)](int32_t result) {
            if (result == 1 && connected)
                connected(session);
        });
}

// Asks for the password the store could not give (`why` says why), or the server
// asks for and the session does not hold (`why` empty), without a nested event loop.
void AskPassword(DirView* list, const ftp::FtpSession& session, const std::string& why,
    std::function<void(const ftp::FtpSession&)> connected)
{
    auto* dialog = new QInputDialog(list->window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle("Password");
    const std::string reason = why.empty() ? "The server asks for a password, and none is stored for " + session.name + "."
                                           : "The password of " + session.name + " is not in a credential store (" + why + ").";
    dialog->setLabelText(QString::fromStdString(reason + "\nPassword for " + session.user + "@" + session.host + ":"));
    dialog->setTextEchoMode(QLineEdit::Password);
    QPointer<DirView> target = list;
    QObject::connect(dialog, &QInputDialog::textValueSelected, list,
        [target, session, connected](const QString& password) {
            if (!target)
                return;
            ftp::FtpSession given = session;
            given.password = password.toStdString();
            Show(target, given, connected);
        });
    dialog->open();
}
} // namespace

void ConnectFtpList(DirView* list, const std::string& sessionFileName,
    std::function<void(const ftp::FtpSession&)> connected, const std::string& directory)
{
    ftp::FtpSession session;
    std::string why;
    if (!ftp::LoadSessionFile(sessionFileName, &session, &why)) {
        Alert("Connect Failed", why.empty() ? "The session file " + sessionFileName + " cannot be read." : why, {"OK"},
            AlertType::Info);
        return;
    }
    if (!directory.empty())
        session.remoteDir = directory;
    if (session.protocol == ftp::Protocol::Sftp) {
        if (SftpHook()) {
            SftpHook()(list, session, std::move(connected));
            return;
        }
        Alert("Connect Failed", "The session " + session.name + " is an SFTP session, and this Pantrel cannot reach SFTP servers.",
            {"OK"}, AlertType::Info);
        return;
    }
    if (session.passwordInFile) {
        Show(list, session, std::move(connected));
        return;
    }
    QPointer<DirView> target = list;
    ftp::ReadPassword(session.name, list, [target, session, connected](const ftp::CredentialResult& result) mutable {
        if (!target)
            return;
        if (result.status == ftp::CredentialStatus::Unavailable) {
            AskPassword(target, session, result.error, connected);
            return;
        }
        session.password = result.password; // none stored: the session has no password
        Show(target, session, connected);
    });
}

void SetSftpConnectHook(SftpConnectHook hook)
{
    SftpHook() = std::move(hook);
}

bool DisconnectFtpList(DirView* list)
{
    // Also a connection still being made: it is given up.
    if (!list->Source().ShowsServerLog() && !list->NewestSource().ShowsServerLog())
        return false;
    list->Populate(list->GetPath());
    return true;
}

void DisconnectFtpLists(const std::vector<DirView*>& lists, std::chrono::milliseconds bound)
{
    bool any = false;
    for (DirView* list : lists) {
        const auto* server = list ? dynamic_cast<const FtpSource*>(&list->Source()) : nullptr;
        if (!server)
            continue;
        // The source lives on until the local folder's listing replaces it: the
        // goodbye cannot wait for that.
        SayFtpGoodbye(server->Connection());
        DisconnectFtpList(list);
        any = true;
    }
    if (any)
        WaitForFtpGoodbyes(bound);
}
