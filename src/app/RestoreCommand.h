// The "Restore" command: puts entries of the Trash back where they were deleted
// from. The disk work runs as jobs of a worker pool; the questions (an entry
// already at the original place) and the closing alert are asked on the GUI
// thread.
#pragma once
#include "platform/Message.h"
#include "platform/Worker.h"

#include <functional>
#include <string>
#include <vector>

// Restores `paths` (entries of a trash files/ folder) and returns at once. For
// each entry whose original place is taken the user chooses "Skip", "Keep Both"
// (restored beside it as "name (restored)") or "Cancel" (nothing more is
// restored). Entries without a readable info file are not touched. When all is
// done, `done` runs on the GUI thread with the paths that were not restored
// (skipped entries are not among them), unless `target` is gone by then; the
// failures are also named in an alert.
void RestoreFromTrash(Handler* target, std::vector<std::string> paths,
    std::function<void(const std::vector<std::string>& failed)> done = {}, WorkerPool& pool = WorkerPool::Shared());

// The alert text naming the entries that could not be restored (a screenful at most).
std::string NotRestoredText(const std::vector<std::string>& failed);
