// OverWin: the "Item Exists" question of a transfer, with its six answers. One
// window per transfer; it keeps the last answer until the next question. The
// window is a widget (GUI thread only); OverWinAsker is what the work thread
// talks to: it posts the question to the GUI thread, which shows the window with
// open(), and waits for the answer without ever blocking the GUI thread.
#pragma once
#include "fileops/OverwriteRules.h"
#include "platform/Message.h"
#include "platform/MessageCodes.h"

#include <QDialog>
#include <QPointer>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

class QLabel;
class QPushButton;

// The window's answer before any button was pressed.
constexpr int32_t kNoOverwriteAnswer = 0;

// True for the button codes ID_OVER_OVERWRITE (1000) .. ID_OVER_CANCEL (1005) and
// ID_OVER_RESUME (1006).
constexpr bool IsOverwriteAnswer(int32_t code)
{
    return code >= int32_t(ID_OVER_OVERWRITE) && code <= int32_t(ID_OVER_RESUME);
}

class OverWin : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 450;
    static constexpr int kHeight = 162;

    // Built hidden, centred on the centre of `frame`; last answer none.
    OverWin(const QRect& frame, const QString& title, QWidget* owner);

    // Sets the four lines: "Overwrite: " + first path, "With file: " + second path,
    // and the two information lines below them. Paths are bytes.
    void SetPaths(const std::string& firstPath, const std::string& secondPath, const std::string& firstInfo,
        const std::string& secondInfo);
    // Last answer = none; shown; opens the window (never a nested event loop).
    void DoDisplay();
    // Shows "Resume" beside "Overwrite" for the next question, or hides it.
    void OfferResume(bool offer);
    // Hides the window; shown = false.
    void HideDisplay();
    bool IsShown() const { return fShown; }
    int32_t GetRetType() const { return fLastAnswer; }

    // An answer code (1000..1005): hides the window, records the answer and emits
    // answered(). Other codes are ignored.
    void MessageReceived(uint32_t what);

    // What a button code means to the transfer (None for any other code).
    static OverwriteAnswer AnswerFor(int32_t code);

    // The button of an answer code (for the keyboard and for tests), or null.
    QPushButton* ButtonFor(int32_t code) const;
    // The texts as shown (for tests and the accessibility tree).
    QString LineText(int index) const;

signals:
    void answered(int32_t code);

protected:
    void reject() override;                 // Escape: answers Cancel
    void closeEvent(QCloseEvent* event) override;

private:
    void SetLine(int index, const QString& text);

    std::array<QLabel*, 4> fLines{};       // first line, first info, second line, second info
    std::array<QString, 4> fFullText;      // unelided texts
    std::array<QPushButton*, 7> fButtons{}; // by answer code - ID_OVER_OVERWRITE
    bool fShown = false;                   // GUI thread only
    int32_t fLastAnswer = kNoOverwriteAnswer; // GUI thread only
};

// The work thread's side of the question. Ask() posts the question to `window`
// (a Handler on the GUI thread, which calls ShowQuestion with the posted message)
// and waits on a condition variable for Answer() or Abort(). After Abort() every
// question, pending or future, is answered Cancel at once.
class OverWinAsker : public OverwriteAsker {
public:
    // The posted message's code and its field with the question's serial number.
    static constexpr uint32_t kAskMessage = FourCC('o', 'v', 'A', 'k');
    static constexpr const char* kSerialField = "serial";

    explicit OverWinAsker(Handler* window) : fWindow(window) {}

    // Work thread.
    OverwriteAnswer Ask(const OverwriteQuestion& question) override;

    // GUI thread: the pending question for a posted message, false when that
    // question is no longer waiting (aborted, or already answered).
    bool PendingQuestion(const Message& posted, OverwriteQuestion* question, uint64_t* serial) const;
    // GUI thread: answers the question with that serial number.
    void Answer(uint64_t serial, OverwriteAnswer answer);
    // Any thread: ends the waiting for good (Stop, closing, quitting).
    void Abort();
    // How many questions were asked (tests and the window's bookkeeping).
    int QuestionsAsked() const;

private:
    Handler* fWindow;
    mutable std::mutex fLock;
    std::condition_variable fAnswered;
    OverwriteQuestion fQuestion; // guarded by fLock
    uint64_t fSerial = 0;        // serial of the latest question
    bool fWaiting = false;       // a worker waits for fSerial's answer
    bool fHasAnswer = false;
    OverwriteAnswer fAnswer = OverwriteAnswer::None;
    bool fAborted = false;
    int fAsked = 0;
};
