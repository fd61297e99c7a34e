// The main window's menu bar: its menus, their items, shortcuts and mnemonics.
#include "platform/MessageCodes.h"
#include "app/VantorWindow.h"
#include "panes/DirPane.h"
#include "panes/DirView.h"
#include "platform/Alerts.h"
#include "settings/KeyMap.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

namespace {
// The command key of this platform.
QKeySequence Shortcut(Qt::Key key, bool shift = false)
{
    // The modifiers and the key combine into one chord, not a sequence of strokes:
    // Shortcut(Qt::Key_P, true) is Ctrl+Shift+P.
    return QKeySequence(Qt::ControlModifier | (shift ? Qt::ShiftModifier : Qt::NoModifier) | key);
}

// One item for each pane the window can hold. The digit keys given out below repeat after ten
// items, so a larger limit would put two items on one shortcut.
constexpr int kWindowsMenuItems = VantorWindow::kMaxPanes;
} // namespace

// Matches keys to items by position alone: binding i goes to the i-th action that CreateMenus
// recorded, so both lists must keep the order in which the items were added.
void VantorWindow::ApplyKeys(const KeyMap& keys)
{
    const std::vector<KeyMap::Binding> bindings = keys.Bindings();
    // Stops at the shorter list, so neither is read past its end; an action without a binding
    // keeps the shortcut it has.
    for (size_t i = 0; i < fCommandActions.size() && i < bindings.size(); ++i)
        fCommandActions[i]->setShortcut(bindings[i].key);
    // During the first CreateMenus call fKeyMap is still null, so nothing is copied here and the
    // caller stores the map itself afterwards. The address check skips copying the window's own
    // map onto itself.
    if (&keys != fKeyMap.get() && fKeyMap)
        *fKeyMap = keys;
}

// Gives null for a code that has no menu item, so the result needs a check. The action belongs to
// its menu, not to the caller.
QAction* VantorWindow::ActionFor(uint32_t what) const
{
    auto it = fActions.find(what);
    return it == fActions.end() ? nullptr : it->second;
}

// Start calls this before the panes are created, so nothing here may count on a pane being there.
void VantorWindow::CreateMenus()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName("MenuBar");
    bar->clear();
    // Emptied along with the bar, so that ActionFor cannot hand out an item of an earlier set.
    fActions.clear();

    auto addMenu = [&](const QString& title, const char* name) {
        QMenu* menu = bar->addMenu(title);
        menu->setObjectName(name);
        return menu;
    };
    // Each item's label and default key; the user's key map has its say once all are known.
    std::vector<KeyMap::Command> commands;
    // Runs parallel to commands: the same index means the same item in both, which ApplyKeys
    // depends on.
    std::vector<QAction*> commandActions;
    auto addItem = [&](QMenu* menu, const QString& label, uint32_t what, const QKeySequence& shortcut = {}) {
        QAction* action = menu->addAction(label);
        action->setShortcut(shortcut);
        // The label and the default key are all the key map is told about an item; the command
        // code is not passed on.
        commands.push_back({label.toStdString(), shortcut});
        commandActions.push_back(action);
        action->setData(QVariant::fromValue(quint32(what)));
        // The code is captured by value because the click comes long after addItem has returned.
        connect(action, &QAction::triggered, this, [this, what] { SendCommand(what); });
        fActions.emplace(what, action);
        return action;
    };

    // The mnemonics (Alt + the underlined letter) open the menus from the keyboard.
    QMenu* file = addMenu("&File", "FileMenu");
    addItem(file, "Open", ID_FILE_OPEN, Shortcut(Qt::Key_O));
    addItem(file, "Rename", ID_FILE_RENAME, Shortcut(Qt::Key_E));
    addItem(file, "Multi-Rename…", ID_FILE_MULTIRENAME, Shortcut(Qt::Key_M));
    addItem(file, "Undo Multi-Rename", ID_FILE_UNDORENAME);
    addItem(file, "Get Info", ID_FILE_GETINFO, Shortcut(Qt::Key_I));
    addItem(file, "Identify", ID_FILE_IDENTIFY, Shortcut(Qt::Key_Y));
    addItem(file, "New Folder", ID_FILE_FOLDER, Shortcut(Qt::Key_N));
    addItem(file, "Delete File(s)", ID_FILE_DELETE, Shortcut(Qt::Key_T));
    addItem(file, "Empty Trash", ID_FILE_TRASH);
    addItem(file, "Paste", ID_FILE_PASTE);
    addItem(file, "Open Trash", ID_FILE_OPENTRASH);
    // Shift keeps this apart from Preferences, which uses the same letter; Qt triggers neither of
    // two enabled items that share a shortcut.
    addItem(file, "Restore", ID_FILE_RESTORE, Shortcut(Qt::Key_R, true));
    file->addSeparator();
    addItem(file, "Calculate Occupied Space", ID_FILE_GETSPACE, Shortcut(Qt::Key_S));
    addItem(file, "Calculate Checksums…", ID_FILE_CHECKSUM);
    addItem(file, "Verify Checksums", ID_FILE_VERIFY);
    addItem(file, "Compare Panes…", ID_FILE_COMPARE, Shortcut(Qt::Key_J));
    addItem(file, "Synchronise…", ID_FILE_SYNC);
    addItem(file, "Split File…", ID_FILE_SPLIT);
    addItem(file, "Join Files", ID_FILE_JOIN);
    file->addSeparator();
    addItem(file, "About", ID_FILE_ABOUT);
    file->addSeparator();
    addItem(file, "Quit", B_QUIT_REQUESTED, Shortcut(Qt::Key_Q));

    QMenu* navigation = addMenu("&Navigation", "NavigationMenu");
    addItem(navigation, "Up a Level", ID_NAV_UP, Shortcut(Qt::Key_Up));
    addItem(navigation, "Open in Left Pane", ID_NAV_LEFT, Shortcut(Qt::Key_Left));
    addItem(navigation, "Open in Right Pane", ID_NAV_RIGHT, Shortcut(Qt::Key_Right));
    addItem(navigation, "Down a Level", ID_NAV_DOWN, Shortcut(Qt::Key_Down));
    addItem(navigation, "Go to Path…", ID_NAV_TYPEPATH, Shortcut(Qt::Key_L));
    addItem(navigation, "Hotlist", ID_NAV_HOTLIST, Shortcut(Qt::Key_B));
    navigation->addSeparator();
    // Alt is used here because Ctrl with the Left, Right and Down arrows already belongs to the
    // items above.
    addItem(navigation, "Back", ID_NAV_BACK, QKeySequence(Qt::AltModifier | Qt::Key_Left));
    addItem(navigation, "Forward", ID_NAV_FORWARD, QKeySequence(Qt::AltModifier | Qt::Key_Right));
    addItem(navigation, "History…", ID_NAV_HISTORY, QKeySequence(Qt::AltModifier | Qt::Key_Down));

    QMenu* view = addMenu("&View", "ViewMenu");
    addItem(view, "Add Pane", ID_VIEW_ADDFILE, Shortcut(Qt::Key_P));
    addItem(view, "Remove Pane", ID_VIEW_REMFILE, Shortcut(Qt::Key_P, true));
    addItem(view, "Revert to Default", ID_VIEW_REVERT, Shortcut(Qt::Key_D));
    addItem(view, "Query", ID_VIEW_QUERY, Shortcut(Qt::Key_U));
    addItem(view, "Ftp Connections", ID_VIEW_FTP, Shortcut(Qt::Key_F));
    addItem(view, "Disconnect FTP Connection", ID_VIEW_DFTP, Shortcut(Qt::Key_F, true));
    addItem(view, "Convert View to Tree View", ID_VIEW_TREE, Shortcut(Qt::Key_V));
    addItem(view, "Remove Tree View", ID_VIEW_REMTREE, Shortcut(Qt::Key_V, true));
    addItem(view, "Preferences", ID_VIEW_PREFS, Shortcut(Qt::Key_R));
    addItem(view, "Zoom", ID_VIEW_ZOOM, Shortcut(Qt::Key_Slash));
    addItem(view, "Filter…", ID_VIEW_FILTER, Shortcut(Qt::Key_K));
    QAction* hidden = addItem(view, "Show Hidden Files", ID_VIEW_HIDDEN, Shortcut(Qt::Key_H));
    hidden->setCheckable(true);
    hidden->setChecked(true);
    // The check shows the focused pane's choice.
    connect(view, &QMenu::aboutToShow, this, [this, hidden] {
        // setChecked does not emit triggered, so bringing the mark up to date sends no command.
        // With no focused pane the mark stays as it was.
        if (DirPane* pane = GetFocusedPane())
            hidden->setChecked(pane->ShowsDotNames());
    });

    QMenu* apps = addMenu("&Applications", "ApplicationsMenu");
    addItem(apps, "Open Tracker", ID_APPS_TRACKER);
    addItem(apps, "Open Terminal", ID_APPS_TERMINAL, Shortcut(Qt::Key_T, true));

    QMenu* windows = addMenu("&Windows", "WindowsMenu");
    for (int i = 0; i < kWindowsMenuItems; ++i) {
        // "Pane 1" to "Pane 9" on the digits 1 to 9, "Pane 10" on 0: the column-0 labels.
        const auto digit = Qt::Key(Qt::Key_0 + (i + 1) % 10);
        // The codes run upwards from ID_WINDOW_PANE1 and must stay consecutive: for i = 9 the item
        // is "Pane 10", with code ID_WINDOW_PANE1 + 9 and Ctrl+0.
        addItem(windows, QString("Pane %1").arg(i + 1), ID_WINDOW_PANE1 + uint32_t(i), Shortcut(digit));
    }

    QMenu* help = addMenu("&Help", "HelpMenu");
    addItem(help, "Keybord Shortcuts", ID_HELP_KEYS);
    addItem(help, "Help", ID_HELP_INDEX);

    // Read while the window is being built, before its first paint, as the settings file is.
    auto keyMap = std::make_unique<KeyMap>(commands);
    keyMap->Load();
    // Has to come before ApplyKeys, which walks this member and not the local list.
    fCommandActions = std::move(commandActions);
    ApplyKeys(*keyMap);
    // Taken before the move below, which leaves keyMap null.
    const std::string problems = keyMap->ProblemText();
    fKeyMap = std::move(keyMap);
    if (!problems.empty()) {
        // Once the event loop runs, so the alert stands over the window.
        QTimer::singleShot(0, this, [problems] { Alert("Keys", problems, {"OK"}, AlertType::Warning); });
    }

    // The key map already has its commands by now, so what FillAddOnsMenu adds is not among them.
    // The mnemonic is D because Applications has A.
    fAddOnsMenu = addMenu("A&dd-Ons", "AddOnsMenu");
    fAddOnActions.clear();
    FillAddOnsMenu();
}
