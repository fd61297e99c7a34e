// Compare Panes, Synchronise, Split File and Join Files from the main window:
// the marks each pane gets, the preview's rows and what the synchronisation
// copies, and a file split into the next pane and joined back.
#include "platform/MessageCodes.h"
#include "app/VantorWindow.h"
#include "fileops/CompareWindows.h"
#include "fileops/CompareOperations.h"
#include "fileops/CopyWin.h"
#include "fileops/SplitOperations.h"
#include "panes/DirListItem.h"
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
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <memory>

using namespace testsupport;

namespace {
// Base modification time, in seconds, for the fixture files. Fixed times leave only the
// differences that init() sets on purpose.
constexpr std::time_t kT = 1600000000;

// Returns the marked names sorted, so the expected lists don't depend on the order in which the
// pane shows its rows.
std::vector<std::string> Marked(DirView* view)
{
    std::vector<std::string> names;
    for (int row = 0; row < view->CountItems(); ++row)
        if (view->ItemAt(row)->IsMarked())
            names.push_back(view->ItemAt(row)->GetEntryName());
    std::sort(names.begin(), names.end());
    return names;
}

// Polled twice around each operation: first until a CopyWin appears, then until it is gone.
// Waiting only for it to be gone would succeed at once, before the operation had opened its
// window.
bool TransferWindowOpen()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<CopyWin*>(widget))
            return true;
    return false;
}
} // namespace

// Each test gets two new folders from init(), opens them as panes 0 and 1 through Start(), drives
// the menu actions and dialogs, and then checks pane marks or files on disk.
class CompareCommandsTest : public QObject {
    Q_OBJECT
    AlertRecorder fAlerts;
    std::string fLeft, fRight;
    std::unique_ptr<VantorWindow> fWindow;

    // The settings must be on disk before the window is built, since they name the folders its
    // panes open. For two folders the text is NumPanes=2, then a Pane0= and a Pane1= line. It
    // returns after waiting for each pane's listing, so tests can look up rows.
    void Start(const std::vector<std::string>& folders)
    {
        CreatePrefFile(keys::kFolder, keys::kPrefFile);
        std::string prefs = "NumPanes=" + std::to_string(folders.size()) + "\n";
        for (size_t i = 0; i < folders.size(); ++i)
            prefs += "Pane" + std::to_string(i) + "=" + folders[i] + "\n";
        WriteFile(UserSettingsFolder() + "/Pantrel/Pantrel.pref", prefs);
        fWindow = std::make_unique<VantorWindow>(QRect(10, 40, 900, 600), "Pantrel");
        fWindow->Start();
        for (size_t i = 0; i < folders.size(); ++i)
            QVERIFY(WaitForListing(List(int(i))));
        // Split and Join act on the focused pane, so a test begins on the left unless it moves the
        // focus.
        List(0)->setFocus();
    }

    // The pointer belongs to the window: call this only after Start(), and don't keep the result
    // past cleanup().
    DirView* List(int pane) const { return fWindow->PaneAt(pane)->GetDirView(); }

    // Finds the dialog by type among the window's children and waits until it is visible, as a
    // child may exist without being shown. The result is null if no such child turned up before
    // the wait ended.
    template <typename T> T* WaitForDialog()
    {
        T* dialog = nullptr;
        WaitWhile([&] { return !(dialog = fWindow->findChild<T*>()) || !dialog->isVisible(); });
        return dialog;
    }

private slots:
    void initTestCase()
    {
        RegisterCompareOperations();
        RegisterSplitOperations();
    }

    // same.txt matches on both sides, newer.txt has equal size but is 100 seconds later on the
    // left, and each side has one file of its own.
    void init()
    {
        fLeft = MakeTempFolder("cmp-left");
        fRight = MakeTempFolder("cmp-right");
        for (const std::string& root : {fLeft, fRight}) {
            WriteFile(root + "/same.txt", "same");
            SetMTime(root + "/same.txt", kT);
            MakeFolder(root + "/sub");
            WriteFile(root + "/sub/inner", "inner");
            SetMTime(root + "/sub/inner", kT);
        }
        WriteFile(fLeft + "/newer.txt", "new");
        SetMTime(fLeft + "/newer.txt", kT + 100);
        WriteFile(fRight + "/newer.txt", "old");
        SetMTime(fRight + "/newer.txt", kT);
        WriteFile(fLeft + "/left-only", "l");
        WriteFile(fRight + "/right-only", "r");
        WriteFile(fRight + "/sub/inner", "INNER"); // same size and time: only contents tell
        // Writing the file again changed its time, so it has to be put back to kT for the two
        // copies to differ in contents alone.
        SetMTime(fRight + "/sub/inner", kT);
    }

    // Qt Test runs this after a failed test too, so no window outlives its test.
    void cleanup() { fWindow.reset(); }

    void comparePanesMarksWhatDiffersInEachPane()
    {
        Start({fLeft, fRight});
        QCOMPARE(fWindow->ActionFor(ID_FILE_COMPARE)->shortcut().toString(QKeySequence::PortableText),
                 QString("Ctrl+J"));
        fWindow->ActionFor(ID_FILE_COMPARE)->trigger();
        CompareDialog* dialog = WaitForDialog<CompareDialog>();
        QVERIFY(dialog);
        dialog->ContentsBox()->setChecked(true);
        dialog->SubfoldersBox()->setChecked(true);
        dialog->accept();
        QVERIFY(WaitWhile([] { return !TransferWindowOpen(); }));
        QVERIFY(WaitWhile(TransferWindowOpen));
        // Retried because the marks may arrive after the transfer window has closed. sub is marked
        // only on account of the file inside it.
        QTRY_COMPARE(Marked(List(0)), (std::vector<std::string>{"left-only", "newer.txt", "sub"}));
        QCOMPARE(Marked(List(1)), (std::vector<std::string>{"newer.txt", "right-only", "sub"}));

        // Without contents, the inner file of the same size and time is alike.
        fWindow->ActionFor(ID_FILE_COMPARE)->trigger();
        dialog = WaitForDialog<CompareDialog>();
        QVERIFY(dialog->ContentsBox()->isChecked()); // the last choice comes back
        dialog->ContentsBox()->setChecked(false);
        dialog->accept();
        QVERIFY(WaitWhile([] { return !TransferWindowOpen(); }));
        QVERIFY(WaitWhile(TransferWindowOpen));
        // The marks of the first comparison, sub among them, may still be there at first, so this
        // waits for the new result to replace them.
        QTRY_COMPARE(Marked(List(1)), (std::vector<std::string>{"newer.txt", "right-only"}));
    }

    // The preview leaves out same.txt, which needs no copying. sub/inner has no newer side, so it
    // stays unsettled until a rule picks a winner.
    void synchroniseCopiesTheRowsKeptEachWay()
    {
        Start({fLeft, fRight});
        fWindow->ActionFor(ID_FILE_SYNC)->trigger();
        CompareDialog* options = WaitForDialog<CompareDialog>();
        QVERIFY(options);
        QVERIFY(options->SubfoldersBox()->isChecked());
        options->ContentsBox()->setChecked(true);
        options->accept();
        SyncWin* preview = WaitForDialog<SyncWin>();
        QVERIFY(preview);
        QTreeWidget* rows = preview->Rows();
        QCOMPARE(rows->topLevelItemCount(), 4); // left-only, newer.txt, right-only, sub/inner (not settled)
        QCOMPARE(rows->topLevelItem(3)->text(1), QString("not settled"));
        // The right side winning settles sub/inner; right-only stays where it is.
        preview->RuleBox()->setCurrentIndex(2);
        QCOMPARE(rows->topLevelItemCount(), 4);
        // The row is found by the name in column 2; column 0 holds the check box that decides
        // whether it is copied.
        for (int i = 0; i < rows->topLevelItemCount(); ++i)
            if (rows->topLevelItem(i)->text(2) == "right-only")
                rows->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
        preview->AskBox()->setChecked(false);
        preview->accept();
        QVERIFY(WaitWhile([] { return !TransferWindowOpen(); }));
        QVERIFY(WaitWhile(TransferWindowOpen));
        // The rule settles only files present on both sides: left-only has no rival on the right
        // and is still copied there.
        QCOMPARE(ReadFile(fRight + "/left-only"), std::string("l"));
        QCOMPARE(ReadFile(fLeft + "/newer.txt"), std::string("old")); // the right side won
        QCOMPARE(ReadFile(fLeft + "/sub/inner"), std::string("INNER"));
        QVERIFY(!Exists(fLeft + "/right-only"));
    }

    void splitIntoTheNextPaneAndJoinBack()
    {
        std::string data(3000, 'x');
        // The letters repeat every 23 bytes, which divides neither 1000 nor 1024, so pieces start
        // at different letters and joining them in the wrong order would change the data.
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = char('a' + i % 23);
        WriteFile(fLeft + "/big.bin", data);
        Start({fLeft, fRight});
        DirView* left = List(0);
        QTRY_VERIFY(left->FindItem("big.bin") >= 0);
        left->Select(left->FindItem("big.bin"));
        fWindow->ActionFor(ID_FILE_SPLIT)->trigger();
        SplitDialog* dialog = WaitForDialog<SplitDialog>();
        QVERIFY(dialog);
        // A size of zero must keep the button disabled, while the short form 1K is accepted.
        dialog->SizeBox()->setCurrentText("0 KB");
        QVERIFY(!dialog->SplitButton()->isEnabled());
        dialog->SizeBox()->setCurrentText("1K");
        QVERIFY(dialog->SplitButton()->isEnabled());
        dialog->accept();
        QVERIFY(WaitWhile([] { return !TransferWindowOpen(); }));
        QVERIFY(WaitWhile(TransferWindowOpen));
        // 3000 bytes in pieces of 1024 make 1024, 1024 and 952, so numbering ends at .003.
        QVERIFY(Exists(fRight + "/big.bin.003") && !Exists(fRight + "/big.bin.004"));
        QVERIFY(Exists(fRight + "/big.bin.sha256"));

        // Joined from the right pane into the left, which still has the file:
        // the overwrite question comes first (answered by the recorder: Skip).
        std::remove((fLeft + "/big.bin").c_str());
        DirView* right = List(1);
        // Join takes its piece from the focused pane and writes to the next one; after the last
        // pane that is the first again, here the left.
        right->setFocus();
        QTRY_VERIFY(right->FindItem("big.bin.001") >= 0);
        right->Select(right->FindItem("big.bin.001"));
        fWindow->ActionFor(ID_FILE_JOIN)->trigger();
        QVERIFY(WaitWhile([] { return !TransferWindowOpen(); }));
        QVERIFY(WaitWhile(TransferWindowOpen));
        QCOMPARE(ReadFile(fLeft + "/big.bin"), data);

        // Join needs the first piece.
        right->Select(right->FindItem("big.bin.002"));
        fWindow->ActionFor(ID_FILE_JOIN)->trigger();
        // The recorder is not cleared between tests in this class, so a count of one also requires
        // that no earlier step or test raised an alert.
        QTRY_COMPARE(fAlerts.Count(), size_t(1));
        QCOMPARE(fAlerts.Alerts()[0].text, std::string("Select the first piece, whose name ends in .001."));
    }
};

PANTREL_QTEST_MAIN(CompareCommandsTest)
#include "CompareCommandsTest.moc"
