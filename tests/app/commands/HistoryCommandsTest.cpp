// A pane's history from the main window: Alt+Left and Alt+Right through local
// folders and folders inside an archive with the row selected there coming
// back, Alt+Down's menu, and the history kept in the settings file over a
// restart of the window (lines that are not places left out).
#include "archive/ArchiveSupport.h"
#include "app/VantorWindow.h"
#include "panes/DirPane.h"
#include "panes/DirView.h"
#include "platform/Directories.h"
#include "platform/MessageCodes.h"
#include "settings/Common.h"
#include "settings/SettingsKeys.h"
#include "support/AlertRecorder.h"
#include "support/Fixture.h"
#include "support/PaneTestUtil.h"
#include "support/TempHome.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>

using namespace testsupport;

namespace {
std::string PrefFile()
{
    return UserSettingsFolder() + "/Pantrel/Pantrel.pref";
}

QMenu* OpenMenu()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* menu = qobject_cast<QMenu*>(widget); menu && menu->objectName() == "HistoryMenu" && menu->isVisible())
            return menu;
    return nullptr;
}
} // namespace

class HistoryCommandsTest : public QObject {
    Q_OBJECT
    AlertRecorder fAlerts;
    std::unique_ptr<VantorWindow> fWindow;
    std::string fRoot; // a/inner, b, nested.zip (a/b inside), file.txt

    void Start(const std::string& prefs)
    {
        if (!prefs.empty()) {
            CreatePrefFile(keys::kFolder, keys::kPrefFile);
            WriteFile(PrefFile(), prefs);
        }
        fWindow = std::make_unique<VantorWindow>(QRect(10, 40, 900, 600), "Pantrel");
        fWindow->Start();
        QApplication::setActiveWindow(fWindow.get());
        QVERIFY(QTest::qWaitForWindowActive(fWindow.get()));
        QVERIFY(WaitForListing(List()));
    }
    DirView* List() const { return fWindow->PaneAt(0)->GetDirView(); }
    // What the pane shows, as its place's label ("" when it is no place).
    std::string Shown() const
    {
        const std::optional<Place> place = List()->Source().Where();
        return place ? place->Label().toStdString() : std::string();
    }
    std::string Selected() const
    {
        const DirListItem* item = List()->ItemAt(List()->CurrentSelection());
        return item ? item->GetEntryName() : std::string();
    }
    // A key pressed in the focused list, as a user does; then its listing is awaited.
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers)
    {
        QApplication::setActiveWindow(fWindow.get());
        QWidget* focus = fWindow->focusWidget();
        QVERIFY(focus);
        QTest::keyClick(focus, key, modifiers);
        QVERIFY(WaitForListing(List()));
    }
    void Enter(const std::string& row)
    {
        const int at = List()->FindItem(row);
        QVERIFY2(at >= 0, row.c_str());
        List()->Select(at);
        Key(Qt::Key_Return, Qt::NoModifier);
    }

private slots:
    void initTestCase()
    {
        fRoot = MakeTempFolder("history");
        MakeFolder(fRoot + "/a");
        MakeFolder(fRoot + "/a/inner");
        MakeFolder(fRoot + "/b");
        MakeFile(fRoot + "/file.txt", 4);
        archivetest::MakeCase(fRoot + "/nested.zip", "nested");
    }
    void init()
    {
        std::remove(PrefFile().c_str());
        fAlerts.Clear();
    }
    void cleanup() { fWindow.reset(); }

    void altLeftAndRightWalkThePlacesWithTheirRows()
    {
        Start("NumPanes=1\nPane0=" + fRoot + "\n");
        const std::string r = fRoot, zip = fRoot + "/nested.zip", inZip = zip + "/a/";
        // "enter:X" opens row X, "back" and "forward" are Alt+Left and Alt+Right.
        struct Step {
            std::string keys, shown, selected;
        };
        const Step steps[] = {
            {"enter:a", r + "/a", ".."},
            {"enter:inner", r + "/a/inner", ".."},
            {"back", r + "/a", "inner"},
            {"back", r, "a"},
            {"back", r, "a"}, // nothing before the first place
            {"forward", r + "/a", "inner"},
            {"forward", r + "/a/inner", ".."},
            {"forward", r + "/a/inner", ".."}, // nothing after the last
            {"back", r + "/a", "inner"},
            {"back", r, "a"},
            // Somewhere new drops the places ahead; archive folders are places too.
            {"enter:nested.zip", zip, ".."},
            {"enter:a", inZip, ".."},
            {"forward", inZip, ".."},
            {"back", zip, "a"},
            {"back", r, "nested.zip"},
            {"forward", zip, "a"},
            {"forward", inZip, ".."},
        };
        for (const Step& step : steps) {
            if (step.keys.rfind("enter:", 0) == 0)
                Enter(step.keys.substr(6));
            else
                Key(step.keys == "back" ? Qt::Key_Left : Qt::Key_Right, Qt::AltModifier);
            const QByteArray where = QByteArray::fromStdString(step.keys + " -> " + step.shown);
            QVERIFY2(Shown() == step.shown, where + " shows " + QByteArray::fromStdString(Shown()));
            QVERIFY2(Selected() == step.selected, where + " selects " + QByteArray::fromStdString(Selected()));
        }
        QVERIFY(fAlerts.Texts().empty());
    }

    void historyMenuAndRestart()
    {
        Start("NumPanes=1\nPane0=" + fRoot + "\n");
        Enter("b");
        Enter("..");
        Enter("a");
        QCOMPARE(Shown(), fRoot + "/a");

        // The menu: newest first, the place shown checked.
        fWindow->ActionFor(ID_NAV_HISTORY)->trigger();
        QVERIFY(WaitWhile([] { return OpenMenu() == nullptr; }));
        QStringList labels;
        for (QAction* action : OpenMenu()->actions())
            labels << action->text() + (action->isChecked() ? "*" : "");
        const QString r = QString::fromStdString(fRoot);
        QCOMPARE(labels, QStringList({r + "/a*", r, r + "/b", r}));
        OpenMenu()->actions()[2]->trigger(); // the first visit of b
        OpenMenu()->close();
        QVERIFY(WaitForListing(List()));
        QCOMPARE(Shown(), fRoot + "/b");
        Key(Qt::Key_Left, Qt::AltModifier);
        QCOMPARE(Shown(), fRoot);
        QCOMPARE(Selected(), std::string("b"));

        // Over a restart: the places, the one shown and their rows come back.
        fWindow->SaveSettings();
        fWindow.reset();
        Start("");
        QCOMPARE(Shown(), fRoot);
        Key(Qt::Key_Right, Qt::AltModifier);
        QCOMPARE(Shown(), fRoot + "/b");
        Key(Qt::Key_Right, Qt::AltModifier);
        QCOMPARE(Shown(), fRoot);
        QCOMPARE(Selected(), std::string("a")); // left for a the second time
        Key(Qt::Key_Right, Qt::AltModifier);
        QCOMPARE(Shown(), fRoot + "/a");
    }

    void savedLinesThatAreNoPlacesAreLeftOut()
    {
        // A file of today (no history keys) loads as before: one place, the pane's folder.
        Start("NumPanes=1\nPane0=" + fRoot + "/a\n");
        QCOMPARE(List()->Session().History().Count(), size_t(1));
        fWindow.reset();

        // A count far too large, a relative folder, a line of no kind, a row
        // leading out of its folder, a gone folder: only the real places stay;
        // Back skips the gone one.
        const std::string prefs = "NumPanes=1\nPane0=" + fRoot + "/a\nPane0_History=100000\nPane0_HistoryAt=5\n"
            "Pane0_History0=folder:" + fRoot + "\nPane0_History0_Row=b\n"
            "Pane0_History1=folder:relative\n"
            "Pane0_History2=nonsense:" + fRoot + "\n"
            "Pane0_History3=folder:" + fRoot + "/gone\n"
            "Pane0_History4=folder:" + fRoot + "/b\nPane0_History4_Row=..%2F..%2Fetc\n"
            "Pane0_History5=folder:" + fRoot + "/a\n";
        Start(prefs);
        QCOMPARE(List()->Session().History().Count(), size_t(4));
        QCOMPARE(Shown(), fRoot + "/a");
        Key(Qt::Key_Left, Qt::AltModifier);
        QCOMPARE(Shown(), fRoot + "/b");
        QCOMPARE(Selected(), std::string(".."));
        Key(Qt::Key_Left, Qt::AltModifier); // the gone folder: nothing shown, and forgotten
        QCOMPARE(Shown(), fRoot + "/b");
        Key(Qt::Key_Left, Qt::AltModifier);
        QCOMPARE(Shown(), fRoot);
        QCOMPARE(Selected(), std::string("b"));
        QCOMPARE(List()->Session().History().Count(), size_t(3));
    }
};

PANTREL_QTEST_MAIN(HistoryCommandsTest)
#include "HistoryCommandsTest.moc"
