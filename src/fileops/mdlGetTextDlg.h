// mdlGetTextDlg: a small prompt for one line of text (a label, a text field, OK and
// Cancel). The caller's buffer holds the initial text and receives the answer on
// OK; Cancel leaves it as it was. The answer is cut to the buffer's size.
#pragma once
#include "fileops/ModalDlg.h"

#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

class mdlGetTextDlg : public ModalDlg {
    Q_OBJECT
public:
    // `buffer` must outlive the dialog; `size` counts the terminating byte of the
    // fixed buffers the callers keep, so at most size - 1 bytes of text are stored.
    mdlGetTextDlg(const std::string& prompt, std::string* buffer, int size, QWidget* parent = nullptr);

    // Copies the field's text into the caller's buffer; always valid.
    bool ValidateData() override;

    QLineEdit* TextField() const { return fText; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void WindowActivated(bool active);

    QLabel* fLabel;
    QLineEdit* fText;
    QPushButton* fOk;
    QPushButton* fCancel;
    std::string* fBuffer;
    int fSize;
};

// The longest prefix of `text` that fits a buffer of `size` bytes with its
// terminator, never ending inside a UTF-8 sequence.
std::string CutToBuffer(const std::string& text, int size);
