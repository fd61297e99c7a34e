// What the panes and the folder tree know of the program's other windows. A
// list asks here for a transfer window or the viewer; the main window sets the
// one implementation at start (AppWindows, src/app/), so that nothing in
// src/panes includes a header of those windows. GUI thread only.
#pragma once
#include "fileops/TransferRequest.h"

#include <functional>
#include <string>

class QWidget;

class PaneWindows {
public:
    virtual ~PaneWindows() = default;

    // Opens the transfer window titled `title` that carries out `request` (into
    // its destination), over the window of `from`. `whenDone` (may be empty) runs
    // once the window is done, unless `from` is gone by then. False when no
    // window was opened.
    virtual bool OpenTransfer(
        QWidget* from, const std::string& title, const TransferRequest& request, std::function<void()> whenDone) = 0;
    // Opens the viewer on the local file `path`, over the window of `from`.
    virtual void OpenViewer(QWidget* from, const std::string& path) = 0;

    // The implementation the lists use; set once by the main window (tests set
    // the program's own). Until one is set, nothing opens and a warning is logged.
    static void Set(PaneWindows* windows);
    static PaneWindows& Get();
};
