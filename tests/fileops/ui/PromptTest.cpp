// The modal text prompt: answers and the caller's buffer, validation keeping the
// dialog open, the focus, and a worker thread waiting in DoModal.
#include "fileops/mdlGetTextDlg.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <atomic>
#include <thread>

namespace {
// Refuses OK until it has been asked twice.
class StubbornDlg : public mdlGetTextDlg {
public:
    using mdlGetTextDlg::mdlGetTextDlg;
    // The first call fails without consulting the base class; from the second on, the base class
    // decides. The counter rises on refused attempts too.
    bool ValidateData() override
    {
        ++validations;
        return validations >= 2 && mdlGetTextDlg::ValidateData();
    }
    int validations = 0;
};

// Looks up by object name, not label, so "OK Button" includes the word Button. Gives null when
// there is no such child.
QPushButton* Button(QWidget* dialog, const char* name)
{
    return dialog->findChild<QPushButton*>(name);
}
} // namespace

class PromptTest : public QObject {
    Q_OBJECT
private slots:
    void answers_data();
    void answers();
    void validationKeepsDialogOpen();
    void textFieldHasFocus();
    void workerWaitsForAnswer();
    void workerWakesWhenDialogGoes();
    void staysAboveItsOwner();
};

void PromptTest::answers_data()
{
    QTest::addColumn<QByteArray>("initial");
    QTest::addColumn<QString>("typed"); // replaces the field's text; null: left alone
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("size");
    QTest::addColumn<uint>("result");
    QTest::addColumn<QByteArray>("buffer");

    // A null QString skips the typing step, so OK has to hand back the initial text unchanged.
    QTest::newRow("ok keeps initial") << QByteArray("Pantrel.zip") << QString() << "OK Button" << 1024
                                      << uint(ID_MODAL_OK) << QByteArray("Pantrel.zip");
    // The field is edited before Cancel, so this shows that the edit never reaches the caller's
    // string.
    QTest::newRow("cancel leaves buffer") << QByteArray("Pantrel.zip") << "other.zip" << "Cancel Button" << 1024
                                          << uint(ID_MODAL_CANCEL) << QByteArray("Pantrel.zip");
    // An empty literal makes an empty but not null QString, so the field is cleared and OK stores
    // an empty name.
    QTest::newRow("ok empty") << QByteArray("Pantrel.zip") << "" << "OK Button" << 1024 << uint(ID_MODAL_OK)
                              << QByteArray("");
    // One byte of the size is held back: with size 5, the ten typed letters are cut to the four of
    // "abcd".
    QTest::newRow("cut to buffer") << QByteArray("x") << "abcdefghij" << "OK Button" << 5 << uint(ID_MODAL_OK)
                                   << QByteArray("abcd");
    // "aé€" is 1 + 2 + 3 bytes; a 6-byte buffer holds 5: the euro sign is not split.
    QTest::newRow("cut keeps characters whole") << QByteArray("x") << QString::fromUtf8("a\xc3\xa9\xe2\x82\xac")
                                                << "OK Button" << 6 << uint(ID_MODAL_OK)
                                                << QByteArray("a\xc3\xa9");
}

void PromptTest::answers()
{
    QFETCH(QByteArray, initial);
    QFETCH(QString, typed);
    QFETCH(QString, button);
    QFETCH(int, size);
    QFETCH(uint, result);
    QFETCH(QByteArray, buffer);

    // The dialog keeps working on this string through the pointer, so it is declared first and
    // outlives the dialog.
    std::string text = initial.toStdString();
    mdlGetTextDlg dialog("Zip Filename:", &text, size);
    QSignalSpy ended(&dialog, &ModalDlg::ended);
    // Open returns at once, unlike DoModal, so the test can go on to type and click on the same
    // thread.
    dialog.Open();
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.findChild<QLineEdit*>("Text1")->text(), QString::fromStdString(initial.toStdString()));
    if (!typed.isNull()) {
        dialog.TextField()->clear();
        // The two lengths agree only for pure ASCII: "aé€" is 6 bytes in UTF-8 but 3 QChars, so it
        // takes the setText branch.
        if (typed.toUtf8().size() == typed.size())
            QTest::keyClicks(dialog.TextField(), typed);
        else
            dialog.TextField()->setText(typed); // QTest types ASCII only
    }
    QTest::mouseClick(Button(&dialog, button.toLatin1().constData()), Qt::LeftButton);

    QCOMPARE(ended.count(), 1);
    QCOMPARE(ended.at(0).at(0).toUInt(), result);
    QCOMPARE(dialog.Result(), result);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(QByteArray::fromStdString(text), buffer);
}

void PromptTest::validationKeepsDialogOpen()
{
    std::string text = "start";
    StubbornDlg dialog("Name:", &text, 64);
    QSignalSpy ended(&dialog, &ModalDlg::ended);
    dialog.Open();
    // End drops any selection and puts the cursor last, so "ed" is added to "start" instead of
    // replacing it.
    QTest::keyClick(dialog.TextField(), Qt::Key_End);
    QTest::keyClicks(dialog.TextField(), "ed");

    // The first OK is refused: the dialog stays up, no ended signal is sent, and the caller's
    // string keeps its old value although the field already reads "started".
    QTest::mouseClick(Button(&dialog, "OK Button"), Qt::LeftButton);
    QCOMPARE(dialog.validations, 1);
    QVERIFY(dialog.isVisible());
    QCOMPARE(ended.count(), 0);
    QCOMPARE(text, std::string("start"));

    // Return presses the default button, OK.
    QTest::keyClick(dialog.TextField(), Qt::Key_Return);
    QCOMPARE(ended.count(), 1);
    QCOMPARE(dialog.Result(), ID_MODAL_OK);
    QCOMPARE(text, std::string("started"));

    // Escape on a reopened prompt is Cancel.
    dialog.Open();
    QTest::keyClick(dialog.TextField(), Qt::Key_Escape);
    // The spy keeps counting over both openings: one end from Return, one from Escape.
    QCOMPARE(ended.count(), 2);
    QCOMPARE(dialog.Result(), ID_MODAL_CANCEL);
}

void PromptTest::textFieldHasFocus()
{
    std::string text = "Pantrel.zip";
    mdlGetTextDlg dialog("Zip Filename:", &text, 1024);
    dialog.Open();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTRY_COMPARE(dialog.focusWidget(), static_cast<QWidget*>(dialog.TextField()));
}

void PromptTest::workerWaitsForAnswer()
{
    std::string text = "Pantrel.zip";
    mdlGetTextDlg dialog("Zip Filename:", &text, 1024);
    std::atomic<uint32_t> result{0};
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        // Called off the GUI thread, DoModal blocks only the worker. The dialog itself is shown
        // and used on the test's thread, whose event loop runs in the QTRY_VERIFY below.
        result = dialog.DoModal();
        returned = true;
    });
    QTRY_VERIFY(dialog.isVisible());
    QVERIFY(!returned); // still waiting: the GUI thread is free meanwhile
    dialog.TextField()->setText("archive.zip");
    QTest::mouseClick(Button(&dialog, "OK Button"), Qt::LeftButton);
    // The result and the string are read only after the join, when the worker can no longer be
    // inside DoModal.
    worker.join();
    // OK and the edited text come only from the click: the worker waited for it.
    QCOMPARE(result.load(), ID_MODAL_OK);
    QCOMPARE(text, std::string("archive.zip"));
}

void PromptTest::workerWakesWhenDialogGoes()
{
    std::string text = "Pantrel.zip";
    // Created on the heap because the test deletes it while the worker is still waiting in
    // DoModal.
    QPointer<mdlGetTextDlg> dialog = new mdlGetTextDlg("Zip Filename:", &text, 1024);
    std::atomic<uint32_t> result{0};
    // The plain pointer is copied here, on this thread, so the worker never reads the QPointer
    // that the delete resets.
    std::thread worker([&, d = dialog.data()] { result = d->DoModal(); });
    QTRY_VERIFY(dialog->isVisible());
    delete dialog.data();
    worker.join(); // would hang if the waiter were not woken
    // Destroying the dialog counts as Cancel, so the caller's string stays untouched.
    QCOMPARE(result.load(), ID_MODAL_CANCEL);
    QCOMPARE(text, std::string("Pantrel.zip"));
}

// Given the main window, the prompt is a dialog transient for it, without a close button.
void PromptTest::staysAboveItsOwner()
{
    QWidget main;
    main.setGeometry(100, 100, 640, 480);
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    std::string text = "Pantrel.zip";
    // Declared after main, so it is destroyed first; otherwise main, as its parent, would try to
    // delete an object on the stack.
    mdlGetTextDlg dialog("Zip Filename:", &text, 1024, &main);
    dialog.Open();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // A widget with a parent is normally embedded in it; this one has to remain a window of its
    // own.
    QVERIFY(dialog.isWindow());
    QCOMPARE(dialog.windowType(), Qt::Dialog);
    // Native window handles exist only once the windows have been created, hence the waits for
    // both above.
    QCOMPARE(dialog.windowHandle()->transientParent(), main.windowHandle());
    // This flag turns off the default title bar hints, so the missing close hint really means no
    // close button.
    QVERIFY(dialog.windowFlags().testFlag(Qt::CustomizeWindowHint));
    QVERIFY(!dialog.windowFlags().testFlag(Qt::WindowCloseButtonHint));
}

PANTREL_QTEST_MAIN(PromptTest)
#include "PromptTest.moc"
