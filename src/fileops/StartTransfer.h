// The one way the program opens a transfer window (the panes ask for one through
// PaneWindows; the main window's commands call it directly).
#pragma once
#include "fileops/TransferRequest.h"

#include <string>

class CopyWin;
class QWidget;

// Opens the transfer window for `request` (copied) into its destination with the
// given title, centred on the window of `from` and transient for it, so that it
// and its questions stay above the main window. The window starts on its first
// showing, runs on its own and deletes itself when it is done; the returned
// pointer is for tests. GUI thread only.
CopyWin* StartTransfer(QWidget* from, const std::string& title, const TransferRequest& request);
