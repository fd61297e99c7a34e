// The in-place rename field laid over a row's name: Enter confirms, Escape or a
// click elsewhere abandons the edit. It reports to its list by message.
#pragma once
#include <QLineEdit>

#include <cstdint>

class Handler;

class EditControl : public QLineEdit {
    Q_OBJECT
public:
    static constexpr int kMaxBytes = 1024;

    EditControl(const QRect& frame, int32_t row, const QString& text, Handler* target, uint32_t doneCode,
        uint32_t cancelCode, QWidget* parent);

    int32_t Row() const { return fRow; }
    // Whether the text differs from the one the field opened with.
    bool Changed() const { return text() != fStart; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void Send(uint32_t code);

    int32_t fRow;
    QString fStart;
    Handler* fTarget;
    uint32_t fDoneCode;
    uint32_t fCancelCode;
    bool fSent = false;
};
