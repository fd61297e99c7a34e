// The main window's command dispatcher: what every code of the menus, the pane
// popup menu and the lists' function keys does, the routing of keyboard transfer
// requests to the next pane, and the notifications the window receives.
#include "app/AboutBox.h"
#include "app/AddOns.h"
#include "app/ChecksumCommands.h"
#include "app/CompareCommands.h"
#include "app/MultiRenameCommand.h"
#include "app/HelpPages.h"
#include "platform/MessageCodes.h"
#include "app/Terminal.h"
#include "app/RestoreCommand.h"
#include "app/TrashCommand.h"
#include "fileops/Trash.h"
#include "fileops/TrashRestore.h"
#include "app/VantorWindow.h"
#include "panes/HistoryMenu.h"
#include "panes/HotlistMenu.h"
#include "ftp/ConWin.h"
#include "ftp/FtpConnect.h"
#include "info/PTGetInfo.h"
#include "panes/DirPane.h"
#include "panes/DirView.h"
#include "platform/Directories.h"
#include "platform/NodeMonitor.h"
#include "platform/OffGui.h"
#include "platform/Volumes.h"
#include "platform/Worker.h"
#include "settings/Common.h"
#include "settings/OptionsWindow.h"
#include "panes/ArchiveSource.h"
#include "panes/QueryResultsSource.h"
#include "query/QueryWindow.h"
#include "settings/zstring.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>

#include <sys/stat.h>

namespace {
constexpr int kDefaultSort = 1;
constexpr int kDefaultMode = 0;
constexpr int kListType = 0;
// The add-on's name (bytes) on its menu item.
constexpr const char* kAddOnProperty = "addOnName";

bool IsFolder(const std::string& path)
{
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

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
    // One item per add-on file, read once at start.
    for (const AddOnEntry& addOn : ListAddOns()) {
        QString label = DisplayName(addOn.name);
        label.replace('&', "&&"); // a name is never a mnemonic
        QAction* action = fAddOnsMenu->addAction(label);
        action->setProperty(kAddOnProperty, QByteArray::fromStdString(addOn.name));
        action->setData(QVariant::fromValue(quint32(ID_ADDON_RUN)));
        if (addOn.name == kMakeArchiveAddOn)
            action->setShortcut(QKeySequence(Qt::ControlModifier | Qt::Key(kMakeArchiveShortcut)));
        connect(action, &QAction::triggered, this, [this, action] {
            Message message(ID_ADDON_RUN);
            message.AddPointer("source", action);
            MessageReceived(&message);
        });
        fAddOnActions.push_back(action);
    }
    if (fAddOnActions.empty()) {
        // An empty menu would open as nothing at all.
        QAction* none = fAddOnsMenu->addAction("No Add-Ons");
        none->setEnabled(false);
    }
}

OptionsWindow* VantorWindow::LastOptionsWindow() const
{
    return qobject_cast<OptionsWindow*>(fOptionsWindow.data());
}

void VantorWindow::MessageReceived(Message* message)
{
    if (IsTransferRequest(message->what)) {
        RouteTransferRequest(message);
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
    case ID_FILE_CHECKSUM:
    case ID_FILE_VERIFY:
        if (pane)
            (what == ID_FILE_CHECKSUM ? CalculateChecksums : VerifyChecksums)(pane->GetDirView());
        break;
    case ID_FILE_COMPARE:
    case ID_FILE_SYNC: {
        std::vector<DirView*> views;
        for (DirPane* each : blPaneList)
            views.push_back(each->GetDirView());
        if (pane)
            (what == ID_FILE_COMPARE ? ComparePanes : SynchronisePanes)(views, IndexOfPane(pane));
        break;
    }
    case ID_FILE_SPLIT:
    case ID_FILE_JOIN:
        if (pane) {
            DirPane* next = PaneAt((IndexOfPane(pane) + 1) % CountPanes());
            (what == ID_FILE_SPLIT ? SplitSelectedFile : JoinSelectedPieces)(
                pane->GetDirView(), next ? next->GetDirView() : nullptr);
        }
        break;
    case ID_FILE_MULTIRENAME:
        if (pane)
            OpenMultiRename(pane->GetDirView());
        break;
    case ID_FILE_UNDORENAME:
        UndoLastMultiRename(this);
        break;
    case ID_FILE_RENAME:
        if (pane)
            pane->GetDirView()->DoRename();
        break;
    case ID_FILE_FOLDER:
        if (pane)
            pane->GetDirView()->Commands().DoNewFolder();
        break;
    case ID_FILE_DELETE:
        if (pane)
            pane->GetDirView()->Commands().Trash();
        break;
    case ID_FILE_OPENTRASH:
        OpenTrash();
        break;
    case ID_FILE_RESTORE:
        if (pane)
            RestoreMarked(pane);
        break;
    case ID_FILE_PASTE:
        if (pane)
            pane->GetDirView()->Commands().PasteFromClipboard();
        break;
    case ID_FILE_IDENTIFY:
        if (pane)
            pane->GetDirView()->Commands().Identify();
        break;
    case ID_FILE_GETINFO:
        if (pane) {
            pane->GetDirView()->Commands().Identify();
            if (const std::string item = pane->GetItemPath(); !item.empty())
                OpenGetInfoWindow(QRect(QPoint(100, 100), QPoint(410, 500)), item);
        }
        break;
    case ID_NAV_UP:
        if (pane)
            pane->NavigateUp();
        break;
    case ID_NAV_DOWN:
        if (pane)
            pane->NavigateDown();
        break;
    case ID_NAV_HOTLIST:
        if (pane) {
            // Under the pane's header, for the list it was opened for.
            DirView* list = pane->GetDirView();
            auto* menu = new QMenu(this);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            FillHotlistMenu(menu, list);
            menu->popup(list->mapToGlobal(QPoint(0, 0)));
        }
        break;
    case ID_NAV_BACK:
        if (pane)
            pane->GetDirView()->GoBack();
        break;
    case ID_NAV_FORWARD:
        if (pane)
            pane->GetDirView()->GoForward();
        break;
    case ID_NAV_HISTORY:
        if (pane) {
            DirView* list = pane->GetDirView();
            auto* menu = new QMenu(this);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            FillHistoryMenu(menu, list);
            menu->popup(list->mapToGlobal(QPoint(0, 0)));
        }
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
    case ID_NAV_TYPEPATH:
        if (pane)
            pane->OpenPathField();
        break;
    case ID_VIEW_FILTER:
        if (pane)
            pane->OpenFilter();
        break;
    case ID_VIEW_HIDDEN:
        if (pane)
            pane->SetShowDotNames(!pane->ShowsDotNames());
        if (QAction* action = ActionFor(ID_VIEW_HIDDEN); action && pane)
            action->setChecked(pane->ShowsDotNames());
        break;
    case ID_VIEW_QUERY:
        // Over the main window; the results come back as ID_QUERY_RESULTS.
        fQueryWindow = new QueryWindow(geometry(), this, this);
        break;
    case ID_VIEW_FTP:
        // A new one each time, over the main window; Connect comes back as ID_FTP_CONNECT.
        new ConWin(geometry(), this, this);
        break;
    case ID_FTP_CONNECT:
        // The focused pane shows the server; once it does, the next pane shows the
        // session's local folder.
        if (pane) {
            QPointer<DirPane> shown = pane;
            ConnectFtpList(pane->GetDirView(), message->GetString("session"), [this, shown](const ftp::FtpSession& s) {
                if (!shown || s.localDir.empty() || CountPanes() < 2)
                    return;
                PaneAt((IndexOfPane(shown) + 1) % CountPanes())->SetPath(s.localDir.c_str());
            });
        }
        break;
    case ID_VIEW_DFTP:
        if (pane)
            DisconnectFtpList(pane->GetDirView());
        break;
    case ID_QUERY_RESULTS:
        ShowQueryResults(*message);
        break;
    case ID_VIEW_ZIP:
        // The archive named by "session" in the focused pane; Up at its root returns here.
        if (pane && !message->GetString("session").empty())
            pane->GetDirView()->Show(std::make_unique<ArchiveSource>(
                NormalizePath(message->GetString("session")), pane->GetDirView()->GetPath()));
        break;
    case ID_VIEW_PREFS:
        // One preferences window: an open one comes to the front.
        if (OptionsWindow* open = LastOptionsWindow()) {
            open->show();
            open->raise();
            open->activateWindow();
            break;
        }
        // Over the main window; it tells this window with ID_PREFS_CHANGED after OK,
        // and hands on the keys its Keys page changed.
        fOptionsWindow = new OptionsWindow(geometry(), this, this, fKeyMap.get());
        connect(LastOptionsWindow(), &OptionsWindow::keysChanged, this, [this](const KeyMap& keys) { ApplyKeys(keys); });
        break;
    case ID_FILE_ABOUT:
        DoAboutBox();
        break;
    case ID_FILE_TRASH:
        // What could not be removed is named, not left for the user to find.
        EmptyTrashCommand(this, [](status_t status, const std::vector<std::string>& left) {
            if (status != B_OK)
                MsgBox(left.empty() ? std::string("The Trash could not be emptied completely.") : LeftInTrashText(left));
        });
        break;
    case ID_APPS_TRACKER:
        if (pane)
            OpenTracker(pane->GetPath());
        break;
    case ID_APPS_TERMINAL:
        if (pane)
            OpenTerminal(pane->GetPath());
        break;
    case ID_APPS_TERMINALHERE:
        if (pane) {
            // The marked or selected folder; anything else keeps the pane's
            // folder. Whether it is a folder is read on a worker.
            RunOffGui(
                this, [item = pane->GetItemPath(), folder = pane->GetPath()] { return IsFolder(item) ? item : folder; },
                [](const std::string& where) { OpenTerminal(where); });
        }
        break;
    case ID_HELP_INDEX:
        Help(kHelpIndexPage);
        break;
    case ID_HELP_KEYS:
        Help(kHelpKeysPage);
        break;
    case ID_ADDON_RUN:
        RunAddOnCommand(message);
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
        // With the mount point known, a pane goes home when it shows a folder at or
        // under it: after the unmount the folder underneath may well exist (with
        // another device), and another mount of the same device is left alone.
        const std::string mountPoint = message->GetString("path");
        auto under = [&](const std::string& path) {
            return mountPoint == "/" || path == mountPoint || path.rfind(mountPoint + "/", 0) == 0;
        };
        for (DirPane* each : blPaneList) {
            const std::string path = each->GetPath();
            dev_t dev = 0;
            const bool gone = DevForPath(path, &dev) != B_OK;
            if (gone || (mountPoint.empty() ? int64_t(dev) == device : under(path)))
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
    if (list->Source().ShowsServerLog()) {
        MsgBox("Navigating this way is not supported.(Yet)");
        return;
    }
    if (list->Source().ShowsArchive())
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

void VantorWindow::RunAddOnCommand(Message* message)
{
    void* source = nullptr;
    if (!message->FindPointer("source", &source))
        return;
    // Only items of this window's Add-Ons menu name an add-on.
    QAction* item = nullptr;
    for (QAction* action : fAddOnActions)
        if (action == source)
            item = action;
    if (!item)
        return;
    DirPane* pane = GetFocusedPane();
    if (!pane)
        return;
    DirView* list = pane->GetDirView();
    std::vector<std::string> paths;
    for (int row : list->RowsToActOn()) {
        const std::string path = list->PathOfRow(row);
        if (!path.empty())
            paths.push_back(path);
    }
    RunAddOn(item->property(kAddOnProperty).toByteArray().toStdString(), pane->GetPath(), paths);
}

void VantorWindow::ShowQueryResults(const Message& message)
{
    int64_t id = 0;
    const bool streamed = message.FindInt64("QueryId", &id);
    std::vector<std::string> paths;
    entry_ref ref;
    for (int i = 0; message.FindRef("ref", &ref, i); ++i)
        paths.push_back(ref.path);
    if (!streamed) {
        // All the results in one message ("ref" repeated, "QueryString"), as any
        // sender may make it: the focused pane shows them.
        if (DirPane* pane = GetFocusedPane()) {
            DirView* list = pane->GetDirView();
            list->Show(std::make_unique<QueryResultsSource>(
                message.GetString("QueryString"), list->NewestSource().Path(), std::move(paths)));
        }
        return;
    }
    bool final = false;
    message.FindBool("Final", &final);
    for (DirPane* pane : blPaneList) {
        auto* results = dynamic_cast<QueryResultsSource*>(&pane->GetDirView()->NewestSource());
        if (results && results->QueryId() == id) {
            results->Append(std::move(paths), final);
            return;
        }
    }
    // A search whose pane has moved on is not brought back by its later batches.
    bool start = false;
    if (!message.FindBool("Start", &start) || !start)
        return;
    DirPane* pane = GetFocusedPane();
    if (!pane)
        return;
    DirView* list = pane->GetDirView();
    auto source = std::make_unique<QueryResultsSource>(message.GetString("QueryString"), list->NewestSource().Path(), id);
    source->Append(std::move(paths), final);
    list->Show(std::move(source));
}

void VantorWindow::OpenTrash()
{
    RunOffGui(
        this,
        [] {
            TrashLocation trash;
            const status_t status = HomeTrash(&trash);
            return std::pair{status, trash.Files()};
        },
        [this](const std::pair<status_t, std::string>& found) {
            if (found.first != B_OK) {
                MsgBox(std::string("The Trash cannot be opened: ") + StatusText(found.first) + ".", AlertType::Warning);
                return;
            }
            if (DirPane* pane = GetFocusedPane())
                pane->SetPath(found.second.c_str());
        });
}

void VantorWindow::RestoreMarked(DirPane* pane)
{
    DirView* list = pane->GetDirView();
    if (!list->Source().ShowsLocalFolder() || !NamesTrashFilesFolder(list->GetPath()))
        return;
    std::vector<std::string> paths;
    for (int row : list->RowsToActOn())
        if (std::string path = list->PathOfRow(row); !path.empty())
            paths.push_back(std::move(path));
    if (paths.empty())
        return;
    list->EmptyMarked();
    RestoreFromTrash(this, std::move(paths));
}
