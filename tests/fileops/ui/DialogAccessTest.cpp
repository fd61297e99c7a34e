// The transfer window and its questions by keyboard and by screen reader: the
// windows take the focus, "Item Exists" tabs in reading order, Escape in the
// transfer window asks before it stops, and the roles and names a screen reader
// reads (through QAccessible), the transfer bars' captions whole.
#include "fileops/CopyWin.h"
#include "fileops/OverWin.h"
#include "fileops/mdlGetTextDlg.h"
#include "support/Fixture.h"
#include "support/Requests.h"
#include "support/TempHome.h"

#include <QAccessible>
#include <QApplication>
#include <QPointer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

using namespace testsupport;

namespace {
const QRect kFrame(100, 100, 640, 480);
constexpr int kTimeoutMs = 20000;

// Another window has the focus, as the main window has when a dialog opens.
struct MainWindow {
    QWidget window;
    MainWindow()
    {
        window.resize(400, 300);
        window.show();
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window))
            qFatal("the stand-in main window never became active");
    }
};
} // namespace

class DialogAccessTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QAccessible::setActive(true); }
    void questionsTakeTheFocus();
    void itemExistsTabsInReadingOrder();
    void transferWindowForScreenReaders();
    void escapeAsksBeforeStopping();
};

void DialogAccessTest::questionsTakeTheFocus()
{
    MainWindow main;
    OverWin question(kFrame, "Item Exists", &main.window);
    question.DoDisplay();
    QTRY_COMPARE(QApplication::activeWindow(), &question);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(question.ButtonFor(ID_OVER_OVERWRITE)));
    question.HideDisplay();

    main.window.activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), &main.window);
    std::string text = "archive.zip";
    mdlGetTextDlg prompt("Zip Filename:", &text, 1024, &main.window);
    prompt.Open();
    QTRY_COMPARE(QApplication::activeWindow(), &prompt);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(prompt.TextField()));
}

void DialogAccessTest::itemExistsTabsInReadingOrder()
{
    OverWin question(kFrame, "Item Exists", nullptr);
    question.DoDisplay();
    QTRY_VERIFY(question.isActiveWindow());
    QStringList order{QApplication::focusWidget()->objectName()};
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget()->objectName();
    }
    // Row by row, left to right, then round to the first again.
    QCOMPARE(order, (QStringList{"Overwrite", "OverwriteAll", "Skip", "Cancel", "OverwriteOlder", "SkipAll",
                        "Overwrite"}));
}

void DialogAccessTest::transferWindowForScreenReaders()
{
    const std::string src = MakeTempFolder("src"), dst = MakeTempFolder("dst");
    WriteFile(src + "/one", "1");
    WriteFile(src + "/two", "2");
    auto* window = new CopyWin(kFrame, "Copy", Into(dst, RefsRequest(TransferKind::Copy, {src + "/one", src + "/two"}, src)));
    QPointer<CopyWin> alive(window);
    window->Job()->SetPaused(true); // holds the worker at its first checkpoint
    QTRY_VERIFY(window->StopButton()->isVisible());
    QTRY_COMPARE(QApplication::activeWindow(), window);

    QCOMPARE(QAccessible::queryAccessibleInterface(window)->role(), QAccessible::Dialog);
    QCOMPARE(QAccessible::queryAccessibleInterface(window)->text(QAccessible::Name), QStringLiteral("Copy"));
    for (auto [button, name] : {std::pair{window->PauseButton(), "Pause"}, std::pair{window->StopButton(), "Stop"}}) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(button);
        QVERIFY(iface->role() == QAccessible::Button || iface->role() == QAccessible::CheckBox); // Pause toggles
        QCOMPARE(iface->text(QAccessible::Name), QString::fromLatin1(name));
        QVERIFY(button->focusPolicy() & Qt::TabFocus); // reachable by Tab
    }
    // A bar reads as what it measures.
    QTRY_VERIFY(!window->OverallBar()->Label().isEmpty());
    for (TransferBar* bar : {window->FileBar(), window->OverallBar()}) {
        auto* progress = bar->findChild<QProgressBar*>();
        QVERIFY(progress);
        QCOMPARE(QAccessible::queryAccessibleInterface(progress)->text(QAccessible::Name), bar->Label().trimmed());
    }
    window->Job()->SetPaused(false);
    QTRY_VERIFY_WITH_TIMEOUT(!alive, kTimeoutMs);
    QCOMPARE(ReadFile(dst + "/two"), std::string("2"));

    // A caption set before the bar has its width shows whole once it has it.
    TransferBar bar("mainprogress", true, nullptr);
    bar.resize(40, bar.sizeHint().height());
    bar.show();
    bar.SetTexts("Copying 1 files or directories", "3 K");
    QVERIFY(bar.findChild<QLabel*>()->text().contains(QChar(0x2026)));
    bar.resize(CopyWin::kWidth, bar.height());
    QCOMPARE(bar.findChild<QLabel*>()->text(), QStringLiteral("Copying 1 files or directories"));
}

void DialogAccessTest::escapeAsksBeforeStopping()
{
    const std::string src = MakeTempFolder("src"), dst = MakeTempFolder("dst");
    WriteFile(src + "/one", "1");
    WriteFile(src + "/two", "2");
    auto* window = new CopyWin(kFrame, "Copy", Into(dst, RefsRequest(TransferKind::Copy, {src + "/one", src + "/two"}, src)));
    QPointer<CopyWin> alive(window);
    window->Job()->SetPaused(true);
    QTRY_VERIFY(window->StopButton()->isVisible());

    // Escape only asks; Escape or Enter in the question keeps the transfer going.
    for (Qt::Key answer : {Qt::Key_Escape, Qt::Key_Return}) {
        QTest::keyClick(window, Qt::Key_Escape);
        QPointer<QMessageBox> question = window->StopQuestion();
        QVERIFY(question);
        QTRY_COMPARE(QApplication::activeWindow(), question.data());
        QCOMPARE(question->defaultButton()->text(), QStringLiteral("Continue"));
        QTest::keyClick(question->focusWidget(), answer);
        QTRY_VERIFY(!question);
        QVERIFY(!window->Job()->StopRequested());
    }

    // The Stop answer stops it, as the Stop button does.
    QTest::keyClick(window, Qt::Key_Escape);
    QPointer<QMessageBox> question = window->StopQuestion();
    QVERIFY(question);
    QAbstractButton* stop = nullptr;
    for (QAbstractButton* button : question->buttons())
        if (button->text() == QStringLiteral("Stop"))
            stop = button;
    QVERIFY(stop);
    QTest::mouseClick(stop, Qt::LeftButton);
    QVERIFY(window->Job()->StopRequested());
    QTRY_VERIFY_WITH_TIMEOUT(!alive, kTimeoutMs);
    QVERIFY(!Exists(dst + "/two"));
}

PANTREL_QTEST_MAIN(DialogAccessTest)
#include "DialogAccessTest.moc"
