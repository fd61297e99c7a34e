// Requests of the directory list that change entries or leave the list: transfer
// requests (built, dragged, dropped, received), in-place rename, new folders,
// delete requests, identifying file types and the text editor.
#include "platform/MessageCodes.h"
#include "panes/DirPane.h"
#include "panes/DirView.h"
#include "panes/PaneWindows.h"

#include "panes/ArchiveSource.h"
#include "panes/EditControl.h"
#include "panes/OffGuiCall.h"
#include "platform/Alerts.h"
#include "platform/Attributes.h"
#include "platform/Launcher.h"
#include "platform/MimeTypes.h"
#include "platform/Worker.h"
#include "platform/gui/FileClipboard.h"
#include "platform/gui/IconCache.h"
#include "platform/PlainName.h"
#include "settings/Common.h"
#include "settings/zstring.h"

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The desktop text editors tried in turn; xdg-open is the last resort.
constexpr const char* kEditors[] = {"gnome-text-editor", "gedit", "kate", "kwrite", "mousepad", "pluma", "xed",
    "featherpad", "leafpad"};
constexpr const char* kNewFolder = "New Folder";
constexpr int kLastNewFolderNumber = 999998;
constexpr int kMaxListedDeletes = 20;
// Identifies drags that started in one of our lists (the text/uri-list travels too).
constexpr const char* kInternalDragType = "application/x-pantrel-drag";

// file:// URL of a path given as bytes, and back.
QUrl UrlForPath(const std::string& path)
{
    return QUrl::fromEncoded("file://" + QByteArray::fromStdString(path).toPercentEncoding("/"));
}

std::string PathForUrl(const QUrl& url)
{
    if (!url.isLocalFile())
        return {};
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

// Drags of requests that must not leave the program (a download carries the
// session's password): the drag data names the process and a serial number
// only; the request itself stays here until the next such drag.
constexpr const char* kHeldDragType = "application/x-pantrel-held-request";

struct HeldDrag {
    uint64_t serial = 0;
    Message request;
};

HeldDrag& Held()
{
    static HeldDrag held;
    return held;
}

QByteArray HeldDragKey(uint64_t serial)
{
    return QByteArray::number(qint64(::getpid())) + ':' + QByteArray::number(quint64(serial));
}

void StartHeldDrag(QWidget* from, const Message& request, const QPixmap& image)
{
    HeldDrag& held = Held();
    held.request = request;
    ++held.serial;
    auto* data = new QMimeData;
    data->setData(kHeldDragType, HeldDragKey(held.serial));
    auto* drag = new QDrag(from);
    drag->setMimeData(data);
    drag->setPixmap(image);
    drag->setHotSpot(QPoint(15, 8));
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

bool HeldDropRequest(const QMimeData* data, Message* request)
{
    if (!data || !data->hasFormat(kHeldDragType) || data->data(kHeldDragType) != HeldDragKey(Held().serial))
        return false;
    *request = Held().request;
    request->AddString("Dragging", "true");
    request->AddString("TypeOfCopy", "Copy");
    return true;
}

// The request of local files dropped or pasted: their entries (looked up on
// disk), and "From", the folder they come from (`from`, else the first one's
// folder). No "refs" when none of them is there.
Message FilesRequest(const std::vector<std::string>& paths, std::string from)
{
    Message request(B_SIMPLE_DATA);
    for (const std::string& path : paths) {
        entry_ref ref;
        if (!path.empty() && RefForPath(path, &ref) == B_OK)
            request.AddRef("refs", ref);
    }
    if (!request.HasField("refs"))
        return request;
    if (from.empty()) {
        entry_ref first;
        request.FindRef("refs", &first);
        from = ParentPath(first.path);
    }
    request.AddString("From", from);
    return request;
}

} // namespace

// ---------------------------------------------------------------- transfer requests

bool DirView::GetRefMsg(uint32_t code, Message* out) const
{
    const std::vector<int> rows = RowsToActOn();
    if (rows.empty())
        return false;
    std::vector<const DirListItem*> items;
    for (int row : rows)
        items.push_back(ItemAt(row));
    Message request(code);
    if (!Source().BuildRequest(items, code, &request))
        return false;
    request.AddString("From", GetPath());
    *out = std::move(request);
    return true;
}

bool DirView::ReceiveTransfer(const Message& request, int dropRow)
{
    const TransferAnswer answer = Source().Receive(request, ItemAt(dropRow));
    if (answer.action != TransferAnswer::Action::Transfer)
        return false;
    PaneWindows::Get().OpenTransfer(
        this, answer.title, answer.destination, answer.request ? *answer.request : request, answer.whenDone);
    return true;
}

void DirView::MessageReceived(Message* message)
{
    switch (message->what) {
    case B_SIMPLE_DATA:
    case ID_XFER_PACK:
    case ID_XFER_DOWNLOAD:
    case ID_XFER_UNPACK:
        // A request from the keyboard goes to the shown folder, whatever is under the pointer.
        ReceiveTransfer(*message, -1);
        break;
    case ID_RENAME_DONE: {
        if (!fRenameField)
            break;
        // The field names its entry, not a row number: the rows may have moved
        // (a re-sort, a re-read) or the entry gone while the field was open.
        const bool changed = fRenameField->Changed();
        const std::string text = NameFromText(fRenameField->text());
        const int row = RowOfEntry(fRenameEntry, fRenameName);
        CloseRenameField();
        if (changed && !text.empty() && row >= 0)
            Rename(text, row);
        break;
    }
    case ID_RENAME_CANCEL:
        CloseRenameField();
        break;
    default:
        break;
    }
}

void DirView::StartDrag(int row)
{
    const DirListItem* pressed = ItemAt(row);
    if (!pressed || pressed->IsParent())
        return;
    Select(row);
    if (const uint32_t code = Source().DragRequestCode()) { // rows that name nothing on disk
        Message request;
        if (GetRefMsg(code, &request)) {
            if (code == ID_XFER_DOWNLOAD)
                StartHeldDrag(this, request, pressed->GetBitmap());
            else
                StartArchiveDrag(this, request, pressed->GetBitmap());
        }
        return;
    }
    // Without marks the pressed row is the one dragged; it is not left marked.
    std::vector<std::string> paths;
    if (!fModel->HasMarks()) {
        paths.push_back(PathOfRow(row));
    } else {
        for (int r : RowsToActOn())
            paths.push_back(PathOfRow(r));
    }
    if (paths.empty() || paths.front().empty())
        return;
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    for (const auto& p : paths)
        urls << UrlForPath(p);
    mime->setUrls(urls);
    mime->setData(kInternalDragType, QByteArray::fromStdString(GetPath()));
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->setPixmap(paths.size() > 1 ? BuiltinIconPixmap(BuiltinIcon::SeveralFiles) : pressed->GetBitmap());
    drag->setHotSpot(QPoint(15, 8));
    drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
}

void DirView::SetDragOver(int row)
{
    const int old = fDragOver.isValid() ? fDragOver.row() : -1;
    if (old == row)
        return;
    if (DirListItem* item = ItemAt(old)) {
        item->SetOver(false);
        fModel->RowChanged(old);
    }
    fDragOver = QPersistentModelIndex();
    if (DirListItem* item = ItemAt(row); item && item->IsDir()) {
        item->SetOver(true);
        fDragOver = fModel->index(row, 0);
        fModel->RowChanged(row);
    }
}

// A drop is always carried out as a copy: the drag's source is told so, whatever
// it proposed, so that a source that proposed a move never deletes its files.
void DirView::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls() || IsArchiveDrag(event->mimeData()) || event->mimeData()->hasFormat(kHeldDragType)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void DirView::dragMoveEvent(QDragMoveEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    SetDragOver(index.isValid() ? index.row() : -1);
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void DirView::dragLeaveEvent(QDragLeaveEvent* event)
{
    SetDragOver(-1);
    QTreeView::dragLeaveEvent(event);
}

void DirView::dropEvent(QDropEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    SetDragOver(-1);
    Message unpack;
    if (ArchiveDropRequest(event->mimeData(), &unpack) || HeldDropRequest(event->mimeData(), &unpack)) {
        const bool done = ReceiveTransfer(unpack, index.isValid() ? index.row() : -1);
        event->setDropAction(done ? Qt::CopyAction : Qt::IgnoreAction);
        event->setAccepted(done);
        return;
    }
    std::vector<std::string> paths;
    for (const QUrl& url : event->mimeData()->urls())
        paths.push_back(PathForUrl(url));
    std::string from;
    if (event->mimeData()->hasFormat(kInternalDragType))
        from = event->mimeData()->data(kInternalDragType).toStdString();
    Message request = FilesRequest(paths, from);
    if (!request.HasField("refs")) {
        event->ignore();
        return;
    }
    request.AddString("Dragging", "true");
    request.AddString("TypeOfCopy", "Copy");
    // Answered with what was done: a copy, or nothing at all.
    if (ReceiveTransfer(request, index.isValid() ? index.row() : -1)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->setDropAction(Qt::IgnoreAction);
        event->ignore();
    }
}

// ---------------------------------------------------------------- the file clipboard

void DirView::CopyToClipboard(bool cut)
{
    std::vector<std::string> paths;
    QStringList names;
    for (int row : RowsToActOn()) {
        if (const std::string path = PathOfRow(row); !path.empty())
            paths.push_back(path);
        names << ItemAt(row)->NameText();
    }
    if (!paths.empty())
        PutFilesOnClipboard(paths, cut);
    else if (!names.isEmpty()) // rows of an archive or a server: their names, for text
        QGuiApplication::clipboard()->setText(names.join('\n'));
}

void DirView::PasteFromClipboard()
{
    const ClipboardFiles files = FilesOnClipboard();
    if (files.paths.empty())
        return;
    // The entries are looked up on a worker; the source then takes the request
    // as it takes a drop onto its folder.
    std::function<Message()> look = [paths = files.paths] { return FilesRequest(paths, {}); };
    std::function<void(Message&)> paste = [this, files](Message& request) {
        if (!request.HasField("refs"))
            return;
        request.AddString("Dragging", "false");
        request.AddString("TypeOfCopy", files.cut ? "Move" : "Copy");
        if (ReceiveTransfer(request, -1) && files.cut)
            ClearClipboardIfHolds(files);
    };
    fDiskCalls->Start(this, std::move(look), std::move(paste));
}

// ---------------------------------------------------------------- rename and new folders

void DirView::DoRename()
{
    const int row = CurrentSelection();
    if (const DirListItem* item = ItemAt(row); item && !item->IsParent())
        Edit(row);
}

void DirView::Edit(int row)
{
    const DirListItem* item = ItemAt(row);
    if (!item || !Source().CanRename())
        return;
    CloseRenameField();
    QTreeView::scrollTo(fModel->index(row, 1)); // the Name cell in view, sideways too
    // Over the Name cell, as tall as the row so that the text fits the field.
    const QRect frame = visualRect(fModel->index(row, 1)).adjusted(1, 0, -2, 0);
    fRenameField = new EditControl(frame, row, item->NameText(), this, ID_RENAME_DONE, ID_RENAME_CANCEL, viewport());
    fRenameEntry = item->GetNode();
    fRenameName = item->GetEntryName();
    fRenameField->show();
    fRenameField->setFocus(Qt::OtherFocusReason);
    fRenameField->selectAll();
}

int DirView::RowOfEntry(const node_ref& node, const std::string& name) const
{
    const int row = FindItem(name);
    const DirListItem* item = ItemAt(row);
    return item && item->GetNode() == node ? row : -1;
}

void DirView::CloseRenameField()
{
    if (!fRenameField)
        return;
    EditControl* field = fRenameField;
    fRenameField = nullptr;
    const bool hadFocus = field->hasFocus();
    field->hide();
    field->deleteLater();
    if (hadFocus || !QApplication::focusWidget())
        setFocus(Qt::OtherFocusReason);
}

bool DirView::Rename(const std::string& newName, int row)
{
    if (row < 0)
        row = CurrentSelection();
    const DirListItem* item = ItemAt(row);
    if (!item || item->IsParent() || !IsPlainName(newName) || !Source().CanRename())
        return false;
    const ChangeResult result = Source().Rename(*item, newName);
    return result.outcome == ChangeResult::Outcome::Done || result.outcome == ChangeResult::Outcome::Started;
}

std::string DirView::NewFolderName() const
{
    // Any entry of that name blocks it: a folder cannot be made over a file.
    auto taken = [this](const std::string& name) {
        for (int i = 0; i < CountItems(); ++i)
            if (ItemAt(i)->NameView() == name)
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

bool DirView::MkDir(const std::string& name)
{
    if (!Source().CanMakeFolder() || !IsPlainName(name))
        return false;
    const ChangeResult result = Source().MakeFolder(name);
    if (result.outcome == ChangeResult::Outcome::Done)
        if (LiveUpdates* live = fSession->Live())
            live->EntryAdded(result.path, {});
    return result.outcome == ChangeResult::Outcome::Done || result.outcome == ChangeResult::Outcome::Started;
}

void DirView::DoNewFolder()
{
    if (!Source().CanMakeFolder())
        return;
    const std::string name = NewFolderName();
    if (name.empty()) {
        MsgBox("Hum...you never should have hit this limit.\n  You have more folders starting with \"New Folder\" then "
               "Pantrel is prepared to handle.");
        return;
    }
    const ChangeResult result = Source().MakeFolder(name);
    if (result.outcome == ChangeResult::Outcome::Failed) {
        MsgBox("Could not create the folder " + result.path + ": " + StatusText(result.status) + ".");
        return;
    }
    if (result.outcome == ChangeResult::Outcome::Started)
        fNewFolderToEdit = name; // the listing that follows shows it
    if (result.outcome != ChangeResult::Outcome::Done)
        return;
    auto rename = [this, name] {
        const int row = FindItem(name);
        if (row >= 0) {
            Select(row);
            Edit(row);
        }
    };
    if (LiveUpdates* live = fSession->Live())
        live->EntryAdded(result.path, rename);
    else
        rename();
}

// ---------------------------------------------------------------- delete

std::string DirView::DeleteQuestion(const std::vector<std::string>& names, bool permanent)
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

void DirView::Trash()
{
    std::vector<int> rows = RowsToActOn();
    if (rows.empty() || !Source().CanDelete())
        return;
    const bool permanent = Source().DeleteIsPermanent();
    std::vector<std::string> names;
    for (int row : rows)
        names.push_back(ItemAt(row)->GetEntryName());
    const int answer = Alert("Sir?", DeleteQuestion(names, permanent), {"Cancel", "Delete"},
        permanent ? AlertType::Stop : AlertType::Warning);
    if (answer != 1)
        return;
    // The question ran an event loop: the rows are taken as they are now.
    rows = RowsToActOn();
    std::vector<const DirListItem*> items;
    for (int row : rows)
        items.push_back(ItemAt(row));
    ChangeResult result = Source().Delete(items);
    EmptyMarked();
    if (result.outcome != ChangeResult::Outcome::Transfer || items.empty())
        return;
    Message request = result.request;
    request.AddString("From", GetPath());
    PaneWindows::Get().OpenTransfer(this, "Delete", GetPath(), request, {});
}

// ---------------------------------------------------------------- identify and editor

void DirView::Identify()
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
    for (int row : RowsToActOn()) {
        const std::string path = PathOfRow(row);
        if (!path.empty())
            entries.push_back({path, ItemAt(row)->GetEntryName(), ItemAt(row)->GetNode()});
    }
    if (entries.empty())
        return;
    Handler* self = this;
    WorkerPool::Shared().Run([self, entries = std::move(entries)](const CancelToken&) mutable {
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
        PostCall(self, [self, entries] {
            auto* view = static_cast<DirView*>(self);
            for (const Entry& entry : entries) {
                const int row = entry.type || entry.found ? view->RowOfEntry(entry.node, entry.name) : -1;
                if (row < 0)
                    continue;
                DirListItem* item = view->ItemAt(row);
                item->Update(entry.name, entry.found ? &entry.st : nullptr,
                    entry.haveTarget ? &entry.target : nullptr);
                item->SetIdentifiedType(entry.type);
                view->fModel->RowChanged(row);
            }
            view->viewport()->update();
        });
    });
}

void DirView::OpenLister()
{
    if (!Source().MayOpenFiles() || !Source().ShowsLocalFolder())
        return;
    // From what the list knows (the viewer reads the file itself, off the GUI thread).
    const int row = CurrentSelection();
    const DirListItem* item = ItemAt(row);
    const std::string path = PathOfRow(row);
    if (!path.empty() && !item->IsDir() && item->GetKind() != DirListItem::Kind::Other)
        PaneWindows::Get().OpenViewer(this, path);
}

void DirView::OpenEditor()
{
    if (!Source().MayOpenFiles())
        return;
    std::vector<std::string> paths;
    for (int row : RowsToActOn()) {
        const std::string path = PathOfRow(row);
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
    fDiskCalls->Start(this, std::move(look), std::move(open));
}
