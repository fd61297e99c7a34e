/*
 * Shows the stored FTP sessions in a modeless window and lets the user connect, create, edit or
 * delete one. Button clicks and activated rows become messages handed straight to MessageReceived,
 * which also handles the folder's change notices. Editing and deleting leave the rows alone: the
 * files on disk change, the notice arrives, and the list is emptied and read again. A row carries
 * its session name as raw bytes, and those bytes, not the text on screen, lead to the file. fSaved
 * carries the name of the last saved session across such a reload so that it can be selected
 * again.
 */
#include "ftp/ConWin.h"

#include "ftp/CredentialStore.h"
#include "ftp/FtpSession.h"
#include "ftp/FtpWin.h"
#include "platform/Alerts.h"
#include "platform/MessageCodes.h"
#include "platform/NodeMonitor.h"
#include "platform/Status.h"
#include "settings/Common.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPalette>
#include <QPushButton>

#include <algorithm>
#include <sys/stat.h>

namespace {
const QColor kPanelColor(216, 216, 216);

constexpr int kButtonLeft = 210;
constexpr int kButtonWidth = 90;
constexpr int kButtonRightMargin = 10;

// Works in whole pixels: for an 800 x 600 frame at (0, 0), Qt's centre is (399, 299), so a 310 x
// 212 window lands at (244, 193).
QRect CentredOn(const QRect& frame, int width, int height)
{
    return QRect(frame.center().x() - width / 2, frame.center().y() - height / 2, width, height);
}
} // namespace

ConWin::ConWin(const QRect& frame, Handler* owner, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      fOwner(owner)
{
    // The window must be made with new, as Qt deletes it after close(). That deletion is deferred
    // to the event loop, so a handler that calls close() can still return through this object.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setWindowTitle("Ftp Sessions");
    setGeometry(CentredOn(frame, kWidth, kHeight));
    setFixedSize(kWidth, kHeight);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, kPanelColor);
    setPalette(palette);
    setAutoFillBackground(true);

    fCaption = new QLabel("Connect To:", this);
    fCaption->setObjectName("label1");
    fCaption->setGeometry(10, 5, 190, 15);

    fList = new QListWidget(this);
    fList->setObjectName("lvConnections");
    fList->setSelectionMode(QAbstractItemView::SingleSelection);
    fList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    fList->setGeometry(10, 25, 176, 150);
    fList->setAccessibleName(QStringLiteral("Connect To")); // what its caption says
    // Double-click or Enter on a row connects.
    connect(fList, &QListWidget::itemActivated, this, [this] {
        Message message(ID_DLG_OK);
        MessageReceived(&message);
    });

    auto* protocolCaption = new QLabel("Protocol:", this);
    protocolCaption->setGeometry(10, 180, 60, 22);
    fProtocol = new QComboBox(this);
    fProtocol->setObjectName("protocol");
    // The items follow the order of kProtocols, so the index of a chosen item is also its index in
    // that array. ShowProtocol uses the enum value as the index, so the values must count from 0
    // in the same order.
    for (ftp::Protocol protocol : ftp::kProtocols)
        fProtocol->addItem(QString::fromLatin1(ftp::ProtocolText(protocol)), int(protocol));
    fProtocol->setGeometry(70, 180, 116, 22);
    protocolCaption->setBuddy(fProtocol);
    fProtocol->setEnabled(false);
    connect(fList, &QListWidget::currentItemChanged, this, [this] { ShowProtocol(); });
    // activated comes from a choice by the user, not from setCurrentIndex, so showing a session's
    // protocol does not write its file.
    connect(fProtocol, &QComboBox::activated, this, [this](int index) {
        QListWidgetItem* row = fList->currentItem();
        if (!row)
            return;
        const std::string name = row->data(Qt::UserRole).toByteArray().toStdString();
        std::string why;
        if (!ftp::SaveSessionProtocol(name, ftp::kProtocols[index], &why))
            Alert("Hey", why, {"OK"}, AlertType::Warning);
        // Reads the file again, so after a failed save the box goes back to what is really stored.
        ShowProtocol();
    });

    auto makeButton = [this](const char* label, const char* name, uint32_t code, int top) {
        auto* button = new QPushButton(label, this);
        button->setObjectName(name);
        button->setGeometry(kButtonLeft, top, kButtonWidth, 25);
        // Otherwise Enter in the list could also press one of the dialog's buttons, besides
        // activating the row.
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, [this, code] {
            Message message(code);
            MessageReceived(&message);
        });
        return button;
    };
    fConnect = makeButton("Connect", "bConnect", ID_DLG_OK, 25);
    fNew = makeButton("New Connection", "bNew", ID_FTP_NEW, 60);
    fEdit = makeButton("Edit", "bEdit", ID_FTP_EDIT, 95);
    fDelete = makeButton("Delete", "bDelete", ID_FTP_DELETE, 130);
    fCancel = makeButton("Cancel", "bCancel", ID_DLG_CANCEL, 165);
    // The buttons are as wide as the widest label needs (the font may be larger
    // than the 90 pixels were made for), the window as wide as they need.
    int buttonWidth = kButtonWidth;
    for (QPushButton* button : {fConnect, fNew, fEdit, fDelete, fCancel})
        buttonWidth = std::max(buttonWidth, button->sizeHint().width());
    for (QPushButton* button : {fConnect, fNew, fEdit, fDelete, fCancel})
        button->resize(buttonWidth, button->height());
    // At the default button width 210 + 90 + 10 is exactly kWidth, 310. A label that needs 120
    // pixels makes the window 340 wide.
    const int width = std::max(kWidth, kButtonLeft + buttonWidth + kButtonRightMargin);
    setFixedSize(width, kHeight);
    setGeometry(CentredOn(frame, width, kHeight));

    LoadConnectionList();
    show();
    fList->setFocus(Qt::OtherFocusReason);
    // Selecting the first row also runs ShowProtocol through currentItemChanged. With an empty
    // list the protocol box stays disabled.
    if (fList->count() > 0)
        fList->setCurrentRow(0);
}

ConWin::~ConWin()
{
    // Must happen here, while the list widget still exists; the base class destroys the child
    // widgets later.
    Clear();
}

void ConWin::WatchFolder()
{
    // The folder is made when missing, so that the first saved session shows up here.
    const std::string folder = ftp::SessionFolder();
    struct stat st;
    std::string settings;
    // Mode 0700 keeps other users out of the session files. The result of mkdir is not looked at;
    // what counts is the status of watch_node below.
    if (stat(folder.c_str(), &st) != 0 && GetPathOnly(&settings))
        mkdir(folder.c_str(), 0700);
    const status_t status = watch_node(folder, B_WATCH_DIRECTORY, this);
    if (status == B_OK)
        return;
    // The window stays usable without the watch, but the rows then stay as they were loaded.
    std::string text;
    if (status == B_BAD_VALUE)
        text = "A bad value was passed.  Node Monitoring disabled.";
    else if (status == B_NO_MEMORY)
        text = "Out of memory. Node Monitoring disabled.";
    else
        text = std::string("The session folder cannot be watched (") + StatusText(status) +
            "). Node Monitoring disabled.";
    Alert("Err", text, {"Oh Well"}, AlertType::Info);
}

void ConWin::LoadConnectionList()
{
    // Passing fList to the constructor appends the row and gives it to the list, which deletes it
    // in Clear.
    for (const std::string& name : ftp::ListSessionNames()) {
        // Names are bytes; a name that is not UTF-8 is shown with its invalid bytes
        // replaced, but the row keeps the bytes for the file it stands for.
        auto* row = new QListWidgetItem(QString::fromUtf8(name.data(), qsizetype(name.size())), fList);
        row->setData(Qt::UserRole, QByteArray::fromStdString(name));
    }
    WatchFolder();
}

void ConWin::Clear()
{
    // Pairs with WatchFolder, which every LoadConnectionList runs again, so a reload must call
    // Clear first. Emptying the list deletes the row objects: keep no row pointer across this
    // call.
    stop_watching(this);
    fList->clear();
}

void ConWin::OpenEditor(const std::string& fileName)
{
    // An empty fileName opens the editor for a new session. The connection below ends with this
    // window, so a later save calls nothing here.
    auto* editor = new FtpWin(geometry(), fileName, parentWidget());
    // Selected now when its row is listed already, and again after the folder's
    // change has reloaded the list.
    connect(editor, &FtpWin::saved, this, [this](const QByteArray& name) {
        fSaved = name;
        SelectSession(name);
    });
}

void ConWin::ShowProtocol()
{
    QListWidgetItem* row = fList->currentItem();
    ftp::FtpSession session;
    const bool known = row &&
        ftp::LoadSessionFile(ftp::SessionFileName(row->data(Qt::UserRole).toByteArray().toStdString()), &session);
    const QSignalBlocker quiet(fProtocol);
    fProtocol->setCurrentIndex(known ? int(session.protocol) : 0);
    // A file with an unknown protocol keeps the box enabled even when loading fails, because
    // choosing an entry is how it gets repaired. With no row, or a file that fails to load for
    // another reason, the box is disabled and shows the first protocol.
    fProtocol->setEnabled(known || session.unknownProtocol);
    fProtocol->setToolTip(session.unknownProtocol ? QStringLiteral("The file names a protocol that is not known; "
                                                                   "choose one to repair it.")
                                                  : QString());
}

bool ConWin::SelectSession(const QByteArray& name)
{
    for (int i = 0; i < fList->count(); ++i) {
        QListWidgetItem* row = fList->item(i);
        if (row->data(Qt::UserRole).toByteArray() != name)
            continue;
        // Makes the row both current and selected, as SelectedSession asks for both.
        fList->setCurrentItem(row, QItemSelectionModel::ClearAndSelect);
        return true;
    }
    return false;
}

std::string ConWin::SelectedSession()
{
    QListWidgetItem* row = fList->currentItem();
    // A row can be current without being selected, for instance when the list merely got the
    // focus, and such a row must not be connected or deleted.
    if (!row || !row->isSelected()) {
        Alert("Hey", "Please select a session first.", {"OK"}, AlertType::Info);
        return {};
    }
    return row->data(Qt::UserRole).toByteArray().toStdString();
}

void ConWin::MessageReceived(Message* message)
{
    switch (message->what) {
    case ID_DLG_OK: {
        const std::string name = SelectedSession();
        if (name.empty())
            return;
        Message connectMessage(ID_FTP_CONNECT);
        connectMessage.AddString("session", ftp::SessionFileName(name));
        // The owner gets the file name, not the loaded session. With no owner nothing is posted,
        // but the window still closes.
        if (fOwner)
            PostMessage(fOwner, connectMessage);
        close();
        return;
    }
    case ID_FTP_NEW:
        OpenEditor({});
        return;
    case ID_FTP_EDIT: {
        const std::string name = SelectedSession();
        if (!name.empty())
            OpenEditor(ftp::SessionFileName(name));
        return;
    }
    case ID_FTP_DELETE: {
        const std::string name = SelectedSession();
        if (name.empty())
            return;
        const int answer = Alert("Hey", "Are you sure you want to delete the session: " + name + "?",
            {"Cancel", "Delete"}, AlertType::Info);
        // The answer is the button's index: 0 is Cancel, 1 is Delete. Any other value also keeps
        // the session.
        if (answer != 1)
            return;
        // Forgotten before the file goes, so that a reload does not select a later session of the
        // same name.
        if (fSaved.toStdString() == name)
            fSaved.clear();
        // The file goes first: if it cannot be removed, the session stays and so does its
        // password.
        if (!ftp::RemoveSessionFile(name)) {
            Alert("Hey", "The session file " + ftp::SessionFileName(name) + " could not be deleted.", {"OK"},
                AlertType::Warning);
            return;
        }
        // The list follows through the node monitor. The password goes too; the
        // answer may come after this window closed.
        ftp::DeletePassword(name, nullptr, [name](const ftp::CredentialResult& result) {
            // A session without a stored password comes back as Ok and stays silent. The callback
            // uses its own copy of the name and nothing of this window.
            if (result.status == ftp::CredentialStatus::Unavailable)
                Alert("Hey",
                    "The session " + name + " was deleted, but its password could not be removed from the "
                        "credential store: " + result.error,
                    {"OK"}, AlertType::Warning);
        });
        return;
    }
    case ID_DLG_CANCEL:
        close();
        return;
    case B_NODE_MONITOR:
        // Reading the list again is cheaper than following each change.
        Clear();
        LoadConnectionList();
        // Reloading dropped the selection, and a session saved from an editor opened here gets it
        // back.
        if (!fSaved.isEmpty())
            SelectSession(fSaved);
        return;
    default:
        return;
    }
}
