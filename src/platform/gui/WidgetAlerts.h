// Shows alerts as message boxes with the buttons in the order given.
#pragma once

// Makes Alert() use QMessageBox. Call once after the QApplication exists.
void InstallWidgetAlerts();
