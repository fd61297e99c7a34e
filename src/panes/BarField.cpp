/*
 * A frameless line edit that turns the confirming, cancelling and choice-moving keys into signals
 * and leaves the others to QLineEdit; event sees a key before keyPressEvent does.
 */
#include "panes/BarField.h"

#include <QKeyEvent>

BarField::BarField(QWidget* parent) : QLineEdit(parent)
{
    setFrame(false);
}

bool BarField::event(QEvent* event)
{
    // Tab completes here: it must not reach the focus chain.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Caught before QLineEdit::event, where Tab could move the focus; Shift+Tab arrives as
        // Key_Backtab.
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            emit moveKey(key->key());
            return true;
        }
    }
    return QLineEdit::event(event);
}

void BarField::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: emit accepted(); return;
    case Qt::Key_Escape: emit cancelled(); return;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: emit moveKey(event->key()); return;
    default: QLineEdit::keyPressEvent(event);
    }
}
