#include "fileops/mdlGetTextDlg.h"

#include "platform/Entry.h"

#include <QEvent>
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
    return (c & 0xC0) == 0x80;
}
} // namespace

std::string CutToBuffer(const std::string& text, int size)
{
    if (size <= 1)
        return {};
    const size_t room = size_t(size) - 1;
    if (text.size() <= room)
        return text;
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
    if (event->type() == QEvent::ActivationChange)
        WindowActivated(isActiveWindow());
    ModalDlg::changeEvent(event);
}
