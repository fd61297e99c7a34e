/*
 * Shows one file transfer in a window and runs its work on a pool thread. Showing the window leads
 * through Start, which may first offer to queue, to StartWork, and the pool then runs DoOp. A
 * timer copies the job's progress into the widgets, while the work reaches the window by posted
 * messages and calls, the last of which leads to Finish. The running flag in fWork, under its
 * lock, is what the window waits on: the work uses the window, so the window must not be destroyed
 * before that flag drops.
 */
#include "fileops/CopyWin.h"

#include "fileops/LocalTransfer.h"
#include "fileops/TransferDisks.h"
#include "fileops/TransferQueue.h"
#include "platform/Alerts.h"
#include "platform/Entry.h"
#include "platform/gui/AccessibleRole.h"
#include "settings/Common.h"
#include "settings/zstring.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>
#include <pthread.h>
#include <set>

namespace {
constexpr int kMargin = 10;
constexpr int kCaptionWidth = 40;       // "From :" and "To     :"
constexpr int kFileBarHeight = 10;
constexpr int kOverallBarHeight = 5;
constexpr int kBarSteps = 10000;        // resolution of the scaled progress bars
constexpr int kPictureSize = 19;        // the Pause and Stop pictures
constexpr qreal kPictureCornerRadius = 4;
constexpr int kPauseButtonSize = 21;
constexpr int64_t kBytesPerK = 1024;
constexpr const char* kInitialValue = "initializing...";
constexpr const char* kWorkThreadName = "Work Thread";

// Every live transfer window, for StopAll (GUI thread only).
std::set<CopyWin*>& LiveWindows()
{
    // Pointers only, not owned: the constructor of CopyWin inserts the window and its destructor
    // erases it. Being a static local, the set is built at the first call.
    static std::set<CopyWin*> windows;
    return windows;
}

// Set once the program quits (GUI thread only): a window then closes although
// its work still runs, and stays until the end of the process.
bool gQuitting = false;

// Sees the application's quit before it closes the windows, so that a running
// transfer does not refuse to close and hold the program up.
class QuitWatcher : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == qApp && event->type() == QEvent::Quit) {
            gQuitting = true;
            CopyWin::StopAll(std::chrono::milliseconds(0));
        }
        // False lets the event travel on. Returning true for the Quit event would swallow it, and
        // the program would go on running.
        return false;
    }
};

// The pixmap is made in device pixels but drawn in logical ones: at a ratio of 2 it holds 38 x 38
// pixels, while the symbols still use coordinates from 0 to 19. The frame runs from 0.5 to 18.5 so
// that its pen, 1 wide, fills whole pixels instead of straddling two. The symbol is then filled
// without an outline. The palette's ink is baked in, so a later change of colours does not reach a
// picture already made.
QPixmap Picture(const std::function<void(QPainter&)>& drawSymbol)
{
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(QSize(kPictureSize, kPictureSize) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = QApplication::palette().color(QPalette::ButtonText);
    painter.setPen(QPen(ink, 1));
    painter.drawRoundedRect(QRectF(0.5, 0.5, kPictureSize - 1, kPictureSize - 1), kPictureCornerRadius,
        kPictureCornerRadius);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    drawSymbol(painter);
    return pixmap;
}

QIcon StopPicture()
{
    // A QRect made from two points includes both of them, so 6 to 13 is a square of 8 by 8.
    return QIcon(Picture([](QPainter& p) { p.drawRect(QRect(QPoint(6, 6), QPoint(13, 13))); }));
}

// One icon holds both pictures, and the checkable button picks by its state: Off shows the two
// bars, On the triangle. Calling setChecked is therefore enough to change the picture.
QIcon PausePictures()
{
    QIcon icon;
    icon.addPixmap(Picture([](QPainter& p) {
        p.drawRect(QRect(QPoint(6, 6), QPoint(8, 13)));
        p.drawRect(QRect(QPoint(11, 6), QPoint(13, 13)));
    }),
        QIcon::Normal, QIcon::Off);
    // Shown while paused: press to go on.
    icon.addPixmap(Picture([](QPainter& p) {
        QPainterPath triangle;
        triangle.moveTo(6, 4);
        triangle.lineTo(6, 15);
        triangle.lineTo(15, 9.5);
        triangle.closeSubpath();
        p.drawPath(triangle);
    }),
        QIcon::Normal, QIcon::On);
    return icon;
}

// Cuts the middle, so that the start of a path and its leaf name both stay readable. The width is
// the label's at this moment, and at least 1 for a label that has no width yet.
QString Elided(const QLabel* label, const QString& text)
{
    return label->fontMetrics().elidedText(text, Qt::ElideMiddle, std::max(label->width(), 1));
}
} // namespace

// ---------------------------------------------------------------------------

TransferBar::TransferBar(const QString& name, bool thin, QWidget* parent) : QWidget(parent)
{
    setObjectName(name);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    auto* row = new QHBoxLayout;
    fLabel = new QLabel(this);
    // Plain text, because a file name may contain something like "<b>", which a QLabel would
    // otherwise take for markup.
    fLabel->setTextFormat(Qt::PlainText);
    fTrailing = new QLabel(this);
    fTrailing->setTextFormat(Qt::PlainText);
    fTrailing->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(fLabel, 1);
    row->addWidget(fTrailing);
    column->addLayout(row);
    fBar = new QProgressBar(this);
    fBar->setTextVisible(false);
    fBar->setRange(0, kBarSteps);
    fBar->setValue(0);
    fBar->setFixedHeight(thin ? kOverallBarHeight : kFileBarHeight);
    column->addWidget(fBar);
}

// The trailing text is set first because Elide measures it to see how much room the label has. The
// whole label is kept in the "fullText" property, since the text in fLabel may be a shortened one.
void TransferBar::SetTexts(const QString& label, const QString& trailing)
{
    fTrailing->setText(trailing);
    fLabel->setProperty("fullText", label);
    // A screen reader reads the whole text, and the bar by what it measures.
    fLabel->setAccessibleName(label);
    fBar->setAccessibleName(label.trimmed());
    Elide();
}

// Starts from the full text each time, so widening the bar brings back what was cut before. With a
// width of 300 and a trailing text 90 wide, the label gets 300 - 90 - 6 = 204.
void TransferBar::Elide()
{
    const QString label = Label();
    const int room = std::max(1, width() - fTrailing->sizeHint().width() - 6);
    fLabel->setText(fLabel->fontMetrics().elidedText(label, Qt::ElideMiddle, room));
}

void TransferBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Elide();
}

QString TransferBar::Label() const
{
    return fLabel->property("fullText").toString();
}

QString TransferBar::Trailing() const
{
    return fTrailing->text();
}

// QProgressBar counts in int, which byte counts of large files overflow, so the bar shows a share
// of kBarSteps: 3 GiB of 4 GiB gives 0.75 and so 7500 steps. A maximum of 0 (size not known, or an
// empty file) shows an empty bar, and a value beyond the maximum stops at 10000.
void TransferBar::SetProgress(int64_t value, int64_t maximum)
{
    fValue = value;
    fMaximum = maximum;
    int steps = 0;
    if (maximum > 0)
        steps = int(std::clamp<double>(double(value) / double(maximum), 0.0, 1.0) * kBarSteps);
    fBar->setValue(steps);
}

// ---------------------------------------------------------------------------

CopyWin::CopyWin(const QRect& frame, const std::string& title, const TransferRequest& request, QWidget* owner)
    : QWidget(owner), fRequest(request), fAsksForSomething(request.AsksForSomething()),
      fOperation(fAsksForSomething ? TransferOperations::Make(fRequest) : nullptr)
{
    // An accepted close also deletes the window, so a pointer to it must not be kept beyond that.
    // closeEvent takes this attribute back when the work still runs at quitting.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(DisplayName(title));
    // A window of its own above its owner; titled, but not closable, zoomable,
    // minimizable or resizable.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // Announced as the dialog it is, not as a bare panel.
    SetAccessibleRole(this, QAccessible::Dialog);

    fAsker = std::make_unique<OverWinAsker>(this);
    fPromptAsker = std::make_unique<PromptAsker>(this);
    fJob = std::make_unique<TransferJob>(fAsker.get());
    fJob->SetTextAsker(fPromptAsker.get());
    // Cancelling the token aborts both askers. The callback holds their raw pointers, so they have
    // to exist for as long as it can still be called.
    fAbortAsking = fJob->Token().OnCancel([asker = fAsker.get(), prompt = fPromptAsker.get()] {
        asker->Abort();
        prompt->Abort();
    });
    LiveWindows().insert(this);
    if (TransferQueue::Offered()) {
        // Which disks it uses decides whether a queued transfer may run beside
        // it (or it beside another); read off the GUI thread.
        WorkerPool::Shared().Run([this, request = fRequest](const CancelToken&) {
            std::optional<std::set<dev_t>> disks = TransferDisks(request);
            // The disks are found on the pool thread, but fDisks is written in a call posted to
            // the window, so the queue is told only after the value is in place.
            PostCall(this, [this, disks] {
                fDisks = disks;
                TransferQueue::Shared().TransferEnded();
            });
        });
    }
    // The initializer of a static local runs once, so the first window installs the watcher for
    // the whole process. The connection to aboutToQuit covers an event loop that ends without a
    // Quit event, as after QCoreApplication::exit.
    static const bool stopsOnQuit = [] {
        // The pool's shutdown after the event loop waits for the work, within its bound.
        if (qApp) {
            qApp->installEventFilter(new QuitWatcher(qApp));
            QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { CopyWin::StopAll(std::chrono::milliseconds(0)); });
        }
        return true;
    }();
    (void)stopsOnQuit;

    BuildViews();
    // The question stays above the main window too, also while this window is hidden.
    fOverWin = new OverWin(frame, QStringLiteral("Item Exists"), owner ? owner : this);
    connect(fOverWin, &OverWin::answered, this, &CopyWin::QuestionAnswered);

    // Only set up here; StartWork starts it, so a window that waits for its turn does not poll the
    // job.
    fRefreshTimer = new QTimer(this);
    fRefreshTimer->setObjectName(QStringLiteral("refreshTimer"));
    fRefreshTimer->setInterval(kRefreshInterval);
    connect(fRefreshTimer, &QTimer::timeout, this, &CopyWin::Refresh);

    // The height must be final before the move, which centres the window on `frame`: a window 300
    // wide over a frame at x = 100 and 800 wide goes to 100 + (800 - 300) / 2 = 350.
    FitHeight();
    move(frame.x() + (frame.width() - width()) / 2, frame.y() + (frame.height() - height()) / 2);
    show();
    raise();
    activateWindow();
}

CopyWin::~CopyWin()
{
    // Off the list first, so that StopAll and the searches for running windows no longer find it.
    // Shutdown then has to finish before the members go, because the work still uses the job, the
    // operation and the askers.
    LiveWindows().erase(this);
    Shutdown();
    delete fOverWin; // owned here, whoever its parent widget is
}

void CopyWin::BuildViews()
{
    auto* background = new QWidget(this);
    background->setObjectName("FtpConContainer");
    background->setAutoFillBackground(true);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(background);

    auto* row = new QHBoxLayout(background);
    row->setContentsMargins(kMargin, kMargin / 2, kMargin / 2, kMargin);
    row->setSpacing(kMargin);

    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(2);
    grid->setVerticalSpacing(0);
    auto* fromCaption = new QLabel(QStringLiteral("From :"), background);
    fromCaption->setObjectName("label1");
    auto* toCaption = new QLabel(QStringLiteral("To     :"), background);
    toCaption->setObjectName("label2");
    fromCaption->setMinimumWidth(kCaptionWidth);
    fFromValue = new QLabel(QString::fromLatin1(kInitialValue), background);
    fFromValue->setObjectName("label2");
    fToValue = new QLabel(QString::fromLatin1(kInitialValue), background);
    fToValue->setObjectName("label2");
    for (QLabel* value : {fFromValue, fToValue}) {
        value->setTextFormat(Qt::PlainText);
        // The Ignored policy keeps a long path from widening the column: the labels take the width
        // that is left, and Refresh shortens the text to fit it.
        value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    grid->addWidget(fromCaption, 0, 0);
    grid->addWidget(fFromValue, 0, 1);
    grid->addWidget(toCaption, 1, 0);
    grid->addWidget(fToValue, 1, 1);
    grid->setColumnStretch(1, 1);
    column->addLayout(grid);

    fFileBar = new TransferBar(QStringLiteral("fileprogress"), false, background);
    column->addWidget(fFileBar);
    fOverallBar = new TransferBar(QStringLiteral("mainprogress"), true, background);
    column->addSpacing(4);
    column->addWidget(fOverallBar);
    fQueueRow = new QWidget(background);
    auto* queueRow = new QHBoxLayout(fQueueRow);
    queueRow->setContentsMargins(0, 4, 0, 0);
    queueRow->addWidget(new QLabel(tr("Another transfer is running."), fQueueRow), 1);
    fStartNow = new QPushButton(tr("Start now"), fQueueRow);
    fStartNow->setObjectName("StartNow");
    fQueueButton = new QPushButton(tr("Queue"), fQueueRow);
    fQueueButton->setObjectName("Queue");
    queueRow->addWidget(fStartNow);
    queueRow->addWidget(fQueueButton);
    fQueueRow->hide();
    column->addWidget(fQueueRow);
    // Either answer hides the row and refits the height. This one starts beside the running
    // transfer; the other hands the window to the queue and starts nothing itself.
    connect(fStartNow, &QPushButton::clicked, this, [this] {
        fQueueRow->hide();
        FitHeight();
        StartWork();
    });
    connect(fQueueButton, &QPushButton::clicked, this, [this] {
        fQueueRow->hide();
        FitHeight();
        TransferQueue::Shared().Add(this);
    });
    column->addStretch(1);
    fOverallBar->setVisible(ShowsOverallBar(fRequest));
    fFileBar->SetTexts(FileBarLabel(), QStringLiteral(" Bytes"));
    row->addLayout(column, 1);

    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(4);
    fPauseButton = new QToolButton(background);
    fPauseButton->setObjectName("PauseButton");
    fPauseButton->setCheckable(true);
    fPauseButton->setIcon(PausePictures());
    fPauseButton->setToolTip(tr("Pause"));
    fPauseButton->setAccessibleName(tr("Pause"));
    fStopButton = new QToolButton(background);
    fStopButton->setObjectName("StopButton");
    fStopButton->setIcon(StopPicture());
    fStopButton->setToolTip(tr("Stop"));
    fStopButton->setAccessibleName(tr("Stop"));
    for (QToolButton* button : {fPauseButton, fStopButton}) {
        button->setIconSize(QSize(kPictureSize, kPictureSize));
        button->setFixedSize(kPauseButtonSize, kPauseButtonSize);
        button->setAutoRaise(true);
        button->setVisible(false); // only while a work thread runs
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    row->addLayout(buttons);
    // Clicks take the same way as posted messages. A checkable button has already flipped itself
    // when it sends `clicked`, so MessageReceived toggles the job's state and sets the button from
    // that; if it refuses the toggle, the next Refresh puts the button right.
    connect(fPauseButton, &QToolButton::clicked, this, [this] {
        Message pause(ID_XFER_PAUSE);
        MessageReceived(&pause);
    });
    connect(fStopButton, &QToolButton::clicked, this, [this] {
        Message stop(ID_XFER_STOP);
        MessageReceived(&stop);
    });
    setFixedWidth(kWidth);
}

QString CopyWin::FileBarLabel() const
{
    return fOperation ? QString::fromStdString(fOperation->FileBarLabel()) : QStringLiteral("Copying: ");
}

// Needed after a row or bar is shown or hidden. The layout is activated first so that its minimum
// size is worked out from what is visible now, not from before the change.
void CopyWin::FitHeight()
{
    layout()->activate();
    setFixedHeight(layout()->totalMinimumSize().height());
}

namespace {
// Whether a request of one entry shows the overall bar when that entry is a folder.
bool ShowsOverallBarForFolder(const TransferRequest& request)
{
    switch (request.kind) {
    case TransferKind::Copy:
    case TransferKind::Move:
    case TransferKind::Link:
    case TransferKind::Pack:
    case TransferKind::Upload: return true;
    default: return false;
    }
}
} // namespace

// The answer before the work has looked at anything. Three entries to copy show the bar and three
// to upload do not; a single entry of either kind hides it until DoOp finds that it is a folder.
// Kinds that ShowsOverallBarForFolder does not name show it from the start, except Download.
bool CopyWin::ShowsOverallBar(const TransferRequest& request)
{
    if (request.kind == TransferKind::Download)
        return false;
    if (!ShowsOverallBarForFolder(request))
        return true;
    if (request.entries.size() == 1)
        return false; // until the work thread has looked at the entry
    return !(request.entries.size() > 1 && request.kind == TransferKind::Upload);
}

// The jobs are all asked to stop before the first wait, so they wind down side by side. The
// deadline is shared: with a bound of 2 seconds, three windows together are waited for about 2
// seconds, not 6. A bound of 0 just asks and looks. The result is true when no work is left
// running.
bool CopyWin::StopAll(std::chrono::milliseconds bound)
{
    const std::set<CopyWin*> windows = LiveWindows();
    for (CopyWin* window : windows)
        window->fJob->Stop();
    const auto deadline = std::chrono::steady_clock::now() + bound;
    bool ended = true;
    // The wait stands before the `&&`, so a window that misses the deadline does not keep the
    // later ones from being looked at.
    for (CopyWin* window : windows)
        ended = window->WaitForWork(deadline) && ended;
    return ended;
}

// True from StartWork on, also while the job still waits for a free pool thread, and until the
// pool has let go of it.
bool CopyWin::HasWorkThread() const
{
    std::lock_guard guard(fWork->lock);
    return fWork->running;
}

// Without a deadline this blocks until the work has ended; with one it returns false if the work
// still runs by then. The condition is tested under the lock, so an end that came before the wait
// is not missed.
bool CopyWin::WaitForWork(std::optional<std::chrono::steady_clock::time_point> deadline) const
{
    std::unique_lock lock(fWork->lock);
    const auto ended = [this] { return !fWork->running; };
    if (!deadline) {
        fWork->ended.wait(lock, ended);
        return true;
    }
    return fWork->ended.wait_until(lock, *deadline, ended);
}

void CopyWin::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The window is hidden and shown again around each overwrite question, which brings further
    // show events. The flag makes only the first one start the transfer.
    if (fFirstActivation) {
        fFirstActivation = false;
        // After the window has been drawn once.
        QTimer::singleShot(0, this, &CopyWin::Start);
    }
}

void CopyWin::Start()
{
    if (fFinished)
        return; // closed before it started
    if (!fAsksForSomething) {
        Finish();
        return;
    }
    // A request that asks for nothing was dealt with above, so a null operation here means that
    // TransferOperations::Make had none to give.
    if (!fOperation) {
        Alert("Foo", kNoOperationText, {"OK"}, AlertType::Info);
        Finish();
        return;
    }
    if (TransferQueue::Offered() && AnyRunning(this)) {
        fQueueRow->show();
        FitHeight();
        fQueueButton->setFocus(Qt::OtherFocusReason);
        return;
    }
    StartWork();
}

bool CopyWin::Quitting()
{
    return gQuitting;
}

// A window counts from StartWork to Finish, so one that still shows the queue question or waits in
// the queue is left out. The pointers are not owned and go stale once a window is deleted.
std::vector<const CopyWin*> CopyWin::RunningWindows()
{
    std::vector<const CopyWin*> running;
    for (const CopyWin* window : LiveWindows())
        if (window->fStarted && !window->fFinished)
            running.push_back(window);
    return running;
}

bool CopyWin::AnyRunning(const CopyWin* except)
{
    for (const CopyWin* window : LiveWindows())
        if (window != except && window->fStarted && !window->fFinished)
            return true;
    return false;
}

void CopyWin::StartWork()
{
    // A second call changes nothing, and a window that has already finished or been closed cannot
    // be started.
    if (fStarted || fFinished || !fOperation)
        return;
    fStarted = true;
    if (fOperation->OffersPause()) {
        fPauseButton->setVisible(true);
        fStopButton->setVisible(true);
        setFixedWidth(kWidth + kButtonsWidth);
    }
    {
        // Set before the job goes to the pool. A short job could otherwise end first, and setting
        // the flag after that would leave it true for good, with WaitForWork never returning.
        std::lock_guard guard(fWork->lock);
        fWork->running = true;
    }
    // Ends the wait for the work however the pool's job ends: run, or dropped
    // without running (stopped before a thread was free, or the pool shutting
    // down), when the window is told too.
    struct WorkEnds {
        // A share of its own in the state: once `running` is false, the destructor of the window
        // may go on and finish, while this thread still has the lock to release.
        std::shared_ptr<WorkState> work;
        Handler* window;
        bool ran = false;
        ~WorkEnds()
        {
            if (!ran)
                PostMessage(window, Message(kDoneMessage));
            // The last touch of the window: it may be gone once this is unlocked.
            std::lock_guard guard(work->lock);
            work->running = false;
            work->ended.notify_all();
        }
    };
    auto ends = std::shared_ptr<WorkEnds>(new WorkEnds{fWork, this});
    // Under the job's token, so that quitting (the pool's shutdown) stops the
    // transfer as Stop does, within the pool's bound.
    const CancelToken token = WorkerPool::Shared().Run(fJob->Token(), [this, ends](const CancelToken&) {
        ends->ran = true;
        DoOp();
    });
    // Gives up this thread's share, so that WorkEnds is destroyed as soon as the pool releases its
    // function. While this share lived, a job dropped by the pool would still count as running in
    // the test below.
    ends.reset();
    // Both conditions are needed: a job cancelled while it is still running ends through its done
    // message. In the case here that message has been posted as well, and finds fFinished already
    // set.
    if (token.Cancelled() && !HasWorkThread()) {
        // The pool takes no work any more (the program quits): nothing is done.
        Finish();
        return;
    }
    fRefreshTimer->start();
}

void CopyWin::DoOp()
{
    // The thread belongs to the pool, so its name is put back at the end. Linux allows 16 bytes
    // for a thread name with its ending zero, which is the size of this buffer.
    char poolName[16] = {};
    pthread_getname_np(pthread_self(), poolName, sizeof poolName);
    pthread_setname_np(pthread_self(), kWorkThreadName);
    // Looking at the entry may wait for a slow disk, so it is done on this thread. The widgets are
    // changed in a posted call, as they belong to the GUI thread.
    if (fRequest.entries.size() == 1 && ShowsOverallBarForFolder(fRequest) && Entry(fRequest.entries.front().path).IsDirectory())
        PostCall(this, [this] {
            fOverallBar->setVisible(true);
            FitHeight();
        });
    fOperation->Run(*fJob);
    fJob->SetState(TransferJob::State::Done);
    PostMessage(this, Message(kDoneMessage));
    pthread_setname_np(pthread_self(), poolName);
}

void CopyWin::Refresh()
{
    const TransferJob::Snapshot snap = fJob->Progress();
    if (!snap.from.empty()) {
        fFromValue->setText(Elided(fFromValue, DisplayName(snap.from)));
        fFromValue->setToolTip(DisplayName(snap.from));
        fFromValue->setAccessibleName(DisplayName(snap.from));
    }
    // Tests the source, not the destination: once a file is known, an empty destination has to
    // replace the "initializing..." text.
    if (!snap.from.empty()) {
        // Deleting for good has no destination.
        fToValue->setText(Elided(fToValue, DisplayName(snap.to)));
        fToValue->setToolTip(DisplayName(snap.to));
        fToValue->setAccessibleName(DisplayName(snap.to));
    }
    const QString name = snap.from.empty() ? QString() : DisplayName(LeafName(snap.from));
    std::string trailing = pt::itoa(snap.fileDone) + " Bytes";
    if (fOperation && fOperation->ShowsRate()) {
        // kB/s of the current file: its bytes over the whole seconds since it
        // started, plus one (never a division by zero).
        const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::steady_clock::now().time_since_epoch()).count();
        // A new serial means another file, so the clock starts again, counted from the first
        // Refresh that sees it. For 3145728 bytes after 2 seconds the rate is 3145728 / (3 * 1024)
        // = 1024.0 kB/s.
        if (snap.fileSerial != fRateSerial) {
            fRateSerial = snap.fileSerial;
            fRateStart = now;
        }
        const double rate = double(snap.fileDone) / (double(now - fRateStart + 1) * double(kBytesPerK));
        trailing += " @ " + pt::ftoa(rate, 1) + " kB/s";
    }
    fFileBar->SetTexts(FileBarLabel() + name, QString::fromStdString(trailing));
    fFileBar->SetProgress(snap.fileDone, snap.fileTotal);

    const std::string verb = fOperation ? fOperation->OverallVerb() : std::string("Copying");
    // While the job is still preparing and no total is known, the bar keeps its texts instead of
    // showing a total of 0.
    if (snap.state != TransferJob::State::Preparing || snap.overallTotal > 0)
        fOverallBar->SetTexts(QString::fromStdString(TransferCaption(verb.c_str(), size_t(snap.entryCount))),
            QString::fromStdString(TotalKText(snap.overallTotal)));
    fOverallBar->SetProgress(snap.overallDone, snap.overallTotal);

    // setChecked does not send `clicked`, so following the job's state here cannot come back as
    // another pause request.
    fPauseButton->setChecked(fJob->IsPaused());
}

void CopyWin::MessageReceived(Message* message)
{
    switch (message->what) {
    case ID_XFER_PAUSE:
        // Without running work, or once a stop is requested, there is nothing to pause and the
        // message is dropped.
        if (HasWorkThread() && !fFinished && !fJob->StopRequested()) {
            fJob->SetPaused(!fJob->IsPaused());
            fPauseButton->setChecked(fJob->IsPaused());
        }
        break;
    case ID_XFER_STOP:
        Stop();
        break;
    case OverWinAsker::kAskMessage:
        ShowQuestion(*message);
        break;
    case PromptAsker::kAskMessage:
        // Above the main window, like the question.
        if (!fFinished)
            fPromptAsker->Show(*message, parentWidget() ? parentWidget() : this);
        break;
    case kDoneMessage:
        Finish();
        break;
    default:
        break;
    }
}

// Only asks the job to stop; the window closes later, when the done message brings Finish. An open
// overwrite question is taken down, and this window comes back because ShowQuestion had hidden it.
void CopyWin::Stop()
{
    fJob->Stop();
    if (fOverWin && fOverWin->IsShown()) {
        fOverWin->HideDisplay();
        show();
    }
    fPauseButton->setChecked(false);
}

void CopyWin::ShowQuestion(const Message& posted)
{
    OverwriteQuestion question;
    uint64_t serial = 0;
    if (fFinished || !fOverWin || !fAsker->PendingQuestion(posted, &question, &serial))
        return;
    // Kept for QuestionAnswered, so that the answer goes back under the serial of the question it
    // was given for.
    fQuestionSerial = serial;
    Refresh();
    hide();
    fOverWin->SetPaths(question.existingPath, question.sourcePath, question.existingInfo, question.sourceInfo);
    fOverWin->OfferResume(question.offerResume);
    fOverWin->DoDisplay();
}

// A finished window is not shown again, but the answer is passed to the asker either way.
void CopyWin::QuestionAnswered(int32_t code)
{
    if (!fFinished)
        show();
    fAsker->Answer(fQuestionSerial, OverWin::AnswerFor(code));
}

// Reached from the done message, from Start and from StartWork; the first call does the work and
// the others return. fFinished is set before close(), so closeEvent accepts the close. The Refresh
// after the wait shows the final numbers, which the stopped timer would no longer bring.
void CopyWin::Finish()
{
    if (fFinished)
        return;
    fFinished = true;
    fRefreshTimer->stop();
    if (fStopQuestion)
        fStopQuestion->close(); // nothing left to stop
    WaitForWork(std::nullopt); // it posted its end: only its last steps are left
    Refresh();
    if (fOverWin) {
        fOverWin->HideDisplay();
        delete fOverWin;
    }
    if (isHidden())
        show();
    ShowProblems();
    emit finished();
    close();
    // Runs from the event loop after this function has returned. It is tied to the queue and
    // captures nothing of the window, which may be deleted by then.
    if (TransferQueue::Offered())
        QTimer::singleShot(0, &TransferQueue::Shared(), [] { TransferQueue::Shared().TransferEnded(); });
}

// Lists the first kMaxProblemsListed problems and counts the rest: with a limit of 10, 25 problems
// would end in "... and 15 more." The kind of alert is chosen from the whole list, so an error
// among the unlisted ones still gives the Stop alert.
void CopyWin::ShowProblems()
{
    const std::vector<TransferProblem> problems = fJob->TakeProblems();
    if (problems.empty())
        return;
    QStringList lines;
    bool onlyNotices = true;
    for (size_t i = 0; i < problems.size() && i < size_t(kMaxProblemsListed); ++i)
        lines << problems[i].DisplayText();
    for (const TransferProblem& problem : problems)
        onlyNotices = onlyNotices && problem.kind == TransferProblem::Kind::Notice;
    if (problems.size() > size_t(kMaxProblemsListed))
        lines << QStringLiteral("... and %1 more.").arg(problems.size() - size_t(kMaxProblemsListed));
    MsgBox(lines.join(QStringLiteral("\n\n")).toStdString(), onlyNotices ? AlertType::Info : AlertType::Stop);
}

void CopyWin::Shutdown()
{
    // Asked to stop before the wait, which has no deadline and would otherwise last as long as the
    // whole transfer.
    fJob->Stop();
    // The work uses the window: it must have ended before the window goes.
    WaitForWork(std::nullopt);
}

void CopyWin::keyPressEvent(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Escape || event->modifiers() != Qt::NoModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    // Escape is swallowed without a question when there is nothing to stop, when the operation
    // shows no Stop button, when a stop is already under way, or when the question is already
    // open.
    if (fFinished || !HasWorkThread() || fStopButton->isHidden() || fJob->StopRequested() || fStopQuestion)
        return;
    // A stray Escape must not throw away a long copy: Continue is the default.
    auto* question = new QMessageBox(QMessageBox::Question, windowTitle(), tr("Stop this transfer?"),
        QMessageBox::NoButton, this);
    question->setObjectName(QStringLiteral("StopQuestion"));
    question->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* stop = question->addButton(tr("Stop"), QMessageBox::DestructiveRole);
    QPushButton* goOn = question->addButton(tr("Continue"), QMessageBox::RejectRole);
    question->setDefaultButton(goOn);
    question->setEscapeButton(goOn);
    // The transfer goes on while the question is open, so it may have finished before Stop is
    // pressed.
    connect(question, &QMessageBox::buttonClicked, this, [this, stop](QAbstractButton* clicked) {
        if (clicked == stop && !fFinished)
            Stop();
    });
    fStopQuestion = question;
    // open() returns at once, unlike exec(), so messages and the refresh timer are handled as
    // usual; Finish closes the question if the work ends first.
    question->open();
    question->raise();
    question->activateWindow();
}

void CopyWin::closeEvent(QCloseEvent* event)
{
    // No work runs, so the window may go. Setting fFinished also keeps a Start that is already
    // scheduled, or a later StartWork, from beginning anything.
    if (fFinished || !HasWorkThread()) {
        fFinished = true;
        fRefreshTimer->stop();
        event->accept();
        return;
    }
    if (gQuitting) {
        // The program ends: the window goes away now, and is deleted only once
        // its work has ended (the pool's shutdown waits for that, within its bound).
        setAttribute(Qt::WA_DeleteOnClose, false);
        fFinished = true;
        fRefreshTimer->stop();
        event->accept();
        return;
    }
    // Closing a running transfer stops it; the window goes when the work thread has ended.
    event->ignore();
    // The close was refused above; Finish calls close() again once the work has ended, and that
    // one is accepted.
    Stop();
}
