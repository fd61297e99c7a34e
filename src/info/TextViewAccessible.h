// The viewer's text view as a screen reader sees it: a read-only, multi-line text
// whose characters, lines, caret and selection are those TextView gives for the
// lines on screen (see TextView::ScreenText). Scrolling the view brings the next
// lines; the view tells the reader when they change.
#pragma once
#include <QAccessibleWidget>

class TextView;

class TextViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit TextViewAccessible(TextView* view);
    // Makes every TextView answer with this interface (once per process).
    static void Install();

    void* interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::State state() const override;

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;
    using QAccessibleWidget::text;

private:
    TextView* View() const;
};
