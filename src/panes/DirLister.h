// Reads a local folder off the GUI thread. One worker reads the names with
// getdents64 and hands them on in chunks; a few workers (about the number of
// cores, at most StatThreads(), the reader among them once the names are read)
// read each entry's status with statx, links not followed (and the type of a
// link's target), build the rows and sort them under the list's order. In an
// indexed ext4 folder, whose positions are name hashes, each of those workers
// reads a stretch of the positions itself. One more worker merges what they
// hand over into the sorted whole and sends it to the GUI thread: the first
// rows at once, then a batch whenever it would double the rows shown (or
// kLongestWaitMs passed), never sooner than kBatchIntervalMs after the GUI
// thread finished the last one (the view lays every row out again per batch).
// Every job runs on the process's worker pool (platform/Worker.h). A listing
// can be cancelled at any time; a cancelled listing delivers nothing more.
#pragma once
#include "panes/DirListItem.h"
#include "panes/SortKey.h"
#include "platform/Message.h"
#include "platform/Status.h"
#include "platform/Worker.h"

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using RowBatch = std::vector<std::unique_ptr<DirListItem>>;

// Rows that come in order: the new rows (in any order), and the order of every
// row the listing delivered so far, these included, under `key`.
struct SortedBatch {
    RowBatch rows;
    std::vector<DirListItem*> order;
    SortKey key;
};

// How a listing began: it shows what it reads (its rows replace the list's), or
// there is nothing to show (the folder is not there: the list keeps what it had,
// and nothing more is reported).
enum class ListingStart { Opened, NothingToShow };

// How a listing that opened ended: Complete (everything was read) or Failed
// with the status that stopped the reading (the rows read before it stay).
class ListingResult {
public:
    static ListingResult Complete() { return ListingResult(B_OK); }
    static ListingResult Failed(status_t why) { return ListingResult(why == B_OK ? B_ERROR : why); }
    bool IsComplete() const { return fStatus == B_OK; }
    // B_OK when complete, else why the reading stopped.
    status_t Status() const { return fStatus; }
    bool operator==(const ListingResult&) const = default;

private:
    explicit ListingResult(status_t status) : fStatus(status) {}
    status_t fStatus;
};

// What a listing reports, always on the GUI thread: first watched (when asked
// for), then opened; after ListingStart::Opened zero or more batches, counted
// once the names are read (which may come after the first batches), and last
// finished.
struct ListingCallbacks {
    // The order the list keeps its rows in; a lister that sorts (DirLister)
    // delivers `sorted` batches in it.
    SortKey order;
    // When set, the lister watches the folder for it (node monitor,
    // B_WATCH_DIRECTORY) on its worker before it reads a name, and tells how
    // that went with `watched`, before `opened`. The node monitor must be ready
    // (PrepareNodeMonitor); the lister cancels before its owner stops watching.
    Handler* watcher = nullptr;
    std::function<void(status_t status)> watched;
    // Whether there is something to show. A folder that cannot be read still
    // opens (its ".." row leads up) and then finishes Failed.
    std::function<void(ListingStart start)> opened;
    // The number of entries the folder holds.
    std::function<void(int count)> counted;
    // Rows built so far, in no particular order (the ".." row comes in the first batch).
    std::function<void(RowBatch& rows)> batch;
    // Rows in `order` (see SortedBatch); the ".." row comes in the first one.
    std::function<void(SortedBatch& rows)> sorted;
    // The end of a listing that opened.
    std::function<void(ListingResult result)> finished;
};

class DirLister {
public:
    // Starts listing `path` on worker threads; callbacks run on the GUI thread
    // (the thread of `context`) and are dropped once Cancel() was called or the
    // lister is gone (the owner of the lister cancels it before `context` goes
    // away; the destructor does). Create and destroy it on the GUI thread.
    DirLister(const std::string& path, QObject* context, ListingCallbacks callbacks);
    ~DirLister(); // cancels
    DirLister(const DirLister&) = delete;
    DirLister& operator=(const DirLister&) = delete;

    void Cancel();
    const std::string& Path() const { return fPath; }

    // Tunables: the first kFirstBatch names go out as soon as they are read
    // and sorted; the rest in chunks of kChunk names, merged and sent as said
    // above. The workers hand over what they sorted every kHandOverMs.
    static constexpr size_t kFirstBatch = 100;
    static constexpr size_t kChunk = 512;
    static constexpr int kBatchIntervalMs = 50;
    static constexpr int kLongestWaitMs = 500;
    static constexpr int kHandOverMs = 20;
    // Workers reading statuses at once: the cores, at least 1 and at most 16.
    static int StatThreads();

private:
    struct Shared;
    struct Pipeline;
    class Relay;
    std::string fPath;
    std::shared_ptr<Shared> fShared;
    std::shared_ptr<Pipeline> fPipeline;
    std::unique_ptr<Relay> fRelay; // the handler the workers post to (GUI thread)
    CancelToken fToken;
};
