#include "panes/DirLister.h"

#include "platform/Message.h"
#include "platform/NodeMonitor.h"
#include "platform/ParallelMerge.h"
#include "platform/UniqueFd.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <functional>
#include <fcntl.h>
#include <malloc.h>
#include <mutex>
#include <strings.h>
#include <sys/stat.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {
using Clock = std::chrono::steady_clock;

struct linux_dirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    // the name follows d_type, NUL-terminated
};
constexpr size_t kNameOffset = offsetof(linux_dirent64, d_type) + 1;
// The first read is small so that the first names are on their way at once.
constexpr size_t kFirstReadBytes = 16 * 1024;
constexpr size_t kReadBytes = 256 * 1024;
// What the rows use of an entry's status.
constexpr unsigned kStatxMask = STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_MTIME;
// Like lstat: no automounts triggered by looking.
constexpr int kStatxFlags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;

// Names read from the folder, NUL-terminated and back to back.
struct Chunk {
    std::vector<char> names;
    std::vector<uint32_t> starts;
    std::unique_ptr<DirListItem> parent; // the ".." row, in the first chunk
    bool first = false;                  // its rows go out at once
};

// What a row sorts by, kept apart from the row: merging reads only these, never
// a row the GUI thread may own (and free) already.
struct Key {
    // What compares first, as an unsigned number: the name's first 8 bytes
    // (case-sensitive names), the size, the date or the permission bits.
    uint64_t primary;
    // Case-sensitive names: their next 8 bytes, so that names alike in their
    // first 8 bytes (file0001.txt, file0002.txt) rarely need their text.
    uint64_t secondary;
    const char* name;  // in a Chunk the merge keeps
    DirListItem* row;
    uint8_t group;     // 0 the ".." row, 1 folders, 2 files
};

// The order DirModel::Less gives, on keys. Names compare byte by byte as
// unsigned bytes, so their first 8 bytes (and the next 8) read big-endian compare as numbers
// (a name shorter than that is padded with zeros, which sort first as its end
// does). Permission texts ("rwxr-x---") compare byte by byte as their mode
// bits compare as numbers: each place holds either its own letter or '-',
// which sorts before every letter.
class KeyLess {
public:
    explicit KeyLess(const SortKey& key) : fKey(key) {}
    bool operator()(const Key& a, const Key& b) const
    {
        if (a.group != b.group)
            return a.group < b.group;
        int c = a.primary < b.primary ? -1 : a.primary > b.primary ? 1 : 0;
        if (c == 0 && fKey.column == 1) {
            if (!fKey.caseSensitive)
                c = strcasecmp(a.name, b.name);
            else if (a.secondary != b.secondary)
                c = a.secondary < b.secondary ? -1 : 1;
            else if (a.secondary & 0xFF) // 16 equal bytes, and the names go on
                c = std::strcmp(a.name + 16, b.name + 16);
        }
        if (fKey.column < 1 || fKey.column > 4)
            return false;
        return fKey.mode == kSortDescending ? c > 0 : c < 0;
    }

private:
    SortKey fKey;
};

Key KeyOf(DirListItem* row, const char* name, const SortKey& key)
{
    Key k{0, 0, name, row, uint8_t(row->IsParent() ? 0 : row->IsDir() ? 1 : 2)};
    switch (key.column) {
    case 1:
        if (key.caseSensitive) {
            int i = 0;
            for (; i < 8 && name[i]; ++i)
                k.primary |= uint64_t(uint8_t(name[i])) << (56 - 8 * i);
            for (; i < 16 && name[i]; ++i) // only when the first 8 are all there
                k.secondary |= uint64_t(uint8_t(name[i])) << (56 - 8 * (i - 8));
        }
        break;
    case 2: k.primary = uint64_t(row->GetSize()); break; // never negative
    case 3: k.primary = uint64_t(row->GetMTime()) ^ (uint64_t(1) << 63); break; // signed order
    case 4: k.primary = row->GetMode() & 0777; break;
    default: break;
    }
    return k;
}

// Rows sorted among themselves.
struct Run {
    std::vector<Key> keys;                     // in order
    RowBatch rows;                             // the keys' rows, in any order
    std::vector<std::unique_ptr<Chunk>> names; // what the keys' names point into
    bool Empty() const { return keys.empty(); }
};

// Merges two sorted runs of keys into `out` (sized to hold both), as std::merge
// does; with `parts` above 1, in that many pieces side by side on the pool.
void MergeKeys(const std::vector<Key>& a, const std::vector<Key>& b, std::vector<Key>& out, const KeyLess& less,
    size_t parts)
{
    ParallelMerge(a, b, out, less, parts);
}

// `parts`: as MergeKeys.
Run Merge(Run a, Run b, const KeyLess& less, size_t parts = 1)
{
    if (a.Empty() && a.names.empty())
        return b;
    Run out;
    out.keys.resize(a.keys.size() + b.keys.size());
    MergeKeys(a.keys, b.keys, out.keys, less, parts);
    out.rows = std::move(a.rows);
    out.rows.insert(out.rows.end(), std::make_move_iterator(b.rows.begin()), std::make_move_iterator(b.rows.end()));
    out.names = std::move(a.names);
    out.names.insert(out.names.end(), std::make_move_iterator(b.names.begin()), std::make_move_iterator(b.names.end()));
    return out;
}

// Puts `run` on `stack`, runs of falling sizes, merging the top ones like a
// binary counter: each key is merged a few times only however many runs come.
void PushRun(std::vector<Run>& stack, Run run, const KeyLess& less)
{
    stack.push_back(std::move(run));
    while (stack.size() >= 2 && stack[stack.size() - 2].keys.size() <= 2 * stack.back().keys.size()) {
        Run top = std::move(stack.back());
        stack.pop_back();
        stack.back() = Merge(std::move(stack.back()), std::move(top), less);
    }
}

// The runs of `stack` merged into one; the stack is left empty. `parts`: as MergeKeys.
Run MergeAll(std::vector<Run>& stack, const KeyLess& less, size_t parts = 1)
{
    Run all;
    while (!stack.empty()) {
        all = Merge(std::move(stack.back()), std::move(all), less, parts);
        stack.pop_back();
    }
    return all;
}

// The runs merged into one, pairs of them side by side on the worker pool
// (at most `parts` at once; the last pair cut into `parts` pieces); `runs` is
// left empty.
Run MergeTree(std::vector<Run>& runs, const KeyLess& less, size_t parts)
{
    while (runs.size() > 1) {
        const size_t pairs = runs.size() / 2;
        std::vector<Run> next(pairs + runs.size() % 2);
        if (pairs == 1) {
            next[0] = Merge(std::move(runs[0]), std::move(runs[1]), less, parts);
        } else {
            ForEachChunk(pairs, 1, std::min(parts, pairs) - 1, [&](size_t begin, size_t end) {
                for (size_t k = begin; k < end; ++k)
                    next[k] = Merge(std::move(runs[2 * k]), std::move(runs[2 * k + 1]), less);
            });
        }
        if (runs.size() % 2)
            next.back() = std::move(runs.back());
        runs = std::move(next);
    }
    Run all = runs.empty() ? Run() : std::move(runs[0]);
    runs.clear();
    return all;
}

struct stat StatOf(const struct statx& sx)
{
    struct stat st{};
    st.st_mode = sx.stx_mode;
    st.st_ino = sx.stx_ino;
    st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    st.st_size = off_t(sx.stx_size);
    st.st_mtime = time_t(sx.stx_mtime.tv_sec);
    return st;
}
} // namespace

struct DirLister::Shared {
    QPointer<QObject> context; // looked at on the GUI thread only
    ListingCallbacks callbacks;
};

// The handler the listing's results are posted to: once the lister (and with it
// the relay) is gone, whatever is still queued for it is dropped.
class DirLister::Relay : public Handler {
public:
    void MessageReceived(Message*) override {}
};

// What the reader, the status workers and the merger share.
struct DirLister::Pipeline {

    SortKey key;
    UniqueFd folder; // open while any job uses it

    std::mutex lock;
    std::condition_variable chunkQueued; // chunks queued, reading done or cancelled
    std::condition_variable mergeWork;   // runs handed over, a worker done, the GUI ready, cancelled
    std::deque<std::unique_ptr<Chunk>> chunks;
    bool readingDone = false;
    status_t end = B_ENTRY_NOT_FOUND; // what ended the reading
    int statting = 0;                 // status workers still at work
    std::vector<Run> handedOver;      // for the merger
    bool guiReady = true;             // the GUI thread is done with the last batch
    Clock::time_point readyAt;        // since when

    void Wake()
    {
        { std::lock_guard guard(lock); }
        chunkQueued.notify_all();
        mergeWork.notify_all();
    }

    // Builds the rows of one chunk, sorted; the statuses are read relative to
    // `dir`, the folder as this worker opened it (workers sharing one open
    // file would meet on its reference count at every call).
    Run StatChunk(std::unique_ptr<Chunk> chunk, int dir, const CancelToken& token) const
    {
        const KeyLess less(key);
        Run run;
        const size_t n = chunk->starts.size();
        run.keys.reserve(n + 1);
        run.rows.reserve(n + 1);
        if (chunk->parent) {
            run.keys.push_back(KeyOf(chunk->parent.get(), "..", key));
            run.rows.push_back(std::move(chunk->parent));
        }
        for (size_t i = 0; i < n; ++i) {
            if ((i & 63) == 0 && token.Cancelled())
                return {};
            const char* name = chunk->names.data() + chunk->starts[i];
            struct statx sx;
            if (::statx(dir, name, kStatxFlags, kStatxMask, &sx) != 0)
                continue; // vanished since it was read
            const struct stat st = StatOf(sx);
            struct stat target{};
            bool haveTarget = false;
            if (S_ISLNK(st.st_mode)) {
                struct statx tx;
                if (::statx(dir, name, AT_NO_AUTOMOUNT, STATX_TYPE, &tx) == 0) {
                    target.st_mode = tx.stx_mode;
                    haveTarget = true;
                }
            }
            auto row = std::make_unique<DirListItem>(std::string(name), st, haveTarget ? &target : nullptr);
            run.keys.push_back(KeyOf(row.get(), name, key));
            run.rows.push_back(std::move(row));
        }
        std::sort(run.keys.begin(), run.keys.end(), less);
        run.names.push_back(std::move(chunk));
        return run;
    }

    // What one status worker sorted: a stack of runs (PushRun), handed to the
    // merger as one run every kHandOverMs, the first rows at once.
    class Sorter {
    public:
        explicit Sorter(Pipeline& pipe) : fPipe(pipe), fLess(pipe.key) {}

        void Add(Run run, bool first)
        {
            PushRun(fStack, std::move(run), fLess);
            if (first || Clock::now() - fLast >= std::chrono::milliseconds(kHandOverMs))
                HandOver();
        }

        void HandOver()
        {
            fLast = Clock::now();
            Run all = MergeAll(fStack, fLess);
            if (all.Empty() && all.names.empty())
                return;
            {
                std::lock_guard guard(fPipe.lock);
                fPipe.handedOver.push_back(std::move(all));
            }
            fPipe.mergeWork.notify_one();
        }

    private:
        Pipeline& fPipe;
        KeyLess fLess;
        std::vector<Run> fStack;
        Clock::time_point fLast = Clock::now();
    };

    // A status worker ends: what it sorted goes to the merger.
    void WorkerDone(Sorter& sorter, const CancelToken& token)
    {
        if (!token.Cancelled())
            sorter.HandOver();
        {
            std::lock_guard guard(lock);
            --statting;
        }
        mergeWork.notify_one();
    }

    // One status worker: takes queued chunks until none are left.
    void StatLoop(const CancelToken& token)
    {
        Sorter sorter(*this);
        const UniqueFd own(::openat(folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const int dir = own.Get() >= 0 ? own.Get() : folder.Get();
        for (;;) {
            std::unique_ptr<Chunk> chunk;
            {
                std::unique_lock guard(lock);
                chunkQueued.wait(guard, [&] { return token.Cancelled() || !chunks.empty() || readingDone; });
                if (token.Cancelled() || chunks.empty())
                    break;
                chunk = std::move(chunks.front());
                chunks.pop_front();
            }
            const bool first = chunk->first;
            sorter.Add(StatChunk(std::move(chunk), dir, token), first);
        }
        WorkerDone(sorter, token);
    }

    // Queues a chunk for the status workers.
    void Queue(std::unique_ptr<Chunk> chunk)
    {
        {
            std::lock_guard guard(lock);
            chunks.push_back(std::move(chunk));
        }
        chunkQueued.notify_one();
    }

    // Reads the names of the folder open as `dir` but "." and "..", from
    // position `from` up to the first entry at `upTo` or later (kNoEnd: to the
    // end), handing them to `sink` in chunks, the first one small (with the
    // ".." row when there is one). Returns the status that ended the reading:
    // B_ENTRY_NOT_FOUND at the normal end.
    static constexpr uint64_t kNoEnd = ~uint64_t(0);
    status_t ReadNames(int dir, uint64_t from, uint64_t upTo, std::unique_ptr<DirListItem> parent,
        const std::function<void(std::unique_ptr<Chunk>)>& sink, const CancelToken& token, int* count)
    {
        if (from != 0 && ::lseek(dir, off_t(from), SEEK_SET) < 0)
            return StatusFromErrno(errno);
        std::vector<char> buf(kReadBytes);
        auto chunk = std::make_unique<Chunk>();
        chunk->first = true;
        chunk->parent = std::move(parent);
        size_t limit = kFirstBatch;
        auto push = [&](bool last) {
            if (!last && chunk->starts.empty())
                return;
            if (!chunk->starts.empty() || chunk->parent)
                sink(std::move(chunk));
            chunk = std::make_unique<Chunk>();
            chunk->names.reserve(kChunk * 24);
            limit = kChunk;
        };
        size_t readSize = kFirstReadBytes;
        for (;;) {
            if (token.Cancelled())
                return B_ENTRY_NOT_FOUND;
            long n = syscall(SYS_getdents64, dir, buf.data(), readSize);
            readSize = kReadBytes;
            if (n == 0) {
                push(true);
                return B_ENTRY_NOT_FOUND;
            }
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                const status_t status = StatusFromErrno(errno);
                push(true);
                return status;
            }
            for (long pos = 0; pos < n;) {
                auto* d = reinterpret_cast<linux_dirent64*>(buf.data() + pos);
                pos += d->d_reclen;
                // d_off is where the next entry is: at `upTo` or later, the rest
                // is another reader's.
                const bool last = upTo != kNoEnd && uint64_t(d->d_off) >= upTo;
                const char* name = reinterpret_cast<const char*>(d) + kNameOffset;
                if (!(name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))) {
                    chunk->starts.push_back(uint32_t(chunk->names.size()));
                    chunk->names.insert(chunk->names.end(), name, name + std::strlen(name) + 1);
                    ++*count;
                    if (chunk->starts.size() >= limit)
                        push(false);
                }
                if (last) {
                    push(true);
                    return B_ENTRY_NOT_FOUND;
                }
            }
        }
    }

    // Whether the folder's positions are hashes of the names in a range known
    // in advance (an indexed ext4 folder), so that readers can each take a
    // stretch of it.
    static bool HashPositions(int dir)
    {
        constexpr long kExt4Magic = 0xEF53;
        constexpr off_t kFewEntries = 256 * 1024; // bytes of folder: some thousand entries
        struct statfs fs;
        struct stat st;
        int flags = 0;
        return ::fstatfs(dir, &fs) == 0 && fs.f_type == kExt4Magic && ::fstat(dir, &st) == 0
            && st.st_size >= kFewEntries && ::ioctl(dir, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_INDEX_FL);
    }
};

int DirLister::StatThreads()
{
    constexpr int kMost = 16;
    return std::clamp(int(HardwareThreads()), 1, kMost);
}

DirLister::DirLister(const std::string& path, QObject* context, ListingCallbacks callbacks)
    : fPath(path), fShared(std::make_shared<Shared>()), fPipeline(std::make_shared<Pipeline>()),
      fRelay(std::make_unique<Relay>())
{
    fShared->context = context;
    fShared->callbacks = std::move(callbacks);
    fPipeline->key = fShared->callbacks.order;
    // The shared state outlives both sides: the jobs and queued deliveries hold it.
    Handler* relay = fRelay.get();
    WorkerPool::Shared().Run(fToken, [shared = fShared, pipe = fPipeline, relay, path](const CancelToken& token) {
        auto deliver = [shared, relay, token](auto fn) {
            if (token.Cancelled())
                return;
            PostCall(relay, [shared, token, fn]() mutable {
                if (!token.Cancelled() && shared->context)
                    fn(shared->callbacks);
            });
        };
        // Watched before it is read, so that no change made during the reading
        // is missed (they are applied once the listing is done).
        if (Handler* watcher = shared->callbacks.watcher) {
            const status_t watched = watch_node(path, B_WATCH_DIRECTORY, watcher, token);
            deliver([watched](ListingCallbacks& c) { if (c.watched) c.watched(watched); });
        }
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        status_t openStatus = fd < 0 ? StatusFromErrno(errno) : B_OK;
        const ListingStart start = openStatus == B_ENTRY_NOT_FOUND ? ListingStart::NothingToShow : ListingStart::Opened;
        deliver([start](ListingCallbacks& c) { if (c.opened) c.opened(start); });
        if (start == ListingStart::NothingToShow)
            return;

        // The ".." row leads up even when the folder itself cannot be read.
        std::unique_ptr<DirListItem> parent;
        if (path != "/") {
            struct stat st;
            if ((fd >= 0 && ::fstatat(fd, "..", &st, 0) == 0) || ::stat(ParentPath(path).c_str(), &st) == 0)
                parent = std::make_unique<DirListItem>();
        }
        if (fd < 0) {
            auto batch = std::make_shared<RowBatch>();
            if (parent)
                batch->push_back(std::move(parent));
            deliver([batch](ListingCallbacks& c) { if (c.batch) c.batch(*batch); });
            deliver([openStatus](ListingCallbacks& c) { if (c.finished) c.finished(ListingResult::Failed(openStatus)); });
            return;
        }
        pipe->folder = UniqueFd(fd);

        const int workers = StatThreads();
        pipe->statting = workers; // this job is one of them once the names are read
        WorkerPool::Shared().Run(token, [pipe, deliver, relay, shared, workers](const CancelToken& token) {
            // The merger: what the status workers hand over joins the sorted
            // whole, which goes to the GUI thread with the rows that are new.
            const KeyLess less(pipe->key);
            const auto interval = std::chrono::milliseconds(kBatchIntervalMs);
            // Rows that come slowly (a network folder) still show this often.
            const auto kLongestWait = std::chrono::milliseconds(kLongestWaitMs);
            std::vector<Key> whole, scratch;
            std::vector<std::unique_ptr<Chunk>> names; // what `whole` points into
            // What came since the last batch, a stack of runs (PushRun).
            std::vector<Run> stack;
            std::vector<Run> later; // runs that came with the first one, for the next batch
            auto pendingRows = [&] { return !stack.empty() || !later.empty(); };
            bool sentAny = false;

            for (;;) {
                std::vector<Run> runs;
                bool done = false, guiReady = false, nearlyDone = false;
                Clock::time_point readyAt;
                {
                    std::unique_lock guard(pipe->lock);
                    auto ready = [&] {
                        const bool statDone = pipe->readingDone && pipe->statting == 0;
                        return token.Cancelled() || !pipe->handedOver.empty()
                            || ((pendingRows() || statDone) && pipe->guiReady
                                && (statDone || Clock::now() - pipe->readyAt >= interval));
                    };
                    while (!ready())
                        pipe->mergeWork.wait_for(guard, std::chrono::milliseconds(5));
                    if (token.Cancelled())
                        return;
                    runs.swap(pipe->handedOver);
                    done = pipe->readingDone && pipe->statting == 0;
                    // Most workers are done: the others, which read as many
                    // entries, end soon.
                    nearlyDone = pipe->readingDone && pipe->statting > 0 && 2 * pipe->statting <= workers;
                    // Never two batches at once: the GUI thread has time for
                    // everything else between them.
                    guiReady = pipe->guiReady && (done || Clock::now() - pipe->readyAt >= interval);
                    readyAt = pipe->readyAt;
                }
                // The first run that comes goes out alone, whatever else came
                // with it: the first rows show while the rest is being read.
                bool firstOnly = !sentAny && !runs.empty() && stack.empty();
                for (Run& run : runs) {
                    if (firstOnly && !stack.empty()) {
                        firstOnly = false;
                        later.push_back(std::move(run));
                        continue;
                    }
                    PushRun(stack, std::move(run), less);
                }
                // The first rows go at once; then a batch when it would at least
                // double the rows shown, so that the view, which lays every row
                // out again for each batch, does so a few times only.
                size_t pendingCount = 0;
                for (const Run& run : stack)
                    pendingCount += run.keys.size();
                for (const Run& run : later)
                    pendingCount += run.keys.size();
                const bool send = pendingRows()
                    && (!sentAny
                        || (guiReady
                            && (done || (!nearlyDone && pendingCount >= whole.size())
                                || Clock::now() - readyAt >= kLongestWait)));
                if (send) {
                    // Once the statuses are read, the workers' cores are free
                    // for the merging that is left.
                    const size_t parts = done ? size_t(StatThreads()) : 1;
                    Run pending = done ? MergeTree(stack, less, parts) : MergeAll(stack, less);
                    scratch.resize(whole.size() + pending.keys.size());
                    MergeKeys(whole, pending.keys, scratch, less, parts);
                    whole.swap(scratch);
                    for (Run& run : later)
                        stack.push_back(std::move(run));
                    later.clear();
                    names.insert(names.end(), std::make_move_iterator(pending.names.begin()),
                        std::make_move_iterator(pending.names.end()));
                    auto batch = std::make_shared<SortedBatch>();
                    batch->rows = std::move(pending.rows);
                    batch->key = pipe->key;
                    batch->order.reserve(whole.size());
                    for (const Key& k : whole)
                        batch->order.push_back(k.row);
                    {
                        std::lock_guard guard(pipe->lock);
                        pipe->guiReady = false;
                    }
                    if (token.Cancelled())
                        return;
                    PostCall(relay, [shared, token, pipe, batch]() {
                        if (!token.Cancelled() && shared->context && shared->callbacks.sorted)
                            shared->callbacks.sorted(*batch);
                        // Ready once what the batch started (the view's layout,
                        // queued by the model's signals) is done as well.
                        QTimer::singleShot(0, [pipe] {
                            {
                                std::lock_guard guard(pipe->lock);
                                pipe->guiReady = true;
                                pipe->readyAt = Clock::now();
                            }
                            pipe->mergeWork.notify_one();
                        });
                    });
                    sentAny = true;
                }
                if (done && !pendingRows() && guiReady) {
                    // What the merging took is given back before the list hears
                    // the end: a big folder's keys must not stay resident.
                    whole = std::vector<Key>();
                    scratch = std::vector<Key>();
                    names.clear();
                    ::malloc_trim(0);
                    // The readers end with B_ENTRY_NOT_FOUND when they reach the end.
                    const ListingResult end = pipe->end == B_ENTRY_NOT_FOUND || pipe->end == B_OK
                        ? ListingResult::Complete()
                        : ListingResult::Failed(pipe->end);
                    deliver([end](ListingCallbacks& c) { if (c.finished) c.finished(end); });
                    return;
                }
            }
        });
        if (workers > 1 && Pipeline::HashPositions(fd)) {
            // Every worker reads a stretch of the positions (of the name
            // hashes: 63 bits) and builds the rows of what it read itself.
            {
                std::lock_guard guard(pipe->lock);
                pipe->readingDone = true; // nothing is queued
            }
            auto left = std::make_shared<std::atomic<int>>(workers);
            auto counted = std::make_shared<std::atomic<int>>(0);
            auto range = [pipe, deliver, left, counted, workers](int k, std::unique_ptr<DirListItem> parent,
                             const CancelToken& token) {
                const uint64_t span = (uint64_t(1) << 63) / uint64_t(workers);
                const uint64_t from = uint64_t(k) * span;
                const uint64_t upTo = k + 1 == workers ? Pipeline::kNoEnd : from + span;
                Pipeline::Sorter sorter(*pipe);
                int count = 0;
                status_t end = B_ENTRY_NOT_FOUND;
                const UniqueFd listing(::openat(pipe->folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                const int dir = listing.Get();
                if (dir < 0) {
                    end = StatusFromErrno(errno);
                } else {
                    end = pipe->ReadNames(dir, from, upTo, std::move(parent),
                        [&](std::unique_ptr<Chunk> chunk) {
                            const bool first = chunk->first;
                            sorter.Add(pipe->StatChunk(std::move(chunk), dir, token), first);
                        },
                        token, &count);
                }
                if (end != B_ENTRY_NOT_FOUND) {
                    std::lock_guard guard(pipe->lock);
                    if (pipe->end == B_ENTRY_NOT_FOUND)
                        pipe->end = end;
                }
                const int all = counted->fetch_add(count) + count;
                if (left->fetch_sub(1) == 1)
                    deliver([all](ListingCallbacks& c) { if (c.counted) c.counted(all); });
                pipe->WorkerDone(sorter, token);
            };
            for (int k = 1; k < workers; ++k)
                WorkerPool::Shared().Run(token, [range, k](const CancelToken& token) { range(k, nullptr, token); });
            range(0, std::move(parent), token);
            return;
        }

        for (int i = 1; i < workers; ++i)
            WorkerPool::Shared().Run(token, [pipe](const CancelToken& token) { pipe->StatLoop(token); });
        int count = 0;
        const status_t end = pipe->ReadNames(fd, 0, Pipeline::kNoEnd, std::move(parent),
            [&](std::unique_ptr<Chunk> chunk) { pipe->Queue(std::move(chunk)); }, token, &count);
        {
            std::lock_guard guard(pipe->lock);
            pipe->readingDone = true;
            pipe->end = end;
        }
        pipe->chunkQueued.notify_all();
        deliver([count](ListingCallbacks& c) { if (c.counted) c.counted(count); });
        pipe->StatLoop(token);
    });
}

DirLister::~DirLister()
{
    Cancel();
}

void DirLister::Cancel()
{
    fToken.Cancel();
    fPipeline->Wake();
}
