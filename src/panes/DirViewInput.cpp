// Keyboard, mouse and marking of the directory list: the widget's events go to the
// list's controller (the key and mouse map, see ListController.h) and the commands
// it answers are carried out here; the context menu, the focus memory, opening rows
// and going up and down the folder hierarchy.
#include "platform/MessageCodes.h"
#include "fileops/TrashRestore.h"
#include "panes/DirPane.h"
#include "panes/DirView.h"
#include "panes/ListMenu.h"
#include "platform/Launcher.h"
#include "platform/MimeTypes.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>

#include <algorithm>

// ---------------------------------------------------------------- rows and paths

std::vector<int> DirView::RowsToActOn() const
{
    // Marks take precedence over the selection. Without marks the answer is the selected row
    // alone, or an empty list when nothing is selected or the selection is the parent entry, so
    // callers must cope with no rows at all.
    if (fModel->HasMarks())
        return fModel->MarkedRowNumbers();
    std::vector<int> rows;
    const int selected = CurrentSelection();
    if (const DirListItem* item = ItemAt(selected); item && !item->IsParent())
        rows.push_back(selected);
    return rows;
}

std::string DirView::PathOfRow(int row) const
{
    const DirListItem* item = ItemAt(row);
    // An empty string stands for "no such row" and for the parent entry alike; StartDrag() tests
    // for it before it builds a drag.
    if (!item || item->IsParent())
        return {};
    return Source().PathOf(*item);
}

int32_t DirView::GetSelected(std::string* out) const
{
    const int row = CurrentSelection();
    const DirListItem* item = ItemAt(row);
    if (!item)
        return PT_NO_VALUE;
    // `out` is left untouched when the source has no command path for the item, yet the return
    // value still tells folder from file, so the caller should set `out` beforehand.
    if (std::optional<std::string> path = Source().CommandPath(*item))
        *out = *path;
    return item->IsDir() ? PT_FOLDER : PT_FILE;
}

std::string DirView::GetItemPath() const
{
    // Marked rows come as items while PathOfRow() takes a row number, hence the detour through
    // IndexOf(). HasMarks() guards the front() call, which needs a non-empty list.
    if (fModel->HasMarks())
        return PathOfRow(fModel->IndexOf(fModel->MarkedRows().front()));
    return PathOfRow(CurrentSelection());
}

// ---------------------------------------------------------------- opening and navigation

void DirView::Invoke()
{
    const DirListItem* item = ItemAt(CurrentSelection());
    if (item && item->IsParent())
        NavigateUp();
    else if (item)
        fSession->Open(*item);
}

void DirView::NavigateUp()
{
    // A null source means there is nothing above the shown folder; the list and the remembered
    // path then stay as they are.
    ListSource::Up up = Source().Parent();
    if (!up.source)
        return;
    // The path has to be read before Show() is handed the new source, since GetPath() tells what
    // is shown now.
    if (up.remember)
        fCachedPath = GetPath();
    fCachedPathValid = true;
    // The name to select is copied into the callback, which therefore does not depend on the local
    // `up` however late it runs. An entry that is not in the new listing gives a negative row and
    // selects nothing.
    Show(std::move(up.source), [this, select = up.select](int32_t result) {
        if (result == 1 && !select.empty()) {
            const int row = FindItem(select);
            if (row >= 0)
                Select(row, false);
        }
    });
    NotifyParent(ID_PANE_CHANGED);
}

void DirView::NavigateDown()
{
    if (!fCachedPathValid)
        return;
    Populate(fCachedPath);
}

// ---------------------------------------------------------------- keys

void DirView::keyPressEvent(QKeyEvent* event)
{
    ListKey key{event->key(), event->modifiers(), 0};
    // Only a single ASCII character counts as typed: "a" is passed on, while "ä" (0xE4) leaves
    // `typed` at 0. Control characters are below 0x80 and pass too.
    if (const QString text = event->text(); text.size() == 1 && text[0].unicode() < 0x80)
        key.typed = char(text[0].unicode());
    const ListCommand command = fController->KeyPressed(key);
    // Default hands the key to the tree view's own handling; None goes to Execute(), which does
    // nothing, so the key is swallowed.
    if (command.kind == ListCommand::Default)
        QTreeView::keyPressEvent(event);
    else
        Execute(command);
}

int DirView::BottomRow() const
{
    // Probes a point two pixels inside the lower left corner, y = 398 in a viewport 400 high. When
    // the rows end above that point the index is invalid and the result is -1.
    return indexAt(QPoint(2, viewport()->height() - 2)).row();
}

void DirView::SelectInView(int row)
{
    // Selecting scrolls the current row into view by default; this row is in view.
    const bool autoScrolls = hasAutoScroll();
    setAutoScroll(false);
    selectionModel()->setCurrentIndex(
        fModel->index(row, 1), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    setAutoScroll(autoScrolls);
}

void DirView::DefaultPageDown()
{
    // The event goes straight to the base class: sent through keyPressEvent() it would reach the
    // controller again instead of paging the view.
    QKeyEvent pageDown(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
    QTreeView::keyPressEvent(&pageDown);
}

void DirView::Execute(const ListCommand& command)
{
    switch (command.kind) {
    case ListCommand::None:
    case ListCommand::Default: break;
    case ListCommand::Invoke: Invoke(); break;
    case ListCommand::NavigateUp: NavigateUp(); break;
    case ListCommand::Refresh: Refresh(); break;
    case ListCommand::Identify:
        fCommands->Identify();
        fCommands->OpenLister();
        break;
    case ListCommand::OpenEditor: fCommands->OpenEditor(); break;
    case ListCommand::Trash: fCommands->Trash(); break;
    case ListCommand::Rename: DoRename(); break;
    case ListCommand::ShowFolderSize: fCommands->GetSize(); break;
    case ListCommand::Transfer: fCommands->SendTransferRequest(command.transfer); break;
    case ListCommand::ToWindow: NotifyParent(command.what); break;
    // The command carries no position, so the pointer's present one is used; mousePressEvent()
    // opens its menu itself, at the position of the press.
    case ListCommand::ContextMenu: ShowContextMenu(QCursor::pos(), command.row); break;
    case ListCommand::StartDrag: StartDrag(command.row); break;
    case ListCommand::CopyFiles: fCommands->CopyToClipboard(false); break;
    case ListCommand::CutFiles: fCommands->CopyToClipboard(true); break;
    case ListCommand::PasteFiles: fCommands->PasteFromClipboard(); break;
    }
}

// ---------------------------------------------------------------- mouse

void DirView::mousePressEvent(QMouseEvent* event)
{
    // Focus comes first because focusInEvent() selects the remembered row again; done after the
    // press, that would override the row just clicked.
    setFocus(Qt::MouseFocusReason);
    const QPoint pos = event->position().toPoint();
    // The row is -1 for a press on empty space. Unlike the other mouse handlers, this one never
    // falls back to QTreeView.
    const ListCommand command = fController->Pressed(indexAt(pos).row(), event->button(), event->modifiers(), pos);
    if (command.kind == ListCommand::ContextMenu)
        ShowContextMenu(event->globalPosition().toPoint(), command.row);
    else
        Execute(command);
}

void DirView::mouseMoveEvent(QMouseEvent* event)
{
    // A move event has no single button of its own, so the set of buttons held down is passed.
    const ListCommand command = fController->Moved(event->position().toPoint(), event->buttons());
    if (command.kind == ListCommand::Default)
        QTreeView::mouseMoveEvent(event);
    else
        Execute(command);
}

void DirView::mouseReleaseEvent(QMouseEvent* event)
{
    const ListCommand command = fController->Released();
    if (command.kind == ListCommand::Default)
        QTreeView::mouseReleaseEvent(event);
    else
        Execute(command);
}

void DirView::mouseDoubleClickEvent(QMouseEvent* event)
{
    const ListCommand command = fController->DoubleClicked(indexAt(event->position().toPoint()).row(), event->button());
    if (command.kind == ListCommand::Default)
        QTreeView::mouseDoubleClickEvent(event);
    else
        Execute(command);
}

void DirView::contextMenuEvent(QContextMenuEvent* event)
{
    // Menus opened from the keyboard (the Menu key) open at the selected row.
    if (event->reason() == QContextMenuEvent::Mouse)
        return; // handled by the press
    const int row = CurrentSelection();
    // Without a selection the menu is placed at the first row, but the controller is still given
    // -1.
    const QRect r = visualRect(fModel->index(std::max(row, 0), 1));
    ShowContextMenu(viewport()->mapToGlobal(r.center()), fController->ContextMenuFor(row).row);
}

void DirView::ShowContextMenu(const QPoint& globalPos, int row)
{
    // Zero means there is nothing to send to the window. A list without a pane counts as not being
    // a tree.
    if (const uint32_t what = ListMenu::Run(*this, globalPos, row, fParent && fParent->IsTree()))
        NotifyParent(what);
}

// ---------------------------------------------------------------- focus

void DirView::focusInEvent(QFocusEvent* event)
{
    QTreeView::focusInEvent(event);
    if (fParent)
        fParent->MakeFocus(true);
    fUnfocused = false;
    // The persistent index follows its row as others come and go, and turns invalid once the row
    // is removed; nothing is selected again then.
    if (fRemembered.isValid())
        Select(fRemembered.row());
    fRemembered = QPersistentModelIndex();
}

void DirView::focusOutEvent(QFocusEvent* event)
{
    // The early returns below leave the selection and fRemembered alone, so when the focus comes
    // back focusInEvent() finds nothing to restore and the selection simply stays.
    QTreeView::focusOutEvent(event);
    // Menus and other windows taking the keyboard do not move the focus between panes.
    if (event->reason() == Qt::PopupFocusReason || event->reason() == Qt::ActiveWindowFocusReason)
        return;
    // The rename field over a row is part of the list, and the pane's own
    // fields (the quick filter, the typed path) act on it: the pane keeps its focus.
    if (QWidget* now = QApplication::focusWidget(); now && (isAncestorOf(now) || (fParent && fParent->isAncestorOf(now))))
        return;
    if (fParent)
        fParent->MakeFocus(false);
    // A list that has rows always leaves one to remember, so that it has a selection again when
    // the focus returns.
    if (CurrentSelection() < 0 && CountItems() > 0)
        Select(0);
    const int row = CurrentSelection();
    // The row must be noted before the selection is cleared below. Only its row number is read
    // later, so column 0 serves.
    fRemembered = row >= 0 ? QPersistentModelIndex(fModel->index(row, 0)) : QPersistentModelIndex();
    selectionModel()->clearSelection();
    fUnfocused = true;
}

