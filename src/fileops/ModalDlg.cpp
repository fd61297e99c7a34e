#include "fileops/ModalDlg.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QPointer>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>

ModalDlg::ModalDlg(QWidget* parent)
    : QDialog(parent), fWaiter(std::make_shared<Waiter>())
{
    setWindowTitle(QString());
    // Looks modal, but blocks nobody: the answer comes back by signal or to a waiting worker.
    setWindowModality(Qt::NonModal);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(kWidth, kHeight);
    CenterOnScreen();
}

ModalDlg::~ModalDlg()
{
    WakeWaiter(kEndedUnanswered, true);
}

void ModalDlg::CenterOnScreen()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    move(area.left() + (area.width() - width()) / 2, area.top() + (area.height() - height()) / 2);
}

void ModalDlg::Open()
{
    fResult = 0;
    fOpen = true;
    {
        std::lock_guard guard(fWaiter->lock);
        fWaiter->done = false;
    }
    show();
    raise();
    activateWindow();
}

uint32_t ModalDlg::DoModal()
{
    if (QThread::currentThread() == thread()) {
        // A GUI caller should use Open() and ended(); blocking here would freeze
        // the dialog itself, so this caller waits in a local event loop instead.
        QEventLoop loop;
        QPointer<ModalDlg> alive(this);
        connect(this, &ModalDlg::ended, &loop, &QEventLoop::quit);
        connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
        Open();
        loop.exec();
        return alive ? fResult : kEndedUnanswered;
    }
    std::shared_ptr<Waiter> waiter = fWaiter;
    {
        std::lock_guard guard(waiter->lock);
        if (waiter->gone)
            return kEndedUnanswered;
        waiter->waiting = true;
        waiter->done = false;
    }
    // Dropped by Qt when the dialog is destroyed first; the destructor then wakes us.
    QMetaObject::invokeMethod(this, [this] { Open(); }, Qt::QueuedConnection);
    std::unique_lock guard(waiter->lock);
    waiter->changed.wait(guard, [&] { return waiter->done || waiter->gone; });
    waiter->waiting = false;
    return waiter->done ? waiter->result : kEndedUnanswered;
}

void ModalDlg::WakeWaiter(uint32_t code, bool gone)
{
    {
        std::lock_guard guard(fWaiter->lock);
        fWaiter->result = code;
        fWaiter->done = true;
        if (gone)
            fWaiter->gone = true;
    }
    fWaiter->changed.notify_all();
}

void ModalDlg::EndDialog(uint32_t code)
{
    if (!fOpen)
        return;
    fResult = code;
    fOpen = false;
    hide();
    WakeWaiter(code, false);
    emit ended(code);
}

void ModalDlg::Abandon()
{
    EndDialog(kEndedUnanswered);
}

void ModalDlg::MessageReceived(uint32_t what)
{
    switch (what) {
    case ID_MODAL_CANCEL:
        EndDialog(ID_MODAL_CANCEL);
        break;
    case ID_MODAL_OK:
        if (ValidateData())
            EndDialog(ID_MODAL_OK);
        break;
    default:
        break; // other messages are dropped
    }
}

void ModalDlg::accept()
{
    MessageReceived(ID_MODAL_OK);
}

void ModalDlg::reject()
{
    MessageReceived(ID_MODAL_CANCEL);
}

void ModalDlg::closeEvent(QCloseEvent* event)
{
    // Closing the window (window manager, Escape) is a Cancel.
    event->ignore();
    MessageReceived(ID_MODAL_CANCEL);
}
