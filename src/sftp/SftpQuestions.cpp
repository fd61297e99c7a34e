/*
 * Lets a worker thread put a question to the user and sleep until the GUI thread has the answer.
 * The question functions describe a window in a callback and pass it to AskChoice, which queues
 * the callback, waits on a condition variable and returns the number the window gave. The answers
 * and the cancelled flag are guarded by the lock in Shared, which queued callbacks keep alive. The
 * question functions must not be called on the GUI thread: it would wait for a window that it
 * alone can open.
 */
#include "sftp/SftpQuestions.h"

#include <QCoreApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <condition_variable>
#include <mutex>
#include <set>

struct SftpQuestions::Wait {
    bool answered = false;
    int choice = -1;
    QPointer<QWidget> window; // GUI thread only
};

struct SftpQuestions::Shared {
    std::mutex lock;
    std::condition_variable wake;
    bool cancelled = false;
    std::set<std::shared_ptr<Wait>> waiting; // the questions up now
};

SftpQuestions::SftpQuestions(QWidget* parent) : fParent(parent), fShared(std::make_shared<Shared>()) {}

void SftpQuestions::Cancel()
{
    std::set<std::shared_ptr<Wait>> waiting;
    {
        std::lock_guard guard(fShared->lock);
        fShared->cancelled = true;
        // Copied in the same locked step that sets the flag, before the woken workers can erase
        // their entries.
        waiting = fShared->waiting;
    }
    fShared->wake.notify_all();
    // Queued behind the callbacks that open the windows, so a window opened just before is already
    // known here; a callback that runs later sees the flag and opens none.
    for (const std::shared_ptr<Wait>& wait : waiting)
        QMetaObject::invokeMethod(qApp, [wait] {
            if (wait->window)
                wait->window->deleteLater();
        }, Qt::QueuedConnection);
}

int SftpQuestions::AskChoice(std::function<QWidget*(std::function<void(int)>)> show)
{
    auto wait = std::make_shared<Wait>();
    const std::shared_ptr<Shared> shared = fShared;
    std::unique_lock lock(shared->lock);
    if (shared->cancelled)
        return -1;
    shared->waiting.insert(wait);
    // Queued, so that the callback runs later in the event loop and can take the lock still held
    // here. `wait` is already in the set, so a Cancel from now on reaches it.
    QMetaObject::invokeMethod(qApp, [shared, wait, show = std::move(show)] {
        auto answer = [shared, wait](int choice) {
            {
                std::lock_guard guard(shared->lock);
                // The first answer stands: destroying the window after a click calls this again
                // with -1, which changes nothing.
                if (wait->answered)
                    return;
                wait->answered = true;
                wait->choice = choice;
            }
            shared->wake.notify_all();
        };
        {
            std::lock_guard guard(shared->lock);
            if (shared->cancelled)
                return;
        }
        // Called without the lock, since `answer` takes it and would block if the window answered
        // at once.
        wait->window = show(answer);
        // A window closed without an answer (Escape, or it went with the pane).
        if (wait->window)
            QObject::connect(wait->window, &QObject::destroyed, qApp, [answer] { answer(-1); });
        else
            answer(-1);
    }, Qt::QueuedConnection);
    // Waiting releases the lock. If both an answer and a cancel came, the answer is returned.
    shared->wake.wait(lock, [&] { return wait->answered || shared->cancelled; });
    shared->waiting.erase(wait);
    return wait->answered ? wait->choice : -1;
}

SftpPrompts::HostKeyAnswer SftpQuestions::UnknownHostKey(const std::string& host, const std::string& keyType,
    const std::string& fingerprint)
{
    QPointer<QWidget> parent = fParent;
    const QString text = QString::fromStdString(
        "The host " + host + " is not known: its key is in no known_hosts file.\n\n" + keyType +
        " key fingerprint:\n" + fingerprint +
        "\n\nCompare it with the fingerprint the server's administrator gave you before you accept it.");
    const int choice = AskChoice([parent, text](std::function<void(int)> answer) -> QWidget* {
        auto* box = new QMessageBox(QMessageBox::Warning, "Unknown Host Key", text, QMessageBox::NoButton, parent);
        box->setObjectName(kHostKeyName);
        box->setAttribute(Qt::WA_DeleteOnClose);
        QPushButton* once = box->addButton("Accept once", QMessageBox::AcceptRole);
        QPushButton* remember = box->addButton("Accept and remember", QMessageBox::AcceptRole);
        QPushButton* cancel = box->addButton("Cancel", QMessageBox::RejectRole);
        box->setDefaultButton(cancel);
        box->setEscapeButton(cancel);
        QObject::connect(box, &QMessageBox::buttonClicked, box, [=](QAbstractButton* button) {
            // 0 ends as HostKeyAnswer::Cancel below, and so does the -1 of a window that vanished.
            answer(button == once ? 1 : button == remember ? 2 : 0);
        });
        box->open();
        return box;
    });
    return choice == 1 ? HostKeyAnswer::AcceptOnce : choice == 2 ? HostKeyAnswer::AcceptAndRemember : HostKeyAnswer::Cancel;
}

std::optional<std::string> SftpQuestions::AskText(const QString& title, const QString& label)
{
    QPointer<QWidget> parent = fParent;
    // Shared, since the callback can outlive this call after a Cancel. The text is stored before
    // answer(1) wakes the worker; an empty text that was confirmed comes back as "", not as
    // nullopt.
    auto given = std::make_shared<std::string>();
    const int choice = AskChoice([parent, title, label, given](std::function<void(int)> answer) -> QWidget* {
        auto* dialog = new QInputDialog(parent);
        dialog->setObjectName(kSecretName);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowTitle(title);
        dialog->setLabelText(label);
        dialog->setTextEchoMode(QLineEdit::Password);
        QObject::connect(dialog, &QInputDialog::textValueSelected, dialog, [given, answer](const QString& text) {
            *given = text.toStdString();
            answer(1);
        });
        QObject::connect(dialog, &QDialog::rejected, dialog, [answer] { answer(0); });
        dialog->open();
        return dialog;
    });
    if (choice != 1)
        return std::nullopt;
    return *given;
}

std::optional<std::string> SftpQuestions::Passphrase(const std::string& userAtHost, const std::string&)
{
    return AskText("Passphrase", QString::fromStdString(
        "A key of yours for " + userAtHost + " is protected by a passphrase.\nPassphrase:"));
}

std::optional<std::string> SftpQuestions::Password(const std::string& userAtHost, bool again)
{
    return AskText("Password", QString::fromStdString(
        (again ? "The server refused the password. " : std::string()) + "Password for " + userAtHost + ":"));
}
