/*
 * Puts the question about an existing entry to the user on the GUI thread and brings the answer
 * back to the work thread that waits for it. The asker stores the question under its lock with a
 * new serial, posts that serial to a handler and sleeps on a condition variable. The handler
 * trades the message for the stored question, and the dialog shows it and emits the code of the
 * pressed button. The dialog holds no reference to the asker, so the answer has to be handed back
 * with the serial it belongs to; one with an older serial is dropped.
 */
#include "fileops/OverWin.h"

#include "platform/Entry.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int kMargin = 10;
constexpr int kInfoIndent = 20; // the information lines sit 20 pixels right of their path lines
constexpr int kButtonHeight = 30;
// 1006 - 1000 + 1 = 7, the size of fButtons. The codes have to stay consecutive, because a
// button's slot is its code minus ID_OVER_OVERWRITE.
constexpr int kAnswerCount = ID_OVER_RESUME - ID_OVER_OVERWRITE + 1;

struct AnswerButton {
    int32_t code;
    OverwriteAnswer answer;
    const char* name;
    const char* label;
    int row, column;
};
// Overwrite, Overwrite All, Skip on the first row; Cancel, Overwrite All Older, Skip All below;
// Resume, where offered, ends the first row.
constexpr AnswerButton kAnswerButtons[kAnswerCount] = {
    {ID_OVER_OVERWRITE, OverwriteAnswer::Overwrite, "Overwrite", "Overwrite", 0, 0},
    {ID_OVER_OVERWRITEALL, OverwriteAnswer::OverwriteAll, "OverwriteAll", "Overwrite All", 0, 1},
    {ID_OVER_OVERWRITEOLDER, OverwriteAnswer::OverwriteAllOlder, "OverwriteOlder", "Overwrite All Older", 1, 1},
    {ID_OVER_SKIP, OverwriteAnswer::Skip, "Skip", "Skip", 0, 2},
    {ID_OVER_SKIPALL, OverwriteAnswer::SkipAll, "SkipAll", "Skip All", 1, 2},
    {ID_OVER_CANCEL, OverwriteAnswer::Cancel, "Cancel", "Cancel", 1, 0},
    {ID_OVER_RESUME, OverwriteAnswer::Resume, "Resume", "Resume", 0, 3},
};

enum LineIndex { kFirstLine = 0, kFirstInfo = 1, kSecondLine = 2, kSecondInfo = 3 };
} // namespace

OverWin::OverWin(const QRect& frame, const QString& title, QWidget* owner) : QDialog(owner)
{
    setWindowTitle(title);
    // Modal look, normal feel: not closable, zoomable, minimizable or resizable.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(kWidth, kHeight);
    // Centres on the middle of the frame: with x 100 and width 1050 the left edge is 100 + (1050 -
    // 450) / 2 = 400. A frame smaller than the window gives a negative offset, which still centres
    // it.
    move(frame.x() + (frame.width() - kWidth) / 2, frame.y() + (frame.height() - kHeight) / 2);

    auto* background = new QWidget(this);
    background->setObjectName("FtpConContainer");
    background->setAutoFillBackground(true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(background);

    auto* column = new QVBoxLayout(background);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    column->setSpacing(0);
    const char* names[4] = {"OverwriteFile", "OverwriteFile", "OverwriteWith", "OverwriteWith"};
    for (int i = 0; i < 4; ++i) {
        auto* label = new QLabel(background);
        label->setObjectName(names[i]);
        label->setTextFormat(Qt::PlainText);
        // The indent is a contents margin of the label, so SetLine can subtract it when it works
        // out the room for the text.
        if (i == kFirstInfo || i == kSecondInfo)
            label->setContentsMargins(kInfoIndent, 0, 0, 0);
        fLines[size_t(i)] = label;
        column->addWidget(label);
        if (i == kFirstInfo)
            column->addSpacing(kMargin / 2);
    }
    column->addStretch(1);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(5);
    grid->setVerticalSpacing(kMargin);
    for (const AnswerButton& spec : kAnswerButtons) {
        auto* button = new QPushButton(QString::fromLatin1(spec.label), background);
        button->setObjectName(spec.name);
        button->setFixedHeight(kButtonHeight);
        button->setAutoDefault(true);
        const int32_t code = spec.code;
        connect(button, &QPushButton::clicked, this, [this, code] { MessageReceived(uint32_t(code)); });
        grid->addWidget(button, spec.row, spec.column);
        fButtons[size_t(code - ID_OVER_OVERWRITE)] = button;
    }
    column->addLayout(grid);
    // Tab follows the reading order: the first row left to right, then the second.
    QPushButton* previous = nullptr;
    // The table is not in reading order, so the grid is walked cell by cell and the matching entry
    // looked up. The result is Overwrite, Overwrite All, Skip, Resume, Cancel, Overwrite All
    // Older, Skip All; cell (1, 3) has no button and adds nothing.
    for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < 4; ++col) {
            for (const AnswerButton& spec : kAnswerButtons) {
                if (spec.row != row || spec.column != col)
                    continue;
                QPushButton* button = ButtonFor(spec.code);
                if (previous)
                    setTabOrder(previous, button);
                previous = button;
            }
        }
    }

    // Resume has its slot and its place in the tab order from the start, but stays hidden until
    // OfferResume shows it.
    ButtonFor(ID_OVER_RESUME)->hide();
    QPushButton* overwrite = ButtonFor(ID_OVER_OVERWRITE);
    overwrite->setDefault(true);
    setFocusProxy(overwrite);
}

void OverWin::OfferResume(bool offer)
{
    ButtonFor(ID_OVER_RESUME)->setVisible(offer);
}

OverwriteAnswer OverWin::AnswerFor(int32_t code)
{
    for (const AnswerButton& spec : kAnswerButtons) {
        if (spec.code == code)
            return spec.answer;
    }
    return OverwriteAnswer::None;
}

// The range check guards the array index: code 1006 reads slot 6, and a code outside 1000 to 1006
// gives null.
QPushButton* OverWin::ButtonFor(int32_t code) const
{
    if (!IsOverwriteAnswer(code))
        return nullptr;
    return fButtons[size_t(code - ID_OVER_OVERWRITE)];
}

QString OverWin::LineText(int index) const
{
    if (index < 0 || index >= int(fFullText.size()))
        return {};
    return fFullText[size_t(index)];
}

// Keeps the full text apart from the label's shortened one, since LineText and the question for
// screen readers need it whole. The room is 450 - 20 = 430 pixels for a path line and 410 for an
// indented information line. The tooltip is set when the text was shortened and cleared otherwise,
// so none is left over from an earlier question.
void OverWin::SetLine(int index, const QString& text)
{
    fFullText[size_t(index)] = text;
    QLabel* label = fLines[size_t(index)];
    const int room = kWidth - 2 * kMargin - label->contentsMargins().left();
    // Long paths lose their middle, so both the start and the name stay readable.
    label->setText(label->fontMetrics().elidedText(text, Qt::ElideMiddle, room));
    label->setToolTip(label->text() == text ? QString() : text);
    label->setAccessibleName(text);
}

void OverWin::SetPaths(const std::string& firstPath, const std::string& secondPath, const std::string& firstInfo,
    const std::string& secondInfo)
{
    SetLine(kFirstLine, QStringLiteral("Overwrite: ") + DisplayName(firstPath));
    SetLine(kFirstInfo, QString::fromUtf8(firstInfo.c_str()));
    SetLine(kSecondLine, QStringLiteral("With file: ") + DisplayName(secondPath));
    SetLine(kSecondInfo, QString::fromUtf8(secondInfo.c_str()));
    // The focus lands on a button, so a screen reader would skip the lines: the
    // question describes the window and the button the focus starts on.
    const QString question = fFullText[kFirstLine] + ", " + fFullText[kFirstInfo] + ". " + fFullText[kSecondLine] + ", "
        + fFullText[kSecondInfo] + ".";
    setAccessibleDescription(question);
    ButtonFor(ID_OVER_OVERWRITE)->setAccessibleDescription(question);
}

// Clears the previous answer before showing, as the window is used again for later questions.
// open() returns at once, so the result arrives through answered(). The focus is set explicitly,
// because it may still be on the button pressed last time.
void OverWin::DoDisplay()
{
    fLastAnswer = kNoOverwriteAnswer;
    fShown = true;
    open();
    raise();
    activateWindow();
    ButtonFor(ID_OVER_OVERWRITE)->setFocus(Qt::ActiveWindowFocusReason);
}

void OverWin::HideDisplay()
{
    hide();
    fShown = false;
}

// Every answer passes through here, from a click or from Escape. The window is hidden and the code
// recorded before the signal goes out, so a slot sees the finished state. Emitting comes last: a
// slot may show the next question at once, and nothing after it would overwrite that question's
// fresh state.
void OverWin::MessageReceived(uint32_t what)
{
    const int32_t code = int32_t(what);
    if (!IsOverwriteAnswer(code))
        return;
    HideDisplay();
    fLastAnswer = code;
    emit answered(code);
}

// Does not call QDialog::reject(), which would hide the window without giving an answer. While the
// window is not shown this does nothing, so a question already answered gets no second answer.
void OverWin::reject()
{
    // Escape is the Cancel button; the window itself cannot be closed otherwise.
    if (fShown)
        MessageReceived(ID_OVER_CANCEL);
}

// Refusing to close keeps a question from vanishing unanswered while a work thread waits for it.
void OverWin::closeEvent(QCloseEvent* event)
{
    event->ignore();
}

// ---------------------------------------------------------------------------

OverwriteAnswer OverWinAsker::Ask(const OverwriteQuestion& question)
{
    uint64_t serial = 0;
    {
        // The question, its serial and the flags change together under the lock, which is released
        // before posting so that the GUI thread can take it in PendingQuestion.
        std::lock_guard guard(fLock);
        if (fAborted)
            return OverwriteAnswer::Cancel;
        fQuestion = question;
        serial = ++fSerial;
        fWaiting = true;
        fHasAnswer = false;
        ++fAsked;
    }
    Message message(kAskMessage);
    message.AddInt64(kSerialField, int64_t(serial));
    PostMessage(fWindow, message);

    std::unique_lock guard(fLock);
    // The condition is tested before sleeping, so an answer that arrives between the post and this
    // line is not lost. An answer already given wins over an abort that comes after it.
    fAnswered.wait(guard, [&] { return fHasAnswer || fAborted; });
    fWaiting = false;
    return fHasAnswer ? fAnswer : OverwriteAnswer::Cancel;
}

// Checks the posted serial against the latest one, so a message left over from an earlier question
// shows nothing. On false both outputs are untouched; on true they are copies made under the lock.
bool OverWinAsker::PendingQuestion(const Message& posted, OverwriteQuestion* question, uint64_t* serial) const
{
    int64_t postedSerial = 0;
    if (posted.what != kAskMessage || !posted.FindInt64(kSerialField, &postedSerial))
        return false;
    std::lock_guard guard(fLock);
    if (fAborted || !fWaiting || fHasAnswer || uint64_t(postedSerial) != fSerial)
        return false;
    *question = fQuestion;
    *serial = fSerial;
    return true;
}

// The first answer counts. If question 4 is waiting, an answer carrying serial 3 returns without
// effect, as does a second answer to 4.
void OverWinAsker::Answer(uint64_t serial, OverwriteAnswer answer)
{
    {
        std::lock_guard guard(fLock);
        if (!fWaiting || serial != fSerial || fHasAnswer)
            return;
        fAnswer = answer;
        fHasAnswer = true;
    }
    fAnswered.notify_all();
}

void OverWinAsker::Abort()
{
    {
        // The flag is set under the lock, so a worker between testing its condition and falling
        // asleep cannot miss the wake-up. It is not reset, which makes later calls of Ask return
        // Cancel without posting.
        std::lock_guard guard(fLock);
        fAborted = true;
    }
    fAnswered.notify_all();
}

int OverWinAsker::QuestionsAsked() const
{
    std::lock_guard guard(fLock);
    return fAsked;
}
