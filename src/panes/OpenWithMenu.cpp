/*
 * Builds a menu in two steps: the constructor shows a disabled placeholder and starts a lookup,
 * and Fill later replaces the placeholder with the results and emits filled(). Choosing an entry
 * hands the launch or the change of default to the shared worker pool. Those jobs carry copies and
 * no pointer to the menu, so they can run on after it is gone; a failure reaches the user through
 * TellOnGui.
 */
#include "panes/OpenWithMenu.h"

#include "panes/OffGuiCall.h"
#include "platform/Worker.h"
#include "settings/Common.h"

#include <QAction>
#include <QCoreApplication>

namespace {
// Tells the user on the GUI thread (the application object outlives any menu).
void TellOnGui(std::string text)
{
    // Queued, so the worker goes on at once instead of waiting for the box; the text is captured
    // by value because the call runs after this function has returned.
    QMetaObject::invokeMethod(qApp, [text] { MsgBox(text, AlertType::Warning); }, Qt::QueuedConnection);
}

// Qt shows "R&&D" as R&D; with a single & the character would vanish and the D be underlined.
QString Label(const DesktopApp& app)
{
    QString label = QString::fromStdString(app.name);
    label.replace('&', "&&"); // a name is never a mnemonic
    return label;
}
} // namespace

OpenWithMenu::OpenWithMenu(std::vector<std::string> paths, std::string mimeType, QWidget* parent)
    : QMenu("Open With", parent), fPaths(std::move(paths)), fMimeType(std::move(mimeType))
{
    setObjectName("OpenWithMenu");
    addAction("Looking for applications…")->setEnabled(false);
    // Captures a copy of the type and not the menu, because it runs off the GUI thread; only
    // `fill` touches the menu.
    std::function<Found()> look = [type = fMimeType] {
        Found found;
        found.forType = AppsForType(type);
        found.all = InstalledApps();
        found.defaultId = DefaultAppFor(type);
        return found;
    };
    std::function<void(Found&)> fill = [this](Found& found) { Fill(found); };
    fLookUp = OffGuiCall::Start<Found>(this, std::move(look), std::move(fill));
}

// Defined here because the header only forward-declares OffGuiCall, and unique_ptr needs the
// complete type to delete it.
OpenWithMenu::~OpenWithMenu() = default;

QAction* OpenWithMenu::AddOpen(QMenu* menu, const DesktopApp& app, const QString& label)
{
    QAction* action = menu->addAction(label);
    connect(action, &QAction::triggered, this, [app, paths = fPaths] {
        // Finding a terminal for Terminal=true entries looks at the disk.
        WorkerPool::Shared().Run([app, paths](const CancelToken&) {
            if (const status_t status = LaunchApp(app, paths); status != B_OK)
                TellOnGui(app.name + " could not be started: " + StatusText(status) + ".");
        });
    });
    return action;
}

void OpenWithMenu::Fill(const Found& found)
{
    clear();
    for (const DesktopApp& app : found.forType)
        AddOpen(this, app, app.id == found.defaultId ? Label(app) + " (default)" : Label(app));
    if (found.forType.empty())
        addAction("No application for this type")->setEnabled(false);
    addSeparator();
    QMenu* other = addMenu("Other application…");
    other->setObjectName("OtherApplications");
    for (const DesktopApp& app : found.all)
        AddOpen(other, app, Label(app));
    QMenu* setDefault = addMenu("Set as Default");
    setDefault->setObjectName("SetAsDefault");
    setDefault->setEnabled(!found.forType.empty());
    for (const DesktopApp& app : found.forType) {
        QAction* action = setDefault->addAction(Label(app));
        action->setCheckable(true);
        action->setChecked(app.id == found.defaultId);
        connect(action, &QAction::triggered, this, [type = fMimeType, id = app.id] {
            WorkerPool::Shared().Run([type, id](const CancelToken&) {
                if (const status_t status = SetDefaultApp(type, id); status != B_OK)
                    TellOnGui("The default application could not be saved: " + std::string(StatusText(status)) + ".");
            });
        });
    }
    fFilled = true;
    emit filled();
}
