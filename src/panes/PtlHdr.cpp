#include "panes/PtlHdr.h"

#include <QMouseEvent>
#include <QPainter>

namespace {
constexpr int kTextLeft = 9;
constexpr int kTextBelowAscent = 5;
const QColor kBevelLight(255, 255, 255);
const QColor kBevelDark(152, 152, 152);
} // namespace

void DrawBar(QWidget* bar, const QColor& background, const QColor& textColor, const QString& text)
{
    QPainter p(bar);
    const QRect r = bar->rect();
    p.fillRect(r, background);
    p.setPen(kBevelLight);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(kBevelDark);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
    p.setPen(textColor);
    const int ascent = p.fontMetrics().ascent();
    p.drawText(kTextLeft, ascent + kTextBelowAscent, text);
}

PTHeader::PTHeader(const QString& text, const QColor& focusColor, QWidget* parent)
    : QWidget(parent), fText(text), fFocusColor(focusColor)
{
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

void PTHeader::paintEvent(QPaintEvent*)
{
    DrawBar(this, LowColor(), Qt::black, fText);
}

void PTHeader::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    emit clicked();
}
