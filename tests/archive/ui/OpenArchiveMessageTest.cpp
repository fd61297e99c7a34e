// The main window's message that opens an archive ("session": its path) in the
// focused pane: the pane shows the archive's root, the other pane stays, Up at
// the root returns to the pane's folder, and a file that is no archive is told.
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

#include <QApplication>
#include <QTest>

#include <memory>

using namespace testsupport;
using namespace archivetest;

// Drives a started VantorWindow through MessageReceived and checks what its two panes show
// afterwards. A test makes its folders and files first, then Start builds the window and puts the
// focus in pane 1, and Send hands the message to that same window through fWindow. The file to
// open lies in pane 0's folder while pane 1 has the focus, so a message that acted on the wrong
// pane would be noticed. Rows and paths are compared after WaitForListing, and fAlerts tells
// whether the user was shown anything.
class OpenArchiveMessageTest : public QObject {
    Q_OBJECT
    AlertRecorder fAlerts;
    std::unique_ptr<VantorWindow> fWindow;

    // A started window with two panes on `left` and `right`, the right one focused.
    VantorWindow* Start(const std::string& left, const std::string& right)
    {
        CreatePrefFile(keys::kFolder, keys::kPrefFile);
        // The two folders reach the window only through this file, so it must be on disk before
        // the window is constructed and started.
        WriteFile(UserSettingsFolder() + "/Pantrel/Pantrel.pref",
                  "NumPanes=2\nPane0=" + left + "\nPane1=" + right + "\n");
        fWindow = std::make_unique<VantorWindow>(QRect(10, 40, 900, 600), "Pantrel");
        fWindow->Start();
        QApplication::setActiveWindow(fWindow.get());
        for (int i = 0; i < fWindow->CountPanes(); ++i)
            if (!WaitForListing(fWindow->PaneAt(i)->GetDirView()))
                return nullptr;
        // Focus moves once both panes have listed. The return value is null if the window does not
        // agree that pane 1 has it, and the tests stop at QVERIFY(w).
        fWindow->PaneAt(1)->GetDirView()->setFocus(Qt::OtherFocusReason);
        return fWindow->GetFocusedPane() == fWindow->PaneAt(1) ? fWindow.get() : nullptr;
    }

    // Calls the handler directly instead of posting, so it has run when Send returns; a new
    // listing may still have to be waited for. Start must have succeeded, since fWindow is used
    // unchecked.
    void Send(const std::string& archive)
    {
        Message message(ID_VIEW_ZIP);
        message.AddString("session", archive);
        fWindow->MessageReceived(&message);
    }

private slots:
    // Qt Test runs this after each test function, also after a failed one, so the next Start never
    // meets an old window.
    void cleanup() { fWindow.reset(); }

    void opensTheArchiveInTheFocusedPane()
    {
        const std::string left = MakeTempFolder("left");
        const std::string right = MakeTempFolder("right");
        MakeCase(left + "/nested.zip", "nested");
        MakeFile(right + "/mine.txt", 3);
        VantorWindow* w = Start(left, right);
        QVERIFY(w);
        fAlerts.Clear();
        Send(left + "/nested.zip");
        DirView* shown = w->PaneAt(1)->GetDirView();
        QVERIFY(WaitForListing(shown));
        QCOMPARE(shown->Source().Kind(), PT_DIRVIEW_ZIP);
        QCOMPARE(RowNames(shown), (std::vector<std::string>{"..", "a"}));
        QCOMPARE(shown->HeaderText(), QString::fromStdString(left + "/nested.zip/"));
        DirView* other = w->PaneAt(0)->GetDirView();
        QCOMPARE(other->Source().Kind(), PT_DIRVIEW_LOCAL);
        QCOMPARE(other->GetPath(), left);
        QVERIFY(fAlerts.Texts().empty());

        // Up at the archive's root returns to the folder the pane showed.
        shown->NavigateUp();
        QVERIFY(WaitForListing(shown));
        QCOMPARE(shown->Source().Kind(), PT_DIRVIEW_LOCAL);
        QCOMPARE(shown->GetPath(), right);
        QCOMPARE(RowNames(shown), (std::vector<std::string>{"..", "mine.txt"}));
    }

    void aFileThatIsNoArchiveIsToldAndThePaneStays()
    {
        const std::string left = MakeTempFolder("left");
        const std::string right = MakeTempFolder("right");
        // The name ends in .zip but the content is plain text, so the name alone cannot decide the
        // outcome.
        WriteFile(left + "/broken.zip", "no zip archive here\n");
        VantorWindow* w = Start(left, right);
        QVERIFY(w);
        fAlerts.Clear();
        Send(left + "/broken.zip");
        DirView* shown = w->PaneAt(1)->GetDirView();
        QVERIFY(WaitForListing(shown));
        // Polls, because the alert may come later than the listing.
        QTRY_COMPARE(fAlerts.Count(), size_t(1));
        QVERIFY(fAlerts.Texts()[0].find("cannot be opened") != std::string::npos);
        QCOMPARE(shown->Source().Kind(), PT_DIRVIEW_LOCAL);
        QCOMPARE(shown->GetPath(), right);
    }
};

PANTREL_QTEST_MAIN(OpenArchiveMessageTest)
#include "OpenArchiveMessageTest.moc"
