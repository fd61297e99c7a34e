#include "panes/PaneWindows.h"

#include <QtGlobal>

namespace {
// Stands in until the main window sets the program's windows: opens nothing.
class NoWindows final : public PaneWindows {
public:
    bool OpenTransfer(QWidget*, const std::string& title, const TransferRequest&, std::function<void()>) override
    {
        qWarning("No transfer window can open for \"%s\": the program's windows are not set.", title.c_str());
        return false;
    }
    void OpenViewer(QWidget*, const std::string&) override
    {
        qWarning("The viewer cannot open: the program's windows are not set.");
    }
};

PaneWindows* gWindows = nullptr; // GUI thread only
} // namespace

void PaneWindows::Set(PaneWindows* windows)
{
    gWindows = windows;
}

PaneWindows& PaneWindows::Get()
{
    static NoWindows none;
    return gWindows ? *gWindows : none;
}
