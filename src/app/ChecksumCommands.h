// The checksum commands of the File menu and the list's menu: they take what
// the focused list marks, ask what to do and start the operation in a
// transfer window (fileops/ChecksumOperations.h); a verification shows its
// results in a ChecksumReportWin once the window has finished, whose "Mark
// Failed" marks the failed files in the list when it still shows them.
// GUI thread only; nothing here touches the disk.
#pragma once

class DirView;

void CalculateChecksums(DirView* view);
void VerifyChecksums(DirView* view);
