#include "platform/gui/WidgetAlerts.h"

#include "platform/Alerts.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {
constexpr const char* kCancelLabel = "Cancel";
}

void InstallWidgetAlerts()
{
    SetAlertPresenter([](const AlertRecord& alert) {
        QMessageBox box(QApplication::activeWindow());
        box.setWindowTitle(QString::fromStdString(alert.title));
        box.setText(QString::fromStdString(alert.text));
        switch (alert.type) {
        case AlertType::Info: box.setIcon(QMessageBox::Information); break;
        case AlertType::Idea: box.setIcon(QMessageBox::Information); break;
        case AlertType::Warning: box.setIcon(QMessageBox::Warning); break;
        case AlertType::Stop: box.setIcon(QMessageBox::Critical); break;
        }
        std::vector<QPushButton*> buttons;
        QPushButton* cancel = nullptr;
        for (const auto& label : alert.buttons) {
            const bool isCancel = label == kCancelLabel;
            buttons.push_back(box.addButton(
                QString::fromStdString(label), isCancel ? QMessageBox::RejectRole : QMessageBox::ActionRole));
            if (isCancel && !cancel)
                cancel = buttons.back();
        }
        if (buttons.empty())
            buttons.push_back(box.addButton(QMessageBox::Ok));
        // The last button is the default one, as on the desktop the program came from.
        box.setDefaultButton(buttons.back());
        // Escape (and closing the box) answers "Cancel" where there is one; a box of
        // one button is closed by Escape with that button.
        if (cancel)
            box.setEscapeButton(cancel);
        else if (buttons.size() == 1)
            box.setEscapeButton(buttons.front());
        box.exec();
        for (size_t i = 0; i < buttons.size(); ++i)
            if (box.clickedButton() == buttons[i])
                return int(i);
        return 0; // closed without an escape button: the first one
    });
}
