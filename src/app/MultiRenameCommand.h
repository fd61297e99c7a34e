// Multi-Rename (Ctrl+M, File menu): opens a MultiRenameWin over the entries the
// focused list acts on (the marked ones, else the selected one), with every
// name the list shows as the folder's names. GUI thread only; no disk.
#pragma once

class DirView;

void OpenMultiRename(DirView* view);
