// The menu of a list's history (Alt+Down): its last places, newest first, the
// one shown now checked; choosing one shows it with its row selected
// (DirView::GoToHistory). GUI thread only.
#pragma once

class DirView;
class QMenu;

// Fills `menu` (emptied first) for `list`.
void FillHistoryMenu(QMenu* menu, DirView* list);
