// The compare and synchronise operations of the transfer window, on the folder
// comparison of FolderCompare.h. Registered with TransferOperations by
// RegisterCompareOperations() at start-up.
//
// Compare (TransferKind::Compare) compares the folders of its CompareDetails
// (two or more, in pane order) with their options and fills their report, which
// the sender reads once the window has finished (CopyWin::finished), as a
// verification's report is read.
//
// Synchronise (TransferKind::Synchronise) carries out the SyncJob of its SyncDetails:
// each chosen entry is copied from one folder into the same place in the
// other, a folder whole, with one transfer's progress, Pause, Stop and
// overwrite question (or replacing without asking, when told so).
#pragma once
#include "fileops/FolderCompare.h"
#include "fileops/TransferOperation.h"

#include <memory>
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

// What a Compare request needs: the folders, how to compare them, and the
// report to fill (shared with its sender).
struct CompareDetails : TransferDetails {
    std::vector<std::string> folders;
    CompareOptions options;
    std::shared_ptr<CompareReport> report;
};
// What a Synchronise request needs: the job (kept alive by the request).
struct SyncDetails : TransferDetails {
    std::shared_ptr<const SyncJob> job;
};
