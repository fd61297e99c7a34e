// The session editor: edits the fields of one FTP session and saves them, the
// password into the credential store (ftp/CredentialStore.h), the rest into the
// session's file. Several may be open at once; each writes only its own session.
// A fixed-size window that deletes itself when closed.
#pragma once
#include "ftp/FtpSession.h"
#include "platform/Message.h"

#include <QDialog>

#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class FtpWin : public QDialog, public Handler {
    Q_OBJECT
public:
    static constexpr int kWidth = 300;
    static constexpr int kHeight = 232;

    // Centred on `frame`, shown at once; filled from `fileName` (name + ".ftp") when
    // given, else empty but for the port "21".
    FtpWin(const QRect& frame, const std::string& fileName = {}, QWidget* parent = nullptr);

    void MessageReceived(Message* message) override;

    // Fills the fields from the session file; the password follows from the store.
    void LoadFtpSettings(const std::string& fileName);
    // Checks the fields, writes the session file and stores the password; the
    // window closes once the store has answered. False when nothing was written.
    bool SetFtpSetting();

    QLineEdit* SessionField() const { return fSession; }
    // FTP, FTP over TLS, SFTP (in the order of ftp::kProtocols).
    QComboBox* ProtocolField() const { return fProtocol; }
    QLineEdit* HostField() const { return fHost; }
    QLineEdit* PortField() const { return fPort; }
    QLineEdit* UserField() const { return fUser; }
    QLineEdit* PasswordField() const { return fPassword; }
    QLineEdit* RemoteDirField() const { return fRemoteDir; }
    QLineEdit* LocalDirField() const { return fLocalDir; }
    QPushButton* OkButton() const { return fOk; }
    // True while a password read or write is under way.
    bool WaitingForStore() const { return fStoreJobs > 0; }

signals:
    // The store answered a read (the password field is filled when it had one).
    void passwordLoaded();
    // The session file of `name` (bytes) was written.
    void saved(const QByteArray& name);

private:
    QLineEdit* AddField(const char* name, const char* label, int top);
    void StoreFinished();

    int fDivider = 75;           // labels left of it, fields right of it (at least 75)
    QLineEdit* fSession = nullptr;
    QComboBox* fProtocol = nullptr;
    QLineEdit* fHost = nullptr;
    QLineEdit* fPort = nullptr;
    QLineEdit* fUser = nullptr;
    QLineEdit* fPassword = nullptr;
    QLineEdit* fRemoteDir = nullptr;
    QLineEdit* fLocalDir = nullptr;
    QLabel* fNote = nullptr;
    QPushButton* fOk = nullptr;
    QPushButton* fCancel = nullptr;
    // Whether the password field holds the session's password: false while it is
    // being read and when the store could not be read; then saving leaves the
    // stored password alone unless the user typed a new one. GUI thread only.
    bool fPasswordKnown = true;
    // What the session file held when it was loaded: a remembered certificate is
    // kept only while the session still names that server over TLS.
    ftp::FtpSession fLoaded;
    int fStoreJobs = 0;
};
