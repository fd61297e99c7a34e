// Transfer requests, drops, rename, new folders and delete requests of the lists,
// on real folders, with real transfer windows and the (temporary) Trash.
#include "platform/MessageCodes.h"
#include "app/AppWindows.h"
#include "PaneFixture.h"
#include "fileops/CopyWin.h"
#include "fileops/Trash.h"
#include "panes/EditControl.h"
#include "panes/QueryResultsSource.h"
#include "platform/Directories.h"
#include "settings/Common.h"
#include "support/AlertRecorder.h"
#include "support/Requests.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <algorithm>

using namespace testsupport;
using Names = std::vector<std::string>;

namespace {
// Builds a copy request marked as dragged, which is how the drop tests hand files to
// ReceiveTransfer() without sending any mouse events.
TransferRequest CopyRequest(const std::vector<std::string>& paths, const std::string& from)
{
    TransferRequest request = RefsRequest(TransferKind::Copy, paths, from);
    request.dragged = true;
    return request;
}
} // namespace

// Each test builds its own temporary folder and pane, gives the list a command, then checks the
// disk, the rows and the recorded alerts. File work and folder reading finish later than the call
// that starts them, so such results are polled with the QTRY macros, while refusals and questions
// are checked at once.
class RequestsTest : public QObject {
    Q_OBJECT
    AlertRecorder fAlerts;

private slots:
    void initTestCase() { AppWindows::Install(); }
    // Qt Test runs this before each test function, so alert counts start from zero and indexes
    // such as Alerts()[0] refer to the current test alone.
    void init() { fAlerts.Clear(); }

    void newFolderNumbering()
    {
        std::string dir = MakeTempFolder();
        MakeFolder(dir + "/New Folder");
        MakeFolder(dir + "/New Folder 2");
        MakeFile(dir + "/New Folder 3"); // a file of that name blocks it too
        PaneFixture f(dir);
        // "New Folder", "New Folder 2" and the file "New Folder 3" are all taken, so 4 is the
        // first free number.
        QCOMPARE(f.List()->Commands().NewFolderName(), std::string("New Folder 4"));
        f.List()->Commands().DoNewFolder();
        // Both conditions are needed: the folder exists on disk before its row does, and the
        // rename field can open only on a row.
        QTRY_VERIFY(Exists(dir + "/New Folder 4") && f.List()->IsRenaming()); // the row comes once it was read
        const int row = f.List()->CurrentSelection();
        QCOMPARE(f.List()->ItemAt(row)->GetEntryName(), std::string("New Folder 4"));
        QVERIFY(f.List()->ItemAt(row)->IsDir());
        // The field is open on it: typing a name and Enter renames it.
        auto* field = f.List()->findChild<EditControl*>("rename");
        QVERIFY(field);
        QTest::keyClicks(field, "Photos");
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY(Exists(dir + "/Photos"));
        // FindItem() gives -1 for a missing name and row 0 is "..", so a result above 0 means a
        // real entry was found.
        QTRY_VERIFY(f.List()->FindItem("Photos") > 0);
        QVERIFY(!f.List()->IsRenaming());
    }

    void renameRefusals()
    {
        std::string dir = MakeTempFolder();
        MakeFile(dir + "/a", 1);
        MakeFile(dir + "/b", 2);
        MakeFolder(dir + "/sub");
        PaneFixture f(dir);
        DirView* l = f.List();
        // The row number stays valid through the three calls below because each one is refused and
        // the folder does not change.
        const int a = l->FindItem("a");
        const std::string bData = ReadFile(dir + "/b");
        QVERIFY(!l->Rename("b", a)); // never replaces an existing entry
        QVERIFY(!l->Rename("sub/a", a)); // one name, not a path into another folder
        QVERIFY(!l->Rename("..", a));
        QCOMPARE(ListNames(dir), (Names{"a", "b", "sub"}));
        QCOMPARE(ReadFile(dir + "/b"), bData);
        // Escape and an empty text leave the name unchanged.
        l->Select(a);
        l->DoRename();
        auto* field = l->findChild<EditControl*>("rename");
        QVERIFY(field);
        QTest::keyClicks(field, "zzz");
        QTest::keyClick(field, Qt::Key_Escape);
        QTRY_VERIFY(!l->IsRenaming());
        l->DoRename();
        // The field is looked up again for the second opening, so the test does not depend on the
        // first field object being reused.
        field = l->findChild<EditControl*>("rename");
        QTRY_VERIFY(field && field->isVisible());
        field->clear();
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY(!l->IsRenaming());
        QCOMPARE(ListNames(dir), (Names{"a", "b", "sub"}));
        // The ".." row is never renamed.
        l->Select(0);
        l->DoRename();
        QVERIFY(!l->IsRenaming());
    }

    // Each row gives a name on disk, how many characters to erase, what to type, and the bytes
    // expected afterwards. For example, erasing the 3 characters "txt" and typing "md" must change
    // the extension and leave the bytes ff fe before it as they were.
    void renameFieldKeepsTheBytesNotEdited_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("erase"); // characters taken off the end of the field
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("newline, unchanged") << QByteArray("new\nline.txt") << 0 << QString() << QByteArray("new\nline.txt");
        QTest::newRow("bad bytes, new extension")
            << QByteArray("bad\xff\xfename.txt") << 3 << QString("md") << QByteArray("bad\xff\xfename.md");
        // The name really contains a backslash, an "x" and "41". It must not be read as an escape
        // for "A", so adding "b" gives those same characters plus "b".
        QTest::newRow("a backslash-x name, appended to")
            << QByteArray("a\\x41") << 0 << QString("b") << QByteArray("a\\x41b");
        // The opposite case: an escape typed by the user does become the single byte 01.
        QTest::newRow("typed escape") << QByteArray("plain") << 0 << QString("\\x01") << QByteArray("plain\x01");
    }

    void renameFieldKeepsTheBytesNotEdited()
    {
        QFETCH(QByteArray, name);
        QFETCH(int, erase);
        QFETCH(QString, typed);
        QFETCH(QByteArray, expected);
        std::string dir = MakeTempFolder();
        MakeFile(dir + "/" + name.toStdString(), 4);
        PaneFixture f(dir);
        DirView* l = f.List();
        l->Select(l->FindItem(name.toStdString()));
        l->DoRename();
        auto* field = l->findChild<EditControl*>("rename");
        QVERIFY(field);
        // Moves the cursor to the end without selecting anything; with text still selected, the
        // first Backspace would remove the whole selection instead of one character.
        field->end(false);
        for (int i = 0; i < erase; ++i)
            QTest::keyClick(field, Qt::Key_Backspace);
        if (!typed.isEmpty())
            QTest::keyClicks(field, typed);
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY(!l->IsRenaming());
        // The complete listing is compared, so a leftover under the old name would fail as well as
        // a wrong new name.
        QTRY_COMPARE(ListNames(dir), Names{expected.toStdString()});
        // Every typed name goes through the same inverse of the shown text.
        QCOMPARE(NameFromText(DisplayName(name.toStdString())), name.toStdString());
    }

    void renameFieldNamesItsEntry()
    {
        std::string dir = MakeTempFolder();
        for (const char* n : {"a", "b", "c"})
            MakeFile(dir + "/" + n);
        PaneFixture f(dir);
        DirView* l = f.List();
        // Selects the named row, starts a rename and returns the field, or null when none was
        // opened. The name must be in the list at that moment.
        auto open = [&](const char* name) {
            l->Select(l->FindItem(name));
            l->DoRename();
            return l->findChild<EditControl*>("rename");
        };
        // The rows move while the field is open: the entry it was opened on is renamed.
        EditControl* field = open("b");
        QVERIFY(field);
        std::remove((dir + "/a").c_str());
        // Waits until the list has noticed the removal. In name order "b" has then moved from row
        // 2 to row 1 and "c" has taken row 2, so a rename that went by the remembered row would
        // hit "c" and leave "b" and "z".
        QTRY_COMPARE(l->FindItem("a"), -1);
        field->setText("z");
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY(!l->IsRenaming());
        QTRY_COMPARE(ListNames(dir), (Names{"c", "z"}));
        // Its entry went away meanwhile: nothing is renamed.
        QTRY_VERIFY(l->FindItem("z") > 0);
        field = open("c");
        QVERIFY(field);
        std::remove((dir + "/c").c_str());
        // Only "z" is left now. Were the rename to fall on whichever row took the place of "c",
        // the folder would end up holding "y".
        QTRY_COMPARE(l->FindItem("c"), -1);
        field->setText("y");
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY(!l->IsRenaming());
        QCOMPARE(ListNames(dir), Names{"z"});
    }

    void deleteQuestions()
    {
        std::vector<std::string> twenty, twentyOne;
        // The names f0 to f19 go into the first list and f20 into the second; the insert below
        // then puts the twenty in front, giving lists of exactly 20 and 21 names.
        for (int i = 0; i < 21; ++i)
            (i < 20 ? twenty : twentyOne).push_back("f" + std::to_string(i));
        twentyOne.insert(twentyOne.begin(), twenty.begin(), twenty.end());
        // Twenty names is the longest list spelled out; with 21 the question gives just the
        // number. The rfind(text, 0) == 0 form used here tests whether the string starts with the
        // text.
        const std::string listed = ListCommands::DeleteQuestion(twenty, false);
        QVERIFY(listed.rfind("Do you really want to delete the following files/folders:\n\tf0\n\tf1", 0) == 0);
        QVERIFY(listed.find("\n\tf19") != std::string::npos);
        QCOMPARE(ListCommands::DeleteQuestion(twentyOne, false),
            std::string("Do you really want to delete the 21 selected files/folders?"));
        QCOMPARE(ListCommands::DeleteQuestion(twentyOne, true),
            std::string("Do you really want to permanently delete the 21 selected files/folders?"));
        QVERIFY(ListCommands::DeleteQuestion({"x"}, true).rfind("Do you really want permanently delete", 0) == 0);
    }

    void deleteMovesToTheTrashAndCancelKeepsMarks()
    {
        std::string dir = MakeTempFolder();
        MakeFile(dir + "/keep");
        MakeFile(dir + "/gone1");
        MakeFile(dir + "/gone2");
        PaneFixture f(dir);
        DirView* l = f.List();
        // Marks the whole range of rows between the two, which are neighbours, so "keep" stays
        // unmarked.
        l->Mark(l->FindItem("gone1"), l->FindItem("gone2"));
        // The answer must be set before Trash() is called, because the question is asked and
        // answered within that call.
        fAlerts.Answer("Cancel");
        l->Commands().Trash();
        QCOMPARE(fAlerts.Count(), size_t(1));
        QCOMPARE(fAlerts.Alerts()[0].title, std::string("Sir?"));
        QCOMPARE(fAlerts.Alerts()[0].buttons, (std::vector<std::string>{"Cancel", "Delete"}));
        QCOMPARE(int(l->MarkedRows().size()), 2);
        QCOMPARE(ListNames(dir), (Names{"gone1", "gone2", "keep"}));

        fAlerts.Answer("Delete");
        l->Commands().Trash();
        // The marks are gone as soon as Trash() returns, while the files themselves may still be
        // moving, hence the polling on the next lines.
        QVERIFY(l->MarkedRows().empty());
        QTRY_COMPARE(ListNames(dir), Names{"keep"});
        QTRY_COMPARE(RowNames(l), (Names{"..", "keep"}));
        const std::string trash = TrashFilesFolder();
        // This exact comparison needs a Trash that was empty before. A test added ahead of this
        // one that leaves files there would break it.
        QCOMPARE(ListNames(trash), (Names{"gone1", "gone2"}));
        // Beside the "files" folder the Trash keeps an "info" folder with one record for each
        // trashed entry, named after it.
        QVERIFY(Exists(ParentPath(trash) + "/info/gone1.trashinfo"));

        // Inside the Trash the question is about deleting for good.
        f.List()->SetPath(trash.c_str());
        // The Trash's rows must have been read before "gone1" can be looked up.
        QVERIFY(WaitForListing(l));
        l->Select(l->FindItem("gone1"));
        fAlerts.Answer("Delete");
        l->Commands().Trash();
        QVERIFY(fAlerts.Alerts().back().text.rfind("Do you really want permanently delete", 0) == 0);
        QCOMPARE(fAlerts.Alerts().back().type, AlertType::Stop);
        // Only the selected file is removed for good; its neighbour has to stay.
        QTRY_COMPARE(ListNames(trash), Names{"gone2"});
    }

    void dropsAndRefusals()
    {
        std::string src = MakeTempFolder(), dst = MakeTempFolder();
        MakeFile(src + "/one", 100);
        MakeFolder(dst + "/inner");
        PaneFixture f(dst);
        DirView* l = f.List();
        // Onto its own folder: nothing, not even a transfer window.
        QVERIFY(!l->Commands().ReceiveTransfer(CopyRequest({dst + "/inner"}, dst), -1));
        // Looks through all top-level windows for a CopyWin, since a transfer that had started
        // would show itself there even if it copied nothing.
        const QWidgetList windows = QApplication::topLevelWidgets();
        QVERIFY(std::none_of(windows.begin(), windows.end(), [](QWidget* w) { return qobject_cast<CopyWin*>(w); }));
        QCOMPARE(ListNames(dst), Names{"inner"});
        QCOMPARE(fAlerts.Count(), size_t(0));
        // Onto a folder row: into that folder.
        l->Commands().ReceiveTransfer(CopyRequest({src + "/one"}, src), l->FindItem("inner"));
        // The file shows as soon as it is created; its data follows.
        QTRY_VERIFY(Exists(dst + "/inner/one"));
        // Existence alone proves little, as the file may still be empty at that point; comparing
        // the contents waits for the copy to finish.
        QTRY_COMPARE(ReadFile(dst + "/inner/one"), ReadFile(src + "/one"));
        // Onto the pane: into its folder; the row shows up by itself.
        l->Commands().ReceiveTransfer(CopyRequest({src + "/one"}, src), -1);
        QTRY_VERIFY(l->FindItem("one") > 0);
        // A pane on "/" refuses with the root warning.
        l->SetPath("/");
        QVERIFY(WaitForListing(l));
        l->Commands().ReceiveTransfer(CopyRequest({src + "/one"}, src), -1);
        // A count of exactly one also shows that neither of the successful drops above raised an
        // alert.
        QCOMPARE(fAlerts.Count(), size_t(1));
        QCOMPARE(fAlerts.Alerts()[0].title, std::string("Warning"));
        QCOMPARE(fAlerts.Alerts()[0].text, std::string("Sorry can't copy files or folders to the root of the file system!"));
        QCOMPARE(fAlerts.Alerts()[0].type, AlertType::Stop);
        // A query view refuses.
        l->Show(std::make_unique<QueryResultsSource>("name = one", dst, std::vector<std::string>{src + "/one"}));
        QVERIFY(WaitForListing(l));
        // Query results are named by their full path and have no ".." row, unlike the rows of a
        // folder.
        QCOMPARE(RowNames(l), Names{src + "/one"});
        QVERIFY(!l->Commands().ReceiveTransfer(CopyRequest({src + "/one"}, src), -1));
        QCOMPARE(fAlerts.Alerts().back().text,
            std::string("This view contains Query Results. You cannot copy or move to it."));
    }

    void dropOfAnotherProgramsFileList()
    {
        // A desktop program drops a text/uri-list; names with blanks and bytes that
        // are not UTF-8 arrive unchanged.
        std::string src = MakeTempFolder(), dst = MakeTempFolder();
        const std::string odd = "with blank \xff.txt";
        MakeFile(src + "/" + odd, 321);
        MakeFolder(dst + "/target");
        PaneFixture f(dst);
        DirView* l = f.List();
        auto* mime = new QMimeData;
        // The URL is built from bytes, because 0xff would not survive a trip through QString.
        // Percent-encoding turns the blank into %20 and the odd byte into %FF, while "/" is
        // exempted so that the path keeps its separators.
        mime->setUrls({QUrl::fromEncoded("file://" + QByteArray::fromStdString(src + "/" + odd).toPercentEncoding("/"))});
        // A point in the middle of the folder's row, in viewport coordinates. The events below are
        // sent to the viewport for the same reason.
        const QPoint at = l->visualRect(l->Model()->index(l->FindItem("target"), 1)).center();
        // The events follow the order of a real drag: enter, then move, then drop. The highlight
        // checked below is expected after the move.
        QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(l->viewport(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(l->viewport(), &move);
        QVERIFY(l->ItemAt(l->FindItem("target"))->GetOver()); // the folder under the pointer is highlighted
        // The source proposes a move; the drop is answered with what is done: a copy.
        QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::ShiftModifier);
        // Checks the test's own premise: with Shift held and both actions possible, Qt proposes a
        // move. Without that, the copy answer below would prove nothing.
        QCOMPARE(drop.proposedAction(), Qt::MoveAction);
        QCoreApplication::sendEvent(l->viewport(), &drop);
        QVERIFY(drop.isAccepted());
        // By drag and drop convention a source told "move" deletes its originals, so answering
        // with the proposed action would lose files that were merely copied.
        QCOMPARE(drop.dropAction(), Qt::CopyAction);
        QTRY_VERIFY(Exists(dst + "/target/" + odd));
        QTRY_COMPARE(ReadFile(dst + "/target/" + odd), ReadFile(src + "/" + odd));
        QVERIFY(Exists(src + "/" + odd));
        // Onto the folder it comes from: nothing is done, and the source is told so.
        auto* own = new QMimeData;
        own->setUrls({QUrl::fromLocalFile(QString::fromStdString(dst + "/target"))});
        // Subtracting (-5, 5) from the bottom left corner gives a point 5 pixels in and 5 up. With
        // so few rows it lies in the empty area below them, so the drop is meant for the pane's
        // folder and not for a row.
        const QPoint below = l->viewport()->rect().bottomLeft() - QPoint(-5, 5);
        QDragEnterEvent ownEnter(below, Qt::CopyAction | Qt::MoveAction, own, Qt::LeftButton, Qt::ShiftModifier);
        QCoreApplication::sendEvent(l->viewport(), &ownEnter);
        QDropEvent ownDrop(below, Qt::CopyAction | Qt::MoveAction, own, Qt::LeftButton, Qt::ShiftModifier);
        QCoreApplication::sendEvent(l->viewport(), &ownDrop);
        QVERIFY(!ownDrop.isAccepted());
        // An ignored drop could still carry the proposed move as its action, so the action is
        // checked separately from the acceptance.
        QVERIFY(ownDrop.dropAction() != Qt::MoveAction);
        // Drag and drop events only point to their QMimeData and do not own it, so both objects
        // are freed here, after the last event that uses them.
        delete own;
        delete mime;
    }

    void keyboardRequestFromRows()
    {
        std::string dir = MakeTempFolder();
        MakeFile(dir + "/x");
        MakeFile(dir + "/y");
        PaneFixture f(dir);
        DirView* l = f.List();
        Message request;
        l->Select(0);
        QVERIFY(!l->Commands().GetRefMsg(B_SIMPLE_DATA, &request)); // ".." alone: nothing to send
        // "y" is marked before "x", against their order in the list, so the check below can tell
        // marking order from row order. The second call adds to the marks and does not replace
        // them.
        l->Mark(l->FindItem("y"), l->FindItem("y"));
        l->Mark(l->FindItem("x"), l->FindItem("x"));
        QVERIFY(l->Commands().GetRefMsg(B_SIMPLE_DATA, &request));
        entry_ref first, second;
        // The references sit under one name, "refs", and are told apart by index; the first call
        // uses the default index and the second asks for 1.
        QVERIFY(request.FindRef("refs", &first) && request.FindRef("refs", &second, 1));
        QCOMPARE(first.name, std::string("y")); // marking order
        QCOMPARE(second.name, std::string("x"));
        // The request also names the folder the rows came from.
        QCOMPARE(request.GetString("From"), dir);
    }
};

PANTREL_QTEST_MAIN(RequestsTest)
#include "RequestsTest.moc"
