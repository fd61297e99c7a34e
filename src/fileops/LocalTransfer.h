// The work of a local transfer request without its window: what the transfer
// window's work thread runs for a 'DATA' request without "Session" (copy, move,
// link) and for ID_XFER_DELETE. CopyWin::PerformOp can call these on its work
// thread and show the job's Progress() and Problems(); the window itself stays
// free of file-system code.
//
// Work thread only.
#pragma once
#include "fileops/TransferJob.h"
#include "platform/Entry.h"

#include <cstdint>
#include <string>
#include <vector>

enum class TransferKind { Copy, Move, Link };

// "Move" and "Link" select those kinds; anything else (or absent) is Copy.
TransferKind TransferKindFromText(const std::string& typeOfCopy);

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
// state Done. Returns the number of entries that were fully done.
int RunLocalTransfer(const std::vector<entry_ref>& refs, const std::string& destination, TransferKind kind,
    TransferJob* job);

// Deletes the entries: for good when `destination` is a trash's files/ folder,
// else into the Trash (VantorEntry::MoveToTrash). Totals as above. Ends with
// state Done. Returns the number of entries that are gone from their place.
int RunDelete(const std::vector<entry_ref>& refs, const std::string& destination, TransferJob* job);
