/*
 * Gets one line of text from the user, either in a dialog working on the caller's string or for a
 * work thread that sleeps until the answer comes. In the second case the question is stored under
 * fLock and only its serial number travels in the posted message. Show opens the dialog for it on
 * the GUI thread, and Ended stores the result and wakes the sleeper. The serial ties message,
 * dialog and answer together, so a late message or dialog cannot answer a newer question.
 */
#include "fileops/mdlGetTextDlg.h"

#include "platform/Entry.h"

#include <QEvent>
#include <QThread>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {
constexpr int kMargin = 10;
constexpr int kFieldTop = 28;
constexpr int kFieldWidth = 150;
constexpr int kButtonLeft = 170;
constexpr int kButtonWidth = 70;
constexpr int kOkTop = 8;
constexpr int kCancelTop = 40;
constexpr int kRowHeight = 26;

bool IsContinuationByte(unsigned char c)
{
    // UTF-8 continuation bytes look like 10xxxxxx: 0xA9 gives 0x80 here, while the lead byte 0xC3
    // gives 0xC0.
    return (c & 0xC0) == 0x80;
}
} // namespace

std::string CutToBuffer(const std::string& text, int size)
{
    // Zero and negative sizes must leave here, because the cast below would turn them into a huge
    // room.
    if (size <= 1)
        return {};
    const size_t room = size_t(size) - 1;
    if (text.size() <= room)
        return text;
    // text[end] is the first byte left out. For "aé" (61 C3 A9) and size 3, room is 2 and text[2]
    // is a continuation byte, so end drops to 1 and the result is "a".
    size_t end = room;
    // Step back over a character the cut would split.
    while (end > 0 && IsContinuationByte((unsigned char)text[end]))
        --end;
    return text.substr(0, end);
}

mdlGetTextDlg::mdlGetTextDlg(const std::string& prompt, std::string* buffer, int size, QWidget* parent)
    : ModalDlg(parent), fBuffer(buffer), fSize(size)
{
    auto* background = new QWidget(this);
    background->setObjectName("Background");
    background->setGeometry(rect());
    background->setAutoFillBackground(true);

    fLabel = new QLabel(DisplayName(prompt), background);
    fLabel->setObjectName("Label1");
    fLabel->setGeometry(kMargin, 4, kButtonLeft - 2 * kMargin, 20);

    fText = new QLineEdit(background);
    fText->setObjectName("Text1");
    fText->setText(DisplayName(buffer ? *buffer : std::string()));
    fText->setGeometry(kMargin, kFieldTop, kFieldWidth, kRowHeight);

    fOk = new QPushButton(tr("OK"), background);
    fOk->setObjectName("OK Button");
    fOk->setGeometry(kButtonLeft, kOkTop, kButtonWidth, kRowHeight);
    fOk->setDefault(true);
    connect(fOk, &QPushButton::clicked, this, [this] { MessageReceived(ID_MODAL_OK); });

    fCancel = new QPushButton(tr("Cancel"), background);
    fCancel->setObjectName("Cancel Button");
    fCancel->setGeometry(kButtonLeft, kCancelTop, kButtonWidth, kRowHeight);
    fCancel->setAutoDefault(false);
    connect(fCancel, &QPushButton::clicked, this, [this] { MessageReceived(ID_MODAL_CANCEL); });
}

bool mdlGetTextDlg::ValidateData()
{
    if (fBuffer)
        *fBuffer = CutToBuffer(NameFromText(fText->text()), fSize);
    return true;
}

void mdlGetTextDlg::WindowActivated(bool active)
{
    if (active)
        fText->setFocus(Qt::OtherFocusReason);
}

void mdlGetTextDlg::showEvent(QShowEvent* event)
{
    ModalDlg::showEvent(event);
    WindowActivated(true);
}

void mdlGetTextDlg::changeEvent(QEvent* event)
{
    // This event comes for losing the activation as well as for gaining it, so the current state
    // is passed on.
    if (event->type() == QEvent::ActivationChange)
        WindowActivated(isActiveWindow());
    ModalDlg::changeEvent(event);
}

// ---------------------------------------------------------------------------

PromptAsker::PromptAsker(Handler* window) : fWindow(window), fGuiThread(QThread::currentThread()) {}

PromptAsker::~PromptAsker()
{
    // An open dialog edits fEdited, so it must go before this object does. The QPointer is null if
    // the dialog's owner already destroyed it.
    if (fDialog)
        delete fDialog.data();
}

std::optional<std::string> PromptAsker::AskText(const std::string& prompt, const std::string& initial, int size)
{
    uint64_t serial = 0;
    {
        std::lock_guard guard(fLock);
        if (fAborted)
            return std::nullopt;
        fPrompt = prompt;
        fInitial = initial;
        fSize = size;
        serial = ++fSerial;
        fWaiting = true;
        fHasAnswer = false;
        fAnswer.reset();
    }
    Message message(kAskMessage);
    message.AddInt64(kSerialField, int64_t(serial));
    PostMessage(fWindow, message);

    std::unique_lock guard(fLock);
    // The flags are tested before sleeping, so an answer given between the post and this wait is
    // not lost.
    fAnswered.wait(guard, [&] { return fHasAnswer || fAborted; });
    fWaiting = false;
    // An abort wins even over an answer already stored.
    return fHasAnswer && !fAborted ? fAnswer : std::nullopt;
}

bool PromptAsker::Show(const Message& posted, QWidget* owner)
{
    int64_t postedSerial = 0;
    if (posted.what != kAskMessage || !posted.FindInt64(kSerialField, &postedSerial))
        return false;
    std::string prompt;
    int size = 0;
    {
        std::lock_guard guard(fLock);
        if (fAborted || !fWaiting || fHasAnswer || uint64_t(postedSerial) != fSerial)
            return false;
        prompt = fPrompt;
        // The dialog gets its own copy, which it can edit without holding fLock.
        fEdited = fInitial;
        size = fSize;
    }
    if (fDialog)
        fDialog->deleteLater();
    fDialog = new mdlGetTextDlg(prompt, &fEdited, size, owner);
    const uint64_t serial = uint64_t(postedSerial);
    QObject::connect(fDialog, &ModalDlg::ended, fDialog, [this, serial](uint32_t result) { Ended(serial, result); });
    fDialog->Open();
    return true;
}

void PromptAsker::Ended(uint64_t serial, uint32_t result)
{
    if (fDialog) {
        // Ended runs inside the dialog's own signal, so deletion has to wait for the event loop.
        fDialog->deleteLater();
        fDialog = nullptr;
    }
    {
        std::lock_guard guard(fLock);
        if (!fWaiting || serial != fSerial || fHasAnswer)
            return;
        // For any other result fAnswer stays empty, which AskText returns as a cancel.
        if (result == ID_MODAL_OK)
            fAnswer = fEdited;
        fHasAnswer = true;
    }
    fAnswered.notify_all();
}

void PromptAsker::Abort()
{
    {
        std::lock_guard guard(fLock);
        fAborted = true;
    }
    fAnswered.notify_all();
    if (QThread::currentThread() == fGuiThread && fDialog) {
        mdlGetTextDlg* dialog = fDialog;
        // Cleared first, so if Abandon leads to Ended, that finds no dialog to close again.
        fDialog = nullptr;
        dialog->Abandon();
        dialog->deleteLater();
    }
}
