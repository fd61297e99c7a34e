// Keys, clicks, marking, opening and navigation in a directory list.
#include "platform/MessageCodes.h"
#include "PaneFixture.h"
#include "panes/PtlFtr.h"
#include "settings/Common.h"
#include "support/AlertRecorder.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>

using namespace testsupport;
using Names = std::vector<std::string>;

namespace {
// Rows come back in ascending order and row 0 ("..") is included, so the result can be compared
// directly with a literal list.
std::vector<int> MarkedRows(const DirView* list)
{
    std::vector<int> rows;
    for (int i = 0; i < list->CountItems(); ++i)
        if (list->ItemAt(i)->IsMarked())
            rows.push_back(i);
    return rows;
}

// The point is the centre of the cell in column 1, in viewport coordinates. The clicks must
// therefore be sent to viewport() and not to the list itself.
QPoint RowPoint(DirView* list, int row)
{
    return list->visualRect(list->Model()->index(row, 1)).center();
}

// A folder with "..", a folder "data", files dist (1000 bytes), Docs (2048), eve (5000).
std::string Folder()
{
    // The tests below use fixed row numbers for this folder: 0 "..", 1 data, 2 dist, 3 Docs, 4
    // eve. Adding or renaming an entry shifts them.
    std::string dir = MakeTempFolder();
    MakeFolder(dir + "/data");
    MakeFile(dir + "/dist", 1000);
    MakeFile(dir + "/Docs", 2048);
    MakeFile(dir + "/eve", 5000);
    return dir;
}
} // namespace

// Each test builds its own temporary folder and PaneFixture, so no marks or selection carry over
// from one test to the next.
class InteractionTest : public QObject {
    Q_OBJECT
    AlertRecorder fAlerts;

private slots:
    // Qt Test calls init() before every test function. Ignoring case puts dist before Docs; byte
    // order would put Docs first, because 'D' sorts before 'd', and rows 2 and 3 would swap.
    void init() { SetPref("bCaseSensitiveSort", "0"); }

    void footerTotals()
    {
        PaneFixture f(Folder());
        f.List()->Mark(3, 3); // Docs
        // The sizes are added first and then cut to whole k: 1000 + 2048 + 5000 = 8048 bytes,
        // which is 7.86k and shows as 7k. Cutting each file first would give 0 + 2 + 4 = 6. The
        // folder data is not among the 3 files.
        QCOMPARE(QString::fromStdString(f.List()->GetFiles()), QString("2 of 7k in 1 of 3 files selected"));
        QCOMPARE(f.pane->Footer()->Text(), QString("2 of 7k in 1 of 3 files selected"));
    }

    void clicksMark()
    {
        std::string dir = MakeTempFolder();
        // Files f0 to f8 take rows 1 to 9, below "..", which leaves room for every row clicked
        // here.
        for (int i = 0; i < 9; ++i)
            MakeFile(dir + "/f" + std::to_string(i));
        PaneFixture f(dir);
        DirView* l = f.List();
        QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, RowPoint(l, 3));
        QCOMPARE(l->CurrentSelection(), 3);
        // The plain click on row 3 set the start of the range, and both ends are included.
        QTest::mouseClick(l->viewport(), Qt::LeftButton, Qt::ShiftModifier, RowPoint(l, 7));
        QCOMPARE(MarkedRows(l), (std::vector<int>{3, 4, 5, 6, 7}));
        QCOMPARE(l->CurrentSelection(), 7);
        // Shift+Control adds a range to the marks.
        QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, RowPoint(l, 1));
        QVERIFY2(MarkedRows(l).empty(), "a plain click clears the marks");
        QTest::mouseClick(l->viewport(), Qt::LeftButton, Qt::ShiftModifier, RowPoint(l, 2));
        // Rows 1 and 2 are already marked at this point and have to survive, unlike with Shift
        // alone.
        QTest::mouseClick(l->viewport(), Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier, RowPoint(l, 5));
        QCOMPARE(MarkedRows(l), (std::vector<int>{1, 2, 3, 4, 5}));
        // Control+click after a plain click marks both rows.
        QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, RowPoint(l, 2));
        QTest::mouseClick(l->viewport(), Qt::LeftButton, Qt::ControlModifier, RowPoint(l, 5));
        QCOMPARE(MarkedRows(l), (std::vector<int>{2, 5}));
        // Control+click moves the anchor as well. That is why the next Shift+click on row 7 gives
        // 5 to 7 and not 2 to 7.
        QCOMPARE(l->AnchorRow(), 5);
        // Shift+click replaces the earlier marks by the new range.
        QTest::mouseClick(l->viewport(), Qt::LeftButton, Qt::ShiftModifier, RowPoint(l, 7));
        QCOMPARE(MarkedRows(l), (std::vector<int>{5, 6, 7}));
        // A press on a marked row released without moving clears the marks.
        QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, RowPoint(l, 5));
        QVERIFY(MarkedRows(l).empty());
        // A press that moves 9 pixels and is released only selects the row.
        QTest::mousePress(l->viewport(), Qt::LeftButton, {}, RowPoint(l, 6));
        QTest::mouseMove(l->viewport(), RowPoint(l, 6) + QPoint(9, 0));
        QTest::mouseRelease(l->viewport(), Qt::LeftButton, {}, RowPoint(l, 6) + QPoint(9, 0));
        QCOMPARE(l->CurrentSelection(), 6);
    }

    void pageDownSelectsTheBottomRow()
    {
        std::string dir = MakeTempFolder();
        // Numbers 100 to 159 all have three digits, so name order equals number order. The rows
        // must overfill the view, or the second Page Down would have nowhere to go.
        for (int i = 0; i < 60; ++i)
            MakeFile(dir + "/f" + std::to_string(100 + i));
        PaneFixture f(dir);
        DirView* l = f.List();
        // The view is not a whole number of rows high: the bottom row shows in part.
        auto bottomRow = [l] { return l->indexAt(QPoint(2, l->viewport()->height() - 2)).row(); };
        // A precondition of the test: with a remainder of zero no row would be cut off at the
        // bottom, and the case would go unchecked.
        QVERIFY(l->viewport()->height() % l->visualRect(l->Model()->index(0, 1)).height() != 0);
        l->Select(3);
        QTest::keyClick(l, Qt::Key_PageDown);
        QVERIFY(l->CurrentSelection() > 3);
        // bottomRow() is evaluated after the key press, so it sees the view as already scrolled.
        QCOMPARE(l->CurrentSelection(), bottomRow());
        const int first = l->CurrentSelection();
        QTest::keyClick(l, Qt::Key_PageDown);
        QVERIFY(l->CurrentSelection() > first);
        QCOMPARE(l->CurrentSelection(), bottomRow());
    }

    void contextMenuMarksTheRow()
    {
        PaneFixture f(Folder());
        DirView* l = f.List();
        QStringList labels;
        // Has to be called before the right click. The labels are read as soon as mouseClick
        // returns, so the timer must fire while the click is still being handled and the menu is
        // open.
        auto closeMenu = [&] {
            QTimer::singleShot(50, [&] {
                if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                    QCOMPARE(menu->objectName(), QString("DirViewPopUp"));
                    // Emptied for each menu, so the checks see only the latest one.
                    labels.clear();
                    for (QAction* a : menu->actions())
                        if (!a->isSeparator())
                            labels << a->text();
                    menu->close();
                }
            });
        };
        l->Mark(2, 2);
        closeMenu();
        QTest::mouseClick(l->viewport(), Qt::RightButton, {}, RowPoint(l, 3));
        QCOMPARE(MarkedRows(l), std::vector<int>{3}); // "an unmarked row: the other marks go"
        QCOMPARE(labels, (QStringList{"Open", "Open With", "Edit Name", "Get Info", "Identify", "Delete File(s)",
                             "Calculate Checksums…", "Verify Checksums", "Paste", "New Folder", "Open Tracker", "Open Terminal", "Add Pane", "Remove Pane", "View Tree"}));
        // Row 3 is still marked from the previous right click and Mark adds to the marks, so rows
        // 2 and 3 are both marked before the next click.
        l->Mark(2, 2);
        closeMenu();
        QTest::mouseClick(l->viewport(), Qt::RightButton, {}, RowPoint(l, 3));
        QCOMPARE(MarkedRows(l), (std::vector<int>{2, 3})); // "a marked row keeps all marks"
        closeMenu();
        // Row 1 is the folder data, whose name appears in the menu entry.
        QTest::mouseClick(l->viewport(), Qt::RightButton, {}, RowPoint(l, 1));
        QVERIFY(labels.contains("Open Terminal To [data]"));
        closeMenu();
        QTest::mouseClick(l->viewport(), Qt::RightButton, {}, RowPoint(l, 0));
        QCOMPARE(labels.first(), QString("Up One Level"));
        QVERIFY(MarkedRows(l).empty());
    }

    void navigateUpAndDown()
    {
        std::string dir = Folder();
        PaneFixture f(dir + "/data");
        QTest::keyClick(f.List(), Qt::Key_Backspace);
        // Listing runs asynchronously, so the rows can be checked only after this wait.
        QVERIFY(WaitForListing(f.List()));
        QCOMPARE(f.List()->GetPath(), dir);
        // Going up selects the folder just left, which is what lets NavigateDown return to it
        // without a Select.
        QCOMPARE(f.List()->ItemAt(f.List()->CurrentSelection())->GetEntryName(), std::string("data"));
        f.pane->NavigateDown();
        QVERIFY(WaitForListing(f.List()));
        QCOMPARE(f.List()->GetPath(), dir + "/data");
        // Enter on ".." goes up, Enter on a folder goes in.
        f.List()->Select(0);
        QTest::keyClick(f.List(), Qt::Key_Return);
        QVERIFY(WaitForListing(f.List()));
        QCOMPARE(f.List()->GetPath(), dir);
        f.List()->Select(f.List()->FindItem("data"));
        QTest::keyClick(f.List(), Qt::Key_Return);
        QVERIFY(WaitForListing(f.List()));
        QCOMPARE(f.List()->GetPath(), dir + "/data");
    }

    void selectedPaths()
    {
        PaneFixture f("/");
        std::string out;
        const int boot = f.List()->FindItem("tmp");
        // FindItem gives -1 for a missing name, which must not reach Select.
        QVERIFY(boot >= 0);
        f.List()->Select(boot);
        QCOMPARE(f.List()->GetSelected(&out), PT_FOLDER);
        QCOMPARE(out, std::string("/tmp"));
        std::string dir = Folder();
        f.List()->SetPath(dir.c_str());
        QVERIFY(WaitForListing(f.List()));
        f.List()->Select(f.List()->FindItem("eve"));
        QCOMPARE(f.List()->GetSelected(&out), PT_FILE);
        // For a file, GetSelected gives the folder that holds it; for a folder, as with /tmp
        // above, the path of the folder itself.
        QCOMPARE(out, dir);
        QCOMPARE(f.List()->GetItemPath(), dir + "/eve");
        f.List()->Mark(2, 2);
        // The marked row wins over eve, the row last passed to Select.
        QCOMPARE(f.List()->GetItemPath(), dir + "/dist");
    }

    void functionKeysSendRequests()
    {
        PaneFixture f(Folder());
        // Nothing is marked, so the requests concern the selected row, dist.
        f.List()->Select(2);
        QTest::keyClick(f.List(), Qt::Key_F5);
        QTest::keyClick(f.List(), Qt::Key_F6);
        QTest::keyClick(f.List(), Qt::Key_F9);
        QTest::keyClick(f.List(), Qt::Key_F7);
        QTest::keyClick(f.List(), Qt::Key_F7, Qt::ControlModifier);
        QTest::keyClick(f.List(), Qt::Key_F1);
        const auto& m = f.window.messages;
        // The codes follow the order of the keys. F5, F6 and F9 share one code and differ only in
        // "TypeOfCopy".
        QCOMPARE(f.window.Codes(), (std::vector<uint32_t>{B_SIMPLE_DATA, B_SIMPLE_DATA, B_SIMPLE_DATA, ID_FILE_FOLDER,
                                      ID_VIEW_QUERY, ID_HELP_KEYS}));
        QCOMPARE(m[0].GetString("TypeOfCopy"), std::string("Copy"));
        QCOMPARE(m[1].GetString("TypeOfCopy"), std::string("Move"));
        QCOMPARE(m[2].GetString("TypeOfCopy"), std::string("Link"));
        // The flag travels as text, not as a bool.
        QCOMPARE(m[0].GetString("Dragging"), std::string("false"));
        QCOMPARE(m[0].GetString("Direction"), std::string("Right"));
        QCOMPARE(m[0].GetString("From"), f.List()->GetPath());
        entry_ref ref;
        QVERIFY(m[0].FindRef("refs", &ref));
        QCOMPARE(ref.path, f.List()->GetPath() + "/dist");
        QCOMPARE(m[0].CountValues("refs"), 1);
    }

    void unfocusedListShowsNoSelection()
    {
        PaneFixture f(Folder());
        auto* other = new QWidget(&f.window);
        other->setFocusPolicy(Qt::StrongFocus);
        other->setGeometry(0, 0, 5, 5);
        // A child added to a window already shown stays hidden until show(), and a hidden widget
        // cannot take the focus.
        other->show();
        f.window.activateWindow();
        // Qt gives widgets keyboard focus only in an active window, so the focus changes below
        // depend on this wait.
        QVERIFY(QTest::qWaitForWindowActive(&f.window));
        f.List()->setFocus();
        f.List()->Select(3);
        other->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(f.List()->CurrentSelection(), -1);
        f.List()->setFocus(Qt::TabFocusReason);
        // The list reports -1 while unfocused but remembers row 3 and restores it.
        QTRY_COMPARE(f.List()->CurrentSelection(), 3);
    }
};

// The .moc file is included after this because a Q_OBJECT class is defined in a .cpp file.
PANTREL_QTEST_MAIN(InteractionTest)
#include "InteractionTest.moc"
