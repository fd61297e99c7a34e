// The multi-rename window: the live table with a clash in red blocking Rename,
// a rename run in a transfer window, and Undo giving the old names back.
#include "fileops/MultiRenameWin.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

using namespace testsupport;

namespace {
constexpr int kTimeoutMs = 20000;
} // namespace

class MultiRenameWinTest : public QObject {
    Q_OBJECT
private slots:
    void renamesAndUndoes()
    {
        RegisterRenameOperations();
        const std::string folder = MakeTempFolder("multi");
        // Each file holds its own name as its content, so the read after the rename can tell which
        // file ended up under the new name.
        for (const char* name : {"a.txt", "b.txt", "keep"})
            WriteFile(folder + "/" + name, name);
        // The last list names everything in the folder. It includes keep, which is not being
        // renamed but can still be clashed with.
        MultiRenameWin window(folder, {{"a.txt", 0}, {"b.txt", 0}}, {"a.txt", "b.txt", "keep"}, nullptr);
        window.show();
        // A pattern without placeholders gives its plain text as the new name, here one that
        // already exists.
        window.PatternField()->setText("keep");
        QCOMPARE(window.Table()->topLevelItem(0)->text(1), QString("keep"));
        QCOMPARE(window.Table()->topLevelItem(0)->foreground(1).color(), QColor(Qt::red));
        QVERIFY(!window.RenameButton()->isEnabled());

        // The row at index 1 is b.txt, so counter 2, name b and extension txt give 2-b.txt.
        window.PatternField()->setText("[C]-[N].[E]");
        QCOMPARE(window.Table()->topLevelItem(1)->text(1), QString("2-b.txt"));
        QVERIFY(window.RenameButton()->isEnabled());
        QSignalSpy renamed(&window, &MultiRenameWin::renamed);
        window.RenameButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(renamed.count(), 1, kTimeoutMs);
        QCOMPARE(ListNames(folder), (std::vector<std::string>{"1-a.txt", "2-b.txt", "keep"}));
        QCOMPARE(ReadFile(folder + "/2-b.txt"), std::string("b.txt"));
        QVERIFY(window.UndoButton()->isEnabled());

        window.UndoButton()->click();
        // The spy keeps counting across both runs, so the undo is the second signal. The folder is
        // read after it because the work need not be finished when click() returns.
        QTRY_COMPARE_WITH_TIMEOUT(renamed.count(), 2, kTimeoutMs);
        QCOMPARE(ListNames(folder), (std::vector<std::string>{"a.txt", "b.txt", "keep"}));
        QVERIFY(!window.UndoButton()->isEnabled());
        QCOMPARE(window.Table()->topLevelItem(0)->text(0), QString("a.txt"));
    }
};

PANTREL_QTEST_MAIN(MultiRenameWinTest)
#include "MultiRenameWinTest.moc"
