/*
 * Builds the General and Appearance pages at fixed pixel positions and draws the colour picker. A
 * pick on a ramp sets that component's number field, and the field's change handler stores the
 * value, repaints and sends the message, so typing and dragging share one path. SetValue goes the
 * other way, from the colour to the fields, with fSyncing keeping them silent. The colour messages
 * carry no data, so the receiver has to ask Value() or Chosen(); the date format message carries
 * the format string.
 */
#include "settings/OptionsViews.h"

#include "platform/MessageCodes.h"
#include "platform/gui/AccessibleRole.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QRadioButton>
#include <QSpinBox>

#include <ctime>

namespace {
// Layout of the General page (pixels from the page's top left corner).
constexpr int kMargin = 5;
constexpr int kDateFieldTop = 22;
constexpr int kDateLabelWidth = 100;
// One entry per check box in GeneralOptionsView's table, in the same order; the steps of 17 equal
// kCheckBoxHeight.
constexpr std::array<int, 5> kCheckBoxTops = {71, 88, 105, 122, 139};
constexpr int kCheckBoxHeight = 17;

// Layout of the Appearance page.
constexpr std::array<int, kColorTargets> kRadioTops = {80, 105, 130, 155};
constexpr int kSwatchSize = 20;
constexpr int kSwatchGap = 15;

// The colour picker: a ramp per component with its number field on the right.
constexpr int kPickerWidth = 300;
// With the gap, rows start 24 pixels apart, at 0, 24 and 48, which makes the picker 70 high;
// placed at 5 on its page, it ends above the first radio row at 80.
constexpr int kPickerRowHeight = 22;
constexpr int kPickerRowGap = 2;
constexpr int kPickerFieldWidth = 58;
constexpr int kComponentMax = 255;
constexpr size_t kDateLabelMax = 256; // 255 characters and the terminating zero

// One per component, in the order of Component(). The last character must be the colon, since the
// constructor cuts it off to get the field's name.
const char* const kComponentLabels[] = {"Red:", "Green:", "Blue:"};

uint8_t Component(const rgb_color& c, int i)
{
    return i == 0 ? c.red : i == 1 ? c.green : c.blue;
}

void SetComponent(rgb_color* c, int i, uint8_t v)
{
    (i == 0 ? c->red : i == 1 ? c->green : c->blue) = v;
}

QColor ToQColor(rgb_color c)
{
    return QColor(c.red, c.green, c.blue);
}

// Calls the target directly, so its handler has finished when Send returns. The message is a
// local, and its address is good only during the call. Without a target nothing is sent.
void Send(Handler* target, Message message)
{
    if (target)
        target->MessageReceived(&message);
}
} // namespace

std::string FormatNow(const std::string& format)
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[kDateLabelMax];
    // strftime returns 0 when the text and its terminating zero do not fit, and the result is then
    // empty. For 14:05 on 3 February 2024, "%D %R" gives "02/03/24 14:05".
    size_t n = std::strftime(buffer, sizeof buffer, format.c_str(), &local);
    return std::string(buffer, n);
}

// ---------------------------------------------------------------- ColorControl

ColorControl::ColorControl(Handler* target, QWidget* parent) : QWidget(parent), fTarget(target)
{
    setObjectName("Color");
    setAccessibleName("Colour picker");
    for (const char* text : kComponentLabels)
        fLabelWidth = std::max(fLabelWidth, fontMetrics().horizontalAdvance(text) + 6);
    for (int i = 0; i < kComponents; ++i) {
        auto* label = new QLabel(kComponentLabels[i], this);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* field = new QSpinBox(this);
        field->setRange(0, kComponentMax);
        field->setButtonSymbols(QAbstractSpinBox::NoButtons);
        field->setAlignment(Qt::AlignRight);
        field->setObjectName(QString::fromLatin1(kComponentLabels[i]).chopped(1));
        field->setAccessibleName(QString::fromLatin1(kComponentLabels[i]).chopped(1));
        label->setBuddy(field);
        const int top = i * (kPickerRowHeight + kPickerRowGap);
        const int fieldLeft = kPickerWidth - kPickerFieldWidth;
        // With the least label width of 42 the field starts at 300 - 58 = 242 and the label at
        // 200, 38 wide, which leaves 4 pixels between them.
        label->setGeometry(fieldLeft - fLabelWidth, top, fLabelWidth - 4, kPickerRowHeight);
        field->setGeometry(fieldLeft, top, kPickerFieldWidth, kPickerRowHeight);
        // fValue is updated before Changed(), so a target that reads Value() on the message gets
        // the new colour.
        connect(field, &QSpinBox::valueChanged, this, [this, i](int value) {
            if (fSyncing)
                return;
            SetComponent(&fValue, i, uint8_t(value));
            update();
            Changed();
        });
        fFields[size_t(i)] = field;
    }
    setFixedSize(sizeHint());
    SyncFields();
}

QSize ColorControl::sizeHint() const
{
    return QSize(kPickerWidth, kComponents * kPickerRowHeight + (kComponents - 1) * kPickerRowGap);
}

void ColorControl::SetValue(rgb_color color)
{
    color.alpha = 255;
    fValue = color;
    SyncFields();
    update();
}

// Works through the number field, whose handler does the rest. Setting the value the field already
// has emits no signal, so no message goes out. Values out of range are clamped, 300 to 255; an
// unknown component is ignored.
void ColorControl::SetComponentByUser(int component, int value)
{
    if (component < 0 || component >= kComponents)
        return;
    fFields[size_t(component)]->setValue(std::clamp(value, 0, kComponentMax));
}

void ColorControl::SyncFields()
{
    // Each setValue below may emit valueChanged; the flag keeps those signals from being reported
    // as the user's changes.
    fSyncing = true;
    for (int i = 0; i < kComponents; ++i)
        fFields[size_t(i)]->setValue(Component(fValue, i));
    fSyncing = false;
}

void ColorControl::Changed()
{
    Send(fTarget, Message(ID_OPTIONS_COLOR));
}

int ColorControl::RampsEnd() const
{
    return kPickerWidth - kPickerFieldWidth - fLabelWidth;
}

// Inset 3 pixels above and below in its row, which leaves room for the marker to stand out by 2.
// With the least label width, component 1 gives x 0, y 27, 196 wide, 16 high.
QRect ColorControl::RampRect(int component) const
{
    const int right = RampsEnd() - 4;
    return QRect(0, component * (kPickerRowHeight + kPickerRowGap) + 3, right, kPickerRowHeight - 6);
}

void ColorControl::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    for (int i = 0; i < kComponents; ++i) {
        QRect r = RampRect(i);
        // Each ramp varies its own component and holds the other two at their present values, so
        // it shows the colours a pick on it would give.
        rgb_color from = fValue, to = fValue;
        SetComponent(&from, i, 0);
        SetComponent(&to, i, kComponentMax);
        QLinearGradient gradient(r.topLeft(), r.topRight());
        gradient.setColorAt(0, ToQColor(from));
        gradient.setColorAt(1, ToQColor(to));
        p.fillRect(r, gradient);
        p.setPen(palette().color(QPalette::Mid));
        p.drawRect(r.adjusted(0, 0, -1, -1));
        // The marker: a thin bar at the component's value, dark on light and light on dark.
        const int x = r.left() + Component(fValue, i) * (r.width() - 1) / kComponentMax;
        const bool light = qGray(ToQColor(fValue).rgb()) > 128;
        p.fillRect(QRect(x - 1, r.top() - 2, 3, r.height() + 4), light ? Qt::black : Qt::white);
    }
}

// Turns an x into a value, the reverse of the marker's place in paintEvent. On a ramp 196 wide, x
// 97 gives 97 * 255 / 195 = 126; a drag to x 250 gives 326, which SetComponentByUser clamps to
// 255.
void ColorControl::PickAt(QPoint point)
{
    if (fDragComponent < 0)
        return;
    QRect r = RampRect(fDragComponent);
    int value = (point.x() - r.left()) * kComponentMax / std::max(1, r.width() - 1);
    SetComponentByUser(fDragComponent, value);
}

void ColorControl::mousePressEvent(QMouseEvent* event)
{
    // A press anywhere on a ramp's row, left of its number field, picks on that ramp.
    const QPoint point = event->position().toPoint();
    fDragComponent = -1;
    for (int i = 0; i < kComponents; ++i) {
        const QRect r = RampRect(i);
        // The 3 pixels either side widen the ramp to its full row: y 0 to 21, 24 to 45 and 48 to
        // 69. The two pixels between rows belong to none, and a press there picks nothing.
        if (point.x() < RampsEnd() && point.y() >= r.top() - 3 && point.y() <= r.bottom() + 3)
            fDragComponent = i;
    }
    PickAt(point);
}

// The ramp is not looked up again, so a drag stays on the one where it began even when the pointer
// leaves that row.
void ColorControl::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() & Qt::LeftButton)
        PickAt(event->position().toPoint());
}

// ---------------------------------------------------------------- ColorSwatch

ColorSwatch::ColorSwatch(QWidget* parent) : QWidget(parent)
{
    setFixedSize(kSwatchSize, kSwatchSize);
    SetAccessibleRole(this, QAccessible::Graphic);
    SetColor(fColor);
}

void ColorSwatch::SetColor(rgb_color color)
{
    fColor = color;
    // A screen reader hears the colour the swatch shows.
    setAccessibleDescription(QStringLiteral("Red %1, green %2, blue %3").arg(color.red).arg(color.green).arg(color.blue));
    update();
}

QSize ColorSwatch::sizeHint() const
{
    return QSize(kSwatchSize, kSwatchSize);
}

void ColorSwatch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), ToQColor(fColor));
    p.setPen(palette().color(QPalette::Dark));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

// ---------------------------------------------------------------- GeneralOptionsView

GeneralOptionsView::GeneralOptionsView(Handler* target, const std::string& storedFormat, QWidget* parent)
    : QWidget(parent), fTarget(target)
{
    setObjectName("General");
    auto* label = new QLabel("Select Date Fomat", this);
    fDateFormat = new QComboBox(this);
    fDateFormat->setObjectName("DateFormat");
    fDateFormat->setAccessibleName("Date format");
    fDateFormat->setPlaceholderText("Date Format");
    label->setBuddy(fDateFormat);
    // The label column is 100 wide, or as wide as the label needs in this font.
    fLabelWidth = std::max(kDateLabelWidth, label->sizeHint().width() + kMargin);
    const int fieldHeight = fDateFormat->sizeHint().height();
    label->setGeometry(kMargin, kDateFieldTop, fLabelWidth, fieldHeight);
    fDateFormat->move(kMargin + fLabelWidth, kDateFieldTop);
    // The item's text is the present time in that format, and its data is the format itself, which
    // is what gets sent.
    for (const char* format : kDateFormats)
        fDateFormat->addItem(QString::fromLocal8Bit(FormatNow(format)), QByteArray(format));
    // The stored format marks its item; a format of the user's own marks none and
    // is kept as it is unless an item is chosen.
    fDateFormat->setCurrentIndex(-1);
    for (size_t i = 0; i < kDateFormats.size(); ++i)
        if (storedFormat == kDateFormats[i])
            fDateFormat->setCurrentIndex(int(i));
    // activated is emitted for a user's choice, not for setCurrentIndex from code.
    connect(fDateFormat, &QComboBox::activated, this, [this](int index) {
        if (index < 0)
            return;
        Message message(ID_OPTIONS_DATEFORMAT);
        message.AddString("Date Format", fDateFormat->itemData(index).toByteArray().toStdString());
        Send(fTarget, std::move(message));
    });

    struct Box {
        QCheckBox** box;
        const char* label;
        const char* name;
    };
    // Each row holds the address of a member pointer, and the loop below fills the member through
    // it. sizeHint and resizeEvent use all five, so none may be left out.
    const Box boxes[] = {{&fCaseSensitive, "Sort Case Sensitive?", "CaseSensitiveSort"},
        {&fProgressBar, "Show Progress Bar?", "ShowProgressBar"}, {&fHeader, "Show Header?", "ShowHeader"},
        {&fFooter, "Show Footer?", "ShowFooter"},
        {&fVerify, "Verify copies (read each copied file back and compare its checksum)", "VerifyAfterCopy"}};
    for (size_t i = 0; i < std::size(boxes); ++i) {
        *boxes[i].box = new QCheckBox(boxes[i].label, this);
        (*boxes[i].box)->setObjectName(boxes[i].name);
        (*boxes[i].box)->move(kMargin, kCheckBoxTops[i]);
    }
}

QSize GeneralOptionsView::sizeHint() const
{
    int width = kMargin + fLabelWidth + fDateFormat->sizeHint().width() + kMargin;
    int height = kCheckBoxTops.back() + kCheckBoxHeight;
    for (QCheckBox* box : {fCaseSensitive, fProgressBar, fHeader, fFooter, fVerify}) {
        width = std::max(width, kMargin + box->sizeHint().width() + kMargin);
        height = std::max(height, box->y() + box->sizeHint().height());
    }
    return QSize(width, height + kMargin);
}

void GeneralOptionsView::resizeEvent(QResizeEvent*)
{
    // What the margins and the label leave over: a page 400 wide with a label of 100 gives 290.
    // The field is never made narrower than its size hint.
    const int fieldWidth = width() - 2 * kMargin - fLabelWidth;
    fDateFormat->resize(std::max(fieldWidth, fDateFormat->sizeHint().width()), fDateFormat->sizeHint().height());
    for (QCheckBox* box : {fCaseSensitive, fProgressBar, fHeader, fFooter, fVerify})
        box->resize(width() - 2 * kMargin, std::max(kCheckBoxHeight, box->sizeHint().height()));
}

// ---------------------------------------------------------------- AppearanceOptionsView

AppearanceOptionsView::AppearanceOptionsView(Handler* target, QWidget* parent) : QWidget(parent), fTarget(target)
{
    setObjectName("Appearance");
    fPicker = new ColorControl(target, this);
    fPicker->move(kMargin, kMargin);

    struct Row {
        const char* label;
        const char* radioName;
        const char* swatchName;
    };
    // In the order of ColorTarget: a row's index becomes the button's id and the swatch's index,
    // which Chosen() and Swatch() match with the enum.
    const Row rows[kColorTargets] = {{"Background", "brbBackground", "BackgroundColor"},
        {"Text", "brbText", "TextColor"}, {"Selected Text", "brbSelectedText", "SelectedTextColor"},
        {"SelectionBar", "brbSelectionBar", "SelectionBarColor"}};
    fGroup = new QButtonGroup(this);
    for (int i = 0; i < kColorTargets; ++i) {
        auto* radio = new QRadioButton(rows[i].label, this);
        radio->setObjectName(rows[i].radioName);
        radio->adjustSize();
        auto* swatch = new ColorSwatch(this);
        swatch->setObjectName(rows[i].swatchName);
        swatch->setAccessibleName(QString::fromLatin1(rows[i].label) + QStringLiteral(" colour"));
        fGroup->addButton(radio, i);
        fRadios[size_t(i)] = radio;
        fSwatches[size_t(i)] = swatch;
    }
    // The radio buttons share the widest one's width, so the swatches, 15 pixels
    // right of them, line up in one column.
    int radioWidth = 0;
    for (QRadioButton* radio : fRadios)
        radioWidth = std::max(radioWidth, radio->width());
    const int swatchLeft = kMargin + radioWidth + kSwatchGap;
    for (int i = 0; i < kColorTargets; ++i) {
        QRadioButton* radio = fRadios[size_t(i)];
        const int top = kRadioTops[size_t(i)];
        // Centred on its swatch: a button 24 high starts 2 pixels above the row's top.
        radio->setGeometry(kMargin, top + (kSwatchSize - radio->height()) / 2, radioWidth, radio->height());
        fSwatches[size_t(i)]->move(swatchLeft, top);
    }

    fAlternate = new QCheckBox("Alternate Backgrounnd Colors?", this);
    fAlternate->setObjectName("chAlternateColors");
    fAlternate->adjustSize();
    fAlternate->move(swatchLeft + kSwatchSize + kSwatchGap, kRadioTops[0] + (kSwatchSize - fAlternate->height()) / 2);

    // Checked before the connection is made, so building the page sends no message.
    fRadios[size_t(ColorTarget::Background)]->setChecked(true);
    // A switch toggles two buttons, one off and one on; reporting only the one turned on gives a
    // single message.
    connect(fGroup, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked)
            Send(fTarget, Message(ID_OPTIONS_COLORTARGET));
    });
}

QSize AppearanceOptionsView::sizeHint() const
{
    // Everything at its given place: as large as the children reach, plus a margin.
    QRect reach;
    // Direct children only, since a deeper widget's geometry is relative to its own parent.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        reach |= child->geometry();
    return QSize(reach.right() + 1 + kMargin, reach.bottom() + 1 + kMargin);
}

ColorTarget AppearanceOptionsView::Chosen() const
{
    // checkedId() is -1 when no button is checked, and Background then stands in.
    int id = fGroup->checkedId();
    return id < 0 ? ColorTarget::Background : ColorTarget(id);
}
