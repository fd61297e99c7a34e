// The work of a local transfer request without its window: what the transfer
// window's job runs for a copy, move, link or delete request, as functions and as the operations registered
// for those kinds (TransferOperation.h). The window itself stays free of
// file-system code.
//
// Work thread only, except MakeLocalOperation and the operations' captions.
#pragma once
#include "fileops/TransferJob.h"
#include "fileops/TransferOperation.h"
#include "platform/Entry.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The sum of CopySize over the entries (stops early when the job is stopped).
int64_t TotalSize(const std::vector<entry_ref>& refs, TransferJob* job);

// The overall bar's text: "Copying 3 files or directories" / "Moving ..." /
// "Deleting ...", and its trailing label: total / 1024 followed by " K".
std::string TransferCaption(const char* verb, size_t count);
std::string TotalKText(int64_t total);

// Copies, moves or links every entry into `destination`, in order: sets the
// job's totals (state Preparing), then Running; before each entry checks Stop;
// after each, ends when the overwrite answer is Cancel. A folder moved or copied
// into one of its own subfolders is refused (kIntoOwnSubfolderText). Ends with
// state Done. Returns the number of entries that were fully done. Kinds other
// than Copy, Move and Link do nothing and return 0.
int RunLocalTransfer(const std::vector<entry_ref>& refs, const std::string& destination, TransferKind kind,
    TransferJob* job);

// Deletes the entries: for good when `destination` is a trash's files/ folder,
// else into the Trash (VantorEntry::MoveToTrash). Totals as above. Ends with
// state Done. Returns the number of entries that are gone from their place.
int RunDelete(const std::vector<entry_ref>& refs, const std::string& destination, TransferJob* job);

// The operation of a local copy, move or link (kinds Copy, Move, Link: Pause and
// Stop offered) or of a delete (Delete) of the request's entries into or from
// its destination; null for any other kind. The request is kept by reference and
// its entries are read by Run, on the work thread (see TransferOperations).
std::unique_ptr<TransferOperation> MakeLocalOperation(const TransferRequest& request);
