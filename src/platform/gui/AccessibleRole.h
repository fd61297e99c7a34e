// Gives a plain widget the accessible role of what it shows (a label, a status
// bar, a dialog) instead of the generic one Qt gives a bare QWidget, so that a
// screen reader announces it as such; children it hides are not offered. Call it
// before the widget is first asked for its accessible interface, usually in its
// constructor; the widget's accessible name (QWidget::setAccessibleName) carries
// its text.
#pragma once
#include <QAccessible>

class QComboBox;
class QWidget;

void SetAccessibleRole(QWidget* widget, QAccessible::Role role);

// Names a pop-up menu that has no label whose buddy it could be (its value is
// read as its value); call it before the menu is first asked for its interface.
void SetAccessibleMenuName(QComboBox* menu, const QString& name);
