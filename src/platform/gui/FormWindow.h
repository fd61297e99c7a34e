// The frame shared by the fixed-size form windows (preferences, query): a grey
// panel with a tab view inset by 5 and, right of it, a column of 90-pixel
// buttons starting at the height of the tabs; the window is centred on the main
// window's frame and grows past its nominal size only when the tabs need more
// room in the current font.
#pragma once
#include <QColor>

#include <cstdint>

#include <QPoint>
#include <QRect>
#include <QSize>

class Handler;
class QPushButton;
class QTabWidget;
class QWidget;

namespace formwindow {
constexpr int kInset = 5;          // tab view inside the window
constexpr int kButtonColumn = 100; // room right of the tab view for the buttons
constexpr int kButtonWidth = 90;
constexpr int kButtonHeight = 20;
constexpr int kButtonGap = 10;
inline const QColor kPanelColor(216, 216, 216);

// Fills the widget's background with the panel grey.
void PaintPanel(QWidget* widget);

// Sizes and centres `window` on `frame`, fixed, at `nominal` or larger where the
// tabs need it; lays out `container` (the whole window) and `tabs`. Returns where
// the first button goes.
QPoint LayOut(QWidget* window, QWidget* container, QTabWidget* tabs, const QRect& frame, QSize nominal);

// A button of the column at `*at` (moved on to the next place), named `name`,
// never a default by itself (the window picks its default button). A click
// hands a message of `code` to `target` at once.
QPushButton* AddButton(QWidget* container, QPoint* at, const char* label, const char* name, Handler* target,
    uint32_t code);
} // namespace formwindow
