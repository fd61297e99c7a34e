// ModalDlg: the base of dialogs that hand one answer back to whoever asked. A GUI
// caller opens it with Open() and gets the ended() signal; a worker thread calls
// DoModal(), which shows the dialog on the GUI thread and blocks only the worker
// until the dialog ends. The GUI thread never runs a nested event loop for it.
#pragma once
#include "platform/MessageCodes.h"

#include <QDialog>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

class ModalDlg : public QDialog {
    Q_OBJECT
public:
    // Window size before a subclass lays out its controls.
    static constexpr int kWidth = 250;
    static constexpr int kHeight = 75;
    // How the dialog ended when it was dismissed without OK or Cancel (closed,
    // destroyed while a worker waited, or abandoned with Abandon()).
    static constexpr uint32_t kEndedUnanswered = ID_MODAL_CANCEL;

    explicit ModalDlg(QWidget* parent = nullptr);
    ~ModalDlg() override;

    // GUI thread: shows the dialog without blocking; ended() reports the result.
    void Open();
    // From a worker thread: shows the dialog and waits until it ends. Returns the
    // result (ID_MODAL_OK or ID_MODAL_CANCEL). Safe when the dialog is destroyed
    // while waiting: the wait then ends with ID_MODAL_CANCEL. Called on the GUI
    // thread it waits in a local event loop (prefer Open() there).
    uint32_t DoModal();
    // Ends the dialog: result = code, hidden, waiters woken, ended() emitted.
    void EndDialog(uint32_t code);
    // Ends a dialog that is open with kEndedUnanswered (used by owners that stop).
    void Abandon();

    uint32_t Result() const { return fResult; } // GUI thread only
    bool IsOpen() const { return fOpen; }       // GUI thread only

    // Hook: OK ends the dialog only when this returns true.
    virtual bool ValidateData() { return true; }

    // Handles ID_MODAL_OK and ID_MODAL_CANCEL as the buttons do; anything else is dropped.
    void MessageReceived(uint32_t what);

signals:
    void ended(uint32_t result);

protected:
    void accept() override;
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    // What a waiting worker shares with the dialog; outlives the dialog.
    struct Waiter {
        std::mutex lock;
        std::condition_variable changed;
        bool waiting = false; // a worker is in DoModal
        bool done = false;    // the current showing has ended
        bool gone = false;    // the dialog is destroyed: every wait ends at once
        uint32_t result = 0;
    };
    void WakeWaiter(uint32_t code, bool gone);

    void CenterOnScreen();

    uint32_t fResult = 0; // GUI thread only
    bool fOpen = false;   // GUI thread only
    // Set in the constructor and never replaced, so a worker may copy it.
    const std::shared_ptr<Waiter> fWaiter;
};
