// Get Info and F3 from the main window's focused pane open the information
// window and the viewer for the entry the user chose.
#include "app/VantorWindow.h"
#include "info/PTGetInfo.h"
#include "info/ViewerWindow.h"
#include "panes/DirPane.h"
#include "panes/DirView.h"
#include "platform/MessageCodes.h"
#include "support/AlertRecorder.h"
#include "support/Fixture.h"
#include "support/PaneTestUtil.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QPointer>
#include <QtTest>

#include <memory>

using namespace testsupport;

namespace {
// Drives a real main window and then looks among the application's top-level widgets for what it
// opened. Show() must come first in a test: it builds the window, points the focused pane at the
// shared fixture folder and selects an entry by name. The command or key then goes in directly,
// and cleanup() removes the opened windows and the main one, so that the next test counts from
// zero.
template <typename T>
QList<T*> Windows()
{
    QList<T*> found;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible())
            found << t;
    return found;
}

// Looks the row up by name, so the tests do not depend on the view's sorting. Gives -1 when no row
// has the name.
int RowNamed(DirView* view, const std::string& name)
{
    for (int i = 0; i < view->CountItems(); ++i)
        if (view->ItemAt(i)->GetEntryName() == name)
            return i;
    return -1;
}
} // namespace

class OpenFromPaneTest : public QObject {
    Q_OBJECT
    std::unique_ptr<VantorWindow> fWindow;
    AlertRecorder fAlerts;
    std::string fFolder;

    DirView* Show(const std::string& name)
    {
        fWindow = std::make_unique<VantorWindow>(QRect(10, 40, 900, 600), "Pantrel");
        fWindow->Start();
        DirPane* pane = fWindow->GetFocusedPane();
        pane->SetPath(fFolder.c_str());
        DirView* view = pane->GetDirView();
        // The rows must be there before the name is looked up. A listing that does not arrive
        // gives null, which callers check before they use the view.
        if (!WaitForListing(view))
            return nullptr;
        view->setFocus();
        view->Select(RowNamed(view, name));
        return view;
    }

private slots:
    void initTestCase()
    {
        fFolder = MakeTempFolder("pane");
        WriteFile(fFolder + "/readme.txt", "read me\n");
        MakeFolder(fFolder + "/sub");
    }
    void cleanup()
    {
        // Guarded pointers: if deleting one window takes another in the list with it, that entry
        // turns null and deleting it does nothing.
        QList<QPointer<QWidget>> opened;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<GetInfo*>(w) || qobject_cast<ViewerWindow*>(w))
                opened << w;
        qDeleteAll(opened);
        fWindow.reset();
    }

    void getInfoOpensForTheSelectedEntry()
    {
        DirView* view = Show("sub");
        QVERIFY(view);
        Message getInfo(ID_FILE_GETINFO);
        // Called directly rather than posted, so the information window is expected as soon as
        // this returns.
        fWindow->MessageReceived(&getInfo);
        const auto infos = Windows<GetInfo>();
        QCOMPARE(infos.size(), 1);
        QCOMPARE(infos[0]->windowTitle(), QString("sub Info"));
        QCOMPARE(infos[0]->geometry().topLeft(), QPoint(100, 100));
        QVERIFY(fAlerts.Texts().empty());
    }

    void f3ViewsTheSelectedFile()
    {
        DirView* view = Show("readme.txt");
        QVERIFY(view);
        QTest::keyClick(view, Qt::Key_F3);
        const auto viewers = Windows<ViewerWindow>();
        QCOMPARE(viewers.size(), 1);
        // The path is known at once, while the kind has to wait for the worker below.
        QCOMPARE(viewers[0]->Path(), fFolder + "/readme.txt");
        QTRY_VERIFY(!viewers[0]->IsIdentifying()); // the type is read on a worker
        QCOMPARE(viewers[0]->Kind(), ViewerWindow::kKindText);

        // A folder is not viewed.
        view->Select(RowNamed(view, "sub"));
        QTest::keyClick(view, Qt::Key_F3);
        // The first viewer is still open, so a count of 1 means the folder added none.
        QCOMPARE(Windows<ViewerWindow>().size(), 1);
    }
};

PANTREL_QTEST_MAIN(OpenFromPaneTest)
#include "OpenFromPaneTest.moc"
