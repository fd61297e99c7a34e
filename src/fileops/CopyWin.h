// CopyWin: the transfer window. It is created with a transfer request (a Message,
// copied), the destination folder and a title; on its first showing it starts
// the operation on its work thread, shows where data goes and how far it got
// (the file bar, the overall bar, the From and To lines), offers Pause and Stop
// for local copies, moves and links, asks the "Item Exists" question through its
// OverWin, tells the user what went wrong, and closes (and deletes) itself.
//
// Threads: the window and everything in it belong to the GUI thread. The work
// thread only runs PerformOp with the TransferJob and posts messages to the
// window; the window reads the job's counters every kRefreshInterval.
#pragma once
#include "fileops/OverWin.h"
#include "fileops/TransferJob.h"
#include "platform/Message.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <string>
#include <thread>

class QLabel;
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

private:
    QLabel* fLabel;
    QLabel* fTrailing;
    QProgressBar* fBar;
    int64_t fValue = 0;
    int64_t fMaximum = 0;
};

class CopyWin : public QWidget, public Handler {
    Q_OBJECT
public:
    // What a request asks for.
    enum class Operation {
        Nothing,     // another code, or no "refs": the window opens and closes
        Local,       // 'DATA' without "Session": copy, move or link, on the work thread
        Delete,      // ID_XFER_DELETE: to the Trash or for good, on the work thread
        Unsupported, // pack, unpack, upload, download: not available in this version
    };

    static constexpr int kWidth = 300;        // the window without its buttons
    static constexpr int kButtonsWidth = 30;  // added while a work thread runs (Pause, Stop)
    static constexpr int kRefreshInterval = 200; // ms between readings of the job's counters
    // Posted by the work thread when PerformOp has returned.
    static constexpr uint32_t kDoneMessage = FourCC('x', 'f', 'D', 'n');
    // At most this many problems are listed in the closing alert.
    static constexpr int kMaxProblemsListed = 10;

    // Builds and shows the window, centred on the centre of `frame`.
    CopyWin(const QRect& frame, const std::string& title, const std::string& destination, const Message& request,
        Handler* target = nullptr);
    ~CopyWin() override;

    static Operation OperationFor(const Message& request);
    // False when the request shows only the file bar (a single file, a download,
    // an upload of several entries).
    static bool ShowsOverallBar(const Message& request);
    // The alert text for a request this version cannot carry out.
    static std::string UnsupportedText(const Message& request);

    // Stops every transfer window's work and waits for its work thread (a
    // question that is open is answered Cancel). Called when the program quits.
    static void StopAll();

    // ID_XFER_PAUSE, ID_XFER_STOP, and the work thread's messages.
    void MessageReceived(Message* message) override;

    // Stop: the current file is abandoned after its chunk and removed; an open
    // question is withdrawn; the window closes when the work thread has ended.
    void Stop();

    const std::string& Destination() const { return fDestination; }
    const Message& Request() const { return fRequest; }
    TransferJob* Job() const { return fJob.get(); }
    OverWin* OverwriteWindow() const { return fOverWin; }
    const OverWinAsker* Asker() const { return fAsker.get(); }
    TransferBar* FileBar() const { return fFileBar; }
    TransferBar* OverallBar() const { return fOverallBar; }
    QToolButton* PauseButton() const { return fPauseButton; }
    QToolButton* StopButton() const { return fStopButton; }
    bool HasWorkThread() const { return fWorker.joinable(); }

signals:
    // Emitted once, when the operation is over, just before the window closes.
    void finished();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildViews();
    void Start();
    void DoOp();      // work thread
    void PerformOp(); // work thread
    void Finish();
    void Refresh();
    void ShowQuestion(const Message& posted);
    void QuestionAnswered(int32_t code);
    void ShowProblems();
    void Shutdown();
    void FitHeight();
    QString FileBarLabel() const; // the file bar's label before the file's name

    const Message fRequest;          // the window's own copy; read by the work thread
    const std::string fDestination;  // read by the work thread
    const Operation fOperation;
    Handler* fTarget;                // kept, not used
    QRect fFrame;

    std::unique_ptr<OverWinAsker> fAsker;
    std::unique_ptr<TransferJob> fJob;
    QPointer<OverWin> fOverWin;
    uint64_t fQuestionSerial = 0; // GUI thread only
    std::thread fWorker;

    QLabel* fFromValue = nullptr;
    QLabel* fToValue = nullptr;
    TransferBar* fFileBar = nullptr;
    TransferBar* fOverallBar = nullptr;
    QToolButton* fPauseButton = nullptr;
    QToolButton* fStopButton = nullptr;
    QTimer* fRefreshTimer = nullptr; // child "refreshTimer": reads the job's counters

    bool fFirstActivation = true; // GUI thread only
    bool fFinished = false;       // GUI thread only
};
