/*
 * Turns Enter, Escape and loss of focus into one message to the target handler. Both event
 * handlers go through Send, which passes on the done or cancel code with the row as "pos"; the
 * text is not sent, so the receiver reads it from the field.
 */
#include "panes/EditControl.h"

#include "platform/Message.h"

#include <QKeyEvent>
#include <QTimer>

EditControl::EditControl(const QRect& frame, int32_t row, const QString& text, Handler* target, uint32_t doneCode,
    uint32_t cancelCode, QWidget* parent)
    : QLineEdit(text, parent), fRow(row), fStart(text), fTarget(target), fDoneCode(doneCode), fCancelCode(cancelCode)
{
    setObjectName("rename");
    setGeometry(frame);
    setMaxLength(kMaxBytes);
    setFrame(true);
    selectAll();
}

void EditControl::Send(uint32_t code)
{
    // Hiding the field takes its focus away, which would send a cancel after Enter had already
    // sent done; the first code wins.
    if (fSent)
        return;
    fSent = true;
    Message msg(code);
    msg.AddInt32("pos", fRow);
    // Delivered after this event: the list deletes the field when it handles it.
    Handler* target = fTarget;
    QTimer::singleShot(0, parentWidget(), [target, msg]() mutable { target->MessageReceived(&msg); });
}

void EditControl::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        Send(fDoneCode);
        return;
    case Qt::Key_Escape:
        Send(fCancelCode);
        return;
    default:
        QLineEdit::keyPressEvent(event);
    }
}

void EditControl::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // Opening a popup or switching windows leaves the edit open.
    if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason)
        Send(fCancelCode);
}
