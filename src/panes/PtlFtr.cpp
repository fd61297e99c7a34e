/*
 * Paints a pane's status text as a bevelled bar and shows a progress bar over its upper edge while
 * a folder is read. Start sets the range and shows the progress bar, Update advances it and Stop
 * hides it; the text is kept apart from all this.
 */
#include "panes/PtlFtr.h"

#include "panes/PtlHdr.h"
#include "platform/gui/AccessibleRole.h"

#include <QMouseEvent>
#include <QProgressBar>

namespace {
const QColor kFooterColor(216, 216, 216);
const QColor kFooterText(78, 89, 126);
} // namespace

PtlFtr::PtlFtr(QWidget* parent) : QWidget(parent), fProgress(new QProgressBar(this))
{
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
    // QProgressBar ignores a value outside its range, so an overshoot is cut to the maximum: 98
    // plus 5 of 100 gives 100.
    fProgress->setValue(std::min(fProgress->maximum(), fProgress->value() + steps));
}

void PtlFtr::Stop()
{
    fProgress->hide();
}

bool PtlFtr::ProgressShown() const
{
    return !fProgress->isHidden();
}

// At height 22 the progress bar is 23 pixels tall from y = -14, and the footer clips it to its
// lowest 9 rows.
void PtlFtr::ResizeTo(int width, int height)
{
    // Only the bar shows: the widget starts 14 pixels above the footer.
    fProgress->setGeometry(0, -14, width + 1, height + 1);
    resize(width + 1, height + 1);
}

void PtlFtr::paintEvent(QPaintEvent*)
{
    DrawBar(this, kFooterColor, kFooterText, fText, Qt::ElideRight);
}

void PtlFtr::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    emit clicked();
}
