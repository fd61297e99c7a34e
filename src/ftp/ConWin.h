// The sessions window: lists the stored FTP sessions (ftp/FtpSession.h) and
// connects, creates, edits or deletes one. It watches the session folder, so a
// session saved by an editor or deleted here appears in or vanishes from the list
// by itself. "Connect" posts ID_FTP_CONNECT ("session" = name + ".ftp") to the
// owner and closes the window. A fixed-size window that deletes itself when closed.
#pragma once
#include "platform/Message.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;

class ConWin : public QDialog, public Handler {
    Q_OBJECT
public:
    static constexpr int kWidth = 310;
    static constexpr int kHeight = 212;

    // Centred on `frame` (the owner window's bounds) and shown at once. `owner`
    // receives ID_FTP_CONNECT; editors opened from here are children of `parent`,
    // so they outlive this window.
    ConWin(const QRect& frame, Handler* owner, QWidget* parent = nullptr);
    ~ConWin() override;

    void MessageReceived(Message* message) override;

    // Fills the list from the session folder and starts watching it.
    void LoadConnectionList();
    // Stops watching and empties the list.
    void Clear();

    QListWidget* List() const { return fList; }
    // The selected session's protocol; choosing another rewrites that session's
    // "Protocol" key. Disabled while no session (or one that cannot be read) is selected.
    QComboBox* ProtocolChoice() const { return fProtocol; }

private:
    // The selected row's session name, or "" after telling the user to select one.
    std::string SelectedSession();
    void WatchFolder();
    // Opens an editor; the session it saves becomes the selected row.
    void OpenEditor(const std::string& fileName);
    // Makes the row of `name` current and selected; false when there is none yet.
    bool SelectSession(const QByteArray& name);
    // Shows the protocol of the current row's session.
    void ShowProtocol();

    Handler* fOwner;
    QLabel* fCaption = nullptr;
    QComboBox* fProtocol = nullptr;
    QListWidget* fList = nullptr;
    QPushButton* fConnect = nullptr;
    QPushButton* fNew = nullptr;
    QPushButton* fEdit = nullptr;
    QPushButton* fDelete = nullptr;
    QPushButton* fCancel = nullptr;
    QByteArray fSaved; // the session an editor saved last: selected whenever the list is reloaded
};
