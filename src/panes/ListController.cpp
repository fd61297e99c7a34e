/*
 * Turns one key press or mouse event at a time into changes of marks, anchor and selection, and
 * returns the command the caller still has to carry out. The mouse side is a small state machine
 * around fPressRow: Pressed arms it on a plain press, and Moved, Released or DoubleClicked disarms
 * it as a drag, a click or an open. The selection is not kept here but read and set through fHost.
 * The anchor is a persistent model index, so it follows its row when the model inserts or removes
 * others.
 */
#include "panes/ListController.h"

#include "platform/MessageCodes.h"

#include <cctype>
#include <cstdlib>

namespace {
// These helpers set just the fields their kind uses and leave the rest at their defaults, because
// ListCommand's == compares all of them.
ListCommand Command(ListCommand::Kind kind)
{
    ListCommand c;
    c.kind = kind;
    return c;
}

ListCommand Transfer(const char* typeOfCopy)
{
    ListCommand c = Command(ListCommand::Transfer);
    c.transfer = typeOfCopy;
    return c;
}

ListCommand ToWindow(uint32_t what)
{
    ListCommand c = Command(ListCommand::ToWindow);
    c.what = what;
    return c;
}

ListCommand WithRow(ListCommand::Kind kind, int row)
{
    ListCommand c = Command(kind);
    c.row = row;
    return c;
}
} // namespace

// A row outside the list clears the anchor, so -1 serves to forget it.
void ListController::SetAnchorRow(int row)
{
    fAnchor = row >= 0 && row < fModel.CountItems() ? QPersistentModelIndex(fModel.index(row, 0))
                                                    : QPersistentModelIndex();
}

// No item and the ".." row both come out as -1, so callers need a single test for >= 0.
int ListController::MarkableCurrent() const
{
    const int row = fHost.CurrentRow();
    const DirListItem* item = fModel.ItemAt(row);
    return item && !item->IsParent() ? row : -1;
}

bool ListController::HaveTarget() const
{
    return MarkableCurrent() >= 0 || fModel.HasMarks();
}

// ---------------------------------------------------------------- keys

ListCommand ListController::KeyPressed(const ListKey& key)
{
    const bool shift = key.modifiers & Qt::ShiftModifier;
    const bool control = key.modifiers & Qt::ControlModifier;
    const int count = fModel.CountItems();
    const int selected = fHost.CurrentRow();
    const int markable = MarkableCurrent();
    const bool target = HaveTarget();

    // The file clipboard, as in the desktop's file managers.
    if (control && !shift && (key.key == Qt::Key_C || key.key == Qt::Key_X))
        return Command(!target ? ListCommand::None : key.key == Qt::Key_C ? ListCommand::CopyFiles : ListCommand::CutFiles);
    // This has to come before the switch, where Insert toggles a mark and steps down. Unlike copy
    // and cut, a paste needs no rows to act on.
    if (shift && !control && key.key == Qt::Key_Insert)
        return Command(ListCommand::PasteFiles);
    // Shortcuts of the menus (Control + key) are not list keys.
    if (control && key.key != Qt::Key_F5 && key.key != Qt::Key_F7)
        return Command(ListCommand::Default);

    // Control gets this far only with F5 and F7, which test it themselves. Shift is not filtered
    // out, so a key that does not test it acts the same with it held.
    switch (key.key) {
    case Qt::Key_Delete:
    case Qt::Key_F8:
        return Command(target ? ListCommand::Trash : ListCommand::None);
    case Qt::Key_PageDown:
        return PageDown();
    case Qt::Key_Backspace:
        return Command(ListCommand::NavigateUp);
    case Qt::Key_Space:
        if (markable < 0)
            return {};
        fModel.ToggleMarks(markable, markable);
        return Command(ListCommand::ShowFolderSize);
    case Qt::Key_Insert:
        // On ".." nothing is marked but the selection still steps down, so repeated Insert from
        // the top marks the rows below it. On the last row the selection stays: with 5 rows and
        // row 4 selected, 4 + 1 < 5 fails.
        if (markable >= 0)
            fModel.ToggleMarks(markable, markable);
        if (selected + 1 < count)
            fHost.SetCurrentRow(selected + 1);
        return {};
    case Qt::Key_Asterisk:
        fModel.ToggleMarks(0, count - 1);
        return {};
    case Qt::Key_Plus:
        fModel.Mark(0, count - 1);
        return {};
    case Qt::Key_Minus:
        fModel.EmptyMarked();
        return {};
    case Qt::Key_Down:
    case Qt::Key_Up: {
        // Shift toggles the row being left, not the one reached: Shift+Down on row 3 toggles row 3
        // and selects row 4.
        if (shift && markable >= 0)
            fModel.ToggleMarks(markable, markable);
        // With nothing selected, both arrows go to row 0. The range test below stops them at
        // either end without wrapping and rejects row 0 in an empty list.
        const int next = selected < 0 ? 0 : selected + (key.key == Qt::Key_Down ? 1 : -1);
        if (next >= 0 && next < count)
            fHost.SetCurrentRow(next);
        return {};
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return Command(ListCommand::Invoke);
    case Qt::Key_F1:
        return ToWindow(ID_HELP_KEYS);
    case Qt::Key_F2:
        return Command(ListCommand::Refresh);
    case Qt::Key_F3:
        return Command(ListCommand::Identify);
    case Qt::Key_F4:
        return Command(target ? ListCommand::OpenEditor : ListCommand::None);
    case Qt::Key_F5:
        if (!target)
            return {};
        // Control is tested first, so Control+F5 asks for "Pack" even inside an archive.
        return Transfer(control ? "Pack" : fHost.ShowsArchive() ? "UnPack" : "Copy");
    case Qt::Key_F6:
        if (!target)
            return {};
        return shift ? Command(ListCommand::Rename) : Transfer("Move");
    case Qt::Key_F7:
        return ToWindow(control ? ID_VIEW_QUERY : ID_FILE_FOLDER);
    case Qt::Key_F9:
        return target ? Transfer("Link") : ListCommand{};
    default:
        break;
    }
    // The cast matters because std::isalnum is undefined for negative char values.
    const auto typed = static_cast<unsigned char>(key.typed);
    if (typed != 0 && (std::isalnum(typed) || typed == '.')) {
        // The result is ignored: a letter that no row starts with still counts as handled and does
        // not reach the widget.
        TypeAhead(key.typed);
        return {};
    }
    return Command(ListCommand::Default);
}

bool ListController::TypeAhead(char key)
{
    const int count = fModel.CountItems();
    // An empty list must leave here, since the search below takes row numbers modulo count.
    if (count == 0)
        return false;
    const int up = std::toupper(static_cast<unsigned char>(key));
    auto starts = [&](int row) {
        const std::string& name = fModel.ItemAt(row)->GetEntryName();
        return !name.empty() && std::toupper(static_cast<unsigned char>(name[0])) == up;
    };
    // Pressing the same key again steps on to the next row that starts with it.
    const int selected = fHost.CurrentRow();
    int start = 0;
    // With matches at rows 1 and 3 of 5, a press on row 1 starts at 2 and finds 3; the next starts
    // at 4 and wraps through 0 to 1.
    if (selected >= 0 && selected < count - 1 && starts(selected))
        start = selected + 1;
    for (int tries = 0, row = start; tries <= count; ++tries, row = (row + 1) % count) {
        if (starts(row)) {
            fHost.SetCurrentRow(row);
            return true;
        }
    }
    return false;
}

ListCommand ListController::PageDown()
{
    // A list that shows no more than its first row does not page; otherwise the
    // list pages down and the row at the bottom of the view (partly shown, maybe)
    // becomes selected where it is. Below the last row there is none: the list's
    // own paging has gone to the last row then.
    if (fHost.BottomRow() == 0)
        return {};
    fHost.DefaultPageDown();
    // The bottom row is asked for again because paging has moved the view. SetCurrentRow would
    // scroll a partly shown row into view and shift the page.
    if (const int bottom = fHost.BottomRow(); bottom >= 0)
        fHost.SelectInView(bottom);
    return {};
}

// ---------------------------------------------------------------- mouse

ListCommand ListController::Pressed(int row, Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint pos)
{
    // Each new press drops a pending one, so a right press during a left one cannot end as a drag
    // or click.
    fPressRow = -1;
    if (button == Qt::RightButton)
        return ContextMenuFor(row);
    if (row < 0 || row >= fModel.CountItems())
        return {}; // below the last row: the selection stays
    if (button == Qt::LeftButton && (modifiers & Qt::ShiftModifier)) {
        if (!(modifiers & Qt::ControlModifier))
            fModel.EmptyMarked();
        const int current = fHost.CurrentRow();
        // The range runs from the selected row, not the anchor. With row 2 selected, Shift on 5
        // marks 2 to 5 and selects 5, so Shift on 7 then marks 5 to 7.
        fModel.Mark(current >= 0 ? current : row, row);
        fHost.SetCurrentRow(row);
        return {};
    }
    if (button == Qt::LeftButton && (modifiers & Qt::ControlModifier)) {
        // The first Control press also takes in the anchor: after a click on row 2, Control on row
        // 5 marks both. On the anchor row itself the two toggles cancel out.
        if (!fModel.HasMarks() && AnchorRow() >= 0)
            fModel.ToggleMarks(AnchorRow(), AnchorRow());
        fModel.ToggleMarks(row, row);
        SetAnchorRow(row);
        fHost.SetCurrentRow(row);
        return {};
    }
    // A plain press: a click or the start of a drag, decided when the pointer
    // leaves the box around the press or the button is released.
    if (!fModel.ItemAt(row)->IsMarked()) {
        // Marks are dropped only for an unmarked row. A press on a marked one keeps them so that a
        // drag can take them all; Released clears them if it was a click.
        fModel.EmptyMarked();
        SetAnchorRow(row);
    }
    fPressRow = row;
    fPressPos = pos;
    fHost.SetCurrentRow(row);
    return {};
}

ListCommand ListController::Moved(QPoint pos, Qt::MouseButtons buttons)
{
    if (fPressRow < 0 || !(buttons & Qt::LeftButton))
        return Command(ListCommand::Default);
    const QPoint d = pos - fPressPos;
    // Both distances must stay below the limit to keep waiting: (9, -9) is still a click, (10, 0)
    // starts a drag.
    if (std::abs(d.x()) < kDragDistance && std::abs(d.y()) < kDragDistance)
        return {};
    const int row = fPressRow;
    // Disarming here lets a drag start once and keeps a later release from clearing the marks.
    fPressRow = -1;
    if (!fModel.HasMarks())
        SetAnchorRow(row);
    return WithRow(ListCommand::StartDrag, row);
}

ListCommand ListController::Released()
{
    if (fPressRow < 0)
        return Command(ListCommand::Default);
    // Released without leaving the box: a click, which clears the marks.
    fModel.EmptyMarked();
    // Needed for a row that was already marked, where Pressed left the anchor alone.
    SetAnchorRow(fPressRow);
    fPressRow = -1;
    return {};
}

ListCommand ListController::DoubleClicked(int row, Qt::MouseButton button)
{
    if (button != Qt::LeftButton || row < 0)
        return Command(ListCommand::Default);
    // A release that follows must not be taken for a click, which would empty the marks.
    fPressRow = -1;
    return Command(ListCommand::Invoke);
}

ListCommand ListController::ContextMenuFor(int row)
{
    // Below the rows, selection and marks stay as they are and the command carries -1.
    if (const DirListItem* item = fModel.ItemAt(row)) {
        fHost.SetCurrentRow(row);
        if (!item->IsMarked()) {
            fModel.EmptyMarked();
            fModel.Mark(row, row); // skips ".."
        }
    }
    return WithRow(ListCommand::ContextMenu, row);
}
