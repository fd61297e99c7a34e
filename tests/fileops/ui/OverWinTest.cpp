// The "Item Exists" window on its own: its lines, its six answers, the keyboard
// focus, and the asker a work thread waits on.
#include "fileops/OverWin.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <thread>

// The tests first drive a bare OverWin on the test's own thread, checking its geometry, its texts
// and the code each button gives. The last two put the window behind QuestionHost, with a
// std::thread blocked in Ask: the question arrives as a message, the host displays it, and a click
// sends the answer back under the serial that came with the question. The test's thread has to
// keep running its event loop until the window is up, which the QTRY macros do. The metatype
// declared here lets an OverwriteAnswer travel through the data table of answers().
Q_DECLARE_METATYPE(OverwriteAnswer)

namespace {
// A window stand-in that shows posted questions in an OverWin and answers
// through the asker, as CopyWin does.
class QuestionHost : public Handler {
public:
    QuestionHost() : asker(this), window(QRect(0, 0, 800, 600), QStringLiteral("Item Exists"), nullptr)
    {
        // The lambda reads serial when a button is clicked, not when it is connected, so an answer
        // goes to the question shown last.
        QObject::connect(
            &window, &OverWin::answered, [this](int32_t code) { asker.Answer(serial, OverWin::AnswerFor(code)); });
    }
    void MessageReceived(Message* message) override
    {
        OverwriteQuestion question;
        // Fills question and serial together. When it returns false the window keeps what it
        // showed.
        if (!asker.PendingQuestion(*message, &question, &serial))
            return;
        window.SetPaths(question.existingPath, question.sourcePath, question.existingInfo, question.sourceInfo);
        window.DoDisplay();
    }
    // Declared before window, so it is destroyed after it: the window's connection, which uses the
    // asker, is gone first.
    OverWinAsker asker;
    OverWin window;
    uint64_t serial = 0;
};
} // namespace

class OverWinTest : public QObject {
    Q_OBJECT
private slots:
    void buttonsAndLines();
    void answers_data();
    void answers();
    void escapeAnswersCancel();
    void focusedButtonAnswersOverwrite();
    void askerWaitsForTheAnswer();
    void abortWakesTheAsker();
};

void OverWinTest::buttonsAndLines()
{
    OverWin window(QRect(100, 100, 400, 300), QStringLiteral("Item Exists"), nullptr);
    QCOMPARE(window.windowTitle(), QStringLiteral("Item Exists"));
    QCOMPARE(window.size(), QSize(OverWin::kWidth, OverWin::kHeight));
    // The window is centred on the frame it is given, whatever its own size: were kWidth 300, x
    // would be 100 + (400 - 300) / 2 = 150.
    QCOMPARE(window.pos(), QPoint(100 + (400 - OverWin::kWidth) / 2, 100 + (300 - OverWin::kHeight) / 2));
    // Each pair is an object name and its visible label. They differ: findChild needs
    // "OverwriteAll", while the user reads "Overwrite All".
    const std::pair<const char*, const char*> buttons[] = {{"Overwrite", "Overwrite"},
        {"OverwriteAll", "Overwrite All"}, {"OverwriteOlder", "Overwrite All Older"}, {"Skip", "Skip"},
        {"SkipAll", "Skip All"}, {"Cancel", "Cancel"}};
    for (const auto& [name, label] : buttons) {
        auto* button = window.findChild<QPushButton*>(name);
        // Leaves the test when the button is missing, before the null pointer is used below.
        QVERIFY2(button, name);
        QCOMPARE(button->text(), QString::fromLatin1(label));
    }
    QVERIFY(!window.IsShown());
    QCOMPARE(window.GetRetType(), kNoOverwriteAnswer);

    // A name that is not UTF-8 is shown escaped; the information lines as given.
    window.SetPaths("/dst/a\xff", "/src/a\xff", "1024 Bytes  Thu Dec 17 11:09:27 1998", "1 K  Fri Dec 18 11:09:27 1998");
    // SetPaths takes both paths first and then both information texts, but the lines pair them: 0
    // and 1 describe the existing file, 2 and 3 the source. The byte 0xFF cannot occur in UTF-8,
    // so it appears as four characters, a backslash and xFF.
    QCOMPARE(window.LineText(0), QStringLiteral("Overwrite: /dst/a\\xFF"));
    QCOMPARE(window.LineText(1), QStringLiteral("1024 Bytes  Thu Dec 17 11:09:27 1998"));
    QCOMPARE(window.LineText(2), QStringLiteral("With file: /src/a\\xFF"));
    QCOMPARE(window.LineText(3), QStringLiteral("1 K  Fri Dec 18 11:09:27 1998"));
}

void OverWinTest::answers_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("code");
    QTest::addColumn<OverwriteAnswer>("answer"); // what the transfer gets
    // The columns are typed, so the codes are cast to int to match addColumn<int>; a plain literal
    // is stored as a QString.
    QTest::newRow("overwrite") << "Overwrite" << int(ID_OVER_OVERWRITE) << OverwriteAnswer::Overwrite;
    QTest::newRow("overwrite all") << "OverwriteAll" << int(ID_OVER_OVERWRITEALL) << OverwriteAnswer::OverwriteAll;
    QTest::newRow("overwrite older") << "OverwriteOlder" << int(ID_OVER_OVERWRITEOLDER)
                                     << OverwriteAnswer::OverwriteAllOlder;
    QTest::newRow("skip") << "Skip" << int(ID_OVER_SKIP) << OverwriteAnswer::Skip;
    QTest::newRow("skip all") << "SkipAll" << int(ID_OVER_SKIPALL) << OverwriteAnswer::SkipAll;
    QTest::newRow("cancel") << "Cancel" << int(ID_OVER_CANCEL) << OverwriteAnswer::Cancel;
}

void OverWinTest::answers()
{
    QFETCH(QString, button);
    QFETCH(int, code);
    QFETCH(OverwriteAnswer, answer);
    QCOMPARE(OverWin::AnswerFor(code), answer);
    OverWin window(QRect(0, 0, 800, 600), QStringLiteral("Item Exists"), nullptr);
    // The spy records only signals sent after it is made, so it has to exist before the click.
    QSignalSpy answered(&window, &OverWin::answered);
    window.DoDisplay();
    QVERIFY(window.IsShown());
    QVERIFY(window.isVisible());
    QTest::mouseClick(window.findChild<QPushButton*>(button), Qt::LeftButton);
    QCOMPARE(answered.count(), 1);
    QCOMPARE(answered.at(0).at(0).toInt(), code);
    // The code can still be read after the window has hidden itself; only the next DoDisplay
    // clears it.
    QCOMPARE(window.GetRetType(), code);
    QVERIFY(!window.IsShown());
    QVERIFY(!window.isVisible());
    // The next question starts without an answer.
    window.DoDisplay();
    QCOMPARE(window.GetRetType(), kNoOverwriteAnswer);
}

// Escape is Cancel; Return stays with the default button, Overwrite.
void OverWinTest::escapeAnswersCancel()
{
    OverWin window(QRect(0, 0, 800, 600), QStringLiteral("Item Exists"), nullptr);
    QSignalSpy answered(&window, &OverWin::answered);
    QTest::keyClick(&window, Qt::Key_Escape); // no question open: nothing to answer
    QCOMPARE(answered.count(), 0);
    window.DoDisplay();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Sent to the focused button, where a real key press would land, so this also shows that
    // Escape works from inside the window.
    QTest::keyClick(window.focusWidget(), Qt::Key_Escape);
    QCOMPARE(answered.count(), 1);
    QCOMPARE(answered.at(0).at(0).toInt(), int(ID_OVER_CANCEL));
    QCOMPARE(window.GetRetType(), int32_t(ID_OVER_CANCEL));
    QVERIFY(!window.IsShown());
    QVERIFY(!window.isVisible());
    QVERIFY(window.ButtonFor(ID_OVER_OVERWRITE)->isDefault());
}

void OverWinTest::focusedButtonAnswersOverwrite()
{
    OverWin window(QRect(0, 0, 800, 600), QStringLiteral("Item Exists"), nullptr);
    window.DoDisplay();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Focus may arrive only after some events have been handled, hence the retrying compare. The
    // cast gives both sides the same type, as QCOMPARE wants.
    QTRY_COMPARE(window.focusWidget(), static_cast<QWidget*>(window.ButtonFor(ID_OVER_OVERWRITE)));
    QTest::keyClick(window.focusWidget(), Qt::Key_Space);
    QCOMPARE(window.GetRetType(), int32_t(ID_OVER_OVERWRITE));
    // Showing the window again clears the answer Space gave, so the check after Return cannot pass
    // on the old value.
    window.DoDisplay();
    QTest::keyClick(&window, Qt::Key_Return); // the default button
    QCOMPARE(window.GetRetType(), int32_t(ID_OVER_OVERWRITE));
}

void OverWinTest::askerWaitsForTheAnswer()
{
    QuestionHost host;
    // None marks "not answered yet": the worker overwrites it only once Ask has returned.
    std::atomic<OverwriteAnswer> answer{OverwriteAnswer::None};
    std::thread worker([&] {
        OverwriteQuestion question{"/dst/f", "/src/f", "3 Bytes  x", "4 Bytes  y"};
        answer = host.asker.Ask(question);
    });
    // Retrying runs this thread's event loop, which must stay free to show the window while the
    // worker is blocked.
    QTRY_VERIFY(host.window.IsShown());
    QCOMPARE(host.window.LineText(0), QStringLiteral("Overwrite: /dst/f"));
    QCOMPARE(host.window.LineText(2), QStringLiteral("With file: /src/f"));
    QCOMPARE(answer.load(), OverwriteAnswer::None); // still waiting
    QTest::mouseClick(host.window.ButtonFor(ID_OVER_SKIPALL), Qt::LeftButton);
    // Ask may return some time after the click, so the answer is read only once the thread has
    // ended.
    worker.join();
    // Only the click gives Skip All: the asker returned with it, so it waited for it.
    QCOMPARE(answer.load(), OverwriteAnswer::SkipAll);
    QCOMPARE(host.asker.QuestionsAsked(), 1);
}

void OverWinTest::abortWakesTheAsker()
{
    QuestionHost host;
    std::atomic<OverwriteAnswer> answer{OverwriteAnswer::None};
    std::thread worker([&] { answer = host.asker.Ask(OverwriteQuestion{"/d", "/s", "", ""}); });
    QTRY_VERIFY(host.window.IsShown());
    host.asker.Abort();
    worker.join(); // would hang if Abort did not wake it
    // Nobody clicked, so Cancel comes from Abort alone.
    QCOMPARE(answer.load(), OverwriteAnswer::Cancel);
    // A late click changes nothing, and later questions are not asked at all.
    QTest::mouseClick(host.window.ButtonFor(ID_OVER_OVERWRITE), Qt::LeftButton);
    // This Ask runs on the test's own thread, the one that would have to handle a click. If it
    // waited, it would never return. The count staying at 1 shows that the refused question is not
    // counted.
    QCOMPARE(host.asker.Ask(OverwriteQuestion{"/d", "/s", "", ""}), OverwriteAnswer::Cancel);
    QCOMPARE(host.asker.QuestionsAsked(), 1);
}

PANTREL_QTEST_MAIN(OverWinTest)
#include "OverWinTest.moc"
