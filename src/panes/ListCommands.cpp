#include "panes/ListCommands.h"

#include "panes/DirView.h"
#include "panes/FolderSizer.h"
#include "panes/OffGuiCall.h"
#include "panes/PaneWindows.h"
#include "platform/Alerts.h"
#include "platform/Attributes.h"
#include "platform/Launcher.h"
#include "platform/MessageCodes.h"
#include "platform/MimeTypes.h"
#include "platform/PlainName.h"
#include "platform/Worker.h"
#include "platform/gui/FileClipboard.h"
#include "settings/Common.h"
#include "settings/zstring.h"

#include <QClipboard>
#include <QGuiApplication>

#include <sys/stat.h>

namespace {
// The desktop text editors tried in turn; xdg-open is the last resort.
constexpr const char* kEditors[] = {"gnome-text-editor", "gedit", "kate", "kwrite", "mousepad", "pluma", "xed",
    "featherpad", "leafpad"};
constexpr const char* kNewFolder = "New Folder";
constexpr int kLastNewFolderNumber = 999998;
constexpr int kMaxListedDeletes = 20;
} // namespace

ListCommands::ListCommands(DirView& list, FolderSession& session)
    : fList(list), fSession(session), fDiskCalls(std::make_unique<OffGuiCalls>())
{
}

ListCommands::~ListCommands() = default;

bool ListCommands::IsReading() const
{
    return !fDiskCalls->Empty();
}

TransferRequest ListCommands::FilesRequest(const std::vector<std::string>& paths, std::string from)
{
    TransferRequest request;
    for (const std::string& path : paths) {
        entry_ref ref;
        if (!path.empty() && RefForPath(path, &ref) == B_OK)
            request.entries.push_back(ref);
    }
    if (request.entries.empty())
        return request;
    request.source = from.empty() ? ParentPath(request.entries.front().path) : from;
    return request;
}

TransferKind ListCommands::KindOfCode(uint32_t code)
{
    switch (code) {
    case ID_XFER_PACK: return TransferKind::Pack;
    case ID_XFER_UNPACK: return TransferKind::Unpack;
    case ID_XFER_DOWNLOAD: return TransferKind::Download;
    case ID_XFER_DELETE: return TransferKind::Delete;
    default: return TransferKind::Copy;
    }
}

bool ListCommands::GetRequest(TransferKind kind, TransferRequest* out) const
{
    const std::vector<int> rows = fList.RowsToActOn();
    if (rows.empty())
        return false;
    std::vector<const DirListItem*> items;
    for (int row : rows)
        items.push_back(fList.ItemAt(row));
    TransferRequest request;
    if (!fSession.Source().BuildRequest(items, kind, &request))
        return false;
    if (request.source.empty())
        request.source = fList.GetPath();
    *out = std::move(request);
    return true;
}

bool ListCommands::GetRefMsg(uint32_t code, Message* out) const
{
    TransferRequest request;
    if (!GetRequest(KindOfCode(code), &request))
        return false;
    *out = request.ToMessage();
    return true;
}

bool ListCommands::ReceiveTransfer(const TransferRequest& request, int dropRow)
{
    const TransferAnswer answer = fSession.Source().Receive(request, fList.ItemAt(dropRow));
    if (answer.action != TransferAnswer::Action::Transfer)
        return false;
    TransferRequest carried = answer.request ? *answer.request : request;
    carried.destination = answer.destination;
    PaneWindows::Get().OpenTransfer(&fList, answer.title, carried, answer.whenDone);
    return true;
}

bool ListCommands::SendTransferRequest(const std::string& typeOfCopy)
{
    TransferRequest typed;
    if (!GetRequest(TransferKindFromText(typeOfCopy), &typed))
        return false;
    // Routed through the window to the next pane's list as a message.
    Message request = typed.ToMessage();
    request.AddString("Dragging", "false");
    request.AddString("Direction", "Right");
    if (!request.HasField("TypeOfCopy"))
        request.AddString("TypeOfCopy", typeOfCopy);
    if (auto* window = dynamic_cast<Handler*>(fList.window()))
        window->MessageReceived(&request);
    return true;
}

void ListCommands::CopyToClipboard(bool cut)
{
    std::vector<std::string> paths;
    QStringList names;
    for (int row : fList.RowsToActOn()) {
        if (const std::string path = fList.PathOfRow(row); !path.empty())
            paths.push_back(path);
        names << fList.ItemAt(row)->NameText();
    }
    if (!paths.empty())
        PutFilesOnClipboard(paths, cut);
    else if (!names.isEmpty()) // rows of an archive or a server: their names, for text
        QGuiApplication::clipboard()->setText(names.join('\n'));
}

void ListCommands::PasteFromClipboard()
{
    const ClipboardFiles files = FilesOnClipboard();
    if (files.paths.empty())
        return;
    // The entries are looked up on a worker; the source then takes the request
    // as it takes a drop onto its folder.
    std::function<TransferRequest()> look = [paths = files.paths] { return FilesRequest(paths, {}); };
    std::function<void(TransferRequest&)> paste = [this, files](TransferRequest& request) {
        if (request.entries.empty())
            return;
        request.kind = files.cut ? TransferKind::Move : TransferKind::Copy;
        if (ReceiveTransfer(request, -1) && files.cut)
            ClearClipboardIfHolds(files);
    };
    fDiskCalls->Start(&fList, std::move(look), std::move(paste));
}

std::string ListCommands::NewFolderName() const
{
    // Any entry of that name blocks it: a folder cannot be made over a file.
    auto taken = [this](const std::string& name) {
        for (int i = 0; i < fList.CountItems(); ++i)
            if (fList.ItemAt(i)->NameView() == name)
                return true;
        return false;
    };
    if (!taken(kNewFolder))
        return kNewFolder;
    for (int n = 2; n <= kLastNewFolderNumber; ++n) {
        std::string name = std::string(kNewFolder) + " " + pt::itoa(n);
        if (!taken(name))
            return name;
    }
    return {};
}

bool ListCommands::MkDir(const std::string& name)
{
    if (!fSession.Source().CanMakeFolder() || !IsPlainName(name))
        return false;
    const ChangeResult result = fSession.Source().MakeFolder(name);
    if (result.effect == ChangeResult::Effect::Done)
        if (LiveUpdates* live = fSession.Live())
            live->EntryAdded(result.path, {});
    return result.effect == ChangeResult::Effect::Done || result.effect == ChangeResult::Effect::Started;
}

void ListCommands::DoNewFolder()
{
    if (!fSession.Source().CanMakeFolder())
        return;
    const std::string name = NewFolderName();
    if (name.empty()) {
        MsgBox("Hum...you never should have hit this limit.\n  You have more folders starting with \"New Folder\" then "
               "Pantrel is prepared to handle.");
        return;
    }
    const ChangeResult result = fSession.Source().MakeFolder(name);
    if (result.effect == ChangeResult::Effect::Failed) {
        MsgBox("Could not create the folder " + result.path + ": " + StatusText(result.status) + ".");
        return;
    }
    if (result.effect == ChangeResult::Effect::Started)
        fList.EditWhenListed(name); // the listing that follows shows it
    if (result.effect != ChangeResult::Effect::Done)
        return;
    auto rename = [this, name] {
        const int row = fList.FindItem(name);
        if (row >= 0) {
            fList.Select(row);
            fList.Edit(row);
        }
    };
    if (LiveUpdates* live = fSession.Live())
        live->EntryAdded(result.path, rename);
    else
        rename();
}

std::string ListCommands::DeleteQuestion(const std::vector<std::string>& names, bool permanent)
{
    if (int(names.size()) > kMaxListedDeletes)
        return std::string(permanent ? "Do you really want to permanently delete the " : "Do you really want to delete the ")
            + pt::itoa(int64_t(names.size())) + " selected files/folders?";
    std::string text = permanent ? "Do you really want permanently delete the following files/folders:"
                                 : "Do you really want to delete the following files/folders:";
    for (const auto& name : names)
        text += "\n\t" + DisplayName(name).toStdString();
    return text;
}

void ListCommands::Trash()
{
    std::vector<int> rows = fList.RowsToActOn();
    if (rows.empty() || !fSession.Source().CanDelete())
        return;
    const bool permanent = fSession.Source().DeleteIsPermanent();
    std::vector<std::string> names;
    for (int row : rows)
        names.push_back(fList.ItemAt(row)->GetEntryName());
    const int answer = Alert("Sir?", DeleteQuestion(names, permanent), {"Cancel", "Delete"},
        permanent ? AlertType::Stop : AlertType::Warning);
    if (answer != 1)
        return;
    // The question ran an event loop: the rows are taken as they are now.
    rows = fList.RowsToActOn();
    std::vector<const DirListItem*> items;
    for (int row : rows)
        items.push_back(fList.ItemAt(row));
    ChangeResult result = fSession.Source().Delete(items);
    fSession.Model()->EmptyMarked();
    if (result.effect != ChangeResult::Effect::Transfer || items.empty())
        return;
    TransferRequest request = result.request;
    request.source = fList.GetPath();
    request.destination = fList.GetPath();
    PaneWindows::Get().OpenTransfer(&fList, "Delete", request, {});
}

void ListCommands::Identify()
{
    // Status look-ups, sniffing and the stored type run on a worker (the entries may
    // sit on a mount that never answers); the rows are rebuilt when the answers come,
    // found again by node and name, as rows may have moved meanwhile.
    struct Entry {
        std::string path;
        std::string name;
        node_ref node;
        struct stat st {};
        struct stat target {};
        bool found = false;
        bool haveTarget = false;
        const FileType* type = nullptr;
    };
    std::vector<Entry> entries;
    for (int row : fList.RowsToActOn()) {
        const std::string path = fList.PathOfRow(row);
        if (!path.empty())
            entries.push_back({path, fList.ItemAt(row)->GetEntryName(), fList.ItemAt(row)->GetNode()});
    }
    if (entries.empty())
        return;
    std::function<std::vector<Entry>()> look = [entries = std::move(entries)]() mutable {
        for (Entry& entry : entries) {
            struct stat st;
            if (::stat(entry.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
            entry.type = SniffFileType(entry.path);
            if (entry.type) // where the volume allows
                WriteAttribute(entry.path, kTypeAttribute, entry.type->mimeName.toStdString(), true);
            // The row is rebuilt from the entry as listed: the link itself and its target.
            entry.found = DirListItem::ReadStatus(entry.path, &entry.st, &entry.target, &entry.haveTarget);
        }
        return entries;
    };
    std::function<void(std::vector<Entry>&)> show = [this](std::vector<Entry>& entries) {
        for (const Entry& entry : entries) {
            const int row = entry.type || entry.found ? fList.RowOfEntry(entry.node, entry.name) : -1;
            if (row < 0)
                continue;
            DirListItem* item = fList.ItemAt(row);
            item->Update(entry.name, entry.found ? &entry.st : nullptr, entry.haveTarget ? &entry.target : nullptr);
            item->SetIdentifiedType(entry.type);
            fSession.Model()->RowChanged(row);
        }
        fList.viewport()->update();
    };
    fDiskCalls->Start(&fList, std::move(look), std::move(show));
}

void ListCommands::OpenLister()
{
    if (!fSession.Source().MayOpenFiles() || !fSession.Source().ShowsLocalFolder())
        return;
    // From what the list knows (the viewer reads the file itself, off the GUI thread).
    const int row = fList.CurrentSelection();
    const DirListItem* item = fList.ItemAt(row);
    const std::string path = fList.PathOfRow(row);
    if (!path.empty() && !item->IsDir() && item->GetKind() != DirListItem::Kind::Other)
        PaneWindows::Get().OpenViewer(&fList, path);
}

void ListCommands::OpenEditor()
{
    if (!fSession.Source().MayOpenFiles())
        return;
    std::vector<std::string> paths;
    for (int row : fList.RowsToActOn()) {
        const std::string path = fList.PathOfRow(row);
        if (!path.empty())
            paths.push_back(path);
    }
    if (paths.empty())
        return;
    // Which of them are files, and which editor is installed, is read on a worker.
    struct Opening {
        std::vector<std::string> files;
        std::string editor; // "" none: each file opens in its preferred application
    };
    std::function<Opening()> look = [paths = std::move(paths)] {
        Opening opening;
        for (const std::string& path : paths) {
            struct stat st;
            if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                opening.files.push_back(path);
        }
        for (const char* editor : kEditors) {
            if (!opening.files.empty() && !FindProgram(editor).empty()) {
                opening.editor = editor;
                break;
            }
        }
        return opening;
    };
    std::function<void(Opening&)> open = [](Opening& opening) {
        if (!opening.editor.empty()) {
            Launch({opening.editor, opening.files, {}, {}});
            return;
        }
        for (const auto& file : opening.files)
            LaunchPreferredApp(file);
    };
    fDiskCalls->Start(&fList, std::move(look), std::move(open));
}

int64_t ListCommands::GetSize()
{
    const int row = fList.CurrentSelection();
    DirListItem* item = fList.ItemAt(row);
    if (!item || !item->IsDir() || item->IsParent() || !fSession.Source().HasFolderSizes())
        return 0;
    // Big trees take time: the size is computed on a worker and shown when known.
    const std::string path = fList.PathOfRow(row);
    QPersistentModelIndex index(fSession.Model()->index(row, 2));
    FolderSizer::Start(path, &fList, [this, index](int64_t bytes) {
        if (!index.isValid())
            return;
        fList.ItemAt(index.row())->SetShownDirSize(bytes);
        fSession.Model()->RowChanged(index.row());
    });
    return 0;
}

