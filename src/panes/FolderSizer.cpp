#include "panes/FolderSizer.h"

#include "fileops/VantorEntry.h"

#include <utility>

int64_t FolderSizer::Compute(const std::string& path, const CancelToken& token)
{
    VantorEntry entry(path);
    return entry.CopySize(&token);
}

CancelToken FolderSizer::Start(const std::string& path, Handler* target, std::function<void(int64_t)> done)
{
    return WorkerPool::Shared().Run([path, target, done = std::move(done)](const CancelToken& token) {
        const int64_t bytes = Compute(path, token);
        if (token.Cancelled())
            return;
        PostCall(target, [token, done, bytes] {
            if (!token.Cancelled())
                done(bytes);
        });
    });
}
