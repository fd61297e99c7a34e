// Reads a local folder off the GUI thread: the names with getdents64, then one
// lstat per entry (and a stat per link), building the rows in batches that are
// handed to the GUI thread. The reading is a job of the process's worker pool
// (platform/Worker.h). A listing can be cancelled at any time; a cancelled
// listing delivers nothing more.
#pragma once
#include "panes/DirListItem.h"
#include "platform/Status.h"
#include "platform/Worker.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using RowBatch = std::vector<std::unique_ptr<DirListItem>>;

// What a listing reports, always on the GUI thread, in this order:
// opened (or finished with the failure), count, zero or more batches, finished.
struct ListingCallbacks {
    // The folder was opened (status B_OK) or could not be (the failure).
    std::function<void(status_t status)> opened;
    // The number of entries the folder holds (known after the names are read).
    std::function<void(int count)> counted;
    // Rows built so far (the ".." row comes in the first batch).
    std::function<void(RowBatch& rows)> batch;
    // The status that ended the reading (B_ENTRY_NOT_FOUND is the normal end).
    std::function<void(status_t status)> finished;
};

class DirLister {
public:
    // Starts listing `path` on a worker thread; callbacks run on the GUI thread
    // (the thread of `context`) and are dropped once Cancel() was called or the
    // lister is gone (the owner of the lister cancels it before `context` goes
    // away; the destructor does). Create and destroy it on the GUI thread.
    DirLister(const std::string& path, QObject* context, ListingCallbacks callbacks);
    ~DirLister(); // cancels
    DirLister(const DirLister&) = delete;
    DirLister& operator=(const DirLister&) = delete;

    void Cancel();
    const std::string& Path() const { return fPath; }

    // Tunables of the batching: the first batch goes out early so rows show at
    // once, the rest at most every kBatchInterval.
    static constexpr size_t kFirstBatch = 100;
    static constexpr int kBatchIntervalMs = 50;

private:
    struct Shared;
    class Relay;
    std::string fPath;
    std::shared_ptr<Shared> fShared;
    std::unique_ptr<Relay> fRelay; // the handler the worker posts to (GUI thread)
    CancelToken fToken;
};
