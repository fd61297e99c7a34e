// "Open Trash" and "Restore" from the main window: the Trash shown in the focused
// pane with where each entry came from, the marked entries put back, the clash
// question answered per entry, and a rename inside the Trash.
#include "platform/MessageCodes.h"
#include "app/VantorWindow.h"
#include "fileops/Trash.h"
#include "fileops/VantorEntry.h"
#include "panes/DirPane.h"
#include "panes/DirView.h"
#include "platform/Directories.h"
#include "settings/Common.h"
#include "settings/SettingsKeys.h"
#include "support/AlertRecorder.h"
#include "support/Fixture.h"
#include "support/PaneTestUtil.h"
#include "support/TempHome.h"

#include <QAction>
#include <QApplication>
#include <QDate>
#include <QTest>

using namespace testsupport;

class TrashCommandsTest : public QObject {
    Q_OBJECT
    AlertRecorder fAlerts;

private slots:
    void restoresMarkedEntriesAskingOnClashes()
    {
        QCOMPARE(EmptyTrash(), B_OK);
        const std::string home = MakeTempFolder("restore");
        WriteFile(home + "/a.txt", "old a");
        WriteFile(home + "/b.txt", "old b");
        MakeFolder(home + "/sub");
        WriteFile(home + "/sub/c", "c");
        for (const char* name : {"a.txt", "b.txt", "sub/c"})
            QCOMPARE(VantorEntry(home + "/" + name).TrashIt(), B_OK);
        WriteFile(home + "/a.txt", "new a");
        WriteFile(home + "/b.txt", "new b");
        QVERIFY(::rmdir((home + "/sub").c_str()) == 0);

        CreatePrefFile(keys::kFolder, keys::kPrefFile);
        WriteFile(UserSettingsFolder() + "/Pantrel/Pantrel.pref", "NumPanes=1\nPane0=" + home + "\n");
        VantorWindow window(QRect(10, 40, 800, 600), "Pantrel");
        window.Start();
        DirView* list = window.PaneAt(0)->GetDirView();
        QVERIFY(WaitForListing(list));
        list->setFocus();
        QCOMPARE(window.ActionFor(ID_FILE_RESTORE)->shortcut().toString(QKeySequence::PortableText), QString("Ctrl+Shift+R"));

        window.ActionFor(ID_FILE_OPENTRASH)->trigger();
        QTRY_COMPARE(list->GetPath(), TrashFilesFolder());
        QVERIFY(WaitForListing(list));
        QTRY_COMPARE(list->CountItems(), 4); // ".." and the three
        // Each row tells where it came from and when it was deleted.
        const QString today = QDate::currentDate().toString(Qt::ISODate);
        for (const auto& [name, from] : {std::pair{"a.txt", home}, {"c", home + "/sub"}}) {
            const QString extra = list->Source().ExtraText(*list->ItemAt(list->FindItem(name)));
            QVERIFY2(extra.startsWith(QString::fromStdString("from " + from + ", deleted ")), qPrintable(extra));
            QVERIFY2(extra.contains(today) || extra.contains(QDate::currentDate().addDays(-1).toString(Qt::ISODate)), qPrintable(extra));
        }
        QCOMPARE(list->Source().ExtraText(*list->ItemAt(0)), QString());
        list->Mark(1, 3);
        // Rows are sorted by name: a.txt, b.txt, c.
        fAlerts.Answer("Skip");
        fAlerts.Answer("Keep Both");
        window.ActionFor(ID_FILE_RESTORE)->trigger();
        QTRY_VERIFY(Exists(home + "/sub/c") && Exists(home + "/b (restored).txt"));
        QCOMPARE(fAlerts.Count(), size_t(2));
        QCOMPARE(fAlerts.Alerts()[0].text, "\"" + home + "/a.txt\" already exists.\nRestore the one from the Trash beside it?");
        QCOMPARE(fAlerts.Alerts()[0].buttons, (std::vector<std::string>{"Cancel", "Skip", "Keep Both"}));
        QCOMPARE(ReadFile(home + "/a.txt"), std::string("new a"));
        QCOMPARE(ReadFile(home + "/b.txt"), std::string("new b"));
        QCOMPARE(ReadFile(home + "/b (restored).txt"), std::string("old b"));
        QCOMPARE(ReadFile(home + "/sub/c"), std::string("c"));
        // What is left in the Trash: the skipped one, with its info.
        QCOMPARE(ListNames(TrashFilesFolder()), std::vector<std::string>{"a.txt"});
        QCOMPARE(ListNames(HomeTrashFolder() + "/info"), std::vector<std::string>{"a.txt.trashinfo"});
        QTRY_COMPARE(list->CountItems(), 2);
        // Renamed in the Trash, an entry keeps its info under its new name.
        QVERIFY(list->Rename("z.txt", list->FindItem("a.txt")));
        QCOMPARE(ListNames(HomeTrashFolder() + "/info"), std::vector<std::string>{"z.txt.trashinfo"});
    }
};

PANTREL_QTEST_MAIN(TrashCommandsTest)
#include "TrashCommandsTest.moc"
