/*
 * These helpers build a fixed-size form window: LayOut sizes the window and its tabs and returns
 * the place of the first button, and AddButton then moves that point down the column with each
 * button it adds.
 */
#include "platform/gui/FormWindow.h"

#include "platform/Message.h"

#include <QPalette>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

#include <algorithm>

namespace formwindow {

void PaintPanel(QWidget* widget)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, kPanelColor);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

QPoint LayOut(QWidget* window, QWidget* container, QTabWidget* tabs, const QRect& frame, QSize nominal)
{
    // A nominal 400 x 300 leaves 290 x 290 for the tabs. If they ask for a width of 320, the
    // window becomes 320 + 10 + 100 = 430 wide.
    const QSize tabSize(std::max(nominal.width() - 2 * kInset - kButtonColumn, tabs->sizeHint().width()),
        std::max(nominal.height() - 2 * kInset, tabs->sizeHint().height()));
    const QSize size(tabSize.width() + 2 * kInset + kButtonColumn, tabSize.height() + 2 * kInset);
    const double cx = frame.left() + (frame.right() - frame.left()) * 0.5;
    const double cy = frame.top() + (frame.bottom() - frame.top()) * 0.5;
    window->setGeometry(QRect(int(cx - size.width() / 2), int(cy - size.height() / 2), size.width(), size.height()));
    window->setFixedSize(size);
    container->setGeometry(0, 0, size.width(), size.height());
    tabs->setGeometry(kInset, kInset, tabSize.width(), tabSize.height());
    return QPoint(kInset + tabs->width() + kButtonGap, tabs->y() + kInset + tabs->tabBar()->sizeHint().height());
}

QPushButton* AddButton(QWidget* container, QPoint* at, const char* label, const char* name, Handler* target,
    uint32_t code)
{
    auto* button = new QPushButton(label, container);
    button->setObjectName(name);
    button->setGeometry(at->x(), at->y(), kButtonWidth, kButtonHeight);
    button->setAutoDefault(false);
    at->ry() += kButtonHeight + kButtonGap;
    // The connection ends with `container`, but `target` is a raw pointer and must outlive it. The
    // message is on the stack and gone after the call.
    QObject::connect(button, &QPushButton::clicked, container, [target, code] {
        Message message(code);
        target->MessageReceived(&message);
    });
    return button;
}

} // namespace formwindow
