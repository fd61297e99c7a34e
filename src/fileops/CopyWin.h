// CopyWin: the transfer window. It is created with a transfer request (copied,
// with its destination folder) and a title; on its first showing it runs the
// operation registered for the request's kind (TransferOperation.h) on its work
// thread, shows where data goes and how far it got (the file bar, the overall
// bar, the From and To lines), offers Pause and Stop when the operation does,
// asks the "Item Exists" question through its OverWin, tells the user what went
// wrong, and closes (and deletes) itself. A kind without an operation is refused
// with an alert that says so.
//
// Panes start transfers through StartTransfer (StartTransfer.h), which makes the
// window and its question stay above the main window.
//
// Threads: the window and everything in it belong to the GUI thread. The work
// runs as a job of the process's worker pool (platform/Worker.h), so quitting
// waits for a transfer no longer than for any other job: it only runs the
// operation with the TransferJob and posts messages to the window; the window
// reads the job's counters every kRefreshInterval.
#pragma once
#include "fileops/OverWin.h"
#include "fileops/mdlGetTextDlg.h"
#include "fileops/TransferJob.h"
#include "fileops/TransferOperation.h"
#include "platform/Message.h"
#include "platform/Worker.h"

#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>
#include <string>

class QLabel;
class QPushButton;

class QProgressBar;
class QToolButton;

// A progress bar with a label on the left and a trailing label on the right
// above it, as the transfer window shows them ("Copying: name" ... "123 Bytes").
class TransferBar : public QWidget {
    Q_OBJECT
public:
    TransferBar(const QString& name, bool thin, QWidget* parent);

    void SetTexts(const QString& label, const QString& trailing);
    // Values are 64-bit byte counts; the bar is scaled to fit Qt's int range.
    void SetProgress(int64_t value, int64_t maximum);

    QString Label() const;
    QString Trailing() const;
    int64_t Value() const { return fValue; }
    int64_t Maximum() const { return fMaximum; }

protected:
    // The label is elided again for the width it gets (it may be set before the
    // window is laid out).
    void resizeEvent(QResizeEvent* event) override;

private:
    void Elide();
    QLabel* fLabel;
    QLabel* fTrailing;
    QProgressBar* fBar;
    int64_t fValue = 0;
    int64_t fMaximum = 0;
};

class CopyWin : public QWidget, public Handler {
    Q_OBJECT
public:
    static constexpr int kWidth = 300;        // the window without its buttons
    static constexpr int kButtonsWidth = 30;  // added when the operation offers Pause and Stop
    static constexpr int kRefreshInterval = 200; // ms between readings of the job's counters
    // Posted by the work thread when PerformOp has returned.
    static constexpr uint32_t kDoneMessage = FourCC('x', 'f', 'D', 'n');
    // At most this many problems are listed in the closing alert.
    static constexpr int kMaxProblemsListed = 10;

    // Builds and shows the window, centred on the centre of `frame`. With an
    // owner (the main window) the window and its question are transient for it.
    CopyWin(const QRect& frame, const std::string& title, const TransferRequest& request, QWidget* owner = nullptr);
    ~CopyWin() override;

    // False when the request shows only the file bar (a single file, a download,
    // an upload of several entries). A request of a single local entry shows it
    // once the work thread has found the entry to be a folder.
    static bool ShowsOverallBar(const TransferRequest& request);
    // The alert text when no operation is registered for the request's kind
    // (the program registers one for every kind at start).
    static constexpr const char* kNoOperationText = "This transfer cannot be carried out: nothing was done.";

    // Stops every transfer window's work (a question that is open is answered
    // Cancel) and waits at most `bound` for the work to end; true when it has
    // ended everywhere. A transfer stuck in a system call (a read on a dead
    // mount) is left to the end of the process. Called when the program quits
    // (from then on a window closes although its work runs, and is deleted
    // once the work has ended, so that it does not hold the quit up).
    static bool StopAll(std::chrono::milliseconds bound = WorkerPool::kQuitBound);

    // ID_XFER_PAUSE, ID_XFER_STOP, and the work thread's messages (done, a
    // question, a text prompt).
    void MessageReceived(Message* message) override;

    // Stop: the current file is abandoned after its chunk and removed; an open
    // question is withdrawn; the window closes when the work thread has ended.
    void Stop();

    const std::string& Destination() const { return fRequest.destination; }
    const TransferRequest& Request() const { return fRequest; }
    TransferJob* Job() const { return fJob.get(); }
    OverWin* OverwriteWindow() const { return fOverWin; }
    const OverWinAsker* Asker() const { return fAsker.get(); }
    // The text prompt an operation has open (TransferJob::AskText), or null.
    mdlGetTextDlg* OpenPrompt() const { return fPromptAsker->OpenPrompt(); }
    TransferBar* FileBar() const { return fFileBar; }
    TransferBar* OverallBar() const { return fOverallBar; }
    QToolButton* PauseButton() const { return fPauseButton; }
    QToolButton* StopButton() const { return fStopButton; }
    // Whether the work started and has not ended yet.
    bool HasWorkThread() const;
    // Whether a transfer window other than `except` has started and not finished.
    static bool AnyRunning(const CopyWin* except);
    // The windows whose work started and has not finished.
    static std::vector<const CopyWin*> RunningWindows();
    // The disks the transfer uses (TransferDisks), once read; nothing until then
    // or when they are not known. Read only while the queue is offered.
    const std::optional<std::set<dev_t>>& Disks() const { return fDisks; }
    // Whether the program is quitting (no queued transfer starts then).
    static bool Quitting();
    // Starts the work (once): what the window does on its first showing, unless
    // another transfer runs while the queue is offered (TransferQueue.h); then
    // "Start now" or the queue's turn calls it.
    void StartWork();
    // The choice a window offers while another transfer runs (hidden otherwise).
    QPushButton* StartNowButton() const { return fStartNow; }
    QPushButton* QueueButton() const { return fQueueButton; }
    // The question Escape opens while a transfer can be stopped ("Stop this
    // transfer?"), or null.
    QMessageBox* StopQuestion() const { return fStopQuestion; }

signals:
    // Emitted once, when the operation is over, just before the window closes.
    void finished();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Escape asks whether to stop; the transfer goes on unless the user says Stop.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BuildViews();
    void Start();
    void DoOp(); // work thread
    void Finish();
    void Refresh();
    void ShowQuestion(const Message& posted);
    void QuestionAnswered(int32_t code);
    void ShowProblems();
    void Shutdown();
    // Waits at most until `deadline` (without one: for as long as it takes) for
    // the work to end; true when it has ended (or never started).
    bool WaitForWork(std::optional<std::chrono::steady_clock::time_point> deadline) const;
    void FitHeight();
    QString FileBarLabel() const; // the file bar's label before the file's name

    const TransferRequest fRequest;  // the window's own copy
    const bool fAsksForSomething;    // false: the request asks for nothing
    const std::unique_ptr<TransferOperation> fOperation; // null: nothing to run; run by the work thread

    std::unique_ptr<OverWinAsker> fAsker;
    std::unique_ptr<PromptAsker> fPromptAsker;
    std::unique_ptr<TransferJob> fJob;
    // Stopping the job (Stop, or quitting: the pool cancels the job's token)
    // withdraws a question the work waits on. After the three above.
    CancelToken::Hook fAbortAsking;
    QPointer<OverWin> fOverWin;
    uint64_t fQuestionSerial = 0; // GUI thread only
    // Whether the work runs, shared with the pool's job, which may outlive the
    // window's wait for it.
    struct WorkState {
        mutable std::mutex lock;
        std::condition_variable ended;
        bool running = false;
    };
    const std::shared_ptr<WorkState> fWork = std::make_shared<WorkState>();

    QLabel* fFromValue = nullptr;
    QLabel* fToValue = nullptr;
    TransferBar* fFileBar = nullptr;
    TransferBar* fOverallBar = nullptr;
    QToolButton* fPauseButton = nullptr;
    QToolButton* fStopButton = nullptr;
    QTimer* fRefreshTimer = nullptr; // child "refreshTimer": reads the job's counters
    QPointer<QMessageBox> fStopQuestion;

    uint64_t fRateSerial = 0;     // the file the rate is measured for (GUI thread only)
    int64_t fRateStart = 0;       // when it started, in whole seconds (GUI thread only)
    bool fFirstActivation = true; // GUI thread only
    bool fFinished = false;       // GUI thread only
    bool fStarted = false;        // GUI thread only: StartWork ran
    std::optional<std::set<dev_t>> fDisks; // GUI thread only
    QWidget* fQueueRow = nullptr; // "Another transfer is running." Start now / Queue
    QPushButton* fStartNow = nullptr;
    QPushButton* fQueueButton = nullptr;
};
