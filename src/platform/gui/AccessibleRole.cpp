#include "platform/gui/AccessibleRole.h"

#include <QAccessibleWidget>
#include <QComboBox>
#include <QWidget>

namespace {
constexpr const char* kRoleProperty = "pantrelAccessibleRole";
constexpr const char* kNamedMenuProperty = "pantrelNamedMenu";

// A widget with a role of its own; children it hides (a progress bar while no
// folder is read) are left out, as a screen reader should not meet them.
class RoledWidget : public QAccessibleWidget {
public:
    RoledWidget(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    int childCount() const override { return int(Shown().size()); }
    QAccessibleInterface* child(int index) const override
    {
        const QList<QAccessibleInterface*> shown = Shown();
        return index >= 0 && index < shown.size() ? shown[index] : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return int(Shown().indexOf(const_cast<QAccessibleInterface*>(child)));
    }

private:
    QList<QAccessibleInterface*> Shown() const
    {
        QList<QAccessibleInterface*> shown;
        for (int i = 0; i < QAccessibleWidget::childCount(); ++i) {
            QAccessibleInterface* child = QAccessibleWidget::child(i);
            auto* widget = child ? qobject_cast<QWidget*>(child->object()) : nullptr;
            if (child && !(widget && widget->isHidden()))
                shown.append(child);
        }
        return shown;
    }
};

// A pop-up menu named by what it sets rather than by its value: on this desktop a
// combo box is named by its value and by the labels whose buddy it is, and this one
// has no label of its own (a check box before it tells the row).
class NamedMenu : public QAccessibleWidget {
public:
    explicit NamedMenu(QComboBox* menu) : QAccessibleWidget(menu, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return static_cast<QComboBox*>(widget())->currentText();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override
    {
        return QStringList{showMenuAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override
    {
        if (action == showMenuAction() || action == pressAction())
            static_cast<QComboBox*>(widget())->showPopup();
        else
            QAccessibleWidget::doAction(action);
    }
};

QAccessibleInterface* RoleFactory(const QString&, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    if (widget->property(kNamedMenuProperty).toBool())
        if (auto* menu = qobject_cast<QComboBox*>(widget))
            return new NamedMenu(menu);
    const QVariant role = widget->property(kRoleProperty);
    if (!role.isValid())
        return nullptr;
    return new RoledWidget(widget, QAccessible::Role(role.toInt()));
}

void InstallFactory()
{
    static const bool installed = [] {
        QAccessible::installFactory(RoleFactory);
        return true;
    }();
    (void)installed;
}
} // namespace

void SetAccessibleRole(QWidget* widget, QAccessible::Role role)
{
    InstallFactory();
    widget->setProperty(kRoleProperty, int(role));
}

void SetAccessibleMenuName(QComboBox* menu, const QString& name)
{
    InstallFactory();
    menu->setProperty(kNamedMenuProperty, true);
    menu->setAccessibleName(name);
    // Filling the menu may have made the generic interface already (its events
    // ask for one): that one goes, and the next question makes the named one.
    if (QAccessible::isActive()) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(menu);
        if (iface && !dynamic_cast<NamedMenu*>(iface))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
    }
}
