// The hotlist from the main window: Ctrl+B's menu adds the focused pane's
// folder, shows a kept place in the focused pane, and its editor renames,
// reorders and deletes places.
#include "platform/MessageCodes.h"
#include "app/VantorWindow.h"
#include "panes/DirPane.h"
#include "panes/DirView.h"
#include "panes/Hotlist.h"
#include "panes/HotlistMenu.h"
#include "platform/Directories.h"
#include "settings/Common.h"
#include "settings/SettingsKeys.h"
#include "support/AlertRecorder.h"
#include "support/Fixture.h"
#include "support/PaneTestUtil.h"
#include "support/TempHome.h"

#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>

using namespace testsupport;

// Drives a main window over two temporary folders and checks the stored hotlist through
// LoadHotlist after the menu and then the editor have changed it. The single slot is one running
// scenario: each step works on the list and the pane the step before left, so the order matters.
// Every menu step triggers the hotlist action, polls OpenMenu until the popup is up, then triggers
// an entry found by Item.
class HotlistCommandsTest : public QObject {
    Q_OBJECT
    AlertRecorder fAlerts;

    // Gives null while no such menu is visible, which is what the callers poll on. The visibility
    // test passes over a menu that was closed but still exists.
    static QMenu* OpenMenu()
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* menu = qobject_cast<QMenu*>(widget); menu && menu->objectName() == "HotlistMenu" && menu->isVisible())
                return menu;
        return nullptr;
    }

    // Places are found by their text, the fixed commands by object name, so the test does not
    // depend on the commands' wording.
    static QAction* Item(QMenu* menu, const QString& text)
    {
        for (QAction* action : menu->actions())
            if (action->text() == text || action->objectName() == text)
                return action;
        return nullptr;
    }

private slots:
    void addShowAndEditPlaces()
    {
        const std::string a = MakeTempFolder("hot-a"), b = MakeTempFolder("hot-b");
        MakeFolder(a + "/inner");
        CreatePrefFile(keys::kFolder, keys::kPrefFile);
        // Written before the window is built, so that its one pane starts on a, the first folder
        // added.
        WriteFile(UserSettingsFolder() + "/Pantrel/Pantrel.pref", "NumPanes=1\nPane0=" + a + "\n");
        VantorWindow window(QRect(10, 40, 800, 600), "Pantrel");
        window.Start();
        DirView* list = window.PaneAt(0)->GetDirView();
        QVERIFY(WaitForListing(list));
        QCOMPARE(window.ActionFor(ID_NAV_HOTLIST)->shortcut().toString(QKeySequence::PortableText), QString("Ctrl+B"));

        auto addCurrent = [&] {
            window.ActionFor(ID_NAV_HOTLIST)->trigger();
            QVERIFY(WaitWhile([] { return OpenMenu() == nullptr; }));
            Item(OpenMenu(), "addCurrent")->trigger();
            // Triggering an action from code does not dismiss its menu, and a popup left open
            // would satisfy the next wait at once.
            OpenMenu()->close();
        };
        addCurrent();
        list->SetPath(b.c_str());
        QVERIFY(WaitForListing(list));
        addCurrent();
        addCurrent(); // a place is kept once
        std::vector<HotlistEntry> kept = LoadHotlist();
        QCOMPARE(int(kept.size()), 2);
        QCOMPARE(kept[0].place.path, a);

        // Choosing a place shows it in the pane.
        window.ActionFor(ID_NAV_HOTLIST)->trigger();
        QVERIFY(WaitWhile([] { return OpenMenu() == nullptr; }));
        // The pane shows b by now, so arriving at a proves the choice worked.
        Item(OpenMenu(), QString::fromStdString(kept[0].name))->trigger();
        QTRY_COMPARE(list->GetPath(), a);

        // The editor: the second place renamed and moved first, then the other deleted.
        window.ActionFor(ID_NAV_HOTLIST)->trigger();
        QVERIFY(WaitWhile([] { return OpenMenu() == nullptr; }));
        Item(OpenMenu(), "editHotlist")->trigger();
        HotlistEditor* editor = nullptr;
        // Each poll assigns editor anew, and the null test comes before isVisible.
        QVERIFY(WaitWhile([&] { return !(editor = window.findChild<HotlistEditor*>()) || !editor->isVisible(); }));
        editor->Rows()->item(1)->setText("Second");
        editor->Rows()->setCurrentRow(1);
        editor->UpButton()->click();
        // The rows went from a, b to a, Second and then Second, a, so row 1 is now a.
        editor->Rows()->setCurrentRow(1);
        editor->DeleteButton()->click();
        editor->accept();
        kept = LoadHotlist();
        QCOMPARE(int(kept.size()), 1);
        QCOMPARE(kept[0].name, std::string("Second"));
        QCOMPARE(kept[0].place.path, b);
    }
};

PANTREL_QTEST_MAIN(HotlistCommandsTest)
#include "HotlistCommandsTest.moc"
