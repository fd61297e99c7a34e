// The keyboard and mouse map of a directory list, with no painting in it. It turns
// key presses and clicks into changes of the list's state (the current row through
// its host, the anchor row, and the marks of the DirModel) and answers with the
// command the list carries out next (open, go up, delete, a transfer request, ...).
// The list widget feeds it its events and performs the commands with its own
// functions; tests drive it with tables of keys and clicks, without a window.
//
// Marking never touches the ".." row. Commands that act on rows (delete, rename,
// transfers, the editor) come only when there is something to act on: marked rows,
// or a selected row other than "..".
#pragma once
#include "panes/DirModel.h"

#include <QPersistentModelIndex>
#include <QPoint>

#include <cstdint>
#include <string>

struct ListCommand {
    enum Kind : uint8_t {
        None,           // handled; nothing more to do
        Default,        // not one of the list's keys or clicks: the widget's own handling
        Invoke,         // open the selected row
        NavigateUp,
        Refresh,
        Identify,       // identify the rows to act on, then view the selected file
        OpenEditor,     // open the rows to act on in the text editor
        Trash,          // the delete request for the rows to act on
        Rename,         // the rename field over the selected row
        ShowFolderSize, // compute the selected folder's total size into its Size cell
        Transfer,       // the transfer request `transfer` to the next pane
        ToWindow,       // the command code `what` to the main window
        ContextMenu,    // the pop-up menu for `row` (-1: below the rows)
        StartDrag,      // drag the marked rows, or `row` when none is marked
        CopyFiles,      // the rows to act on to the clipboard, copied
        CutFiles,       // the rows to act on to the clipboard, cut
        PasteFiles,     // the clipboard's files into the shown folder
    };
    Kind kind = None;
    std::string transfer; // Transfer: "Copy", "Move", "Link", "Pack" or "UnPack"
    uint32_t what = 0;    // ToWindow
    int row = -1;         // ContextMenu, StartDrag

    bool operator==(const ListCommand&) const = default;
};

// One key press: the key code, the modifiers held, and the typed character when the
// key typed one ASCII character (0 otherwise).
struct ListKey {
    int key = 0;
    Qt::KeyboardModifiers modifiers;
    char typed = 0;
};

// What the controller asks of the list it drives. The list widget answers with its
// selection and geometry; tests answer with a row number and a fixed layout.
class ListControllerHost {
public:
    virtual ~ListControllerHost() = default;
    // The selected row, -1 when none.
    virtual int CurrentRow() const = 0;
    // Makes `row` the only selected row and scrolls it into view.
    virtual void SetCurrentRow(int row) = 0;
    // Makes `row`, which is in view, the only selected row without scrolling.
    virtual void SelectInView(int row) = 0;
    // The row under the point (left + 2, bottom - 2) of the visible part of the
    // list, -1 when no row is there.
    virtual int BottomRow() const = 0;
    // The list's own page-down movement and scrolling.
    virtual void DefaultPageDown() = 0;
    // Whether the list shows an archive's folder (F5 then unpacks instead of copying).
    virtual bool ShowsArchive() const = 0;
};

class ListController {
public:
    // A press turns into a drag once the pointer is this far from it, horizontally
    // or vertically (it leaves the 20 x 20 box centred on the press).
    static constexpr int kDragDistance = 10;

    ListController(DirModel& model, ListControllerHost& host) : fModel(model), fHost(host) {}

    ListCommand KeyPressed(const ListKey& key);
    // A button pressed over `row` (-1: below the last row) at `pos`.
    ListCommand Pressed(int row, Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint pos);
    ListCommand Moved(QPoint pos, Qt::MouseButtons buttons);
    ListCommand Released();
    ListCommand DoubleClicked(int row, Qt::MouseButton button);
    // The context menu is about to open for `row` (-1: below the rows): the row is
    // selected, and unless it is marked it becomes the only marked row ("..": none).
    ListCommand ContextMenuFor(int row);

    // The last row pressed plainly or with Control, -1 when none (or gone).
    int AnchorRow() const { return fAnchor.isValid() ? fAnchor.row() : -1; }
    void SetAnchorRow(int row);
    // Whether a command acting on rows has any: marks, or a selected row but "..".
    bool HaveTarget() const;

private:
    bool TypeAhead(char key);
    ListCommand PageDown();
    // The selected row when it is one that can be marked (not ".."), else -1.
    int MarkableCurrent() const;

    DirModel& fModel;
    ListControllerHost& fHost;
    QPersistentModelIndex fAnchor;
    int fPressRow = -1; // a plain press waiting to become a click or a drag
    QPoint fPressPos;
};
