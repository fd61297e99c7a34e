// The program's answer to what the panes ask of other windows (PaneWindows):
// the transfer window (CopyWin, through StartTransfer) and the viewer.
// VantorWindow installs the one instance when it is made. GUI thread only.
#pragma once
#include "panes/PaneWindows.h"

class AppWindows final : public PaneWindows {
public:
    bool OpenTransfer(
        QWidget* from, const std::string& title, const TransferRequest& request, std::function<void()> whenDone) override;
    void OpenViewer(QWidget* from, const std::string& path) override;

    // Sets the program's windows as the ones the panes open.
    static void Install();
};
