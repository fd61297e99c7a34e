/*
 * Converts an attribute's name and value to display text once, at construction, then paints single
 * cells of that row with the caller's painter, whose state is restored afterwards.
 */
#include "info/AttVListItem.h"

#include "platform/Entry.h"

#include <QFontMetrics>
#include <QPainter>

#include <cmath>

namespace {
const QColor kSelectedColor(194, 194, 194);
constexpr int kTextInset = 2;
} // namespace

AttVListItem::AttVListItem(const std::string& name, const std::string& value, QColor background)
    : fName(DisplayName(name)), fValue(QString::fromStdString(value)), fBackground(background)
{
}

void AttVListItem::DrawItemColumn(QPainter* painter, const QRect& cell, int column, bool selected) const
{
    painter->save();
    painter->fillRect(cell, selected ? kSelectedColor : fBackground);
    painter->setClipRect(cell);
    // In a cell 20 pixels high with ascent 11 and descent 3, the baseline is (20 - 14) / 2 + 11 =
    // 14.
    const QFontMetrics metrics(painter->font());
    // Half of what the text leaves of the row's height, above the ascent.
    const int baseline = (cell.height() - metrics.ascent() - metrics.descent()) / 2 + metrics.ascent();
    painter->setPen(Qt::black);
    const QString text = Text(column);
    if (!text.isEmpty())
        painter->drawText(cell.left() + kTextInset, cell.top() + baseline, text);
    painter->restore();
}
