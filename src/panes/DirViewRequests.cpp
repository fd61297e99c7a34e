// Dragging rows out of the directory list and dropping onto it, the requests
// handed to it, and in-place rename.
#include "platform/MessageCodes.h"
#include "panes/DirPane.h"
#include "panes/DirView.h"
#include "panes/PaneWindows.h"

#include "panes/ArchiveSource.h"
#include "panes/DragData.h"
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

void DirView::MessageReceived(Message* message)
{
    switch (message->what) {
    case B_SIMPLE_DATA:
    case ID_XFER_PACK:
    case ID_XFER_DOWNLOAD:
    case ID_XFER_UNPACK:
        // A request from the keyboard goes to the shown folder, whatever is under the pointer.
        if (const std::optional<TransferRequest> request = TransferRequest::FromMessage(*message))
            fCommands->ReceiveTransfer(*request, -1);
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
        TransferRequest request;
        if (fCommands->GetRequest(ListCommands::KindOfCode(code), &request)) {
            if (code == ID_XFER_DOWNLOAD)
                dragdata::StartHeld(this, request, pressed->GetBitmap());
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
    auto* drag = new QDrag(this);
    drag->setMimeData(dragdata::ForFiles(paths, GetPath()));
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
    if (event->mimeData()->hasUrls() || IsArchiveDrag(event->mimeData()) || dragdata::IsHeld(event->mimeData())) {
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
    TransferRequest unpack;
    if (ArchiveDropRequest(event->mimeData(), &unpack) || dragdata::HeldRequest(event->mimeData(), &unpack)) {
        const bool done = fCommands->ReceiveTransfer(unpack, index.isValid() ? index.row() : -1);
        event->setDropAction(done ? Qt::CopyAction : Qt::IgnoreAction);
        event->setAccepted(done);
        return;
    }
    std::string from;
    const std::vector<std::string> paths = dragdata::DroppedFiles(event->mimeData(), &from);
    TransferRequest request = ListCommands::FilesRequest(paths, from);
    if (request.entries.empty()) {
        event->ignore();
        return;
    }
    request.dragged = true;
    // Answered with what was done: a copy, or nothing at all.
    if (fCommands->ReceiveTransfer(request, index.isValid() ? index.row() : -1)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->setDropAction(Qt::IgnoreAction);
        event->ignore();
    }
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
    return result.effect == ChangeResult::Effect::Done || result.effect == ChangeResult::Effect::Started;
}

