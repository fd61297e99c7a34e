// The transfer window running an operation through its one interface, with a
// small fake operation registered for a kind: progress shown in the bars, Pause
// and Stop, a question answered, a text prompt, the problems listed; which kind
// a request is; and the refusal of kinds that have no operation.
#include "fileops/CopyWin.h"
#include "fileops/StartTransfer.h"
#include "fileops/TransferOperation.h"
#include "support/AlertRecorder.h"
#include "support/Fixture.h"
#include "support/Requests.h"
#include "support/TempHome.h"

#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QLineEdit>
#include <QToolButton>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

using namespace testsupport;

// The data-driven tests below keep these types in QVariant columns, which needs them declared as
// metatypes at global scope, ahead of their first use.
Q_DECLARE_METATYPE(Message)
Q_DECLARE_METATYPE(std::optional<TransferKind>)
Q_DECLARE_METATYPE(std::optional<std::string>)

namespace {
const QRect kFrame(100, 100, 640, 480);
constexpr int kTimeoutMs = 20000;

// What the fake saw and did; written on the work thread, read after it ended.
struct Record {
    // This and refs are filled by the factory in RegisterFake, before the fake exists. The fields
    // below are filled by Run.
    std::string destination;
    size_t refs = 0;
    // Starts as true so that a false at the end proves DecideCopy was asked and refused.
    bool replaced = true;
    OverwriteAnswer answer = OverwriteAnswer::None;
    std::optional<std::string> text; // the prompt's answer
    std::atomic<bool> stopped{false};
    // Script::Stuck: the fake is inside a call that does not hear Stop (a read
    // on a dead mount) until the test releases it.
    std::atomic<bool> stuck{false};
    std::mutex gateLock;
    std::condition_variable gate;
    bool released = false;
    // The flag is set under the same lock the fake waits with, so a release that comes before the
    // wait is not lost: the wait then sees released and returns at once.
    void Release()
    {
        std::lock_guard guard(gateLock);
        released = true;
        gate.notify_all();
    }
};

// Either a short scripted run (progress, a checkpoint, two clashes, a problem)
// or a run that moves a byte per checkpoint until it is stopped.
class FakeOperation : public TransferOperation {
public:
    enum class Script { Scripted, UntilStopped, Prompt, Stuck };
    FakeOperation(Script script, bool pausable, Record* record) : fScript(script), fPausable(pausable), fRecord(record)
    {
    }
    // Runs the chosen script, then falls through to Done, whichever way the script ended. A
    // stopped or cancelled run therefore finishes the job the same way as a full one.
    void Run(TransferJob& job) override
    {
        // 4096 bytes and 2 entries. The overall bar is expected to show them as "4 K" and "Packing
        // 2 files or directories".
        job.SetTotals(4096, 2);
        job.SetState(TransferJob::State::Running);
        if (fScript == Script::Prompt) {
            fRecord->text = job.AskText("Zip Filename:", "Pantrel.zip", 1024);
        } else if (fScript == Script::Stuck) {
            std::unique_lock guard(fRecord->gateLock);
            // Set while gateLock is held. A test that sees it and calls Release has to wait for
            // the lock, which wait() gives up only once the fake is waiting, so the wake-up cannot
            // slip in between.
            fRecord->stuck = true;
            fRecord->gate.wait(guard, [this] { return fRecord->released; });
        } else if (fScript == Script::UntilStopped) {
            job.BeginFile("/from/endless", "/to/endless", 0);
            // CheckPoint blocks while the job is paused and returns false once it is stopped. As
            // the byte is added after it, the count stands still during a pause.
            while (job.CheckPoint()) {
                job.AddBytes(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(1)); // the fake's work
            }
            // Shows that the loop ended because of a stop request.
            fRecord->stopped = job.StopRequested();
        } else {
            job.BeginFile("/from/one", "/to/one", 2048);
            // Half of the 2048 bytes, added before the checkpoint so that the bars have a fixed
            // value to show while the job is held there.
            job.AddBytes(1024);
            if (job.CheckPoint()) { // held here while the test pauses the job
                fRecord->replaced = job.DecideCopy("/to/one", "/from/one");
                fRecord->answer = job.Overwrite().LastAnswer();
                // The || asks about the second clash only if the first was refused. After Skip All
                // the first gives false, so the second is decided too and replaced becomes its
                // result. After Cancel it is not asked.
                if (!job.Overwrite().Cancelled()) // Cancel ends the request
                    fRecord->replaced = fRecord->replaced || job.DecideCopy("/to/two", "/from/two");
                // Reached after Cancel as well, since the check above guards only the second
                // clash.
                job.AddProblem(TransferProblem::Kind::Copy, "/from/one", B_ERROR, "It broke.");
            }
        }
        job.SetState(TransferJob::State::Done);
    }
    bool OffersPause() const override { return fPausable; }
    // Put in front of the file's leaf name: /from/one becomes "Packing: one".
    std::string FileBarLabel() const override { return "Packing: "; }
    std::string OverallVerb() const override { return "Packing"; }

private:
    const Script fScript;
    const bool fPausable;
    Record* const fRecord;
};

// Makes Pack requests run the fake. The factory keeps the bare record pointer, so the record must
// outlive the window and its work thread; cleanup() drops the factory after each test.
void RegisterFake(FakeOperation::Script script, bool pausable, Record* record)
{
    TransferOperations::Register(TransferKind::Pack,
        [=](const TransferRequest& request) {
            record->destination = request.destination;
            record->refs = request.entries.size();
            return std::make_unique<FakeOperation>(script, pausable, record);
        });
}

// The file really exists, so the request carries one entry, which the tests see as refs == 1.
TransferRequest PackRequest(const std::string& folder)
{
    WriteFile(folder + "/a", "a");
    return RefsRequest(TransferKind::Pack, {folder + "/a"}, folder);
}

// A routed request as a list sends it: one "refs" entry per path and "From".
Message RoutedRequest(uint32_t what, const std::vector<std::string>& paths, const std::string& from)
{
    Message request(what);
    // RefsRequest is used just to turn paths into entry_refs. Its Copy kind is not put into the
    // message, so what and the added fields alone decide the kind.
    for (const entry_ref& ref : RefsRequest(TransferKind::Copy, paths, from).entries)
        request.AddRef("refs", ref);
    request.AddString("From", from);
    return request;
}

// Found by object name. Tests count its timeouts to know that the window has had a chance to read
// the job's counters, instead of sleeping for a guessed time.
QTimer* RefreshTimer(CopyWin* window)
{
    return window->findChild<QTimer*>(QStringLiteral("refreshTimer"));
}
} // namespace

// A window deletes itself when its transfer ends. The tests therefore hold it in a QPointer, wait
// for that to become null, and read the plain fields of Record after it, when the work thread no
// longer writes them.
class TransferOperationTest : public QObject {
    Q_OBJECT
private slots:
    // An empty factory removes the registration. Without this the next test could reach a Record
    // that went away with the previous test's stack.
    void cleanup() { TransferOperations::Register(TransferKind::Pack, {}); }
    void progressQuestionAndProblems();
    void pauseAndStop();
    void withoutPauseNoButtons();
    void stoppingAllDoesNotWaitForAStuckTransfer();
    void textPrompt_data();
    void textPrompt();
    void kindOfRequest_data();
    void kindOfRequest();
    void kindsWithoutOperationAreRefused();
};

void TransferOperationTest::progressQuestionAndProblems()
{
    AlertRecorder alerts;
    Record record;
    RegisterFake(FakeOperation::Script::Scripted, true, &record);
    const std::string folder = MakeTempFolder("src");
    auto* window = new CopyWin(kFrame, "Packing", Into("/dest", PackRequest(folder)));
    QPointer<CopyWin> alive(window);
    QSignalSpy finished(window, &CopyWin::finished);
    window->Job()->SetPaused(true); // holds the fake at its checkpoint

    QTRY_COMPARE_WITH_TIMEOUT(window->Job()->CurrentState(), TransferJob::State::Paused, kTimeoutMs);
    // The spy is made after the job is seen paused, so a timeout it counts comes after the last
    // change to the counters.
    QSignalSpy refreshed(RefreshTimer(window), &QTimer::timeout);
    QTRY_VERIFY_WITH_TIMEOUT(refreshed.count() >= 1, kTimeoutMs); // the window read the counters since
    QCOMPARE(window->FileBar()->Label(), QStringLiteral("Packing: one"));
    QCOMPARE(window->FileBar()->Trailing(), QStringLiteral("1024 Bytes"));
    QCOMPARE(window->FileBar()->Value(), int64_t(1024));
    QCOMPARE(window->FileBar()->Maximum(), int64_t(2048));
    QCOMPARE(window->OverallBar()->Label(), QStringLiteral("Packing 2 files or directories"));
    QCOMPARE(window->OverallBar()->Trailing(), QStringLiteral("4 K"));
    QVERIFY(window->PauseButton()->isVisible());
    QVERIFY(window->PauseButton()->isChecked());

    // The button was checked because the job was paused through SetPaused, so this click unchecks
    // it and resumes the fake.
    QTest::mouseClick(window->PauseButton(), Qt::LeftButton); // go on: the first clash asks
    OverWin* question = window->OverwriteWindow();
    QTRY_VERIFY_WITH_TIMEOUT(question->IsShown(), kTimeoutMs);
    QCOMPARE(window->Job()->CurrentState(), TransferJob::State::Asking);
    QCOMPARE(question->LineText(0), QStringLiteral("Overwrite: /to/one"));
    QCOMPARE(question->LineText(2), QStringLiteral("With file: /from/one"));
    QTest::mouseClick(question->ButtonFor(ID_OVER_SKIPALL), Qt::LeftButton);

    QTRY_VERIFY_WITH_TIMEOUT(!alive, kTimeoutMs);
    // The spy is an object of its own, so its count can still be read after the window is gone.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(record.destination, std::string("/dest"));
    QCOMPARE(record.refs, size_t(1));
    QCOMPARE(record.answer, OverwriteAnswer::SkipAll);
    QVERIFY(!record.replaced); // Skip All also kept the second one, without asking
    // One problem was added, so there is one alert. Skipped clashes add none, and the text is
    // built from the problem's kind, path and message.
    QCOMPARE(alerts.Count(), size_t(1));
    QCOMPARE(alerts.Alerts()[0].text, std::string("Could not copy \"/from/one\": It broke."));
}

void TransferOperationTest::pauseAndStop()
{
    AlertRecorder alerts;
    Record record;
    RegisterFake(FakeOperation::Script::UntilStopped, true, &record);
    auto* window = new CopyWin(kFrame, "Packing", Into("/dest", PackRequest(MakeTempFolder("src"))));
    QPointer<CopyWin> alive(window);
    TransferJob* job = window->Job();
    // A first byte shows that the fake is in its loop, so the pause below interrupts a running
    // transfer.
    QTRY_VERIFY_WITH_TIMEOUT(job->Progress().fileDone > 0, kTimeoutMs);
    QCOMPARE(window->width(), CopyWin::kWidth + CopyWin::kButtonsWidth);

    QTest::mouseClick(window->PauseButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(job->CurrentState(), TransferJob::State::Paused, kTimeoutMs);
    // Read after the state is Paused: the fake is then inside CheckPoint and adds nothing more, so
    // the value can be compared exactly.
    const int64_t done = job->Progress().fileDone;
    QSignalSpy refreshed(RefreshTimer(window), &QTimer::timeout);
    QTRY_VERIFY_WITH_TIMEOUT(refreshed.count() >= 2, kTimeoutMs);
    QCOMPARE(job->Progress().fileDone, done); // nothing moved while paused
    QCOMPARE(window->FileBar()->Value(), done);

    QTest::mouseClick(window->StopButton(), Qt::LeftButton); // wakes the paused fake
    QTRY_VERIFY_WITH_TIMEOUT(!alive, kTimeoutMs);
    QVERIFY(record.stopped);
    QCOMPARE(alerts.Count(), size_t(0)); // stopped is not failed
}

// Quitting stops every transfer and waits for them within a bound: a transfer
// inside a call that never returns is left behind, not waited for.
void TransferOperationTest::stoppingAllDoesNotWaitForAStuckTransfer()
{
    Record record;
    RegisterFake(FakeOperation::Script::Stuck, true, &record);
    auto* window = new CopyWin(kFrame, "Packing", Into("/dest", PackRequest(MakeTempFolder("src"))));
    QPointer<CopyWin> alive(window);
    QTRY_VERIFY_WITH_TIMEOUT(record.stuck.load(), kTimeoutMs);
    // The fake cannot hear the stop, so the 50 ms run out and StopAll returns false. The window
    // keeps its thread, with the stop still requested.
    QVERIFY(!CopyWin::StopAll(std::chrono::milliseconds(50)));
    QVERIFY(window->HasWorkThread());
    QVERIFY(window->Job()->StopRequested());
    // This must happen before record goes out of scope, because the work thread is waiting on its
    // lock and condition.
    record.Release(); // the call returns at last: the window ends as a stopped transfer does
    QTRY_VERIFY_WITH_TIMEOUT(!alive, kTimeoutMs);
}

void TransferOperationTest::withoutPauseNoButtons()
{
    Record record;
    RegisterFake(FakeOperation::Script::Scripted, false, &record);
    AlertRecorder alerts;
    auto* window = new CopyWin(kFrame, "Packing", Into("/dest", PackRequest(MakeTempFolder("src"))));
    QPointer<CopyWin> alive(window);
    QSignalSpy finished(window, &CopyWin::finished);
    // The question window may not exist yet while this polls, hence the null check before IsShown.
    QTRY_VERIFY_WITH_TIMEOUT(window->OverwriteWindow() && window->OverwriteWindow()->IsShown(), kTimeoutMs);
    // isVisibleTo asks whether the button would show if the window did, so the result does not
    // depend on the window being on screen.
    QVERIFY(!window->PauseButton()->isVisibleTo(window));
    QVERIFY(!window->StopButton()->isVisibleTo(window));
    QCOMPARE(window->width(), CopyWin::kWidth);
    // With no Stop button, Cancel in the question is what ends this request early.
    QTest::mouseClick(window->OverwriteWindow()->ButtonFor(ID_OVER_CANCEL), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!alive, kTimeoutMs);
    QCOMPARE(record.answer, OverwriteAnswer::Cancel);
}

void TransferOperationTest::textPrompt_data()
{
    // "how" picks the branch textPrompt() takes. Only "ok" yields a text; the other three ways out
    // must all give an empty optional, not an empty string.
    QTest::addColumn<QString>("how");
    QTest::addColumn<std::optional<std::string>>("answer");
    QTest::newRow("ok") << "ok" << std::optional<std::string>("archive.zip");
    QTest::newRow("cancel") << "cancel" << std::optional<std::string>();
    QTest::newRow("escape") << "escape" << std::optional<std::string>();
    QTest::newRow("stopped while open") << "stop" << std::optional<std::string>();
}

// An operation asks for a line of text; the prompt stays above the main window
// and its answer, or none, reaches the waiting operation.
void TransferOperationTest::textPrompt()
{
    QFETCH(QString, how);
    QFETCH(std::optional<std::string>, answer);
    Record record;
    RegisterFake(FakeOperation::Script::Prompt, false, &record);
    QWidget main;
    main.setGeometry(kFrame);
    main.show();
    // The main window needs a native handle before it can be compared as the prompt's transient
    // parent.
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    QPointer<CopyWin> window = StartTransfer(&main, "Packing", Into("/dest", PackRequest(MakeTempFolder("src"))));
    QTRY_VERIFY_WITH_TIMEOUT(window->OpenPrompt() && window->OpenPrompt()->isVisible(), kTimeoutMs);
    QPointer<mdlGetTextDlg> prompt = window->OpenPrompt();
    QCOMPARE(window->Job()->CurrentState(), TransferJob::State::Asking);
    // The second argument of AskText appears as the initial text of the field.
    QCOMPARE(prompt->TextField()->text(), QStringLiteral("Pantrel.zip"));
    QCOMPARE(prompt->windowHandle()->transientParent(), main.windowHandle());

    if (how == "ok") {
        prompt->TextField()->setText(QStringLiteral("archive.zip"));
        QTest::mouseClick(prompt->findChild<QPushButton*>("OK Button"), Qt::LeftButton);
    } else if (how == "cancel") {
        QTest::mouseClick(prompt->findChild<QPushButton*>("Cancel Button"), Qt::LeftButton);
    } else if (how == "escape") {
        QTest::keyClick(prompt->TextField(), Qt::Key_Escape);
    } else {
        // Stopping with the prompt open must both close it and wake the operation waiting in
        // AskText, which then gets no answer.
        window->Stop();
    }
    QTRY_VERIFY_WITH_TIMEOUT(!window, kTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(!prompt, kTimeoutMs);
    QCOMPARE(record.text, answer);
}

void TransferOperationTest::kindOfRequest_data()
{
    QTest::addColumn<Message>("request");
    QTest::addColumn<std::optional<TransferKind>>("kind");
    const std::string folder = MakeTempFolder("kinds");
    WriteFile(folder + "/a", "a");
    const std::vector<std::string> refs{folder + "/a"};
    // A null argument leaves TypeOfCopy out of the message altogether, which differs from giving
    // it a text that is not recognised.
    auto data = [&](const char* typeOfCopy) {
        Message request = RoutedRequest(B_SIMPLE_DATA, refs, folder);
        if (typeOfCopy)
            request.AddString("TypeOfCopy", typeOfCopy);
        return request;
    };
    Message upload = RoutedRequest(B_SIMPLE_DATA, {}, folder);
    // The Session string turns the same message that is refused as "no refs" into an upload.
    upload.AddString("Session", "server");
    // The cell type must match the column's type exactly, so the rows use this typed empty value
    // and wrap kinds in std::optional instead of passing std::nullopt or a bare kind.
    const std::optional<TransferKind> none;
    QTest::newRow("copy") << data(nullptr) << std::optional(TransferKind::Copy);
    QTest::newRow("copy named") << data("Copy") << std::optional(TransferKind::Copy);
    QTest::newRow("move") << data("Move") << std::optional(TransferKind::Move);
    QTest::newRow("link") << data("Link") << std::optional(TransferKind::Link);
    // Under B_SIMPLE_DATA the text "Pack" does not mean packing. That is chosen by the message
    // code ID_XFER_PACK, as in the row further down.
    QTest::newRow("other text copies") << data("Pack") << std::optional(TransferKind::Copy);
    QTest::newRow("no refs") << RoutedRequest(B_SIMPLE_DATA, {}, folder) << none;
    QTest::newRow("upload, even without refs") << upload << std::optional(TransferKind::Upload);
    QTest::newRow("delete") << RoutedRequest(ID_XFER_DELETE, refs, folder) << std::optional(TransferKind::Delete);
    QTest::newRow("delete no refs") << RoutedRequest(ID_XFER_DELETE, {}, folder) << none;
    QTest::newRow("pack") << RoutedRequest(ID_XFER_PACK, refs, folder) << std::optional(TransferKind::Pack);
    QTest::newRow("pack no refs") << RoutedRequest(ID_XFER_PACK, {}, folder) << none;
    // Unpack and download are recognised by their code alone, with neither refs nor From.
    QTest::newRow("unpack") << Message(ID_XFER_UNPACK) << std::optional(TransferKind::Unpack);
    QTest::newRow("download") << Message(ID_XFER_DOWNLOAD) << std::optional(TransferKind::Download);
    QTest::newRow("not a transfer") << Message(12345) << none;
}

void TransferOperationTest::kindOfRequest()
{
    QFETCH(Message, request);
    QFETCH(std::optional<TransferKind>, kind);
    const std::optional<TransferRequest> typed = TransferRequest::FromMessage(request);
    // A message that is no transfer gives an empty optional, which is compared as such; otherwise
    // only the kind is compared, not the entries or folders.
    QCOMPARE(typed ? std::optional(typed->kind) : std::nullopt, kind);
}

// A kind without a registered operation is refused with one alert and nothing
// done; a registered one runs instead, and removing it brings the refusal back.
void TransferOperationTest::kindsWithoutOperationAreRefused()
{
    const std::string folder = MakeTempFolder("src");
    TransferRequest upload;
    upload.kind = TransferKind::Upload;
    TransferRequest unpack;
    unpack.kind = TransferKind::Unpack;
    TransferRequest download;
    download.kind = TransferKind::Download;
    const TransferRequest cases[] = {PackRequest(folder), unpack, download, upload};
    for (const TransferRequest& request : cases) {
        // A new recorder for each request, so the comparison shows exactly one alert per refusal.
        AlertRecorder alerts;
        QPointer<CopyWin> window = new CopyWin(kFrame, "Transfer", Into("/dest", request));
        QTRY_VERIFY_WITH_TIMEOUT(!window, kTimeoutMs);
        QCOMPARE(alerts.Texts(), std::vector<std::string>{CopyWin::kNoOperationText});
        QCOMPARE(alerts.Alerts()[0].title, std::string("Foo"));
    }

    Record record;
    RegisterFake(FakeOperation::Script::UntilStopped, true, &record);
    QVERIFY(TransferOperations::IsAvailable(TransferKind::Pack));
    // Shared by the two runs that follow. It is empty after the stopped run, so the single text at
    // the end must come from the refused one.
    AlertRecorder alerts;
    QPointer<CopyWin> window = new CopyWin(kFrame, "Packing", Into("/dest", cases[0]));
    // Progress proves that the registered fake really ran. It would go on without end, so it has
    // to be stopped.
    QTRY_VERIFY_WITH_TIMEOUT(window->Job()->Progress().fileDone > 0, kTimeoutMs);
    window->Stop();
    QTRY_VERIFY_WITH_TIMEOUT(!window, kTimeoutMs);
    QCOMPARE(alerts.Count(), size_t(0));

    TransferOperations::Register(TransferKind::Pack, {});
    QVERIFY(!TransferOperations::IsAvailable(TransferKind::Pack));
    // The same request that has just run is refused again, so availability depends on the
    // registration and not on the request.
    window = new CopyWin(kFrame, "Packing", Into("/dest", cases[0]));
    QTRY_VERIFY_WITH_TIMEOUT(!window, kTimeoutMs);
    QCOMPARE(alerts.Texts(), std::vector<std::string>{CopyWin::kNoOperationText});
}

PANTREL_QTEST_MAIN(TransferOperationTest)
#include "TransferOperationTest.moc"
