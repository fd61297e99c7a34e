/*
 * The role is kept as a dynamic property of the widget, and a factory registered with Qt reads it
 * when the accessible interface is built; for objects without the property it returns null.
 */
#include "platform/gui/AccessibleRole.h"

#include <QAccessibleWidget>
#include <QWidget>

namespace {
constexpr const char* kRoleProperty = "pantrelAccessibleRole";

QAccessibleInterface* RoleFactory(const QString&, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    const QVariant role = widget->property(kRoleProperty);
    if (!role.isValid())
        return nullptr;
    return new QAccessibleWidget(widget, QAccessible::Role(role.toInt()));
}
} // namespace

void SetAccessibleRole(QWidget* widget, QAccessible::Role role)
{
    // The initializer of a static runs once, so repeated calls install one factory.
    static const bool installed = [] {
        QAccessible::installFactory(RoleFactory);
        return true;
    }();
    (void)installed;
    widget->setProperty(kRoleProperty, int(role));
}
