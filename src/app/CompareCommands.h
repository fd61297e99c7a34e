// The commands that compare and synchronise panes and split and join files:
// they take the panes or the selected file, ask what to do
// (fileops/CompareWindows.h) and start the operation in a transfer window
// (fileops/CompareOperations.h, fileops/SplitOperations.h). A comparison's
// marks are set in every pane that still shows its folder once the window has
// finished; a synchronisation first compares, then shows its preview.
// GUI thread only; nothing here touches the disk.
#pragma once
#include <vector>

class DirView;

// `panes` in pane order, the focused one at `focused`.
void ComparePanes(const std::vector<DirView*>& panes, int focused);
void SynchronisePanes(const std::vector<DirView*>& panes, int focused);
// Split the selected file, join the pieces starting with the selected ".001"
// piece; into `target`'s folder (the next pane) when it shows a local folder,
// else beside the file.
void SplitSelectedFile(DirView* view, DirView* target);
void JoinSelectedPieces(DirView* view, DirView* target);
