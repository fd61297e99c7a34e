// Keyboard, mouse and marking of the directory list: the key map, type-ahead,
// clicks with their marking rules, the context menu, the focus memory, opening
// rows and going up and down the folder hierarchy.
#include "platform/MessageCodes.h"
#include "panes/DirPane.h"
#include "panes/DirView.h"
#include "panes/FolderSizer.h"
#include "platform/Launcher.h"
#include "platform/MimeTypes.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>

#include <algorithm>
#include <cctype>

namespace {
// A press turns into a drag once the pointer leaves the 20 x 20 box around it.
constexpr int kDragBox = 10;

std::function<bool(uint32_t)>& CommandFilter()
{
    static std::function<bool(uint32_t)> filter;
    return filter;
}
} // namespace

void DirView::SetCommandFilter(std::function<bool(uint32_t)> filter)
{
    CommandFilter() = std::move(filter);
}

bool DirView::CommandEnabled(uint32_t what)
{
    return !CommandFilter() || CommandFilter()(what);
}

// ---------------------------------------------------------------- marking

void DirView::Mark(int from, int to)
{
    fModel->Mark(from, to);
}

void DirView::Unmark(int from, int to)
{
    fModel->Unmark(from, to);
}

void DirView::ToggleMark(int row)
{
    fModel->ToggleMarks(row, row);
}

void DirView::ToggleMarks(int from, int to)
{
    fModel->ToggleMarks(from, to);
}

void DirView::EmptyMarked()
{
    fModel->EmptyMarked();
}

int DirView::AnchorRow() const
{
    return fAnchor.isValid() ? fAnchor.row() : -1;
}

std::vector<int> DirView::RowsToActOn() const
{
    if (fModel->HasMarks())
        return fModel->MarkedRowNumbers();
    std::vector<int> rows;
    const int selected = CurrentSelection();
    if (const DirListItem* item = ItemAt(selected); item && !item->IsParent())
        rows.push_back(selected);
    return rows;
}

// ---------------------------------------------------------------- paths

std::string DirView::PathOfRow(int row) const
{
    const DirListItem* item = ItemAt(row);
    if (!item || item->IsParent())
        return {};
    return fSource->PathOf(*item);
}

int32_t DirView::GetSelected(std::string* out) const
{
    const int row = CurrentSelection();
    const DirListItem* item = ItemAt(row);
    if (!item)
        return PT_NO_VALUE;
    if (std::optional<std::string> path = fSource->CommandPath(*item))
        *out = *path;
    return item->IsDir() ? PT_FOLDER : PT_FILE;
}

std::string DirView::GetItemPath() const
{
    if (fModel->HasMarks())
        return PathOfRow(fModel->IndexOf(fModel->MarkedRows().front()));
    return PathOfRow(CurrentSelection());
}

int64_t DirView::GetSize()
{
    const int row = CurrentSelection();
    DirListItem* item = ItemAt(row);
    if (!item || !item->IsDir() || item->IsParent() || !fSource->HasFolderSizes())
        return 0;
    // Big trees take time: the size is computed on a worker and shown when known.
    const std::string path = PathOfRow(row);
    QPersistentModelIndex index(fModel->index(row, 2));
    FolderSizer::Start(path, this, [this, index](int64_t bytes) {
        if (!index.isValid())
            return;
        ItemAt(index.row())->SetShownDirSize(bytes);
        fModel->RowChanged(index.row());
    });
    return 0;
}

// ---------------------------------------------------------------- opening and navigation

void DirView::EnterSource(std::unique_ptr<ListSource> source)
{
    fCachedPathValid = false;
    Show(std::move(source));
    NotifyParent(ID_PANE_CHANGED);
}

void DirView::Invoke()
{
    const int row = CurrentSelection();
    DirListItem* item = ItemAt(row);
    if (!item)
        return;
    if (item->IsParent()) {
        NavigateUp();
        return;
    }
    if (std::unique_ptr<ListSource> next = fSource->Open(*item))
        EnterSource(std::move(next));
}

void DirView::NavigateUp()
{
    ListSource::Up up = fSource->Parent();
    if (!up.source)
        return;
    if (up.remember)
        fCachedPath = GetPath();
    fCachedPathValid = true;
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

bool DirView::TypeAhead(char key)
{
    const int count = CountItems();
    if (count == 0)
        return false;
    const int up = std::toupper(static_cast<unsigned char>(key));
    auto starts = [&](int row) {
        const std::string& name = ItemAt(row)->GetEntryName();
        return !name.empty() && std::toupper(static_cast<unsigned char>(name[0])) == up;
    };
    const int selected = CurrentSelection();
    int start = 0;
    if (selected >= 0 && selected < count - 1 && starts(selected))
        start = selected + 1;
    for (int tries = 0, row = start; tries <= count; ++tries, row = (row + 1) % count) {
        if (starts(row)) {
            Select(row);
            return true;
        }
    }
    return false;
}

void DirView::SendToWindow(uint32_t what)
{
    Message msg(what);
    if (fParent)
        static_cast<Handler*>(fParent)->MessageReceived(&msg);
}

bool DirView::SendTransferRequest(const std::string& typeOfCopy)
{
    const uint32_t code = typeOfCopy == "Pack" ? ID_XFER_PACK : typeOfCopy == "UnPack" ? ID_XFER_UNPACK : B_SIMPLE_DATA;
    Message request;
    if (!GetRefMsg(code, &request))
        return false;
    request.AddString("Dragging", "false");
    request.AddString("Direction", "Right");
    request.AddString("TypeOfCopy", typeOfCopy);
    if (auto* window = dynamic_cast<Handler*>(this->window()))
        window->MessageReceived(&request);
    return true;
}

void DirView::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers();
    const bool shift = mods & Qt::ShiftModifier;
    const bool control = mods & Qt::ControlModifier;
    const int selected = CurrentSelection();
    const DirListItem* current = ItemAt(selected);
    const bool haveTarget = (current && !current->IsParent()) || fModel->HasMarks();

    // Shortcuts of the menus (Control + key) are not list keys.
    if (control && key != Qt::Key_F5 && key != Qt::Key_F7) {
        QTreeView::keyPressEvent(event);
        return;
    }

    switch (key) {
    case Qt::Key_Delete:
        if (haveTarget)
            Trash();
        return;
    case Qt::Key_Backspace:
        NavigateUp();
        return;
    case Qt::Key_Space:
        if (current && !current->IsParent()) {
            ToggleMark(selected);
            GetSize();
        }
        return;
    case Qt::Key_Insert:
        if (current && !current->IsParent())
            ToggleMark(selected);
        if (selected + 1 < CountItems())
            Select(selected + 1);
        return;
    case Qt::Key_Asterisk:
        ToggleMarks(0, CountItems() - 1);
        return;
    case Qt::Key_Plus:
        Mark(0, CountItems() - 1);
        return;
    case Qt::Key_Minus:
        EmptyMarked();
        return;
    case Qt::Key_Down:
    case Qt::Key_Up: {
        if (shift && current && !current->IsParent())
            ToggleMark(selected);
        const int next = selected < 0 ? 0 : selected + (key == Qt::Key_Down ? 1 : -1);
        if (next >= 0 && next < CountItems())
            Select(next);
        return;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
        Invoke();
        return;
    case Qt::Key_F1:
        SendToWindow(ID_HELP_KEYS);
        return;
    case Qt::Key_F2:
        Refresh();
        return;
    case Qt::Key_F3:
        Identify();
        return;
    case Qt::Key_F4:
        if (haveTarget)
            OpenEditor();
        return;
    case Qt::Key_F5:
        if (control)
            SendTransferRequest("Pack");
        else
            SendTransferRequest(fDirViewType == PT_DIRVIEW_ZIP ? "UnPack" : "Copy");
        return;
    case Qt::Key_F6:
        if (shift) {
            if (haveTarget)
                DoRename();
        } else {
            SendTransferRequest("Move");
        }
        return;
    case Qt::Key_F7:
        SendToWindow(control ? ID_VIEW_QUERY : ID_FILE_FOLDER);
        return;
    case Qt::Key_F8:
        if (haveTarget)
            Trash();
        return;
    case Qt::Key_F9:
        SendTransferRequest("Link");
        return;
    default:
        break;
    }
    const QString text = event->text();
    if (text.size() == 1 && text[0].unicode() < 0x80) {
        const char c = char(text[0].unicode());
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '.') {
            TypeAhead(c);
            return;
        }
    }
    QTreeView::keyPressEvent(event);
}

// ---------------------------------------------------------------- mouse

void DirView::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    const QModelIndex index = indexAt(event->position().toPoint());
    const int row = index.isValid() ? index.row() : -1;
    fPressRow = -1;
    if (event->button() == Qt::RightButton) {
        ShowContextMenu(event->globalPosition().toPoint(), row);
        return;
    }
    if (row < 0) {
        return; // below the last row: the selection stays
    }
    const Qt::KeyboardModifiers mods = event->modifiers();
    if (event->button() == Qt::LeftButton && (mods & Qt::ShiftModifier)) {
        if (!(mods & Qt::ControlModifier))
            EmptyMarked();
        const int from = CurrentSelection() >= 0 ? CurrentSelection() : row;
        Mark(from, row);
        Select(row);
        return;
    }
    if (event->button() == Qt::LeftButton && (mods & Qt::ControlModifier)) {
        if (!fModel->HasMarks() && AnchorRow() >= 0)
            ToggleMark(AnchorRow());
        ToggleMark(row);
        fAnchor = fModel->index(row, 0);
        Select(row);
        return;
    }
    // A plain press: a click or the start of a drag, decided when the pointer moves
    // out of the box or the button is released.
    if (!ItemAt(row)->IsMarked()) {
        EmptyMarked();
        fAnchor = fModel->index(row, 0);
    }
    fPressRow = row;
    fPressPos = event->position().toPoint();
    Select(row);
}

void DirView::mouseMoveEvent(QMouseEvent* event)
{
    if (fPressRow >= 0 && (event->buttons() & Qt::LeftButton)) {
        const QPoint d = event->position().toPoint() - fPressPos;
        if (std::abs(d.x()) >= kDragBox || std::abs(d.y()) >= kDragBox) {
            const int row = fPressRow;
            fPressRow = -1;
            if (!fModel->HasMarks())
                fAnchor = fModel->index(row, 0);
            StartDrag(row);
        }
        return;
    }
    QTreeView::mouseMoveEvent(event);
}

void DirView::mouseReleaseEvent(QMouseEvent* event)
{
    if (fPressRow >= 0) {
        // Released without leaving the box: a click clears the marks.
        EmptyMarked();
        fAnchor = fModel->index(fPressRow, 0);
        fPressRow = -1;
        return;
    }
    QTreeView::mouseReleaseEvent(event);
}

void DirView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && indexAt(event->position().toPoint()).isValid()) {
        fPressRow = -1;
        Invoke();
        return;
    }
    QTreeView::mouseDoubleClickEvent(event);
}

void DirView::contextMenuEvent(QContextMenuEvent* event)
{
    // Menus opened from the keyboard (the Menu key) open at the selected row.
    if (event->reason() == QContextMenuEvent::Mouse)
        return; // handled by the press
    const int row = CurrentSelection();
    const QRect r = visualRect(fModel->index(std::max(row, 0), 1));
    ShowContextMenu(viewport()->mapToGlobal(r.center()), row);
}

void DirView::ShowContextMenu(const QPoint& globalPos, int row)
{
    QMenu menu(this);
    menu.setObjectName("DirViewPopUp");
    auto add = [&](const QString& label, uint32_t what) {
        QAction* action = menu.addAction(label);
        action->setData(QVariant::fromValue(quint32(what)));
        action->setEnabled(CommandEnabled(what));
    };
    DirListItem* item = ItemAt(row);
    if (item) {
        Select(row);
        if (!item->IsMarked()) {
            EmptyMarked();
            if (!item->IsParent())
                Mark(row, row);
        }
        add(item->IsParent() ? "Up One Level" : "Open", ID_FILE_OPEN);
        menu.addSeparator();
        if (!item->IsParent()) {
            add("Edit Name", ID_FILE_RENAME);
            add("Get Info", ID_FILE_GETINFO);
            add("Identify", ID_FILE_IDENTIFY);
            add("Delete File(s)", ID_FILE_DELETE);
            menu.addSeparator();
        }
    }
    add("New Folder", ID_FILE_FOLDER);
    add("Open Tracker", ID_APPS_TRACKER);
    if (item && item->IsDir() && !item->IsParent())
        add(QString("Open Terminal To [%1]").arg(item->NameText()), ID_APPS_TERMINALHERE);
    else
        add("Open Terminal", ID_APPS_TERMINAL);
    menu.addSeparator();
    add("Add Pane", ID_VIEW_ADDFILE);
    add("Remove Pane", ID_VIEW_REMFILE);
    menu.addSeparator();
    if (fParent && fParent->IsTree())
        add("Remove Tree", ID_VIEW_REMTREE);
    else
        add("View Tree", ID_VIEW_TREE);

    QAction* chosen = menu.exec(globalPos);
    if (chosen)
        SendToWindow(chosen->data().value<quint32>());
}

// ---------------------------------------------------------------- focus

void DirView::focusInEvent(QFocusEvent* event)
{
    QTreeView::focusInEvent(event);
    if (fParent)
        fParent->MakeFocus(true);
    fUnfocused = false;
    if (fRemembered.isValid())
        Select(fRemembered.row());
    fRemembered = QPersistentModelIndex();
}

void DirView::focusOutEvent(QFocusEvent* event)
{
    QTreeView::focusOutEvent(event);
    // Menus and other windows taking the keyboard do not move the focus between panes.
    if (event->reason() == Qt::PopupFocusReason || event->reason() == Qt::ActiveWindowFocusReason)
        return;
    // The rename field over a row is part of the list: the pane keeps its focus.
    if (QWidget* now = QApplication::focusWidget(); now && isAncestorOf(now))
        return;
    if (fParent)
        fParent->MakeFocus(false);
    if (CurrentSelection() < 0 && CountItems() > 0)
        Select(0);
    const int row = CurrentSelection();
    fRemembered = row >= 0 ? QPersistentModelIndex(fModel->index(row, 0)) : QPersistentModelIndex();
    selectionModel()->clearSelection();
    fUnfocused = true;
}

