// The main window's menus and command dispatcher: the menu table with its
// shortcuts, pane commands with wrap-around, removing and renumbering panes, the
// Windows menu, routing of transfer requests, shared column widths, Revert to
// Default, re-reading the display settings, Quit and Zoom.
#include "platform/MessageCodes.h"
#include "app/VantorWindow.h"
#include "panes/DirPane.h"
#include "panes/DirListItem.h"
#include "panes/DirView.h"
#include "panes/LocalFolderSource.h"
#include "platform/Attributes.h"
#include "platform/MimeTypes.h"
#include "platform/Directories.h"
#include "settings/Common.h"
#include "settings/OptionsViews.h"
#include "settings/OptionsWindow.h"
#include "ftp/ConWin.h"
#include "ftp/FtpSession.h"
#include "settings/SettingsKeys.h"
#include "support/AlertRecorder.h"
#include "support/Fixture.h"
#include "support/PaneTestUtil.h"
#include "support/TempHome.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QListWidget>
#include <QPointer>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>

#include <QCheckBox>
#include <QDir>

#include <cstdio>
#include <memory>
#include <sys/stat.h>

namespace {
// A folder the list takes for a server's directory (as an FTP list answers).
struct ServerLikeFolder : LocalFolderSource {
    using LocalFolderSource::LocalFolderSource;
    // Everything else is inherited from LocalFolderSource, so a list can be filled from an
    // ordinary path while this one answer makes it count as a server's. No connection is needed to
    // reach that branch.
    bool ShowsServerLog() const override { return true; }
};
} // namespace

using namespace testsupport;

namespace {
// The literal path has to name the same file that Start prepares with CreatePrefFile. If the two
// drifted apart, the window would not read the panes a test asks for, and init would delete the
// wrong file.
std::string PrefFile()
{
    return UserSettingsFolder() + "/Pantrel/Pantrel.pref";
}

// The heading of column 0 carries the pane's number, counted from 1 while PaneAt counts from 0:
// PaneAt(1) is labelled "2". The tests read it to see that panes were renumbered.
QString Label(DirPane* pane)
{
    return pane->GetDirView()->Model()->ColumnLabel(0);
}

// A missing name fails the test and leaves this helper before Select is given a negative row.
// QtTest's macros return only from the function they stand in, so the calling test still runs on
// to its next line.
void SelectRow(DirPane* pane, const std::string& name)
{
    DirView* list = pane->GetDirView();
    const int row = list->FindItem(name);
    QVERIFY2(row >= 0, name.c_str());
    list->Select(row);
}

// An executable that writes its working folder, FOLDER_PATH and its arguments,
// one per line, to `record`: stands in for the Terminal and for an add-on.
void MakeRecorder(const std::string& path, const std::string& record)
{
    // The text goes to a .tmp file first and is then renamed. A test that waits for `record` to
    // exist therefore finds it complete and can read it at once.
    WriteFile(path, "#!/bin/sh\n{ pwd; echo \"$FOLDER_PATH\"; for a in \"$@\"; do echo \"$a\"; done; } > \""
            + record + ".tmp\"\nmv \"" + record + ".tmp\" \"" + record + "\"\n");
    // The script is launched as a program, so it needs the execute bits as well as its #! line.
    chmod(path.c_str(), 0755);
}

// The same, but each run appends its record, "run" first, in one write.
void MakeAppendingRecorder(const std::string& path, const std::string& record)
{
    // The shell's $(...) drops trailing newlines and printf puts one back. An empty FOLDER_PATH is
    // kept as an empty line as long as an argument follows it; an empty last line would be lost.
    WriteFile(path, "#!/bin/sh\nout=$({ echo run; pwd; echo \"$FOLDER_PATH\"; for a in \"$@\"; do echo \"$a\"; done; })\n"
            "printf '%s\\n' \"$out\" >> \"" + record + "\"\n");
    chmod(path.c_str(), 0755);
}

// Only text ended by a newline counts as a line, and a remainder after the last newline is
// dropped. "a\n\nb\n" gives "a", "" and "b", while "a\nb" gives just "a".
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Ampersands are removed from a copy of the menu title, so "&File" matches "File" and the menu
// itself is untouched. The item's own text is compared as it is. Returns nullptr when the menu or
// the item is not found.
QAction* FindItem(QMenuBar* bar, const QString& menuTitle, const QString& label)
{
    for (QAction* menuAction : bar->actions()) {
        if (menuAction->text().remove('&') != menuTitle || !menuAction->menu())
            continue;
        for (QAction* item : menuAction->menu()->actions())
            if (item->text() == label)
                return item;
    }
    return nullptr;
}
} // namespace

// The three pane folders and the recorder scripts are made once and shared by all tests, while the
// settings file, the alerts and the window are renewed for each test. A test that changes folder
// contents must work on folders of its own, or later tests would find the shared ones altered.
class CommandsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<VantorWindow> fWindow;
    // Tests check both the alerts that came and, through a count of zero, that none did. The count
    // covers the whole test unless it calls Clear itself.
    AlertRecorder fAlerts;
    std::string fA, fB, fC; // the folders of three panes
    // Paths of the files the two recorder scripts write, not of the scripts. They stay the same
    // for the whole run, so a test must remove the old file before it waits for a new one.
    std::string fAddOnRecord, fTerminalRecord;

    // A started window with panes on `folders` (two panes at home when empty).
    VantorWindow* Start(const std::vector<std::string>& folders = {})
    {
        // With no folders given, the settings file is left as it is. After init that means no file
        // and the default two panes, but within a test it lets a second Start read back what
        // SaveSettings wrote.
        if (!folders.empty()) {
            // For {fA, fB} the file holds NumPanes=2, Pane0=fA and Pane1=fB. The pane keys count
            // from 0, and the settings not named here are left to their defaults.
            std::string prefs = "NumPanes=" + std::to_string(folders.size()) + "\n";
            for (size_t i = 0; i < folders.size(); ++i)
                prefs += "Pane" + std::to_string(i) + "=" + folders[i] + "\n";
            CreatePrefFile(keys::kFolder, keys::kPrefFile); // makes the folder on a first run
            WriteFile(PrefFile(), prefs);
        }
        fWindow = std::make_unique<VantorWindow>(QRect(10, 40, 1000, 700), "Pantrel v0.71");
        // Building and starting are separate steps. Between them the window counts as still
        // applying its settings, a state that columnWidthsAreSharedOnceTheSettingsAreApplied uses
        // on purpose.
        fWindow->Start();
        // Qt gives keyboard focus only within the active window, so activation is requested and
        // waited for. If it does not come, a warning is printed and the test goes on.
        QApplication::setActiveWindow(fWindow.get());
        if (!QTest::qWaitForWindowActive(fWindow.get()))
            qWarning("the window did not become active");
        Settle();
        return fWindow.get();
    }

    // For tests that leave the contents of the shared folders alone.
    VantorWindow* StartThree() { return Start({fA, fB, fC}); }

    // Folders of their own for tests that change what is in them.
    static std::vector<std::string> FreshFolders(int count)
    {
        // The file's name carries the pane's index: a count of 3 gives pane0.txt, pane1.txt and
        // pane2.txt. After a copy, the name alone tells which pane the file came from.
        std::vector<std::string> folders;
        for (int i = 0; i < count; ++i) {
            folders.push_back(MakeTempFolder("own"));
            MakeFolder(folders.back() + "/sub");
            MakeFile(folders.back() + "/pane" + std::to_string(i) + ".txt", 10);
        }
        return folders;
    }

    // Lists are filled in the background, so a row looked up too early might not be there yet. It
    // reads fWindow, so it must not be called after a reset. The pane count is asked anew on each
    // round.
    void Settle()
    {
        for (int i = 0; i < fWindow->CountPanes(); ++i)
            QVERIFY(WaitForListing(fWindow->PaneAt(i)->GetDirView()));
    }

    // Menu commands act on the window's focused pane, so it is not enough for the list widget to
    // have the focus. The check makes sure the window has taken the pane over as well.
    void Focus(int index)
    {
        fWindow->PaneAt(index)->GetDirView()->setFocus(Qt::OtherFocusReason);
        QCOMPARE(fWindow->GetFocusedPane(), fWindow->PaneAt(index));
    }

    // Hands the bare code straight to the dispatcher, past the menu action and its enabled state.
    // It serves for codes that reach the window by another way, such as ID_PREFS_CHANGED.
    void Send(uint32_t what)
    {
        Message message(what);
        fWindow->MessageReceived(&message);
        Settle();
    }

    // A disabled QAction ignores trigger() without a word. Without the enabled check, a test that
    // expects a command to change nothing would pass although the command never ran.
    void Trigger(uint32_t what)
    {
        QAction* action = fWindow->ActionFor(what);
        QVERIFY(action);
        QVERIFY(action->isEnabled());
        action->trigger();
        Settle();
    }

    // A key with the command key, pressed in the focused list.
    void Press(Qt::Key key, Qt::KeyboardModifiers extra = Qt::NoModifier) { Key(key, Qt::ControlModifier | extra); }

    // A key pressed in the main window's focus widget, with the main window active
    // (transfer windows take the keyboard while they run).
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QApplication::setActiveWindow(fWindow.get());
        // The window's own focusWidget() is the child that last had the focus in it, even while
        // another window is active. QApplication::focusWidget() could name a widget of a transfer
        // window instead.
        QWidget* focus = fWindow->focusWidget();
        QVERIFY(focus);
        QTest::keyClick(focus, key, modifiers);
        Settle();
    }

private slots:
    // Runs once, before the first init. The add-on must be in place before a window is built, and
    // TERMINAL must be set before one is asked to open a terminal.
    void initTestCase()
    {
        // Each pane folder has a subfolder and a file of its own name.
        for (std::string* folder : {&fA, &fB, &fC}) {
            *folder = MakeTempFolder();
            MakeFolder(*folder + "/sub");
            MakeFile(*folder + "/file.txt", 10);
        }
        // A user add-on with the name that gets the shortcut, read when a window is built.
        QDir().mkpath(QString::fromStdString(UserAddOnsFolder()));
        // Only the folder is made here. The file "addon" appears when the script first runs, so
        // its existence shows that the add-on was started.
        fAddOnRecord = MakeTempFolder("records") + "/addon";
        // The add-on gets the appending recorder because its test counts runs: an unwanted run
        // shows up as extra lines instead of being overwritten by the next one.
        MakeAppendingRecorder(UserAddOnsFolder() + "/MakeArchive", fAddOnRecord);
        const std::string terminal = MakeTempFolder("bin") + "/terminal";
        fTerminalRecord = MakeTempFolder("records") + "/terminal";
        MakeRecorder(terminal, fTerminalRecord);
        qputenv("TERMINAL", QByteArray::fromStdString(terminal));
    }
    // Runs before each test. Without the removal, a plain Start() would open the panes that the
    // test before it had saved.
    void init()
    {
        std::remove(PrefFile().c_str());
        fAlerts.Clear();
    }
    // QtTest calls this even after a test that failed and returned early, so no window lives on
    // into the next test.
    void cleanup() { fWindow.reset(); }

    void everyMenuItemWithItsShortcutAndCode()
    {
        VantorWindow* w = Start();
        QMenuBar* bar = w->menuBar();
        QCOMPARE(bar->objectName(), QString("MenuBar"));
        QStringList titles;
        for (QAction* menu : bar->actions())
            titles << menu->text().remove('&');
        // The order counts as well as the names, with Add-Ons last. The ampersands that mark
        // access keys are taken out before the comparison.
        QCOMPARE(titles, QStringList({"File", "Navigation", "View", "Applications", "Windows", "Help", "Add-Ons"}));

        struct Item {
            const char* menu;
            const char* label;
            const char* shortcut;
            uint32_t what;
        };
        // Each row ties a label to its shortcut and its message code, and an empty shortcut means
        // the item must have none. Panes 1, 9 and 10 stand for the Windows menu: the code for pane
        // 9 is the first one plus 8, while pane 10 has a constant of its own and the 0 key.
        const Item items[] = {
            {"File", "Open", "Ctrl+O", ID_FILE_OPEN},
            {"File", "Rename", "Ctrl+E", ID_FILE_RENAME},
            {"File", "Multi-Rename…", "Ctrl+M", ID_FILE_MULTIRENAME},
            {"File", "Undo Multi-Rename", "", ID_FILE_UNDORENAME},
            {"File", "Get Info", "Ctrl+I", ID_FILE_GETINFO},
            {"File", "Identify", "Ctrl+Y", ID_FILE_IDENTIFY},
            {"File", "New Folder", "Ctrl+N", ID_FILE_FOLDER},
            {"File", "Delete File(s)", "Ctrl+T", ID_FILE_DELETE},
            {"File", "Empty Trash", "", ID_FILE_TRASH},
            {"File", "Paste", "", ID_FILE_PASTE},
            {"File", "Calculate Occupied Space", "Ctrl+S", ID_FILE_GETSPACE},
            {"File", "Calculate Checksums…", "", ID_FILE_CHECKSUM},
            {"File", "Verify Checksums", "", ID_FILE_VERIFY},
            {"File", "Compare Panes…", "Ctrl+J", ID_FILE_COMPARE},
            {"File", "Synchronise…", "", ID_FILE_SYNC},
            {"File", "Split File…", "", ID_FILE_SPLIT},
            {"File", "Join Files", "", ID_FILE_JOIN},
            {"File", "About", "", ID_FILE_ABOUT},
            {"File", "Quit", "Ctrl+Q", B_QUIT_REQUESTED},
            {"Navigation", "Up a Level", "Ctrl+Up", ID_NAV_UP},
            {"Navigation", "Open in Left Pane", "Ctrl+Left", ID_NAV_LEFT},
            {"Navigation", "Open in Right Pane", "Ctrl+Right", ID_NAV_RIGHT},
            {"Navigation", "Down a Level", "Ctrl+Down", ID_NAV_DOWN},
            {"Navigation", "Go to Path…", "Ctrl+L", ID_NAV_TYPEPATH},
            {"Navigation", "Hotlist", "Ctrl+B", ID_NAV_HOTLIST},
            {"Navigation", "Back", "Alt+Left", ID_NAV_BACK},
            {"Navigation", "Forward", "Alt+Right", ID_NAV_FORWARD},
            {"Navigation", "History…", "Alt+Down", ID_NAV_HISTORY},
            {"View", "Add Pane", "Ctrl+P", ID_VIEW_ADDFILE},
            {"View", "Remove Pane", "Ctrl+Shift+P", ID_VIEW_REMFILE},
            {"View", "Revert to Default", "Ctrl+D", ID_VIEW_REVERT},
            {"View", "Query", "Ctrl+U", ID_VIEW_QUERY},
            {"View", "Ftp Connections", "Ctrl+F", ID_VIEW_FTP},
            {"View", "Disconnect FTP Connection", "Ctrl+Shift+F", ID_VIEW_DFTP},
            {"View", "Convert View to Tree View", "Ctrl+V", ID_VIEW_TREE},
            {"View", "Remove Tree View", "Ctrl+Shift+V", ID_VIEW_REMTREE},
            {"View", "Preferences", "Ctrl+R", ID_VIEW_PREFS},
            {"View", "Zoom", "Ctrl+/", ID_VIEW_ZOOM},
            {"View", "Filter…", "Ctrl+K", ID_VIEW_FILTER},
            {"View", "Show Hidden Files", "Ctrl+H", ID_VIEW_HIDDEN},
            {"Applications", "Open Tracker", "", ID_APPS_TRACKER},
            {"Applications", "Open Terminal", "Ctrl+Shift+T", ID_APPS_TERMINAL},
            {"Windows", "Pane 1", "Ctrl+1", ID_WINDOW_PANE1},
            {"Windows", "Pane 9", "Ctrl+9", ID_WINDOW_PANE1 + 8},
            {"Windows", "Pane 10", "Ctrl+0", ID_WINDOW_PANE10},
            {"Help", "Keybord Shortcuts", "", ID_HELP_KEYS},
            {"Help", "Help", "", ID_HELP_INDEX},
        };
        for (const Item& item : items) {
            QAction* action = FindItem(bar, item.menu, item.label);
            QVERIFY2(action, item.label);
            // PortableText spells keys the same on each platform and in each language, so
            // "Ctrl+Shift+P" can be compared as plain text.
            QCOMPARE(action->shortcut().toString(QKeySequence::PortableText), QString(item.shortcut));
            QCOMPARE(action->data().value<quint32>(), item.what);
            // ActionFor must give back the very same action object as the menu holds. Trigger
            // relies on this to stand for a click on the item.
            QCOMPARE(w->ActionFor(item.what), action);
        }
        // The table names only three of the pane items, so the total is checked too. The item's
        // parent is the menu, and its action list would also count separators.
        QCOMPARE(qobject_cast<QWidget*>(FindItem(bar, "Windows", "Pane 10")->parent())->actions().size(), 10);
    }

    // With three panes, left of index 0 is index 2 and right of index 2 is index 0. Between them
    // the steps go through both the key and the menu action, and the pane not aimed at must keep
    // its path.
    void openInLeftAndRightPaneWrapAround()
    {
        VantorWindow* w = StartThree();
        // A folder from the first pane goes to the third, wrapping to the left.
        Focus(0);
        SelectRow(w->PaneAt(0), "sub");
        Press(Qt::Key_Left);
        QCOMPARE(w->PaneAt(2)->GetPath(), fA + "/sub");
        QCOMPARE(w->PaneAt(1)->GetPath(), fB);
        // From the third pane to the right is the first.
        Focus(2);
        // Pane 2 shows fA/sub by now, while pane 0 still shows fA. Taken as the parent, ".." would
        // leave pane 0 on fA, so the path checked below tells the two meanings apart.
        SelectRow(w->PaneAt(2), "..");
        Trigger(ID_NAV_RIGHT);
        QCOMPARE(w->PaneAt(0)->GetPath(), fA + "/sub"); // ".." names the shown folder
        Focus(1);
        SelectRow(w->PaneAt(1), "sub");
        Trigger(ID_NAV_RIGHT);
        QCOMPARE(w->PaneAt(2)->GetPath(), fB + "/sub");
        QCOMPARE(w->PaneAt(0)->GetPath(), fA + "/sub");
    }

    // The two directions differ on a file. Left changes neither pane, while right takes the
    // neighbour to the focused pane's folder, so pane 2 goes from fC to fB. Neither raises an
    // alert.
    void openInLeftAndRightPaneOnAFile()
    {
        VantorWindow* w = StartThree();
        Focus(1);
        SelectRow(w->PaneAt(1), "file.txt");
        Trigger(ID_NAV_LEFT); // a file: nothing
        QCOMPARE(w->PaneAt(0)->GetPath(), fA);
        QCOMPARE(w->PaneAt(1)->GetPath(), fB);
        Trigger(ID_NAV_RIGHT); // a file: the focused pane's own folder next door
        QCOMPARE(w->PaneAt(2)->GetPath(), fB);
        QCOMPARE(w->PaneAt(1)->GetPath(), fB);
        QCOMPARE(fAlerts.Count(), size_t(0));
    }

    void openInNeighbourWithOnePaneOrAnFtpList()
    {
        VantorWindow* w = Start({fA});
        Focus(0);
        SelectRow(w->PaneAt(0), "sub");
        Trigger(ID_NAV_RIGHT); // the only pane is its own neighbour
        QCOMPARE(w->PaneAt(0)->GetPath(), fA + "/sub");

        DirView* list = w->PaneAt(0)->GetDirView();
        // The same path is shown again through a source that answers as a server's, so the kind of
        // source is the only difference from the step above. The list takes ownership of the
        // source. The command is now refused with an alert.
        list->Show(std::make_unique<ServerLikeFolder>(fA + "/sub"));
        QVERIFY(WaitForListing(list));
        list->Select(0);
        Trigger(ID_NAV_LEFT);
        list->Populate(fA + "/sub");
        QVERIFY(WaitForListing(list));
        QCOMPARE(fAlerts.Texts(), std::vector<std::string>{"Navigating this way is not supported.(Yet)"});
        QCOMPARE(w->PaneAt(0)->GetPath(), fA + "/sub");
    }

    void removePaneRenumbersAndFocusesTheLast()
    {
        VantorWindow* w = StartThree();
        // 901 halved in whole numbers is 450. The checks below expect each pane's right edge 450
        // past its left one, which Qt reports as a width of 451, and the second pane to begin one
        // past the first, at 451.
        w->centralWidget()->resize(901, 500);
        Focus(1);
        // Removes the middle pane. The pane on fC moves from index 2 to index 1, its label goes
        // from "3" to "2", and it takes the focus as the last pane.
        Press(Qt::Key_P, Qt::ShiftModifier);
        QCOMPARE(w->CountPanes(), 2);
        QCOMPARE(w->PaneAt(0)->GetPath(), fA);
        QCOMPARE(w->PaneAt(1)->GetPath(), fC);
        QCOMPARE(Label(w->PaneAt(0)), QString("1"));
        QCOMPARE(Label(w->PaneAt(1)), QString("2"));
        QCOMPARE(w->PaneAt(0)->x(), 0);
        QCOMPARE(w->PaneAt(0)->width() - 1, 450);
        QCOMPARE(w->PaneAt(1)->x(), 451);
        QCOMPARE(w->PaneAt(1)->width() - 1, 450);
        QCOMPARE(w->GetFocusedPane(), w->PaneAt(1));

        Trigger(ID_VIEW_REMFILE);
        QCOMPARE(w->CountPanes(), 1);
        Trigger(ID_VIEW_REMFILE); // the last pane stays
        QCOMPARE(w->CountPanes(), 1);
        QCOMPARE(Label(w->PaneAt(0)), QString("1"));
    }

    void addPaneAndRevertToDefault()
    {
        VantorWindow* w = StartThree();
        // Sort 3 and mode 1 differ from the defaults 1 and 0, so settings carried over by Revert
        // to Default would show in the checks at the end.
        w->PaneAt(2)->UseSortAndMode(3, 1);
        Press(Qt::Key_P);
        QCOMPARE(w->CountPanes(), 4);
        QCOMPARE(w->PaneAt(3)->GetPath(), HomeFolder());
        QCOMPARE(Label(w->PaneAt(3)), QString("4"));
        QCOMPARE(w->GetFocusedPane(), w->PaneAt(3));

        // Four panes become two, both at home and numbered again from 1. The loop asks PaneAt for
        // the panes afresh, as pointers from before the revert need not be valid any more.
        Press(Qt::Key_D);
        QCOMPARE(w->CountPanes(), 2);
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(w->PaneAt(i)->GetPath(), HomeFolder());
            QCOMPARE(w->PaneAt(i)->GetSort(), 1);
            QCOMPARE(w->PaneAt(i)->GetSortMode(), 0);
            QCOMPARE(Label(w->PaneAt(i)), QString::number(i + 1));
        }
        // Revert replaces the pane that had the focus, and commands need a focused pane to act on,
        // so one of the new panes must have taken it.
        QVERIFY(w->GetFocusedPane());
    }

    void windowsMenuFocusesExistingPanesOnly()
    {
        VantorWindow* w = StartThree();
        Focus(0);
        Press(Qt::Key_3);
        QCOMPARE(w->GetFocusedPane(), w->PaneAt(2));
        // The window's record of the focused pane and the pane's own mark are kept apart, so both
        // are checked.
        QVERIFY(w->PaneAt(2)->GotFocus());
        Press(Qt::Key_5); // only three panes: nothing
        QCOMPARE(w->GetFocusedPane(), w->PaneAt(2));
        Press(Qt::Key_0);
        QCOMPARE(w->GetFocusedPane(), w->PaneAt(2));
        Press(Qt::Key_2);
        QCOMPARE(w->GetFocusedPane(), w->PaneAt(1));
    }

    void columnWidthsAreSharedOnceTheSettingsAreApplied()
    {
        // Before Start the window is still applying its settings: a list's report
        // of a width leaves the other panes alone.
        fWindow = std::make_unique<VantorWindow>(QRect(10, 40, 1000, 700), "Pantrel v0.71");
        VantorWindow* w = fWindow.get();
        w->AddFilePane(fA, 0, 1, 0);
        w->AddFilePane(fB, 0, 1, 0);
        const int before = w->PaneAt(0)->ColumnWidth(2);
        Message resized(ID_COLUMN_RESIZED);
        // Index and width travel as text. The message is a local of the test, so it outlives the
        // first window and is sent again to the second, where the same request must take effect.
        resized.AddString("ColumnIndex", "2");
        resized.AddString("ColumnWidth", std::to_string(before + 40));
        w->MessageReceived(&resized);
        QCOMPARE(w->PaneAt(0)->ColumnWidth(2), before);
        QCOMPARE(w->PaneAt(1)->ColumnWidth(2), before);
        // Assigning a new window to fWindow would build it before the old one is destroyed. The
        // reset keeps two windows from existing at once.
        fWindow.reset();

        w = StartThree();
        // resizeSection makes the header emit the same signal as a drag. The change starts in pane
        // 1 and must reach its neighbours on both sides.
        w->PaneAt(1)->GetDirView()->header()->resizeSection(2, 161); // the user drags "Size"
        for (int i = 0; i < 3; ++i)
            QCOMPARE(w->PaneAt(i)->ColumnWidth(2), 161);
        w->MessageReceived(&resized);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(w->PaneAt(i)->ColumnWidth(2), before + 40);
    }

    void transferRequestsOnlyFromTheKeyboard()
    {
        VantorWindow* w = StartThree();
        Focus(0);
        // Three forms of the same request: the field set to "true", the field with an empty text,
        // and for nullptr no field at all. The rest of the request is complete, so the Dragging
        // field alone decides that it is ignored.
        for (const char* dragging : std::initializer_list<const char*>{"true", "", nullptr}) {
            Message request(B_SIMPLE_DATA);
            entry_ref ref;
            QCOMPARE(RefForPath(fA + "/file.txt", &ref), B_OK);
            request.AddRef("refs", ref);
            request.AddString("From", fA);
            request.AddString("TypeOfCopy", "Copy");
            if (dragging)
                request.AddString("Dragging", dragging);
            w->MessageReceived(&request);
            Settle();
        }
        QCOMPARE(ListNames(fB), (std::vector<std::string>{"file.txt", "sub"})); // nothing copied
        QCOMPARE(fAlerts.Count(), size_t(0));
    }

    void keyboardTransfersGoToTheNextPaneWrappingAround()
    {
        const std::vector<std::string> f = FreshFolders(3);
        VantorWindow* w = Start(f);
        Focus(1);
        SelectRow(w->PaneAt(1), "pane1.txt");
        Key(Qt::Key_F5); // the list's copy key
        // The copy runs in the background, so the test waits for the file. Only then does the
        // check that pane 0 got nothing mean anything.
        QTRY_VERIFY(Exists(f[2] + "/pane1.txt"));
        QVERIFY(!Exists(f[0] + "/pane1.txt"));
        Focus(2);
        SelectRow(w->PaneAt(2), "pane2.txt");
        Key(Qt::Key_F5);

        QTRY_VERIFY(Exists(f[0] + "/pane2.txt"));
        QVERIFY(Exists(f[2] + "/pane2.txt")); // copied, not moved
        // The file on disk comes first and the row follows by a live update, so the row needs a
        // wait of its own.
        QTRY_COMPARE(w->PaneAt(0)->GetDirView()->FindItem("pane2.txt") >= 0, true);
        QCOMPARE(fAlerts.Count(), size_t(0));
    }

    void newFolderRenameDeleteAndIdentifyActOnTheFocusedPane()
    {
        const std::vector<std::string> f = FreshFolders(2);
        VantorWindow* w = Start(f);
        Focus(1);
        DirView* list = w->PaneAt(1)->GetDirView();
        Press(Qt::Key_N);
        QVERIFY(Exists(f[1] + "/New Folder"));
        QVERIFY(!Exists(f[0] + "/New Folder"));
        QVERIFY(list->IsRenaming());
        Key(Qt::Key_Escape);
        QTRY_VERIFY(!list->IsRenaming());

        // Focus is set again after each rename, so that the next command starts from the list and
        // not from whatever the editor left focused.
        Focus(1);
        SelectRow(w->PaneAt(1), "pane1.txt");
        Press(Qt::Key_E);
        QVERIFY(list->IsRenaming());
        Key(Qt::Key_Escape);
        QTRY_VERIFY(!list->IsRenaming());

        Focus(1);
        SelectRow(w->PaneAt(1), "pane1.txt");
        Press(Qt::Key_Y); // identify: no question, nothing lost
        QVERIFY(Exists(f[1] + "/pane1.txt"));
        QCOMPARE(fAlerts.Count(), size_t(0));

        SelectRow(w->PaneAt(1), "pane1.txt");
        // The answer must be lined up before the key is pressed, because the question comes up
        // while the command is being handled.
        fAlerts.Answer("Delete");
        Press(Qt::Key_T);
        QCOMPARE(fAlerts.Count(), size_t(1));
        QCOMPARE(fAlerts.Alerts()[0].title, std::string("Sir?"));
        QTRY_VERIFY(!Exists(f[1] + "/pane1.txt"));
        // Deleting moves the file to the trash, whose "files" subfolder holds the contents under
        // the freedesktop.org layout.
        QVERIFY(Exists(HomeTrashFolder() + "/files/pane1.txt"));
    }

    // Identify goes by the content, stores the type, and the row's icon shows it for
    // as long as the row shows that file, live updates included.
    void identifyTrustsTheContentAndTheIconFollows()
    {
        const std::string folder = MakeTempFolder("identify");
        // The length is given because the data holds zero bytes; without it the string would end
        // after the 8-byte signature. Signature (8), chunk length and name (8) and header fields
        // (13) make 29. The name says text and the content says PNG, so the two ways of typing
        // disagree.
        WriteFile(folder + "/picture.txt", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0", 29));
        WriteFile(folder + "/report", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
        VantorWindow* w = Start({folder, fB});
        Focus(0);
        DirView* list = w->PaneAt(0)->GetDirView();
        // The row is looked up on each call, since an update may replace the item. A null item or
        // a missing type gives an empty text, which lets QTRY_COMPARE simply try again.
        auto shown = [&](const std::string& name) {
            const DirListItem* item = list->ItemAt(list->FindItem(name));
            return item && item->ShownType() ? item->ShownType()->mimeName.toStdString() : std::string();
        };
        QCOMPARE(shown("picture.txt"), std::string("text/plain")); // by its name, before
        for (const auto& [name, type] : {std::pair<std::string, std::string>{"picture.txt", "image/png"},
                 {"report", "application/pdf"}}) {
            SelectRow(w->PaneAt(0), name);
            Press(Qt::Key_Y);
            QTRY_COMPARE(shown(name), type); // identified on a worker
            std::string stored;
            // The stored type is compared only when it can be read back, so a file system that
            // keeps no attributes does not fail the test.
            if (ReadAttribute(folder + "/" + name, kTypeAttribute, &stored) == B_OK)
                QCOMPARE(stored, type);
        }
        // A change of the file reaches the row through a live update; the type stays.
        const int64_t before = list->ItemAt(list->FindItem("report"))->GetMTime();
        // A time 100 seconds on differs from the listed one, so the wait below ends only once the
        // row has read the file again. Checking the type before that would prove nothing.
        SetMTime(folder + "/report", std::time_t(before + 100));
        QTRY_COMPARE(list->ItemAt(list->FindItem("report"))->GetMTime(), before + 100);
        QCOMPARE(shown("report"), std::string("application/pdf"));
        QCOMPARE(fAlerts.Count(), size_t(0));
    }

    void preferencesChangedReReadsTheSettings()
    {
        VantorWindow* w = Start();
        QVERIFY(w->PaneAt(0)->HeaderShown());
        // The settings are written first and the message sent afterwards, because the window reads
        // them when the message arrives.
        SetPref(keys::ShowHeader, "0");
        SetPref(keys::AlternateColors, "0");
        Send(ID_PREFS_CHANGED);
        for (int i = 0; i < w->CountPanes(); ++i) {
            QVERIFY(!w->PaneAt(i)->HeaderShown());
            QVERIFY(!w->PaneAt(i)->GetDirView()->AlternateColorsOn());
        }
        QVERIFY(w->PaneAt(0)->GotFocus()); // the first pane carries the focus mark
    }

    void quitSavesTheSettingsAndCloses()
    {
        VantorWindow* w = StartThree();
        Focus(2);
        // The settings file still says three panes at this point. Finding 2 after quitting shows
        // that the state at the time of closing was saved.
        Trigger(ID_VIEW_REMFILE);
        QVERIFY(w->isVisible());
        Press(Qt::Key_Q);
        // Closing only hides the window here: fWindow still owns the object, so it can be asked
        // after it has quit.
        QVERIFY(!w->isVisible());
        QCOMPARE(GetPrefInt(keys::NumPanes, 0), 2);
        std::string value;
        QVERIFY(GetPref(keys::Pane(1), &value));
        QCOMPARE(value, fB);
    }

    void zoomTogglesMaximized()
    {
        VantorWindow* w = Start();
        QVERIFY(!w->isMaximized());
        Trigger(ID_VIEW_ZOOM);
        // The window system may apply the new state some time after the request, so both
        // directions are waited for.
        QTRY_VERIFY(w->isMaximized());
        Trigger(ID_VIEW_ZOOM);
        QTRY_VERIFY(!w->isMaximized());
    }

    void preferencesOpensTheOptionsWindowWhichAppliesToEveryPane()
    {
        VantorWindow* w = Start();
        Press(Qt::Key_R);
        OptionsWindow* options = w->LastOptionsWindow();
        QVERIFY(options);
        QVERIFY(options->isVisible());
        // Halving odd widths and heights can move a centre by a pixel, so a distance of up to 2 is
        // allowed.
        QVERIFY((options->geometry().center() - w->geometry().center()).manhattanLength() <= 2); // centred on it
        options->General()->ShowFooter()->setChecked(false);
        options->findChild<QPushButton*>("SaveOptions")->click();
        // The window hears back by a posted ID_PREFS_CHANGED.
        QTRY_VERIFY(!w->PaneAt(0)->FooterShown());
        QVERIFY(!w->PaneAt(1)->FooterShown());
        // While it is open, the command brings the same window back instead of a second one.
        w->activateWindow();
        Press(Qt::Key_R);
        QCOMPARE(w->LastOptionsWindow(), options);
        // The same pointer from LastOptionsWindow does not rule out a second window, so the
        // visible ones are counted. Each comparison adds 0 or 1.
        int open = 0;
        for (QWidget* top : QApplication::topLevelWidgets())
            open += qobject_cast<OptionsWindow*>(top) != nullptr && top->isVisible();
        QCOMPARE(open, 1);
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(options));
        // Colours changed and cancelled are gone: the next window shows the stored ones.
        const rgb_color stored = options->Appearance()->Swatch(ColorTarget::Background)->Color();
        // Flipping bits with 0x55 gives another value in 0 to 255 whatever the stored one is: 255
        // becomes 170 and 0 becomes 85. The check below can then rely on a real change.
        options->Appearance()->Picker()->SetComponentByUser(0, stored.red ^ 0x55);
        QVERIFY(!(options->Appearance()->Swatch(ColorTarget::Background)->Color() == stored));
        // QPointer turns null when the window is destroyed, which is how the test sees that Cancel
        // did more than hide it. The plain `options` pointer must not be used after that.
        QPointer<OptionsWindow> cancelled = options;
        options->findChild<QPushButton*>("CancelOptions")->click();
        QTRY_VERIFY(cancelled.isNull());
        w->activateWindow();
        Press(Qt::Key_R);
        QVERIFY(w->LastOptionsWindow());
        QVERIFY(w->LastOptionsWindow()->Appearance()->Swatch(ColorTarget::Background)->Color() == stored);
        // The default -1 matches no colour component, so this passes only if the key is in the
        // file with the old value.
        QCOMPARE(GetPrefInt("bgRed", -1), int(stored.red)); // nothing was written
    }

    void ftpConnectionsOpensTheSessionsWindow()
    {
        VantorWindow* w = Start();
        // A server that refuses at once; the password in the file keeps the
        // credential store out of this test.
        if (!Exists(ftp::SessionFolder()))
            MakeFolder(ftp::SessionFolder());
        WriteFile(ftp::SessionFolder() + "/home.ftp", "Host=127.0.0.1\nPort=1\nUser=u\nPass=p\n");
        Press(Qt::Key_F);
        QPointer<ConWin> sessions;
        // The window is found among the visible top-level widgets by its type. If none is there,
        // `sessions` stays null and the next check fails.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* each = qobject_cast<ConWin*>(top); each && each->isVisible())
                sessions = each;
        QVERIFY(sessions);
        QVERIFY((sessions->geometry().center() - w->geometry().center()).manhattanLength() <= 2);
        QCOMPARE(sessions->List()->count(), 1);
        // Connect comes back to the main window, whose focused pane tries the server
        // and stays on its folder when it fails.
        const std::string before = w->PaneAt(0)->GetPath();
        fAlerts.Clear();
        sessions->findChild<QPushButton*>("bConnect")->click();
        // The sessions window goes away first and the failed connection is reported afterwards, so
        // there are two waits in that order.
        QTRY_VERIFY(sessions.isNull());
        QTRY_COMPARE(fAlerts.Count(), size_t(1));
        QCOMPARE(fAlerts.Alerts()[0].title, std::string("Connect Failed"));
        QCOMPARE(w->PaneAt(0)->GetPath(), before);
    }

    void aboutBox()
    {
        Start();
        Trigger(ID_FILE_ABOUT);
        QCOMPARE(fAlerts.Count(), size_t(1));
        QCOMPARE(fAlerts.Alerts()[0].title, std::string("About Pantrel"));
        QCOMPARE(fAlerts.Alerts()[0].buttons, std::vector<std::string>{"Big Deal"});
    }

    void emptyTrashRemovesEverythingInIt()
    {
        Start();
        const std::string files = HomeTrashFolder() + "/files";
        QDir().mkpath(QString::fromStdString(files));
        // A folder with a file in it shows that the trash is emptied to its full depth and not
        // just of loose files.
        MakeFolder(files + "/old");
        MakeFile(files + "/old/inner", 5);
        MakeFile(files + "/gone.txt", 5);
        Trigger(ID_FILE_TRASH);
        // The removal runs in the background, hence the wait. No alert may come up, so the command
        // asks no question first.
        QTRY_COMPARE(ListNames(files), std::vector<std::string>{});
        QCOMPARE(fAlerts.Count(), size_t(0));
    }

    void terminalStartsInThePaneOrTheSelectedFolder()
    {
        VantorWindow* w = StartThree();
        Focus(1);
        std::remove(fTerminalRecord.c_str());
        Press(Qt::Key_T, Qt::ShiftModifier);
        QTRY_VERIFY(Exists(fTerminalRecord));
        // The recorder writes its working folder, then FOLDER_PATH, then its arguments. Two equal
        // lines mean that both name the folder and no argument was passed.
        QCOMPARE(Lines(ReadFile(fTerminalRecord)), (std::vector<std::string>{fB, fB}));

        // The popup item of a folder row opens that folder.
        std::remove(fTerminalRecord.c_str());
        SelectRow(w->PaneAt(1), "sub");
        Send(ID_APPS_TERMINALHERE);
        QTRY_VERIFY(Exists(fTerminalRecord));
        QCOMPARE(Lines(ReadFile(fTerminalRecord)), (std::vector<std::string>{fB + "/sub", fB + "/sub"}));
        QCOMPARE(fAlerts.Count(), size_t(0));
    }

    // A help page without a program to show it, and a terminal that ends at once,
    // are told with the reason.
    void helpAndTerminalFailuresAreTold()
    {
        // The members read the environment when the object is made, so it must stand before the
        // first qputenv. The destructor puts the values back even when a check leaves the test
        // early; later tests would otherwise run with an unusable PATH.
        struct RestoreEnv {
            QByteArray path = qgetenv("PATH"), terminal = qgetenv("TERMINAL");
            ~RestoreEnv()
            {
                qputenv("PATH", path);
                qputenv("TERMINAL", terminal);
            }
        } restore;
        Start();
        const std::string bin = MakeTempFolder("bin");
        // PATH now names only an empty folder, so an xdg-open installed on the machine is not
        // found. The scripts still work, since they name /bin/sh in full and use commands built
        // into the shell.
        qputenv("PATH", QByteArray::fromStdString(bin));
        struct Case {
            const char* name;
            uint32_t command;
            const char* script;   // installed as bin/xdg-open or as the terminal; none: no xdg-open
            const char* told;     // in the alert's text
        };
        // The order matters: the first case needs a folder without xdg-open, and the later ones
        // leave their script in it. In the last case $$ is the shell's own process number, so the
        // terminal script ends itself by the signal.
        const Case cases[] = {
            {"no xdg-open", ID_HELP_INDEX, nullptr, "xdg-open is not installed"},
            {"no viewer", ID_HELP_KEYS, "exit 3", "No program to open it was found"},
            {"viewer fails", ID_HELP_INDEX, "exit 4", "failed to start"},
            {"terminal exits", ID_APPS_TERMINAL, "echo 'cannot open display' >&2; exit 1", "exit status 1"},
            {"terminal crashes", ID_APPS_TERMINAL, "kill -SEGV $$", "signal 11"},
        };
        for (const Case& c : cases) {
            fAlerts.Clear();
            if (c.script) {
                const std::string program = bin + (c.command == ID_APPS_TERMINAL ? "/terminal" : "/xdg-open");
                WriteFile(program, std::string("#!/bin/sh\n") + c.script + "\n");
                chmod(program.c_str(), 0755);
                qputenv("TERMINAL", QByteArray::fromStdString(bin + "/terminal"));
            }
            Trigger(c.command);
            // The failure is known only after the program has ended, so the alert is waited for.
            // The alerts were cleared for this case, so a count of 1 means this one alone.
            QTRY_VERIFY2(fAlerts.Count() == 1, c.name);
            const AlertRecord& alert = fAlerts.Alerts()[0];
            QCOMPARE(alert.title, std::string("Hey"));
            QVERIFY2(alert.text.find(c.told) != std::string::npos, (std::string(c.name) + ": " + alert.text).c_str());
            // rfind with position 0 can match only at the start, so the text must begin with this
            // sentence. The reason may stand anywhere in it.
            if (c.command == ID_APPS_TERMINAL)
                QVERIFY(alert.text.rfind("Couldn't launch the terminal", 0) == 0);
            else
                QVERIFY(alert.text.rfind("Couldn't show the help page.", 0) == 0);
        }
    }

    void addOnsMenuRunsAnAddOnOnTheMarkedEntries()
    {
        VantorWindow* w = StartThree();
        QAction* item = nullptr;
        for (QAction* action : w->AddOnsMenu()->actions())
            if (action->text() == "MakeArchive")
                item = action;
        QVERIFY(item);
        QCOMPARE(item->shortcut(), QKeySequence(Qt::ControlModifier | Qt::Key_A));

        Focus(0);
        SelectRow(w->PaneAt(0), "file.txt");
        std::remove(fAddOnRecord.c_str());
        Press(Qt::Key_A);
        // One run gives the marker, the working folder, an empty FOLDER_PATH and the selected
        // entry as the argument.
        const std::vector<std::string> firstRun = {"run", fA, "", fA + "/file.txt"};
        QTRY_VERIFY(Exists(fAddOnRecord));
        // The appending script creates the file before its text is in it, so its existence is not
        // enough and the contents are compared until they match.
        QTRY_COMPARE(Lines(ReadFile(fAddOnRecord)), firstRun);

        // Nothing to act on: the user is told and the add-on does not run. A later
        // run on "sub" is the only one recorded after the first.
        SelectRow(w->PaneAt(0), "..");
        item->trigger();
        QCOMPARE(fAlerts.Texts(), std::vector<std::string>{"Please select an item first"});
        SelectRow(w->PaneAt(0), "sub");
        Press(Qt::Key_A);
        std::vector<std::string> twoRuns = firstRun;
        // The second record follows the first, eight lines in all. A run on ".." would have put
        // lines of its own between them and failed the comparison.
        for (const std::string& line : {std::string("run"), fA, std::string(), fA + "/sub"})
            twoRuns.push_back(line);
        QTRY_COMPARE(Lines(ReadFile(fAddOnRecord)), twoRuns);

        // A pointer that is not an item of the menu runs nothing.
        Message forged(ID_ADDON_RUN);
        // The window is a real object but no action of the Add-Ons menu, so the dispatcher has to
        // match the pointer against the menu's items before it runs anything.
        forged.AddPointer("source", w);
        w->MessageReceived(&forged);
        // This is still the one alert from the ".." step: the forged message is dropped without a
        // word to the user.
        QCOMPARE(fAlerts.Count(), size_t(1));
    }

    void treeViewIsShownRemovedAndKeptInTheSettings()
    {
        VantorWindow* w = StartThree();
        Focus(1);
        Press(Qt::Key_V);
        QVERIFY(w->PaneAt(1)->IsTree());
        QVERIFY(!w->PaneAt(0)->IsTree());
        w->SaveSettings();
        // The default -1 is neither of the two expected values, so both keys must have been
        // written: 1 for the pane with a tree and 0 for the one without.
        QCOMPARE(GetPrefInt(keys::PaneType(1), -1), 1);
        QCOMPARE(GetPrefInt(keys::PaneType(0), -1), 0);
        fWindow.reset();

        w = Start(); // the settings file as saved: the second pane comes back with its tree
        QCOMPARE(w->CountPanes(), 3);
        QVERIFY(w->PaneAt(1)->IsTree());
        Focus(1);
        Press(Qt::Key_V, Qt::ShiftModifier);
        QVERIFY(!w->PaneAt(1)->IsTree());
    }

    void openUpAndDownThroughTheMenus()
    {
        VantorWindow* w = StartThree();
        Focus(0);
        SelectRow(w->PaneAt(0), "sub");
        Press(Qt::Key_O);
        QCOMPARE(w->PaneAt(0)->GetPath(), fA + "/sub");
        Press(Qt::Key_Up);
        QCOMPARE(w->PaneAt(0)->GetPath(), fA);
        // Nothing was selected after going up, so this passes only if going up leaves the row of
        // the folder just left, "sub", selected.
        Press(Qt::Key_Down);
        QCOMPARE(w->PaneAt(0)->GetPath(), fA + "/sub");
    }
};

PANTREL_QTEST_MAIN(CommandsTest)
#include "CommandsTest.moc"
