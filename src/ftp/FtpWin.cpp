/*
 * Builds the session editor and moves one session between its fields, its file and the password
 * store. Given a file name, the constructor fills the fields through LoadFtpSettings; the password
 * may arrive later through a callback. OK runs SetFtpSetting, which checks the fields, writes the
 * file, then starts the password write and leaves the window disabled until the answer comes.
 * fPasswordKnown decides whether the password field may be written to the store. fStoreJobs counts
 * the store requests still open, so that a saved window closes once none is left.
 */
#include "ftp/FtpWin.h"

#include "ftp/CredentialStore.h"
#include "ftp/FtpSession.h"
#include "platform/Alerts.h"
#include "platform/MessageCodes.h"

#include <algorithm>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>

namespace {
const QColor kPanelColor(216, 216, 216);
// The divider that the fixed numbers below were laid out for; what a wider font needs is added as
// fDivider minus this.
constexpr int kDivider = 75; // labels left of it, text fields right of it

std::string TextOf(const QLineEdit* field)
{
    return field->text().toStdString();
}

// The inverse of TextOf: toStdString yields UTF-8 and this reads UTF-8 back. The length is passed
// along, so the text does not end at an embedded NUL.
QString Shown(const std::string& bytes)
{
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}
} // namespace

FtpWin::FtpWin(const QRect& frame, const std::string& fileName, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint)
{
    // Closing also schedules the deletion of this object, so a pointer to the window must not be
    // used after close().
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setWindowTitle("Ftp Connection");
    // The labels keep their 75 pixels unless the font needs more; the window
    // grows by what they take beyond that.
    for (const char* label : {"Session:", "Protocol:", "Host:", "Port:", "User Name:", "Password:", "Remote Dir:", "Local Dir:"})
        fDivider = std::max(fDivider, 10 + fontMetrics().horizontalAdvance(QString::fromLatin1(label)) + 6);
    // If the widest label takes 80 pixels, fDivider is 10 + 80 + 6 = 96 and the window 300 + 96 -
    // 75 = 321 wide. The fields then run from 106 to 311, which keeps the right margin of 10.
    const int width = kWidth + fDivider - kDivider;
    setGeometry(frame.center().x() - width / 2, frame.center().y() - kHeight / 2, width, kHeight);
    setFixedSize(width, kHeight);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, kPanelColor);
    setPalette(palette);
    setAutoFillBackground(true);

    fSession = AddField("text1", "Session:", 10);
    fProtocol = new QComboBox(this);
    fProtocol->setObjectName("protocol");
    // The items follow the order of kProtocols, so an index of the box is also an index into that
    // array; the handler below, LoadFtpSettings and SetFtpSetting depend on it.
    for (ftp::Protocol protocol : ftp::kProtocols)
        fProtocol->addItem(QString::fromLatin1(ftp::ProtocolText(protocol)), int(protocol));
    fProtocol->setGeometry(fDivider + 10, 30, 290 - kDivider - 10, 20);
    auto* protocolCaption = new QLabel("Protocol:", this);
    protocolCaption->setGeometry(10, 30, fDivider - 10, 20);
    protocolCaption->setBuddy(fProtocol);
    fHost = AddField("text2", "Host:", 50);
    fPort = AddField("text3", "Port:", 70);
    fPort->setText(ftp::kDefaultPortText);
    // The usual port follows the protocol while the field holds the other's.
    connect(fProtocol, &QComboBox::currentIndexChanged, this, [this](int index) {
        // A port the user chose is left alone: choosing SFTP turns the default into 22, but 2121
        // stays 2121.
        const bool ssh = ftp::kProtocols[index] == ftp::Protocol::Sftp;
        if (ssh && fPort->text() == ftp::kDefaultPortText)
            fPort->setText("22");
        else if (!ssh && fPort->text() == "22")
            fPort->setText(ftp::kDefaultPortText);
    });
    fUser = AddField("text4", "User Name:", 90);
    fPassword = AddField("text5", "Password:", 110);
    fPassword->setEchoMode(QLineEdit::Password);
    // What the user types replaces what the store may still send.
    connect(fPassword, &QLineEdit::textEdited, this, [this] { fPasswordKnown = true; });
    fNote = new QLabel("The password is kept in the desktop's keyring.", this);
    fNote->setObjectName("label6");
    fNote->setGeometry(10, 130, 280 + fDivider - kDivider, 18);
    QFont small = fNote->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    fNote->setFont(small);
    fRemoteDir = AddField("text6", "Remote Dir:", 150);
    fLocalDir = AddField("text7", "Local Dir:", 170);

    auto makeButton = [this](const char* label, const char* name, uint32_t code, int left, int width) {
        auto* button = new QPushButton(label, this);
        button->setObjectName(name);
        button->setGeometry(left, 200, width, 25);
        // A click is turned into a message, so the buttons and a message with the same code take
        // one path through MessageReceived.
        connect(button, &QPushButton::clicked, this, [this, code] {
            Message message(code);
            MessageReceived(&message);
        });
        return button;
    };
    // Half of the extra width, which keeps the pair of buttons centred: a divider of 96 moves them
    // by 21 / 2 = 10 pixels.
    const int shift = (fDivider - kDivider) / 2;
    fOk = makeButton("OK", "bOK", ID_DLG_OK, 60 + shift, 85);
    fCancel = makeButton("Cancel", "bCancel", ID_DLG_CANCEL, 160 + shift, 80);
    fOk->setDefault(true);

    if (!fileName.empty())
        LoadFtpSettings(fileName);
    show();
    fSession->setFocus(Qt::OtherFocusReason);
}

QLineEdit* FtpWin::AddField(const char* name, const char* label, int top)
{
    auto* caption = new QLabel(label, this);
    caption->setGeometry(10, top, fDivider - 10, 20);
    auto* field = new QLineEdit(this);
    field->setObjectName(name);
    field->setGeometry(fDivider + 10, top, 290 - kDivider - 10, 20);
    caption->setBuddy(field);
    return field;
}

void FtpWin::LoadFtpSettings(const std::string& fileName)
{
    ftp::FtpSession session;
    // The name is shown before the file is read, so it is there even when loading fails and the
    // method returns early.
    session.name = ftp::SessionNameOf(fileName);
    fSession->setText(Shown(session.name));
    std::string why;
    if (!ftp::LoadSessionFile(fileName, &session, &why)) {
        if (!session.unknownProtocol)
            return; // a session without a file: the fields keep their defaults
        // The rest of the file is shown; saving writes the protocol chosen here.
        Alert("Info", why + "\nChoose the protocol and save to repair it.", {"OK"}, AlertType::Warning);
    }
    fLoaded = session;
    // The protocol is set before the port: changing the index may run the handler that rewrites
    // the port, and the port from the file must be the last one written.
    for (int i = 0; i < fProtocol->count(); ++i)
        if (ftp::kProtocols[i] == session.protocol)
            fProtocol->setCurrentIndex(i);
    fHost->setText(Shown(session.host));
    fPort->setText(Shown(session.portText));
    fUser->setText(Shown(session.user));
    fRemoteDir->setText(Shown(session.remoteDir));
    fLocalDir->setText(Shown(session.localDir));
    if (session.passwordInFile) {
        // Written before passwords moved to the store; it moves there on saving.
        fPassword->setText(Shown(session.password));
        fPasswordKnown = true;
        return;
    }
    fPasswordKnown = false;
    // Counted before the request goes out, so that the callback finds its own job in the count
    // whenever it runs.
    ++fStoreJobs;
    ftp::ReadPassword(session.name, this, [this](const ftp::CredentialResult& result) {
        --fStoreJobs;
        // A password typed while the read was under way has set the flag already; the late answer
        // is then dropped instead of overwriting it.
        if (!fPasswordKnown) {
            if (result.status == ftp::CredentialStatus::Ok)
                fPassword->setText(Shown(result.password));
            // Unavailable leaves the stored password unknown: saving keeps it as it is.
            fPasswordKnown = result.status != ftp::CredentialStatus::Unavailable;
        }
        emit passwordLoaded();
        // Matters when the user pressed OK during the read: the window is disabled by then and may
        // be waiting for this answer too.
        StoreFinished();
    });
}

bool FtpWin::SetFtpSetting()
{
    const struct {
        QLineEdit* field;
        const char* text;
    } required[] = {
        {fSession, "You must assign a session name to this connection."},
        {fHost, "You must assign a host to this connection."},
        {fPort, "You must assign a port to this connection."},
        {fUser, "You must assign a user name to this connection."},
    };
    // The first empty field is reported and focused, and nothing is written. Password and both
    // folders are not in the list, so they may stay empty.
    for (const auto& each : required) {
        if (each.field->text().isEmpty()) {
            Alert("Info", each.text, {"OK"}, AlertType::Warning);
            each.field->setFocus(Qt::OtherFocusReason);
            return false;
        }
    }

    ftp::FtpSession session;
    session.name = TextOf(fSession);
    session.host = TextOf(fHost);
    session.portText = TextOf(fPort);
    session.user = TextOf(fUser);
    session.password = TextOf(fPassword);
    session.remoteDir = TextOf(fRemoteDir);
    session.localDir = TextOf(fLocalDir);
    session.protocol = ftp::kProtocols[fProtocol->currentIndex()];
    // A certificate the user chose to trust belongs to that server over TLS.
    if (session.protocol == ftp::Protocol::FtpTls && fLoaded.protocol == ftp::Protocol::FtpTls &&
        session.host == fLoaded.host && session.Port() == fLoaded.Port())
        session.certificate = fLoaded.certificate;
    std::string why;
    if (!ftp::SaveSessionFile(session, &why)) {
        Alert("Info", why, {"OK"}, AlertType::Warning);
        return false;
    }
    emit saved(QByteArray::fromStdString(session.name));
    if (!fPasswordKnown)
        return true; // the store could not be read: what it holds stays as it is

    // The window waits, disabled, for the store, and closes when it answered.
    setEnabled(false);
    ++fStoreJobs;
    const std::string name = session.name;
    // An empty password is handed to the store as well, but if no store is available there is
    // nothing lost worth an alert.
    const bool hasPassword = !session.password.empty();
    ftp::WritePassword(name, session.password, this, [this, name, hasPassword](const ftp::CredentialResult& result) {
        --fStoreJobs;
        if (result.status == ftp::CredentialStatus::Unavailable && hasPassword)
            Alert("Info",
                "The password of " + name + " was not saved: no credential store could take it (" + result.error +
                    ").\nIt will be asked for when connecting.",
                {"OK"}, AlertType::Warning);
        StoreFinished();
    });
    return true;
}

void FtpWin::StoreFinished()
{
    // Being disabled is the mark that the session file was saved; after a plain read the window is
    // still enabled and stays open.
    if (fStoreJobs == 0 && !isEnabled())
        close(); // saved
}

void FtpWin::MessageReceived(Message* message)
{
    switch (message->what) {
    case ID_DLG_OK:
        // Still enabled after a successful save means that no password write was started, so no
        // callback will come to close the window.
        if (SetFtpSetting() && isEnabled())
            close(); // nothing left to wait for
        return;
    case ID_DLG_CANCEL:
        close();
        return;
    default:
        return;
    }
}
