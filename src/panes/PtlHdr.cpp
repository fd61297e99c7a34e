/*
 * Measures and paints the bars above and below a list. BarHeight and DrawBar share the same text
 * offsets, so a change to one needs the other checked. PTHeader keeps its text, selection and
 * focus colour, and its setters for the last two schedule a repaint. Painting then derives
 * everything from those fields: bold text and a mark at the left edge when selected, the mark's
 * colour being worked out anew by MarkColor.
 */
#include "panes/PtlHdr.h"

#include "platform/gui/AccessibleRole.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kTextLeft = 9;
constexpr int kTextRight = 4; // room kept free at the right end
static_assert(PTHeader::kMarkWidth + 1 < kTextLeft, "the focus bar stays clear of the text");
constexpr int kTextBelowAscent = 5;
const QColor kBevelLight(255, 255, 255);
const QColor kBevelDark(152, 152, 152);

// Relative luminance of a colour (sRGB, as WCAG defines it).
double Luminance(const QColor& c)
{
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double Contrast(const QColor& a, const QColor& b)
{
    // Sorting the two luminances makes the order of the arguments irrelevant: black and white give
    // 1.05 / 0.05 = 21, equal colours give 1.
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
} // namespace

int BarHeight(const QFont& font)
{
    QFont bold = font;
    bold.setBold(true);
    const QFontMetrics plain(font), strong(bold);
    // Both weights are measured because a selected header turns bold; the height then suits
    // either, and the bar need not be resized on selection.
    const int ascent = std::max(plain.ascent(), strong.ascent());
    const int descent = std::max(plain.descent(), strong.descent());
    // The text's top sits kTextBelowAscent under the top edge; its lowest row
    // stays above the bevel.
    return std::max(kMinBarHeight, kTextBelowAscent + ascent + descent + 1);
}

void DrawBar(QWidget* bar, const QColor& background, const QColor& textColor, const QString& text,
    Qt::TextElideMode elide, bool bold, int indent)
{
    QPainter p(bar);
    const QRect r = bar->rect();
    p.fillRect(r, background);
    p.setPen(kBevelLight);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    // Drawn after the light lines, the dark ones win the two corners they share, top right and
    // bottom left.
    p.setPen(kBevelDark);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
    p.setPen(textColor);
    // Bold has to be set before the metrics are read below, or the text would be shortened to the
    // width of the plain font.
    if (bold) {
        QFont font = p.font();
        font.setBold(true);
        p.setFont(font);
    }
    const int ascent = p.fontMetrics().ascent();
    // A bar 200 wide with no indent leaves 187 for the text; one narrower than its margins gets 0
    // instead of a negative width.
    const int room = std::max(r.width() - indent - kTextLeft - kTextRight, 0);
    p.drawText(indent + kTextLeft, ascent + kTextBelowAscent, p.fontMetrics().elidedText(text, elide, room));
}

PTHeader::PTHeader(const QString& text, const QColor& focusColor, QWidget* parent)
    : QWidget(parent), fFocusColor(focusColor)
{
    SetAccessibleRole(this, QAccessible::StaticText);
    SetText(text);
}

void PTHeader::SetText(const QString& text)
{
    fText = text;
    setAccessibleName(text);
}

void PTHeader::SetSelected(bool selected)
{
    fSelected = selected;
    update();
}

void PTHeader::SetFocusColor(const QColor& color)
{
    fFocusColor = color;
    update();
}

QColor PTHeader::MarkColor() const
{
    // Light focus colours (the default is grey 200) are darkened until they show.
    QColor mark = fFocusColor.toRgb();
    // Each step divides the colour's brightness by 1.2, so grey 200 goes to about 167, then 139.
    // The loop ends after 16 steps at the latest, and a colour still too faint by then is replaced
    // by black.
    for (int step = 0; step < 16 && Contrast(mark, kPlainColor) < kMarkContrast; ++step)
        mark = mark.darker(120);
    return Contrast(mark, kPlainColor) < kMarkContrast ? QColor(Qt::black) : mark;
}

void PTHeader::paintEvent(QPaintEvent*)
{
    // A path keeps its start and the folder shown when it is shortened.
    DrawBar(this, LowColor(), Qt::black, fText, Qt::ElideMiddle, fSelected);
    if (fSelected) {
        QPainter p(this);
        // The mark goes on after DrawBar, whose fill would cover it, and by then DrawBar's painter
        // has ended, as Qt allows one painter at a time on a widget. The 1 pixel inset leaves the
        // bevel visible.
        p.fillRect(QRect(1, 1, kMarkWidth, height() - 2), MarkColor());
    }
}

void PTHeader::mousePressEvent(QMouseEvent* event)
{
    // An accepted press is not passed on to the parent widget, so the click is reported here
    // alone.
    event->accept();
    emit clicked();
}
