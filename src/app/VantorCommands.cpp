// The main window's command dispatcher: what every code of the menus, the pane
// popup menu and the lists' function keys does, the routing of keyboard transfer
// requests to the next pane, and the notifications the window receives.
#include "app/MessageCodes.h"
#include "app/VantorWindow.h"
#include "panes/DirPane.h"
#include "panes/DirView.h"
#include "platform/Directories.h"
#include "platform/NodeMonitor.h"
#include "platform/Volumes.h"
#include "settings/Common.h"
#include "settings/zstring.h"

#include <QAction>
#include <QMenu>

namespace {
constexpr int kDefaultSort = 1;
constexpr int kDefaultMode = 0;
constexpr int kListType = 0;

bool IsTransferRequest(uint32_t what)
{
    return what == B_SIMPLE_DATA || what == ID_XFER_DOWNLOAD || what == ID_XFER_PACK || what == ID_XFER_UNPACK;
}
} // namespace

void VantorWindow::SendCommand(uint32_t what)
{
    Message message(what);
    MessageReceived(&message);
}

void VantorWindow::FillAddOnsMenu()
{
    // One item per add-on file, read once at start; none yet in this build.
    QAction* none = fAddOnsMenu->addAction("No Add-Ons");
    none->setEnabled(false);
}

OptionsWindow* VantorWindow::LastOptionsWindow() const
{
    return nullptr;
}

void VantorWindow::TellNotAvailable(uint32_t what)
{
    const std::string label = CommandLabel(what);
    if (label.empty())
        return; // a request of a window that this build does not have
    MsgBox("\"" + label + "\" is not available in this version.");
}

void VantorWindow::MessageReceived(Message* message)
{
    if (IsTransferRequest(message->what)) {
        RouteTransferRequest(message);
        return;
    }
    if (!CommandAvailable(message->what)) {
        TellNotAvailable(message->what);
        return;
    }
    DispatchCommand(message);
}

bool VantorWindow::DispatchCommand(Message* message)
{
    const uint32_t what = message->what;
    if (what >= ID_WINDOW_PANE1 && what <= ID_WINDOW_PANE10) {
        FocusPane(int(what - ID_WINDOW_PANE1));
        return true;
    }
    DirPane* pane = GetFocusedPane();
    switch (what) {
    case ID_FILE_OPEN:
        if (pane)
            pane->Invoke();
        break;
    case ID_FILE_GETSPACE:
        if (pane)
            pane->GetSize();
        break;
    case ID_NAV_UP:
        if (pane)
            pane->NavigateUp();
        break;
    case ID_NAV_DOWN:
        if (pane)
            pane->NavigateDown();
        break;
    case ID_NAV_LEFT:
    case ID_NAV_RIGHT:
        OpenInNeighbour(what == ID_NAV_LEFT);
        break;
    case ID_VIEW_ADDFILE:
        AddFilePane(HomeFolder(), kListType, kDefaultSort, kDefaultMode);
        break;
    case ID_VIEW_REMFILE:
        RemoveFocusedPane();
        break;
    case ID_VIEW_REVERT:
        Default();
        break;
    case ID_VIEW_TREE:
        if (pane)
            pane->DoTree();
        break;
    case ID_VIEW_REMTREE:
        if (pane)
            pane->UnDoTree();
        break;
    case ID_VIEW_ZOOM:
        ToggleZoom();
        break;
    case ID_PREFS_CHANGED:
        GetPreferences();
        break;
    case B_QUIT_REQUESTED:
        // closeEvent saves the settings and ends the application.
        close();
        break;
    case ID_COLUMN_RESIZED: {
        // While the saved widths are being applied, the lists report them too.
        if (!fSettingsApplied)
            break;
        const int column = pt::atoi(message->GetString("ColumnIndex"));
        const int width = pt::atoi(message->GetString("ColumnWidth"));
        for (DirPane* each : blPaneList)
            if (each->ColumnWidth(column) != width)
                each->SetColumnWidth(column, width);
        break;
    }
    case B_NODE_MONITOR: {
        int32_t opcode = 0;
        if (!message->FindInt32("opcode", &opcode) || opcode != B_DEVICE_UNMOUNTED)
            break;
        int64_t device = 0;
        message->FindInt64("device", &device);
        for (DirPane* each : blPaneList) {
            dev_t dev = 0;
            if (DevForPath(each->GetPath(), &dev) != B_OK || int64_t(dev) == device)
                each->SetPath(HomeFolder().c_str());
        }
        break;
    }
    default:
        return false; // not a command of this window: ignored
    }
    return true;
}

void VantorWindow::FocusPane(int index)
{
    if (DirPane* pane = PaneAt(index))
        pane->GetDirView()->setFocus(Qt::OtherFocusReason);
}

void VantorWindow::OpenInNeighbour(bool left)
{
    DirPane* pane = GetFocusedPane();
    if (!pane)
        return;
    DirView* list = pane->GetDirView();
    if (list->CurrentSelection() < 0)
        return;
    if (list->fDirViewType == PT_DIRVIEW_FTP) {
        MsgBox("Navigating this way is not supported.(Yet)");
        return;
    }
    if (list->fDirViewType == PT_DIRVIEW_ZIP)
        return; // an archive's rows name no folder on disk
    std::string path;
    const int32_t kind = pane->GetSelected(&path);
    // Left opens folders only; Right also takes a file row, and then shows the
    // focused pane's own folder next door.
    if (left && kind != PT_FOLDER)
        return;
    if (path.empty())
        return;
    const int index = IndexOfPane(pane);
    const int count = CountPanes();
    const int target = left ? (index + count - 1) % count : (index + 1) % count;
    PaneAt(target)->SetPath(path.c_str());
}

void VantorWindow::RemoveFocusedPane()
{
    DirPane* pane = GetFocusedPane();
    if (!pane || CountPanes() <= 1)
        return;
    RemovePane(pane); // renumbers the labels and lays the rest out
    FocusPane(CountPanes() - 1);
}

void VantorWindow::RouteTransferRequest(Message* message)
{
    // Only requests made by a list's keys travel on; drops on the window itself
    // (anything not marked "Dragging" = "false") are not for a pane.
    std::string dragging;
    if (!message->FindString("Dragging", &dragging) || dragging != "false")
        return;
    DirPane* pane = GetFocusedPane();
    if (!pane)
        return;
    const int target = (IndexOfPane(pane) + 1) % CountPanes();
    // Delivered at once, as if it had been dropped on that list.
    PaneAt(target)->GetDirView()->MessageReceived(message);
}

void VantorWindow::ToggleZoom()
{
    if (isMaximized())
        showNormal();
    else
        showMaximized();
}
