// The multi-rename operation of the transfer window (ID_XFER_RENAME), on the
// plan of RenamePattern.h. Registered with TransferOperations by
// RegisterRenameOperations() at start-up.
//
// The request names the folder (its source) and the steps (names in that
// folder). Each step is a rename that never replaces an
// entry (a name taken meanwhile fails it); when a step fails or Stop is
// pressed, the steps done are undone, so the folder is as before and the
// problem says so. The RenameRecord the request was made with gets
// the steps that stand; the sender keeps it alive until the window has
// finished (CopyWin::finished) and reads it then, to offer Undo. With a
// folder time, the steps run only while the folder's modification time is
// still that one (an undo offered until the folder changes).
#pragma once
#include "fileops/RenamePattern.h"
#include "fileops/TransferOperation.h"

#include <cstdint>
#include <optional>
#include <vector>

void RegisterRenameOperations();

struct RenameRecord {
    std::vector<RenameStep> done; // empty when nothing stands
    int64_t folderTime = 0;       // the folder's modification time (ns) after them
};

// The request for `steps` in `folder`, filling `record`; with a `folderTime`,
// only while the folder's modification time is that one.
TransferRequest RenameRequest(const std::string& folder, const std::vector<RenameStep>& steps, RenameRecord* record,
    std::optional<int64_t> folderTime = std::nullopt);
