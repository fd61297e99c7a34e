// Gives a plain widget the accessible role of what it shows (a label, a status
// bar, a dialog) instead of the generic one Qt gives a bare QWidget, so that a
// screen reader announces it as such. Call it before the widget is first asked
// for its accessible interface, usually in its constructor; the widget's
// accessible name (QWidget::setAccessibleName) carries its text.
#pragma once
#include <QAccessible>

class QWidget;

void SetAccessibleRole(QWidget* widget, QAccessible::Role role);
