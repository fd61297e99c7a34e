// The folder tree of a pane on real fixture folders: lazy reading, following the
// list, steering it, the layout with a tree, colours, and drops.
#include "platform/MessageCodes.h"
#include "app/AppWindows.h"
#include "fileops/CopyWin.h"
#include "panes/DirPane.h"
#include "panes/DirView.h"
#include "panes/PTTree.h"
#include "panes/QueryResultsSource.h"
#include "platform/Directories.h"
#include "settings/Common.h"
#include "support/AlertRecorder.h"
#include "support/Fixture.h"
#include "support/PaneTestUtil.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QMimeData>
#include <QTest>

#include <cstdio>
#include <sys/stat.h>

using namespace testsupport;

namespace {
using Names = std::vector<std::string>;

Names ChildNames(const PTTreeListItem* item)
{
    Names names;
    for (int i = 0; i < item->CountChildren(); ++i)
        names.push_back(item->ChildAt(i)->Name());
    return names;
}

bool WaitForTree(PTTree* tree, int timeoutMs = 20000)
{
    return WaitWhile([tree] { return tree->IsReading(); }, timeoutMs);
}

int CopyWindows()
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<CopyWin*>(w) && w->isVisible())
            ++n;
    return n;
}

QByteArray UriFor(const std::string& path)
{
    return "file://" + QByteArray(path.data(), qsizetype(path.size())).toPercentEncoding("/") + "\r\n";
}
} // namespace

class PTTreeTest : public QObject {
    Q_OBJECT

    RecordingWindow* fWindow = nullptr;
    DirPane* fPane = nullptr;
    AlertRecorder* fAlerts = nullptr;
    std::string fDir; // the fixture

    DirView* List() { return fPane->GetDirView(); }
    PTTree* Tree() { return fPane->GetTree(); }

    void MakePane(const std::string& path)
    {
        delete fPane;
        fPane = new DirPane(path.c_str(), "pane1", "1", fWindow);
        fPane->setGeometry(0, 0, 601, 400);
        fPane->show();
        if (!WaitForListing(List()))
            qFatal("listing did not finish");
    }

    // Shows the tree and waits until it has followed the list.
    PTTree* ShowTree()
    {
        fPane->DoTree();
        PTTree* tree = Tree();
        if (!tree || !WaitForTree(tree))
            qFatal("tree did not fill");
        return tree;
    }

    PTTreeListItem* Row(const std::string& relative)
    {
        return Tree()->ItemForPath(fDir + relative);
    }

    void Open(const std::string& relative)
    {
        PTTreeListItem* row = Row(relative);
        QVERIFY(row);
        Tree()->setExpanded(Tree()->IndexOf(row), true);
        QVERIFY(WaitForTree(Tree()));
    }

    QPoint CenterOf(PTTreeListItem* row)
    {
        // Near the name: the cell is far wider than the tree.
        Tree()->scrollTo(Tree()->IndexOf(row));
        const QRect cell = Tree()->visualRect(Tree()->IndexOf(row));
        return QPoint(cell.left() + PTTreeListItem::kTextInset + 4, cell.center().y());
    }

    void Drop(const QByteArray& uris, PTTreeListItem* row)
    {
        QMimeData data;
        data.setData("text/uri-list", uris);
        const QPoint at = CenterOf(row);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Tree()->viewport(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Tree()->viewport(), &move);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Tree()->viewport(), &drop);
    }

private slots:
    void initTestCase() { AppWindows::Install(); }
    void init()
    {
        std::remove((UserSettingsFolder() + "/Pantrel/Pantrel.pref").c_str());
        SetbCaseSensitiveSort(true);
        fDir = MakeTempFolder("tree");
        MakeFolder(fDir + "/alpha");
        MakeFolder(fDir + "/alpha/beta");
        MakeFolder(fDir + "/alpha/beta/gamma");
        MakeFile(fDir + "/alpha/notes.txt", 10);
        MakeFolder(fDir + "/delta"); // files only
        MakeFile(fDir + "/delta/a.txt", 5);
        MakeFolder(fDir + "/.hidden");
        MakeLink("alpha", fDir + "/link");
        MakeLink("notes", fDir + "/filelink");
        MakeFile(fDir + "/file.txt", 100);
        fWindow = new RecordingWindow;
        fWindow->resize(800, 600);
        fWindow->show();
        fAlerts = new AlertRecorder;
        MakePane(fDir);
    }

    void cleanup()
    {
        delete fPane;
        fPane = nullptr;
        delete fWindow;
        delete fAlerts;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<CopyWin*>(w))
                w->close();
        QTest::qWait(0);
    }

    void lazyPopulation()
    {
        PTTree* tree = ShowTree();
        // The branches down to the list's folder are open, the folder's own is not read yet.
        PTTreeListItem* dir = Row("");
        QVERIFY(dir);
        QVERIFY(dir->IsSuperItem());
        QVERIFY(!dir->Populated());
        QCOMPARE(dir->CountChildren(), 0);
        for (PTTreeListItem* up = dir->Parent(); up != tree->Root(); up = up->Parent())
            QVERIFY2(tree->isExpanded(tree->IndexOf(up)), up->Path().c_str());
        QVERIFY(!tree->isExpanded(tree->IndexOf(dir)));
        // The top level holds folders only.
        for (int i = 0; i < tree->Root()->CountChildren(); ++i) {
            struct stat st;
            const std::string path = tree->Root()->ChildAt(i)->Path();
            QVERIFY2(::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode), path.c_str());
        }

        Open("");
        // Folders and links to folders, sorted; files and links to files are left out.
        QCOMPARE(ChildNames(dir), (Names{".hidden", "alpha", "delta", "link"}));
        QVERIFY(dir->Populated());
        QVERIFY(Row("/alpha")->IsSuperItem());
        QVERIFY(!Row("/delta")->IsSuperItem());
        QVERIFY(!Row("/.hidden")->IsSuperItem());
        QVERIFY(Row("/link")->IsSuperItem());
        QVERIFY(Row("/link")->IsLink());
        QVERIFY(!Row("/alpha")->Populated());
        QCOMPARE(Row("/alpha")->CountChildren(), 0);

        // A link's branch shows its target's folders under the link's path.
        Open("/link");
        QCOMPARE(ChildNames(Row("/link")), (Names{"beta"}));
        QCOMPARE(Row("/link/beta")->Path(), fDir + "/link/beta");
        QVERIFY(!Row("/alpha")->Populated());
        QCOMPARE(Row("/link/beta")->Ref().name, std::string("beta"));

        // Opening a branch twice reads it once.
        tree->setExpanded(tree->IndexOf(Row("/link")), false);
        Open("/link");
        QCOMPARE(ChildNames(Row("/link")), (Names{"beta"}));
    }

    void bigFolderReadsOffTheGuiThread()
    {
        const std::string big = fDir + "/big";
        MakeFolder(big);
        for (int i = 0; i < 5000; ++i)
            MakeFile(big + "/f" + std::to_string(i));
        MakeFolder(big + "/sub");
        PTTree* tree = ShowTree();
        fPane->MakeFocus(true);
        tree->ExpandToPath(big + "/sub");
        // The call returns before the folders are read; the selection comes later.
        QVERIFY(tree->IsReading());
        QTRY_COMPARE_WITH_TIMEOUT(tree->SelectedPath(), big + "/sub", 20000);
        QCOMPARE(ChildNames(Row("/big")), (Names{"sub"}));

        // Removing the tree while folders are being read: their results are dropped.
        fPane->UnDoTree();
        fPane->DoTree();
        Tree()->ExpandToPath(big + "/sub");
        fPane->UnDoTree();
        QTRY_COMPARE_WITH_TIMEOUT(PTTree::ReadsRunning(), 0, 20000);
        QCoreApplication::processEvents(); // whatever the readings posted last
        QVERIFY(!fPane->IsTree());
        ShowTree();
        QVERIFY(Row(""));
    }

    void expandToPathSelectsWithoutSteering_data()
    {
        QTest::addColumn<bool>("focused");
        QTest::newRow("pane focused") << true;
        QTest::newRow("pane not focused") << false;
    }

    void expandToPathSelectsWithoutSteering()
    {
        QFETCH(bool, focused);
        PTTree* tree = ShowTree();
        fPane->MakeFocus(focused);
        tree->ExpandToPath(fDir + "/alpha/beta");
        QVERIFY(WaitForTree(tree));
        QTRY_VERIFY(Row("/alpha/beta"));
        QCOMPARE(tree->SelectedPath(), focused ? fDir + "/alpha/beta" : std::string());
        QVERIFY(tree->isExpanded(tree->IndexOf(Row("/alpha"))));
        QVERIFY(!tree->isExpanded(tree->IndexOf(Row("/alpha/beta"))));
        // The list stays where it was.
        QVERIFY(!List()->IsListing());
        QCOMPARE(List()->GetPath(), fDir);

        // Following a path that is not in the tree leaves nothing selected.
        tree->ExpandToPath(fDir + "/missing/deeper");
        QVERIFY(WaitForTree(tree));
        QCOMPARE(tree->SelectedPath(), std::string());
        QCOMPARE(List()->GetPath(), fDir);
    }

    void clickSteersTheList()
    {
        QVERIFY(QTest::qWaitForWindowActive(fWindow));
        PTTree* tree = ShowTree();
        Open("");
        QVERIFY(!Row("/alpha")->Populated());
        QCOMPARE(tree->focusPolicy(), Qt::NoFocus);

        QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, CenterOf(Row("/alpha")));
        QTRY_COMPARE(List()->GetPath(), fDir + "/alpha");
        QVERIFY(WaitForListing(List()));
        QTRY_VERIFY(List()->hasFocus());
        QVERIFY(fPane->GotFocus());
        QVERIFY(!tree->hasFocus());
        // The clicked folder's sub-folders were read, and the tree follows the list.
        QVERIFY(WaitForTree(tree));
        QVERIFY(Row("/alpha")->Populated());
        QCOMPARE(ChildNames(Row("/alpha")), (Names{"beta"}));
        QTRY_COMPARE(tree->SelectedPath(), fDir + "/alpha");

        // A press on the expander opens the branch and leaves the list alone.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, CenterOf(Row("/link")));
        QTRY_COMPARE(List()->GetPath(), fDir + "/link");
        QVERIFY(WaitForListing(List()));
        CenterOf(Row("/link"));
        const QRect linkCell = tree->visualRect(tree->IndexOf(Row("/link")));
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier,
            QPoint(linkCell.left() - tree->indentation() / 2, linkCell.center().y()));
        QTRY_VERIFY(tree->isExpanded(tree->IndexOf(Row("/link"))));
        QVERIFY(WaitForTree(tree));
        QCOMPARE(List()->GetPath(), fDir + "/link");
    }

    void treeFollowsTheList()
    {
        PTTree* tree = ShowTree();
        fPane->MakeFocus(true);
        List()->SetPath((fDir + "/alpha/beta").c_str());
        QVERIFY(WaitForListing(List()));
        QTRY_COMPARE(tree->SelectedPath(), fDir + "/alpha/beta");
        QVERIFY(tree->isExpanded(tree->IndexOf(Row("/alpha"))));
        QCOMPARE(List()->GetPath(), fDir + "/alpha/beta");

        List()->NavigateUp();
        QVERIFY(WaitForListing(List()));
        QTRY_COMPARE(tree->SelectedPath(), fDir + "/alpha");
        QCOMPARE(List()->GetPath(), fDir + "/alpha");

        // Into a folder made after its branch was read: the branch is read again
        // and the new row takes its sorted place.
        Open("");
        MakeFolder(fDir + "/charlie");
        MakeFolder(fDir + "/charlie/inner");
        List()->SetPath((fDir + "/charlie/inner").c_str());
        QVERIFY(WaitForListing(List()));
        QTRY_COMPARE(tree->SelectedPath(), fDir + "/charlie/inner");
        QCOMPARE(ChildNames(Row("")), (Names{".hidden", "alpha", "charlie", "delta", "link"}));
        QVERIFY(Row("/charlie")->IsSuperItem());
        QCOMPARE(Row("/delta")->Row(), 3);
    }

    void layoutWithTree()
    {
        // Frame sizes (pixels - 1): a pane 600 wide gives the tree 200 and the list
        // 399 starting at x = 201.
        fPane->resize(601, 401);
        QCOMPARE(fPane->width() - 1, 600);
        PTTree* tree = ShowTree();
        const int top = DirPane::kBarHeight;
        QCOMPARE(tree->geometry().x(), 0);
        QCOMPARE(tree->geometry().y(), top);
        QCOMPARE(tree->geometry().width() - 1, 200);
        QCOMPARE(List()->geometry().x(), 201);
        QCOMPARE(List()->geometry().width() - 1, 399);
        QCOMPARE(List()->geometry().y(), top);
        QCOMPARE(tree->geometry().height(), List()->geometry().height());
        QVERIFY(tree->isVisible());
        QCOMPARE(tree->objectName(), QString("treeview"));

        // One tree only; removing it gives the list the whole width again.
        fPane->DoTree();
        QCOMPARE(fPane->findChildren<PTTree*>().size(), qsizetype(1));
        fPane->UnDoTree();
        QVERIFY(!fPane->IsTree());
        QCOMPARE(fPane->findChildren<PTTree*>().size(), qsizetype(0));
        QCOMPARE(List()->geometry().x(), 2);
        QCOMPARE(List()->geometry().width() - 1, 599);

        // No tree beside other kinds of views.
        const std::string folder = List()->GetPath();
        List()->Show(std::make_unique<QueryResultsSource>("q", folder, std::vector<std::string>{}));
        QVERIFY(WaitForListing(List()));
        fPane->DoTree();
        QVERIFY(!fPane->IsTree());
        List()->Populate(folder);
        QVERIFY(WaitForListing(List()));
    }

    void coloursFromTheSettings()
    {
        SetPrefColor("bg", {10, 20, 30, 255});
        SetPrefColor("txt", {240, 240, 0, 255});
        SetPrefColor("seltxt", {250, 0, 250, 255});
        SetPrefColor("sb", {0, 120, 0, 255});
        MakePane(fDir);
        PTTree* tree = ShowTree();
        fPane->MakeFocus(true);
        tree->ExpandToPath(fDir + "/alpha");
        QVERIFY(WaitForTree(tree));
        QTRY_COMPARE(tree->SelectedPath(), fDir + "/alpha");
        QVERIFY(WaitForTree(tree));
        tree->scrollTo(tree->IndexOf(Row("/delta")));

        auto shot = [&] { return tree->viewport()->grab().toImage(); };
        auto rowRect = [&](const char* name) {
            QRect r = tree->visualRect(tree->IndexOf(Row(name)));
            r.setLeft(0);
            return r;
        };
        auto holds = [](const QImage& img, const QRect& r, QColor c) {
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= std::min(r.right(), img.width() - 1); ++x)
                    if (img.pixelColor(x, y) == c)
                        return true;
            return false;
        };
        QImage img = shot();
        const QRect selected = rowRect("/alpha");
        const QRect plain = rowRect("/delta");
        // The selection bar runs under the expander and the cell; other rows and
        // the empty area show the view colour, opaque.
        QCOMPARE(img.pixelColor(1, selected.center().y()), QColor(0, 120, 0));
        QCOMPARE(img.pixelColor(tree->viewport()->width() - 2, selected.center().y()), QColor(0, 120, 0));
        QCOMPARE(img.pixelColor(1, plain.center().y()), QColor(10, 20, 30));
        QCOMPARE(img.pixelColor(tree->viewport()->width() - 2, tree->viewport()->height() - 2), QColor(10, 20, 30));
        QVERIFY(holds(img, plain, QColor(240, 240, 0)));
        QVERIFY(!holds(img, plain, QColor(250, 0, 250)));

        // A drag over a row draws its name in the selected-text colour.
        QMimeData data;
        data.setData("text/uri-list", UriFor(fDir + "/file.txt"));
        QDragEnterEvent enter(plain.center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tree->viewport(), &enter);
        QDragMoveEvent move(plain.center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tree->viewport(), &move);
        QCOMPARE(tree->DragOverItem(), Row("/delta"));
        QVERIFY(move.isAccepted());
        img = shot();
        QVERIFY(holds(img, plain, QColor(250, 0, 250)));
        // Resting over a closed branch opens it.
        const QPoint linkAt = rowRect("/link").center();
        QDragMoveEvent toLink(linkAt, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tree->viewport(), &toLink);
        QCOMPARE(tree->DragOverItem(), Row("/link"));
        QVERIFY(!Row("/delta")->GetOver());
        QTRY_VERIFY(tree->isExpanded(tree->IndexOf(Row("/link"))));
        QVERIFY(WaitForTree(tree));
        QDragLeaveEvent leave;
        QApplication::sendEvent(tree->viewport(), &leave);
        QVERIFY(!tree->DragOverItem());
        QVERIFY(!Row("/delta")->GetOver());

        // New settings rebuild the tree with the new colours.
        SetPrefColor("sb", {1, 2, 3, 255});
        fPane->GetPreferences(false);
        QVERIFY(fPane->IsTree());
        QCOMPARE(Tree()->Style().selectionBar, QColor(1, 2, 3));
        QCOMPARE(Tree()->Style().background, QColor(10, 20, 30));
    }

    void dropsCopyIntoTheRow()
    {
        PTTree* tree = ShowTree();
        Open("");
        Open("/alpha");
        // A name that is not UTF-8 keeps its bytes on the way.
        const std::string odd = fDir + "/caf\xe9";
        WriteFile(odd, "bytes");
        Drop(UriFor(fDir + "/file.txt") + UriFor(odd), Row("/delta"));
        QTRY_VERIFY_WITH_TIMEOUT(Exists(fDir + "/delta/caf\xe9") && Exists(fDir + "/delta/file.txt"), 20000);
        QTRY_COMPARE(ReadFile(fDir + "/delta/caf\xe9"), std::string("bytes"));
        QVERIFY(Exists(fDir + "/file.txt")); // copied, not moved
        QTRY_COMPARE(CopyWindows(), 0);
        QVERIFY(!tree->DragOverItem());

        // Dropped onto the folder they come from, non-local URLs: nothing happens.
        Drop(UriFor(fDir + "/alpha/notes.txt"), Row("/alpha"));
        Drop("http://example.org/x\r\nfile://otherhost/etc/passwd\r\n", Row("/alpha/beta"));
        // A drop is decided at once: no transfer started, nothing changed.
        QCOMPARE(CopyWindows(), 0);
        QCOMPARE(ListNames(fDir + "/alpha/beta"), (Names{"gamma"}));
        QCOMPARE(fAlerts->Count(), size_t(0));
    }
};

PANTREL_QTEST_MAIN(PTTreeTest)
#include "PTTreeTest.moc"
