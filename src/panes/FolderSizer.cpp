/*
 * Start runs Compute off the GUI thread, so both entry points share one walk.
 */
#include "panes/FolderSizer.h"

#include "fileops/VantorEntry.h"
#include "platform/OffGui.h"

#include <utility>

int64_t FolderSizer::Compute(const std::string& path, const CancelToken& token)
{
    VantorEntry entry(path);
    return entry.CopySize(&token);
}

CancelToken FolderSizer::Start(const std::string& path, Handler* target, std::function<void(int64_t)> done)
{
    // The job captures its own copy of path, as the caller's string may be gone when it runs.
    return RunOffGui(
        target, [path](const CancelToken& token) { return Compute(path, token); },
        [done = std::move(done)](int64_t& bytes) { done(bytes); });
}
