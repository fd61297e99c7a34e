// Multi-Rename (Ctrl+M, File menu): opens a MultiRenameWin over the entries the
// focused list acts on (the marked ones, else the selected one), with every
// name the list shows as the folder's names. The last renames of such a window
// can be undone once more from the File menu ("Undo Multi-Rename") until their
// folder changes. GUI thread only; no disk.
#pragma once

class DirView;
class QWidget;

void OpenMultiRename(DirView* view);
void UndoLastMultiRename(QWidget* from);
