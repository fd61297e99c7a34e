/*
 * Announces by hiding, renaming and reshowing one widget whose role is set at construction.
 */
#include "platform/gui/Announcer.h"

#include "platform/gui/AccessibleRole.h"

Announcer::Announcer(QWidget* parent) : QWidget(parent)
{
    setObjectName("announcer");
    SetAccessibleRole(this, QAccessible::Notification);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(0, 0, 0, 0);
    hide();
}

void Announcer::Say(const QString& message)
{
    // show() does nothing on a visible widget.
    hide();
    setAccessibleName(message);
    show();
}
