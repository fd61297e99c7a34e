// The compare and synchronise operations of the transfer window, on the folder
// comparison of FolderCompare.h. Registered with TransferOperations by
// RegisterCompareOperations() at start-up.
//
// Compare (ID_XFER_COMPARE) compares the request's "Folders" (two or more, in
// pane order) with the "Tolerance" in seconds, by "Contents" and into
// "Subfolders" as asked, and fills the CompareReport its "report" pointer
// names. The sender keeps the report alive until the window has finished and
// reads it then (CopyWin::finished), as a verification's report is read.
//
// Synchronise (ID_XFER_SYNC) carries out the SyncJob its "sync" pointer names:
// each chosen entry is copied from one folder into the same place in the
// other, a folder whole, with one transfer's progress, Pause, Stop and
// overwrite question (or replacing without asking, when told so).
#pragma once
#include "fileops/FolderCompare.h"
#include "fileops/TransferOperation.h"

#include <string>
#include <vector>

void RegisterCompareOperations();

struct CompareReport {
    std::vector<std::string> folders;
    FolderComparison comparison;
};

struct SyncJob {
    std::string left, right;
    std::vector<SyncAction> actions; // the rows the user kept
    bool askBeforeReplacing = true;
};

inline constexpr const char* kCompareFoldersField = "Folders";
inline constexpr const char* kCompareToleranceField = "Tolerance";
inline constexpr const char* kCompareContentsField = "Contents";
inline constexpr const char* kCompareSubfoldersField = "Subfolders";
inline constexpr const char* kCompareReportField = "report";
inline constexpr const char* kSyncJobField = "sync";
