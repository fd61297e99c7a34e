// The transfer window driving real copies, moves, links and deletions in temporary
// folders: the overwrite answers and how often the question was asked, Pause and
// Stop, closing while a question is open, the problems shown to the user, and
// the requests this version refuses.
#include "fileops/CopyWin.h"
#include "fileops/StartTransfer.h"
#include "fileops/Trash.h"
#include "support/AlertRecorder.h"
#include "support/Fixture.h"
#include "support/Requests.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QSignalSpy>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <deque>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;

namespace {
// Stands for the main window's frame; barsAndButtons computes the expected centred position from
// it.
const QRect kFrame(100, 100, 640, 480);
// An upper limit for waits on the worker, so a hang becomes a failed test instead of a stuck
// program.
constexpr int kTimeoutMs = 20000;
constexpr std::time_t kOld = 1000000000;   // 2001
constexpr std::time_t kMiddle = 1200000000; // 2008
constexpr std::time_t kNew = 1400000000;   // 2014

TransferRequest Request(uint32_t what, const std::vector<std::string>& paths, const std::string& from,
    const std::string& typeOfCopy = {})
{
    const TransferKind kind = what == ID_XFER_DELETE ? TransferKind::Delete
        : what == ID_XFER_PACK                      ? TransferKind::Pack
                                                    : TransferKindFromText(typeOfCopy);
    return testsupport::RefsRequest(kind, paths, from);
}

// Runs the window until it has closed, answering each question it shows with
// the next code of `answers` (Cancel when they run out). Returns how many
// questions were shown.
int Drive(CopyWin* window, std::deque<int32_t> answers = {})
{
    // Both windows are deleted while this loop runs, so they are held by guarded pointers that
    // turn null instead of dangling. The question is fetched once, before the loop, as the
    // transfer window may be gone later.
    QPointer<CopyWin> alive(window);
    QPointer<OverWin> question(window->OverwriteWindow());
    int asked = 0;
    QElapsedTimer clock;
    clock.start();
    while (alive && clock.elapsed() < kTimeoutMs) {
        // Each round that finds the question shown counts as one question, so the count relies on
        // a click hiding it before the next round looks.
        if (question && question->IsShown()) {
            ++asked;
            const int32_t code = answers.empty() ? ID_OVER_CANCEL : answers.front();
            if (!answers.empty())
                answers.pop_front();
            // Clicks the real button, so the path from the button through the window to the
            // waiting worker is tested along with the answer.
            QTest::mouseClick(question->ButtonFor(code), Qt::LeftButton);
        }
        // Runs the event loop; without it neither the question nor the closing of the window would
        // ever be processed.
        QTest::qWait(2);
    }
    if (alive)
        qWarning("transfer window did not close");
    // A timeout gives -1, which matches no expected count, so callers that compare the result fail
    // without a check of their own.
    return alive ? -1 : asked;
}

// Each object makes its own pair of fresh folders, so a second one in the same test starts without
// clashes.
struct Folders {
    std::string src = MakeTempFolder("src");
    std::string dst = MakeTempFolder("dst");
    std::string S(const std::string& name) const { return src + "/" + name; }
    std::string D(const std::string& name) const { return dst + "/" + name; }
};
} // namespace

class CopyWinTest : public QObject {
    Q_OBJECT
private slots:
    void overwriteAnswers_data();
    void overwriteAnswers();
    void answersLastOneTransfer();
    void overwriteAllOlder();
    void stopLeavesNoPartialFile();
    void pauseAndResume();
    void closingWhileAskingDoesNotDeadlock_data();
    void closingWhileAskingDoesNotDeadlock();
    void closedBeforeStartDoesNothing();
    void deleteRequests();
    void problemsNameTheFile();
    void barsAndButtons();
    void manyEntriesAreReadOnTheWorkThread();
    void requestsWithoutAnOperationAreRefused();
    void linkAndMove();
    void staysAboveTheMainWindow();
};

// Three clashing files a, b, c and a new file d, copied (or moved) in that order.
void CopyWinTest::overwriteAnswers_data()
{
    // The rows below give their values in the order of these columns, and overwriteAnswers fetches
    // them by these names and types.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<int>("asked");
    QTest::addColumn<QString>("replaced"); // letters whose destination got the new data
    QTest::addColumn<bool>("dCopied");

    const int O = ID_OVER_OVERWRITE, OA = ID_OVER_OVERWRITEALL, S = ID_OVER_SKIP, SA = ID_OVER_SKIPALL,
              C = ID_OVER_CANCEL;
    QTest::newRow("copy overwrite each") << "Copy" << QList<int>{O, O, O} << 3 << "abc" << true;
    QTest::newRow("copy overwrite all") << "Copy" << QList<int>{OA} << 1 << "abc" << true;
    // A single answer is not remembered: a is skipped, b replaced and c skipped, each after its
    // own question, so only "b" has new data.
    QTest::newRow("copy skip asks again") << "Copy" << QList<int>{S, O, S} << 3 << "b" << true;
    QTest::newRow("copy skip all") << "Copy" << QList<int>{SA} << 1 << "" << true;
    // The cancel comes at b: a has already been replaced and stays so, c keeps its old data and d
    // is never reached.
    QTest::newRow("copy cancel ends") << "Copy" << QList<int>{O, C} << 2 << "a" << false;
    QTest::newRow("move overwrite all") << "Move" << QList<int>{OA} << 1 << "abc" << true;
    QTest::newRow("move skip then skip all") << "Move" << QList<int>{S, SA} << 2 << "" << true;
    QTest::newRow("move cancel ends") << "Move" << QList<int>{C} << 1 << "" << false;
}

void CopyWinTest::overwriteAnswers()
{
    QFETCH(QString, kind);
    QFETCH(QList<int>, answers);
    QFETCH(int, asked);
    QFETCH(QString, replaced);
    QFETCH(bool, dCopied);

    Folders f;
    for (const char* n : {"a", "b", "c"}) {
        WriteFile(f.S(n), std::string("new ") + n);
        WriteFile(f.D(n), std::string("old ") + n);
    }
    WriteFile(f.S("d"), "new d");
    AlertRecorder alerts;
    auto* window = new CopyWin(kFrame, "Copy", Into(f.dst, Request(B_SIMPLE_DATA, {f.S("a"), f.S("b"), f.S("c"), f.S("d")}, f.src, kind.toStdString())));
    QCOMPARE(Drive(window, std::deque<int32_t>(answers.begin(), answers.end())), asked);

    const bool move = kind == "Move";
    for (const char* n : {"a", "b", "c"}) {
        const bool isReplaced = replaced.contains(QLatin1Char(n[0]));
        QCOMPARE(ReadFile(f.D(n)), std::string(isReplaced ? "new " : "old ") + n);
        // A moved file leaves its place only when it replaced the other.
        QCOMPARE(Exists(f.S(n)), !(move && isReplaced));
    }
    QCOMPARE(Exists(f.D("d")), dCopied);
    QCOMPARE(Exists(f.S("d")), !(move && dCopied));
    QCOMPARE(alerts.Count(), size_t(0)); // skipping is no failure
}

void CopyWinTest::answersLastOneTransfer()
{
    Folders f;
    for (const char* n : {"a", "b"}) {
        WriteFile(f.S(n), "new");
        WriteFile(f.D(n), "old");
    }
    const TransferRequest request = Request(B_SIMPLE_DATA, {f.S("a"), f.S("b")}, f.src);
    QCOMPARE(Drive(new CopyWin(kFrame, "Copy", Into(f.dst, request)), {ID_OVER_SKIPALL}), 1);
    // A new transfer asks again.
    QCOMPARE(Drive(new CopyWin(kFrame, "Copy", Into(f.dst, request)), {ID_OVER_OVERWRITEALL}), 1);
    QCOMPARE(ReadFile(f.D("a")), std::string("new"));
    QCOMPARE(ReadFile(f.D("b")), std::string("new"));
}

void CopyWinTest::overwriteAllOlder()
{
    // Sources from the middle year; destinations older (a, d), newer (b) and of the same time (c).
    Folders f;
    const std::pair<const char*, std::time_t> existing[] = {{"a", kOld}, {"b", kNew}, {"c", kMiddle}, {"d", kOld}};
    std::vector<std::string> sources;
    for (const auto& [n, time] : existing) {
        WriteFile(f.S(n), std::string("new ") + n);
        SetMTime(f.S(n), kMiddle);
        WriteFile(f.D(n), std::string("old ") + n);
        SetMTime(f.D(n), time);
        sources.push_back(f.S(n));
    }
    auto* window = new CopyWin(kFrame, "Copy", Into(f.dst, Request(B_SIMPLE_DATA, sources, f.src)));
    QCOMPARE(Drive(window, {ID_OVER_OVERWRITEOLDER}), 1);
    QCOMPARE(ReadFile(f.D("a")), std::string("new a"));
    QCOMPARE(ReadFile(f.D("b")), std::string("old b")); // newer: kept
    QCOMPARE(ReadFile(f.D("c")), std::string("old c")); // same time: kept
    QCOMPARE(ReadFile(f.D("d")), std::string("new d"));
}

// Pauses the job as soon as the first chunk of a big file has been written.
static void PauseAfterFirstChunk(CopyWin* window)
{
    // Callers install this straight after creating the window, before the event loop turns, so the
    // hook is there before the worker writes its first chunk.
    TransferJob* job = window->Job();
    job->onProgress = [job] {
        // A report made before any data was written has fileDone at 0 and is passed over;
        // otherwise the pause could come too early, with no partial file to look at.
        if (job->Progress().fileDone > 0)
            job->SetPaused(true);
    };
}

void CopyWinTest::stopLeavesNoPartialFile()
{
    Folders f;
    constexpr int64_t kBig = 24 * 1024 * 1024;
    MakeFile(f.S("big"), kBig);
    MakeFile(f.S("small"), 10);
    auto* window = new CopyWin(kFrame, "Copy", Into(f.dst, Request(B_SIMPLE_DATA, {f.S("big"), f.S("small")}, f.src)));
    PauseAfterFirstChunk(window);
    QTRY_COMPARE_WITH_TIMEOUT(window->Job()->CurrentState(), TransferJob::State::Paused, kTimeoutMs);
    const int64_t done = window->Job()->Progress().fileDone;
    QVERIFY(done > 0 && done < kBig);
    QVERIFY(window->StopButton()->isVisible());
    QTest::mouseClick(window->StopButton(), Qt::LeftButton); // wakes the paused worker
    QCOMPARE(Drive(window), 0);
    QCOMPARE(ListNames(f.dst), std::vector<std::string>{}); // nothing partial, nothing hidden, no "small"
    QCOMPARE(int64_t(ReadFile(f.S("big")).size()), kBig);
}

void CopyWinTest::pauseAndResume()
{
    Folders f;
    constexpr int64_t kBig = 16 * 1024 * 1024;
    MakeFile(f.S("big"), kBig);
    auto* window = new CopyWin(kFrame, "Copy", Into(f.dst, Request(B_SIMPLE_DATA, {f.S("big")}, f.src)));
    QPointer<CopyWin> alive(window);
    PauseAfterFirstChunk(window);
    QTRY_COMPARE_WITH_TIMEOUT(window->Job()->CurrentState(), TransferJob::State::Paused, kTimeoutMs);
    window->Job()->onProgress = nullptr; // safe: the worker is blocked in its checkpoint
    const int64_t done = window->Job()->Progress().fileDone;
    // The window reads the counters twice more while the worker waits.
    QSignalSpy refreshed(window->findChild<QTimer*>(QStringLiteral("refreshTimer")), &QTimer::timeout);
    QTRY_VERIFY_WITH_TIMEOUT(refreshed.count() >= 2, kTimeoutMs);
    QVERIFY(alive);
    QCOMPARE(window->Job()->Progress().fileDone, done); // nothing moves while paused
    QVERIFY(window->PauseButton()->isChecked());        // shows the "go on" picture
    QCOMPARE(window->FileBar()->Value(), done);
    QVERIFY(window->FileBar()->Label().startsWith(QStringLiteral("Copying: big")));

    QTest::mouseClick(window->PauseButton(), Qt::LeftButton);
    QVERIFY(!window->Job()->IsPaused());
    QCOMPARE(Drive(window), 0);
    QCOMPARE(ReadFile(f.D("big")), ReadFile(f.S("big")));
}

void CopyWinTest::closingWhileAskingDoesNotDeadlock_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("window closed") << "close";
    QTest::newRow("window deleted") << "delete";
    QTest::newRow("program quits") << "quit";
}

void CopyWinTest::closingWhileAskingDoesNotDeadlock()
{
    QFETCH(QString, how);
    Folders f;
    WriteFile(f.S("a"), "new");
    WriteFile(f.D("a"), "old");
    WriteFile(f.S("b"), "b");
    auto* window = new CopyWin(kFrame, "Copy", Into(f.dst, Request(B_SIMPLE_DATA, {f.S("a"), f.S("b")}, f.src)));
    QPointer<CopyWin> alive(window);
    QPointer<OverWin> question(window->OverwriteWindow());
    QTRY_VERIFY_WITH_TIMEOUT(question && question->IsShown(), kTimeoutMs);
    QVERIFY(!window->isVisible()); // hidden while the question is shown
    QCOMPARE(window->Job()->CurrentState(), TransferJob::State::Asking);

    if (how == "close") {
        window->close();
        QTRY_VERIFY_WITH_TIMEOUT(!alive, kTimeoutMs);
    } else if (how == "delete") {
        delete window;
    } else {
        CopyWin::StopAll(); // returns only when the work thread has ended
        QVERIFY(!window->HasWorkThread());
        QTRY_VERIFY_WITH_TIMEOUT(!alive, kTimeoutMs);
    }
    QVERIFY(!question);
    QCOMPARE(ReadFile(f.D("a")), std::string("old"));
    QVERIFY(!Exists(f.D("b"))); // stopped before the next entry
}

void CopyWinTest::closedBeforeStartDoesNothing()
{
    Folders f;
    WriteFile(f.S("a"), "a");
    QPointer<CopyWin> window = new CopyWin(kFrame, "Copy", Into(f.dst, Request(B_SIMPLE_DATA, {f.S("a")}, f.src)));
    window->close();
    QTRY_VERIFY(!window);
    QCOMPARE(ListNames(f.dst), std::vector<std::string>{});
}

void CopyWinTest::deleteRequests()
{
    AlertRecorder alerts;
    Folders f;
    WriteFile(f.S("a"), "a");
    MakeFolder(f.S("folder"));
    WriteFile(f.S("folder/inner"), "i");
    auto* window = new CopyWin(kFrame, "Delete", Into(f.src, Request(ID_XFER_DELETE, {f.S("a"), f.S("folder")}, f.src)));
    QVERIFY(window->OverallBar()->isVisibleTo(window));
    QCOMPARE(Drive(window), 0);
    QCOMPARE(ListNames(f.src), std::vector<std::string>{});
    const std::string trash = TrashFilesFolder();
    QCOMPARE(ListNames(trash), (std::vector<std::string>{"a", "folder"}));
    QCOMPARE(ReadFile(trash + "/folder/inner"), std::string("i"));
    QVERIFY(Exists(trash + "/../info/a.trashinfo"));

    // A second "a" gets the clash name.
    WriteFile(f.S("a"), "a2");
    QCOMPARE(Drive(new CopyWin(kFrame, "Delete", Into(f.src, Request(ID_XFER_DELETE, {f.S("a")}, f.src)))), 0);
    QCOMPARE(ReadFile(trash + "/a copy"), std::string("a2"));

    // From the Trash itself: gone for good, with their info files.
    QCOMPARE(Drive(new CopyWin(kFrame, "Delete", Into(trash, Request(ID_XFER_DELETE, {trash + "/a", trash + "/folder", trash + "/a copy"}, trash)))),
        0);
    QCOMPARE(ListNames(trash), std::vector<std::string>{});
    QCOMPARE(ListNames(trash + "/../info"), std::vector<std::string>{});
    QCOMPARE(alerts.Count(), size_t(0));
}

void CopyWinTest::problemsNameTheFile()
{
    AlertRecorder alerts;
    Folders f;
    MakeFolder(f.S("parent"));
    MakeFolder(f.S("parent/child"));
    WriteFile(f.S("parent/file"), "x");
    // A folder copied into its own subfolder is refused and reported by name.
    auto* window = new CopyWin(kFrame, "Copy", Into(f.S("parent/child"), Request(B_SIMPLE_DATA, {f.S("parent")}, f.src)));
    QCOMPARE(Drive(window), 0);
    QCOMPARE(alerts.Count(), size_t(1));
    const std::string& text = alerts.Alerts()[0].text;
    QVERIFY2(text.find("parent") != std::string::npos, text.c_str());
    QVERIFY2(text.find("own subfolders") != std::string::npos, text.c_str());
    QCOMPARE(ListNames(f.S("parent/child")), std::vector<std::string>{});
}

void CopyWinTest::barsAndButtons()
{
    Folders f;
    WriteFile(f.S("one"), std::string(3000, 'x'));
    MakeFolder(f.S("folder"));
    WriteFile(f.S("folder/x"), "12345");

    // A single file: the file bar only.
    auto* single = new CopyWin(kFrame, "Copy", Into(f.dst, Request(B_SIMPLE_DATA, {f.S("one")}, f.src)));
    QCOMPARE(single->windowTitle(), QStringLiteral("Copy"));
    QVERIFY(!single->OverallBar()->isVisibleTo(single));
    QVERIFY(single->FileBar()->isVisibleTo(single));
    const int singleHeight = single->height();
    QCOMPARE(single->width(), CopyWin::kWidth); // Pause and Stop appear when the work thread starts
    QCOMPARE(Drive(single), 0);

    // Several entries: both bars; Pause and Stop once the work thread runs.
    Folders g;
    auto* several = new CopyWin(kFrame, "Copy", Into(g.dst, Request(B_SIMPLE_DATA, {f.S("one"), f.S("folder")}, f.src, "Copy")));
    QVERIFY(several->OverallBar()->isVisibleTo(several));
    QVERIFY(several->height() > singleHeight);
    QCOMPARE(several->x(), kFrame.x() + (kFrame.width() - CopyWin::kWidth) / 2);
    QSignalSpy finished(several, &CopyWin::finished);
    QPointer<CopyWin> alive(several);
    several->Job()->SetPaused(true); // holds the worker at its first checkpoint
    QTRY_VERIFY(several->PauseButton()->isVisible());
    QCOMPARE(several->width(), CopyWin::kWidth + CopyWin::kButtonsWidth);
    QTRY_COMPARE(several->OverallBar()->Label(), QStringLiteral("Copying 2 files or directories"));
    QCOMPARE(several->OverallBar()->Trailing(), QStringLiteral("2 K")); // 3005 bytes
    QTest::mouseClick(several->PauseButton(), Qt::LeftButton);
    QCOMPARE(Drive(several), 0);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(ReadFile(g.D("folder/x")), std::string("12345"));

    // A single folder: both bars, once the work thread has seen it is a folder.
    Folders h;
    auto* folder = new CopyWin(kFrame, "Copy", Into(h.dst, Request(B_SIMPLE_DATA, {f.S("folder")}, f.src)));
    folder->Job()->SetPaused(true); // the window stays while it is looked at
    QTRY_VERIFY(folder->OverallBar()->isVisibleTo(folder));
    QVERIFY(folder->height() > singleHeight);
    QTest::mouseClick(folder->PauseButton(), Qt::LeftButton);
    QCOMPARE(Drive(folder), 0);
    QCOMPARE(ReadFile(h.D("folder/x")), std::string("12345"));
}

// The window of a big marking appears at once: the GUI thread does not read the
// request's entries (the work thread does), so its look-ups do not grow with them.
void CopyWinTest::manyEntriesAreReadOnTheWorkThread()
{
    constexpr int kEntries = 50000;
    Folders f;
    TransferRequest request;
    for (int i = 0; i < kEntries; ++i) {
        entry_ref ref;
        ref.name = "gone" + std::to_string(i);
        ref.path = f.S(ref.name);
        request.entries.push_back(ref);
    }
    request.source = f.src;
    const uint64_t before = Message::FieldsComparedOnThisThread();
    auto* window = new CopyWin(kFrame, "Copy", Into(f.dst, request));
    window->Job()->SetPaused(true); // holds the worker once it has read and sized the entries
    QTRY_COMPARE_WITH_TIMEOUT(window->Job()->CurrentState(), TransferJob::State::Paused, kTimeoutMs);
    QCOMPARE(window->Job()->Progress().entryCount, kEntries);
    const uint64_t onGuiThread = Message::FieldsComparedOnThisThread() - before;
    QVERIFY2(onGuiThread < uint64_t(kEntries) / 10, std::to_string(onGuiThread).c_str());
    window->Stop();
    QCOMPARE(Drive(window), 0);
}

void CopyWinTest::requestsWithoutAnOperationAreRefused()
{
    Folders f;
    WriteFile(f.S("a"), "a");
    struct Case {
        TransferRequest request;
        bool alerts;
    };
    TransferRequest upload = Request(B_SIMPLE_DATA, {f.S("a")}, f.src);
    upload.kind = TransferKind::Upload;
    upload.endpoint = TransferEndpoint{"server", "localhost", 21, "", "", "/"};
    TransferRequest unpack;
    unpack.kind = TransferKind::Unpack;
    unpack.archive = f.S("a.zip");
    unpack.files = {"x"};
    TransferRequest download;
    download.kind = TransferKind::Download;
    std::vector<Case> cases = {
        {Request(ID_XFER_PACK, {f.S("a")}, f.src, "Pack"), true},
        {unpack, true},
        {download, true},
        {upload, true},
        {Request(B_SIMPLE_DATA, {}, f.src), false}, // no entries: nothing to do
        {Request(ID_XFER_DELETE, {}, f.src), false},
    };
    // A message of another code carries no request: no window can open for it.
    QVERIFY(!TransferRequest::FromMessage(Message(12345)));
    for (const Case& c : cases) {
        AlertRecorder alerts;
        auto* window = new CopyWin(kFrame, "Transfer", Into(f.dst, c.request));
        QCOMPARE(Drive(window), 0);
        QCOMPARE(alerts.Count(), size_t(c.alerts ? 1 : 0));
        if (c.alerts) {
            QCOMPARE(alerts.Alerts()[0].title, std::string("Foo"));
            QCOMPARE(alerts.Alerts()[0].text, std::string(CopyWin::kNoOperationText));
        }
    }
    QCOMPARE(ListNames(f.dst), std::vector<std::string>{});
    QCOMPARE(ListNames(f.src), std::vector<std::string>{"a"});
}

void CopyWinTest::linkAndMove()
{
    Folders f;
    WriteFile(f.S("a"), "a");
    MakeFolder(f.S("dir"));
    WriteFile(f.S("dir/x"), "x");
    QCOMPARE(Drive(new CopyWin(kFrame, "Copy", Into(f.dst, Request(B_SIMPLE_DATA, {f.S("a"), f.S("dir")}, f.src, "Link")))),
        0);
    char target[4096] = {};
    QVERIFY(readlink(f.D("a").c_str(), target, sizeof target - 1) > 0);
    QCOMPARE(std::string(target), f.S("a"));
    QVERIFY(Entry(f.D("dir")).IsSymLink());

    Folders g;
    MakeFolder(g.S("dir"));
    WriteFile(g.S("dir/x"), "x");
    QCOMPARE(Drive(new CopyWin(kFrame, "Copy", Into(g.dst, Request(B_SIMPLE_DATA, {g.S("dir")}, g.src, "Move")))), 0);
    QCOMPARE(ReadFile(g.D("dir/x")), std::string("x"));
    QVERIFY(!Exists(g.S("dir")));
}

// Started from a widget inside the main window, the transfer window and its
// question are windows of their own, transient for the main window, without a
// close button; Escape in the question cancels the transfer.
void CopyWinTest::staysAboveTheMainWindow()
{
    Folders f;
    WriteFile(f.S("a"), "new");
    WriteFile(f.D("a"), "old");
    WriteFile(f.S("b"), "b");
    QWidget main;
    main.setGeometry(kFrame);
    auto* pane = new QWidget(&main);
    (new QVBoxLayout(&main))->addWidget(pane);
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));

    QPointer<CopyWin> window =
        StartTransfer(pane, "Copy", Into(f.dst, Request(B_SIMPLE_DATA, {f.S("a"), f.S("b")}, f.src)));
    QPointer<OverWin> question(window->OverwriteWindow());
    QTRY_VERIFY_WITH_TIMEOUT(question && question->IsShown(), kTimeoutMs);
    QCOMPARE(window->Destination(), f.dst);
    for (QWidget* w : {static_cast<QWidget*>(window.data()), static_cast<QWidget*>(question.data())}) {
        QVERIFY(w->isWindow());
        QVERIFY2(w->windowHandle() && w->windowHandle()->transientParent() == main.windowHandle(),
            qPrintable(w->windowTitle()));
        QVERIFY(w->windowFlags().testFlag(Qt::CustomizeWindowHint));
        QVERIFY(!w->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    }
    QCOMPARE(window->windowType(), Qt::Window);
    QCOMPARE(question->windowType(), Qt::Dialog);
    const QRect frame = main.frameGeometry();
    QCOMPARE(window->x(), frame.x() + (frame.width() - CopyWin::kWidth) / 2);

    QTest::keyClick(question->focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(!window, kTimeoutMs);
    QVERIFY(!question);
    QCOMPARE(ReadFile(f.D("a")), std::string("old"));
    QVERIFY(!Exists(f.D("b"))); // Cancel ends the request
}

PANTREL_QTEST_MAIN(CopyWinTest)
#include "CopyWinTest.moc"
