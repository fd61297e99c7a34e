#include "platform/gui/WidgetAlerts.h"

#include "platform/Alerts.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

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
        for (const auto& label : alert.buttons)
            buttons.push_back(box.addButton(QString::fromStdString(label), QMessageBox::ActionRole));
        if (buttons.empty())
            buttons.push_back(box.addButton(QMessageBox::Ok));
        // The last button is the default one, as on the desktop the program came from.
        box.setDefaultButton(buttons.back());
        box.exec();
        for (size_t i = 0; i < buttons.size(); ++i)
            if (box.clickedButton() == buttons[i])
                return int(i);
        return 0; // closed with Escape: the first button, "Cancel" by convention
    });
}
