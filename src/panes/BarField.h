// A one-line field laid over a pane's header or footer bar: the quick filter in
// the footer, the typed path in the header. Enter and Escape are told as
// signals (the pane decides what they do), as are the keys that move a choice
// (Up, Down, Page Up, Page Down and Tab), which never move the focus away.
#pragma once
#include <QLineEdit>

class BarField : public QLineEdit {
    Q_OBJECT
public:
    explicit BarField(QWidget* parent);

signals:
    void accepted();
    void cancelled();
    // Qt::Key_Up, _Down, _PageUp, _PageDown or _Tab (Shift+Tab: Qt::Key_Backtab).
    void moveKey(int key);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
};
