// mdlGetTextDlg: a small prompt for one line of text (a label, a text field, OK and
// Cancel). The caller's buffer holds the initial text and receives the answer on
// OK; Cancel leaves it as it was. The answer is cut to the buffer's size.
#pragma once
#include "fileops/ModalDlg.h"
#include "fileops/TransferJob.h"
#include "platform/Message.h"

#include <QPointer>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QThread;
class QPushButton;

class mdlGetTextDlg : public ModalDlg {
    Q_OBJECT
public:
    // `buffer` must outlive the dialog; `size` counts the terminating byte of the
    // fixed buffers the callers keep, so at most size - 1 bytes of text are stored.
    mdlGetTextDlg(const std::string& prompt, std::string* buffer, int size, QWidget* parent = nullptr);

    // Copies the field's text into the caller's buffer; always valid.
    bool ValidateData() override;

    QLineEdit* TextField() const { return fText; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void WindowActivated(bool active);

    QLabel* fLabel;
    QLineEdit* fText;
    QPushButton* fOk;
    QPushButton* fCancel;
    std::string* fBuffer;
    int fSize;
};

// The longest prefix of `text` that fits a buffer of `size` bytes with its
// terminator, never ending inside a UTF-8 sequence.
std::string CutToBuffer(const std::string& text, int size);

// The work thread's side of a text prompt, as OverWinAsker is for the overwrite
// question: AskText posts the question to `window` (a Handler on the GUI thread,
// which calls Show with the posted message) and waits on a condition variable
// until the prompt ends or Abort() is called. After Abort() every prompt,
// pending or future, is answered Cancel at once.
class PromptAsker : public TextAsker {
public:
    static constexpr uint32_t kAskMessage = FourCC('p', 'r', 'A', 'k');
    static constexpr const char* kSerialField = "serial";

    // Made on the GUI thread.
    explicit PromptAsker(Handler* window);
    ~PromptAsker() override;

    // Work thread.
    std::optional<std::string> AskText(const std::string& prompt, const std::string& initial, int size) override;

    // GUI thread: opens the prompt of a posted message as a dialog of `owner`
    // (never a nested event loop); false when that prompt no longer waits.
    bool Show(const Message& posted, QWidget* owner);
    // The prompt that is open, or null (GUI thread; for tests).
    mdlGetTextDlg* OpenPrompt() const { return fDialog; }
    // Any thread: ends the waiting for good. On the GUI thread it also closes an
    // open prompt.
    void Abort();

private:
    void Ended(uint64_t serial, uint32_t result); // GUI thread

    Handler* fWindow;
    QThread* fGuiThread;
    mutable std::mutex fLock;
    std::condition_variable fAnswered;
    // Guarded by fLock:
    std::string fPrompt, fInitial;
    int fSize = 0;
    uint64_t fSerial = 0;
    bool fWaiting = false;
    bool fHasAnswer = false;
    std::optional<std::string> fAnswer;
    bool fAborted = false;
    // GUI thread only:
    QPointer<mdlGetTextDlg> fDialog;
    std::string fEdited; // the dialog's buffer
};
