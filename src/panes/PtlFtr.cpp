/*
 * Runs the footer's three parts: painted text, a progress bar and a filter field. The two child
 * widgets exist from construction and are only shown or hidden, so their pointers stay valid for
 * the footer's life. A read calls Start, then Update as it advances, and Stop at the end. The text
 * is painted by DrawBar, shared with the header.
 */
#include "panes/PtlFtr.h"

#include "panes/BarField.h"
#include "panes/PtlHdr.h"
#include "platform/gui/AccessibleRole.h"

#include <QMouseEvent>
#include <QProgressBar>

#include <algorithm>

namespace {
const QColor kFooterColor(216, 216, 216);
const QColor kFooterText(78, 89, 126);
} // namespace

PtlFtr::PtlFtr(QWidget* parent) : QWidget(parent), fProgress(new QProgressBar(this)), fFilter(new BarField(this))
{
    fFilter->setObjectName("FilterField");
    fFilter->setAccessibleName(QStringLiteral("Filter"));
    fFilter->setPlaceholderText(QStringLiteral("Filter"));
    fFilter->hide();
    setObjectName("Footer");
    fProgress->setObjectName("progress");
    fProgress->setTextVisible(false);
    fProgress->setAccessibleName(QStringLiteral("Reading the folder"));
    fProgress->hide();
    SetAccessibleRole(this, QAccessible::StatusBar);
    SetText(fText);
}

void PtlFtr::SetText(const QString& text)
{
    fText = text;
    setAccessibleName(text.trimmed());
}

void PtlFtr::Start(float max)
{
    fProgress->reset();
    fProgress->setRange(0, int(max));
    fProgress->setValue(0);
    fProgress->show();
}

void PtlFtr::SetMax(int max)
{
    fProgress->setMaximum(max);
}

void PtlFtr::Update(int steps)
{
    // QProgressBar ignores a value above its maximum, so the sum is capped: 98 plus 5 of 100 shows
    // as full.
    fProgress->setValue(std::min(fProgress->maximum(), fProgress->value() + steps));
}

void PtlFtr::Stop()
{
    fProgress->hide();
}

bool PtlFtr::ProgressShown() const
{
    // isHidden reports the bar's own state; isVisible would also be false while a parent window is
    // not shown.
    return !fProgress->isHidden();
}

void PtlFtr::ShowFilterField(bool shown)
{
    fFilter->setVisible(shown);
    update();
}

bool PtlFtr::FilterFieldShown() const
{
    return !fFilter->isHidden();
}

namespace {
// The filter field's width in a footer `width` wide.
int FilterWidth(int width)
{
    // A third of the footer within limits: 300 gives 100, 90 gives 60 and 900 gives 220.
    return std::clamp(width / 3, 60, 220);
}
} // namespace

void PtlFtr::ResizeTo(int width, int height)
{
    // The field is created after the progress bar and so lies above it where they overlap.
    fFilter->setGeometry(2, 2, FilterWidth(width), std::max(height - 3, 1));
    // Only the bar shows: the widget starts 14 pixels above the footer.
    fProgress->setGeometry(0, -14, width + 1, height + 1);
    resize(width + 1, height + 1);
}

void PtlFtr::paintEvent(QPaintEvent*)
{
    // The text starts past the field: one 100 wide at x 2 ends at 101, giving an indent of 102.
    DrawBar(this, kFooterColor, kFooterText, fText, Qt::ElideRight, false,
        FilterFieldShown() ? fFilter->geometry().right() + 1 : 0);
}

void PtlFtr::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    emit clicked();
}
