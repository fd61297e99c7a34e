// Pantrel's own search engine: walks each chosen volume on a few threads, never
// leaving the volume it started on and never following a symbolic link, and
// keeps the entries that match a QueryExpression (and, with a text, the regular
// files that contain it). Each folder is read once even when bind mounts show it
// twice, and entries that vanish while the walk runs are skipped. Folders deeper
// than the kernel takes in one path (PATH_MAX) are walked too: they are opened
// piece by piece, each piece relative to the folder the one before opened.
//
// Run() blocks its caller (a worker thread) until the walk ends or Stop() is
// called; the walking threads are a crew of it. Found entries reach `found` in
// batches, from the walking threads, one call at a time.
#pragma once
#include "query/QueryExpression.h"
#include "platform/Worker.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct QueryFound {
    std::string path;
    bool folder = false;
};

struct QueryOutcome {
    int64_t found = 0;
    int64_t unreadable = 0; // files whose content could not be read
    bool stopped = false;
};

class QuerySearch {
public:
    using FoundBatch = std::function<void(std::vector<QueryFound>&&)>;

    // `roots`: the mount points to walk; `text`: the content filter, if any.
    QuerySearch(QueryExpression expression, std::vector<std::string> roots, std::optional<std::string> text);

    // Results come in batches of up to kBatch entries, and at least every
    // kBatchMs while entries are found.
    static constexpr size_t kBatch = 512;
    static constexpr int kBatchMs = 100;

    QueryOutcome Run(const FoundBatch& found, int threads = 0);
    void Stop() { fCancel.Cancel(); }
    bool Stopped() const { return fCancel.Cancelled(); }
    // Stops when `token` is cancelled too (the job running the search); Stop
    // still ends only this. Set before Run.
    void StopWith(const CancelToken& token) { fCancel = token.Child(); }

    // The number of walking threads used by default: the cores, at most 8 (a
    // search for a text takes the cores up to 16).
    static int DefaultThreads();

private:
    QueryExpression fExpression;
    std::vector<std::string> fRoots;
    std::optional<std::string> fText;
    CancelToken fCancel;
};
