// The context menu of a list: what can be done with the row under the pointer
// (or the selected row, from the keyboard) and with the list, "Open With" for
// local files among them. The list sends the command chosen to the main window.
#pragma once
#include <QPoint>

#include <cstdint>

class DirListItem;
class DirView;
class QMenu;
class QWidget;

class ListMenu {
public:
    // Shows the menu for `row` (-1: none) at `globalPos` and returns the command
    // code chosen, 0 when none was. `treeShown`: the pane shows its folder tree.
    static uint32_t Run(DirView& list, const QPoint& globalPos, int row, bool treeShown);

private:
    // The "Open With" submenu for the rows to act on when `item` is a local file, else null.
    static QMenu* OpenWithFor(const DirView& list, const DirListItem& item, QWidget* parent);
};
