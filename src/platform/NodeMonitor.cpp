#include "platform/NodeMonitor.h"

#include "platform/Volumes.h"
#include "platform/Worker.h"
#include "platform/UniqueFd.h"

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <deque>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <set>
#include <thread>
#include <string_view>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

// One read() takes this much; a burst of ten thousand creations fits in a few reads.
constexpr size_t kReadBufferSize = 64 * 1024;
// Reads per activation before control goes back to the event loop, so a writer
// that never stops cannot starve the GUI (the notifier fires again at once).
constexpr int kMaxReadsPerActivation = 64;
// How long the first half of a rename waits for its second half when a read
// happened to end between the two (the kernel queues them one after the other).
constexpr int kMoveFlushDelayMs = 20;
// A file being written reports a change for every write; while it goes on, a
// node's status change is told at most every kWritePaceMs (closing or a change
// of its attributes is told at once), on this clock.
std::atomic<PaceClock> gPaceClock{nullptr};
std::chrono::steady_clock::time_point PaceNow()
{
    const PaceClock clock = gPaceClock.load(std::memory_order_acquire);
    return clock ? clock() : std::chrono::steady_clock::now();
}
// Above this many remembered writes, the expired ones are forgotten.
constexpr size_t kModifyMemoryPrune = 1024;
// How soon a mount change seen while handlers run is looked at again.
constexpr int kMountRetryDelayMs = 10;
// Batches naming at least this many entries look them up on several threads, in
// chunks of kLookupChunk, on the batch's worker and at most kLookupHelpers more.
constexpr size_t kParallelLookups = 512;
constexpr size_t kLookupChunk = 256;
constexpr size_t kLookupHelpers = 7;
// The worker translating a batch lets go of the tables after this many events,
// so that a watch started or stopped on the GUI thread meanwhile waits little.
constexpr size_t kTranslateChunk = 256;
// A batch of at least this many events counts as part of a burst: after it, the
// batch job waits up to kBurstPauseMs for more before it ends, and lets a few
// events gather for kBurstGatherUs rather than make a batch of each.
constexpr size_t kBurstEvents = 64;
constexpr int kBurstPauseMs = 5;
constexpr int kBurstGatherUs = 500;
// Buffer for reading /proc/self/mountinfo.
constexpr size_t kMountInfoChunk = 16 * 1024;

constexpr uint32_t kEntryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr uint32_t kChangeEvents = IN_ATTRIB | IN_MODIFY | IN_CLOSE_WRITE;
constexpr uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF; // IN_UNMOUNT and IN_IGNORED always come
constexpr uint32_t kNodeFlags = B_WATCH_NAME | B_WATCH_STAT | B_WATCH_ATTR | B_WATCH_DIRECTORY;

uint32_t KernelMask(uint32_t flags)
{
    uint32_t mask = 0;
    if (flags & B_WATCH_DIRECTORY)
        mask |= kEntryEvents | kChangeEvents | kSelfEvents | IN_EXCL_UNLINK;
    if (flags & B_WATCH_STAT)
        mask |= kChangeEvents;
    if (flags & B_WATCH_ATTR)
        mask |= IN_ATTRIB;
    if (flags & B_WATCH_NAME)
        mask |= kSelfEvents;
    return mask;
}

// One handler's interest in one kernel watch, with the path it asked for (the
// paths in its messages are built from it).
struct Subscription {
    Handler* handler = nullptr;
    uint32_t flags = 0;
    std::string path;
};

// One kernel watch (one inode), shared by every handler that watches it.
struct KernelWatch {
    int wd = -1;
    dev_t device = 0;
    ino_t node = 0;
    std::string path; // the path the watch was added with
    std::vector<Subscription> subscriptions;
    // Entry name -> inode, for entries this watch has seen (created, moved in,
    // changed): a removed entry can no longer be examined.
    std::unordered_map<std::string, ino_t> nodes;

    bool HasFolderWatchers() const
    {
        return std::any_of(subscriptions.begin(), subscriptions.end(),
            [](const Subscription& s) { return (s.flags & B_WATCH_DIRECTORY) != 0; });
    }

    const Subscription* Find(const Handler* handler) const
    {
        for (const auto& s : subscriptions)
            if (s.handler == handler)
                return &s;
        return nullptr;
    }
};

// What the monitor knows of a handler. The serial tells a handler apart from a
// newcomer that got the address of one that was destroyed.
struct HandlerInfo {
    uint64_t serial = 0;
    std::vector<int> wds;
    bool mounts = false;
};

struct RawEvent {
    int wd = -1;
    uint32_t mask = 0;
    uint32_t cookie = 0;
    std::string name;
};

// A message waiting to be handed over, with what must still hold when its turn
// comes: the handler is the same one and still watches what the message is about.
struct Delivery {
    Handler* handler = nullptr;
    uint64_t serial = 0;
    int wd[2] = {-1, -1}; // the watches the message is about (-1: none)
    uint32_t flag = 0;    // the watch flag the message answers
    Message message{B_NODE_MONITOR};
};

std::string ReadWholeFile(int fd)
{
    std::string text;
    if (lseek(fd, 0, SEEK_SET) < 0)
        return text;
    char chunk[kMountInfoChunk];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(chunk, size_t(n));
    }
    return text;
}

std::string ChildPath(const std::string& folder, const std::string& name)
{
    return JoinPath(folder, name);
}

// The inotify service: owns the inotify descriptor and the mountinfo descriptor,
// both read through socket notifiers on the GUI thread, and turns what they
// report into B_NODE_MONITOR messages handed directly to the watching handlers.
// What inotify reports is taken in batches: a batch's entries are looked up and
// its messages made on a serial worker, which also reads what the kernel queued
// while it worked (a burst need not wait for a busy GUI thread), and the
// messages are delivered on the GUI thread in the order the batches came.
// The tables are guarded by fLock (a handler may be destroyed on another
// thread); the lock is never held while a handler runs.
class NodeMonitorService : public QObject {
public:
    static NodeMonitorService* Get()
    {
        // Created on the GUI thread on first use; never destroyed, so handlers
        // destroyed during static destruction still find it.
        static NodeMonitorService* service = new NodeMonitorService;
        return service;
    }
    static NodeMonitorService* IfCreated() { return sInstance.load(std::memory_order_acquire); }

    status_t Watch(const std::string& path, uint32_t flags, Handler* target);
    status_t Prepare();
    status_t WatchFromWorker(const std::string& path, uint32_t flags, Handler* target, const CancelToken& wanted);
    status_t StopAll(Handler* target);
    status_t StopPath(const std::string& path, Handler* target);
    bool Idle()
    {
        std::lock_guard guard(fIncomingLock);
        return !fBatchQueued && fFinished.empty();
    }

    static void HandlerDestroyed(Handler* handler)
    {
        if (NodeMonitorService* service = IfCreated())
            service->StopAll(handler);
    }

private:
    NodeMonitorService();

    status_t EnsureInotifyLocked();
    status_t WatchNodeLocked(const std::string& path, uint32_t flags, Handler* target);
    status_t WatchMountsLocked(Handler* target);
    HandlerInfo& InfoLocked(Handler* handler);
    void RemoveSubscriptionLocked(int wd, Handler* handler, uint32_t flags);
    void DropWatchLocked(int wd, bool removeFromKernel);
    bool StillWantedLocked(const Delivery& d) const;

    // Reads the kernel queue and queues what it held as the next batch. `final`:
    // first halves of renames at its end are told now (their partner is not
    // coming); `timed`: a timer's turn, which has the worker look at what it
    // held back even when the kernel queue is empty.
    void ReadEvents(bool final, bool timed = false);
    // Appends what the kernel has queued (fIncomingLock held).
    void ReadKernelQueue(std::vector<RawEvent>* events);
    // The batch job: works off what was read, then what the kernel queued
    // meanwhile, until nothing is left (on fStatWorker).
    void WorkOffIncoming(const CancelToken& token);
    // What the worker read of an entry: its status (lstat) and, for a link, the
    // mode of its target (0 when the target cannot be read).
    struct LookedUp {
        bool found = false;
        struct stat st {};
        mode_t targetMode = 0;
    };
    using BatchStats = std::unordered_map<std::string, LookedUp>;
    // What the worker made of a batch: its messages, the watches the kernel
    // ended and the folders that moved away.
    struct BatchResult {
        std::vector<Delivery> deliveries;
        std::vector<int> ignored, gone;
        bool deferred = false;  // first halves of renames wait for the next batch
        uint64_t deferral = 0;  // which deferral that is (fDeferrals)
        bool throttled = false; // writes are held back for a while
    };
    // The worker's part of a batch: what the batch before held back and what
    // was read, its entries looked up, its messages made.
    // `final` is about the deferral numbered `finalFor`: once others came since,
    // it no longer applies.
    void WorkOffBatch(std::vector<RawEvent>& read, bool final, uint64_t finalFor, bool replayThrottled,
        const CancelToken& token, BatchResult* result);
    // The rest of the batches the worker is done with, in their order (GUI thread).
    void FinishBatches();
    // The status of an entry as the batch's worker read it; `looked` (when
    // given) is set to what the worker read, null for an entry it did not read.
    bool StatOf(const std::string& path, struct stat* st, const LookedUp** looked = nullptr) const;
    // Whether a change event is told now (false: held back for a while).
    bool Throttle(const RawEvent& e, std::chrono::steady_clock::time_point now);
    // Takes fLock itself, a chunk of events at a time.
    void Translate(std::vector<RawEvent>& events, bool final, std::vector<Delivery>* out,
        std::vector<int>* ignored, std::vector<int>* gone);
    void Deliver(std::vector<Delivery>& deliveries);
    // Turns the notifier on or off: it listens while no handler runs
    // (fDelivering) and no batch job reads the queue itself (fBatchQueued).
    // While a job does, a reader woken by every event the kernel queues would
    // slow down whoever makes them. The Locked form holds fIncomingLock.
    void ListenForEvents();
    void ListenForEventsLocked();
    void MountsChanged();

    // Builders of the messages of one event (fLock held).
    void AddFor(std::vector<Delivery>* out, const KernelWatch& w, uint32_t flag,
        const std::function<void(Message&, const Subscription&)>& fill);
    void EntryCreated(std::vector<Delivery>* out, KernelWatch& w, const std::string& name);
    void EntryRemoved(std::vector<Delivery>* out, KernelWatch& w, const std::string& name);
    void EntryMoved(std::vector<Delivery>* out, KernelWatch& from, const std::string& fromName, KernelWatch& to,
        const std::string& toName);
    void EntryChanged(std::vector<Delivery>* out, KernelWatch& w, const std::string& name);
    void NodeChanged(std::vector<Delivery>* out, KernelWatch& w, uint32_t mask);
    void NodeGone(std::vector<Delivery>* out, KernelWatch& w, uint32_t mask);
    void EventsDropped(std::vector<Delivery>* out);

    static inline std::atomic<NodeMonitorService*> sInstance{nullptr};

    mutable std::mutex fLock;
    // Counts the changes of who watches what (made under fLock), so that a
    // delivery like the one before needs no second look at the tables.
    std::atomic<uint64_t> fTablesChanged{0};
    int fInotify = -1;
    QSocketNotifier* fNotifier = nullptr;
    QTimer* fMoveFlushTimer = nullptr;
    std::vector<char> fBuffer;
    std::unordered_map<int, KernelWatch> fWatches;
    std::unordered_map<Handler*, HandlerInfo> fHandlers;
    uint64_t fNextSerial = 1;
    // The state below marked "batch state" belongs to the batch jobs of
    // fStatWorker, which run one at a time; the GUI thread never touches it.
    std::vector<RawEvent> fDeferred; // trailing first halves of renames; batch state
    uint64_t fDeferrals = 0;         // how often halves were left for later; batch state
    uint64_t fFlushFor = 0;          // the deferral fMoveFlushTimer runs for (GUI thread only)
    // Writes held back by the throttle, and when each (watch, name) was last told
    // of a write; batch state.
    QTimer* fThrottleTimer = nullptr;
    std::vector<RawEvent> fThrottled;
    std::map<std::pair<int, std::string>, std::chrono::steady_clock::time_point> fModifyTold;
    bool fDelivering = false;        // GUI thread only
    // The look-ups of the batch being translated (batch state).
    BatchStats fBatchStats;
    // Batches are worked off one after another on fStatWorker while the GUI
    // thread reads the next ones and delivers the ones before: a burst of events
    // keeps both busy instead of each waiting for the other.
    SerialWorker fStatWorker;
    // Events read and not yet taken by a batch, with what the reads asked for.
    // The kernel queue is read by the GUI thread (its notifier) and by the batch
    // job between batches, always under fIncomingLock, so events keep their
    // order; one job at a time takes all that was read (fBatchQueued).
    std::mutex fIncomingLock;
    std::vector<RawEvent> fIncoming;
    bool fIncomingFinal = false;
    uint64_t fIncomingFinalFor = 0;
    bool fIncomingReplay = false;
    bool fBatchQueued = false;
    // Batches the worker is done with, waiting for their delivery (GUI thread only).
    std::deque<std::shared_ptr<BatchResult>> fFinished;
    bool fFinishRetry = false;
    struct Relay : Handler {
        void MessageReceived(Message*) override {}
    } fRelay; // the worker's results are posted to it
    // Batch-local: (handler, device, node) already told of a status change; batch state.
    std::set<std::tuple<Handler*, dev_t, ino_t>> fStatTold;

    int fMountInfo = -1;
    QSocketNotifier* fMountNotifier = nullptr;
    std::vector<Volume> fMounts;
};

NodeMonitorService::NodeMonitorService()
{
    fBuffer.resize(kReadBufferSize);
    fMoveFlushTimer = new QTimer(this);
    fMoveFlushTimer->setSingleShot(true);
    fMoveFlushTimer->setInterval(kMoveFlushDelayMs);
    QObject::connect(fMoveFlushTimer, &QTimer::timeout, this, [this] { ReadEvents(true, true); });
    fThrottleTimer = new QTimer(this);
    fThrottleTimer->setSingleShot(true);
    fThrottleTimer->setInterval(kWritePaceMs);
    QObject::connect(fThrottleTimer, &QTimer::timeout, this, [this] { ReadEvents(false, true); });
    sInstance.store(this, std::memory_order_release);
    SetHandlerDestroyedHook(&NodeMonitorService::HandlerDestroyed);
}

status_t NodeMonitorService::EnsureInotifyLocked()
{
    if (fInotify >= 0)
        return B_OK;
    fInotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fInotify < 0)
        return StatusFromErrno(errno);
    fNotifier = new QSocketNotifier(fInotify, QSocketNotifier::Read, this);
    QObject::connect(fNotifier, &QSocketNotifier::activated, this, [this] { ReadEvents(false); });
    return B_OK;
}

HandlerInfo& NodeMonitorService::InfoLocked(Handler* handler)
{
    fTablesChanged.fetch_add(1, std::memory_order_release);
    auto [it, inserted] = fHandlers.try_emplace(handler);
    if (inserted)
        it->second.serial = fNextSerial++;
    return it->second;
}

status_t NodeMonitorService::Watch(const std::string& path, uint32_t flags, Handler* target)
{
    if (!target)
        return B_BAD_VALUE;
    if (flags == B_STOP_WATCHING)
        return StopPath(path, target);
    if (flags & ~(kNodeFlags | B_WATCH_MOUNT))
        return B_BAD_VALUE;
    std::lock_guard guard(fLock);
    status_t result = B_OK;
    if (flags & B_WATCH_MOUNT)
        result = WatchMountsLocked(target);
    if (flags & kNodeFlags) {
        status_t nodeResult = WatchNodeLocked(path, flags & kNodeFlags, target);
        if (nodeResult != B_OK)
            result = nodeResult;
    }
    return result;
}

status_t NodeMonitorService::Prepare()
{
    std::lock_guard guard(fLock);
    return EnsureInotifyLocked();
}

status_t NodeMonitorService::WatchFromWorker(
    const std::string& path, uint32_t flags, Handler* target, const CancelToken& wanted)
{
    if (!target || flags == 0 || (flags & ~kNodeFlags))
        return B_BAD_VALUE;
    {
        std::lock_guard guard(fLock);
        if (fInotify < 0)
            return B_NO_INIT;
    }
    // The kernel marks a folder's cached entries when the folder gets its first
    // watch. A watch of our own, made here without the lock, takes that time;
    // the monitor's watch made under the lock then finds them marked. Ours goes
    // once that one exists, so the folder is never without a watch in between.
    const UniqueFd warm(inotify_init1(IN_CLOEXEC));
    if (warm.Valid())
        inotify_add_watch(warm.Get(), path.c_str(), KernelMask(flags));
    status_t result = B_OK;
    {
        std::lock_guard guard(fLock);
        if (!wanted.Cancelled())
            result = WatchNodeLocked(path, flags, target);
    }
    return result;
}

status_t NodeMonitorService::WatchNodeLocked(const std::string& givenPath, uint32_t flags, Handler* target)
{
    if (givenPath.empty())
        return B_BAD_VALUE;
    // Entry paths are built from this one later, when the working folder may differ.
    std::string path = givenPath;
    if (path[0] != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd))
            return StatusFromErrno(errno);
        path = JoinPath(cwd, path);
    }
    if (status_t status = EnsureInotifyLocked(); status != B_OK)
        return status;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return StatusFromErrno(errno);
    if ((flags & B_WATCH_DIRECTORY) && !S_ISDIR(st.st_mode))
        return B_NOT_A_DIRECTORY;
    // IN_MASK_ADD: the kernel mask only grows while the watch lives; what a
    // handler did not ask for is filtered out by its subscription flags.
    int wd = inotify_add_watch(fInotify, path.c_str(), KernelMask(flags) | IN_MASK_ADD);
    if (wd < 0) {
        // ENOSPC here means the user's watch limit is reached, not a full disk.
        return errno == ENOSPC ? B_NO_MEMORY : StatusFromErrno(errno);
    }
    auto [it, inserted] = fWatches.try_emplace(wd);
    KernelWatch& w = it->second;
    if (inserted) {
        w.wd = wd;
        w.device = st.st_dev;
        w.node = st.st_ino;
        w.path = path;
    }
    bool found = false;
    for (auto& s : w.subscriptions) {
        if (s.handler == target) {
            s.flags |= flags;
            found = true;
        }
    }
    if (!found)
        w.subscriptions.push_back({target, flags, path});
    HandlerInfo& info = InfoLocked(target);
    if (std::find(info.wds.begin(), info.wds.end(), wd) == info.wds.end())
        info.wds.push_back(wd);
    return B_OK;
}

status_t NodeMonitorService::WatchMountsLocked(Handler* target)
{
    if (fMountInfo < 0) {
        fMountInfo = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        if (fMountInfo < 0)
            return StatusFromErrno(errno);
        fMounts = ParseMountInfo(ReadWholeFile(fMountInfo), false);
        // The kernel flags a change of the mount table as an exceptional
        // condition (POLLPRI | POLLERR) on an open mountinfo file.
        fMountNotifier = new QSocketNotifier(fMountInfo, QSocketNotifier::Exception, this);
        QObject::connect(fMountNotifier, &QSocketNotifier::activated, this, [this] { MountsChanged(); });
    }
    InfoLocked(target).mounts = true;
    return B_OK;
}

void NodeMonitorService::DropWatchLocked(int wd, bool removeFromKernel)
{
    fTablesChanged.fetch_add(1, std::memory_order_release);
    auto it = fWatches.find(wd);
    if (it == fWatches.end())
        return;
    for (const auto& s : it->second.subscriptions) {
        auto hi = fHandlers.find(s.handler);
        if (hi == fHandlers.end())
            continue;
        std::erase(hi->second.wds, wd);
        if (hi->second.wds.empty() && !hi->second.mounts)
            fHandlers.erase(hi);
    }
    if (removeFromKernel && fInotify >= 0)
        inotify_rm_watch(fInotify, wd);
    fWatches.erase(it);
}

void NodeMonitorService::RemoveSubscriptionLocked(int wd, Handler* handler, uint32_t flags)
{
    fTablesChanged.fetch_add(1, std::memory_order_release);
    auto it = fWatches.find(wd);
    if (it == fWatches.end())
        return;
    KernelWatch& w = it->second;
    bool removed = false;
    for (auto s = w.subscriptions.begin(); s != w.subscriptions.end(); ++s) {
        if (s->handler != handler)
            continue;
        s->flags &= ~flags;
        if (s->flags == 0) {
            w.subscriptions.erase(s);
            removed = true;
        }
        break;
    }
    if (removed) {
        auto hi = fHandlers.find(handler);
        if (hi != fHandlers.end()) {
            std::erase(hi->second.wds, wd);
            if (hi->second.wds.empty() && !hi->second.mounts)
                fHandlers.erase(hi);
        }
    }
    if (w.subscriptions.empty())
        DropWatchLocked(wd, true);
}

status_t NodeMonitorService::StopAll(Handler* target)
{
    std::lock_guard guard(fLock);
    auto hi = fHandlers.find(target);
    if (hi == fHandlers.end())
        return B_OK;
    std::vector<int> wds = hi->second.wds;
    fTablesChanged.fetch_add(1, std::memory_order_release);
    hi->second.mounts = false;
    for (int wd : wds)
        RemoveSubscriptionLocked(wd, target, ~0u);
    fHandlers.erase(target);
    return B_OK;
}

status_t NodeMonitorService::StopPath(const std::string& path, Handler* target)
{
    std::lock_guard guard(fLock);
    auto hi = fHandlers.find(target);
    if (hi == fHandlers.end())
        return B_BAD_VALUE;
    struct stat st;
    const bool exists = !path.empty() && ::stat(path.c_str(), &st) == 0;
    std::vector<int> matching;
    for (int wd : hi->second.wds) {
        auto it = fWatches.find(wd);
        if (it == fWatches.end())
            continue;
        const KernelWatch& w = it->second;
        const Subscription* s = w.Find(target);
        bool same = (exists && w.device == st.st_dev && w.node == st.st_ino) || w.path == path
            || (s && s->path == path);
        if (same)
            matching.push_back(wd);
    }
    for (int wd : matching)
        RemoveSubscriptionLocked(wd, target, ~0u);
    return matching.empty() ? B_BAD_VALUE : B_OK;
}

bool NodeMonitorService::StillWantedLocked(const Delivery& d) const
{
    auto hi = fHandlers.find(d.handler);
    if (hi == fHandlers.end() || hi->second.serial != d.serial)
        return false; // destroyed, stopped, or a newcomer at the same address
    if (d.flag == B_WATCH_MOUNT)
        return hi->second.mounts;
    auto watches = [&](int wd) {
        auto it = fWatches.find(wd);
        if (it == fWatches.end())
            return false;
        const Subscription* s = it->second.Find(d.handler);
        return s && (s->flags & d.flag);
    };
    if (d.wd[0] < 0) {
        for (int wd : hi->second.wds)
            if (watches(wd))
                return true;
        return false;
    }
    return watches(d.wd[0]) || (d.wd[1] >= 0 && watches(d.wd[1]));
}

void NodeMonitorService::ReadKernelQueue(std::vector<RawEvent>* events)
{
    if (fInotify < 0)
        return;
    for (int reads = 0; reads < kMaxReadsPerActivation; ++reads) {
        ssize_t n = ::read(fInotify, fBuffer.data(), fBuffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // EAGAIN: drained
        size_t pos = 0;
        while (pos + sizeof(inotify_event) <= size_t(n)) {
            inotify_event header;
            std::memcpy(&header, fBuffer.data() + pos, sizeof header);
            RawEvent e;
            e.wd = header.wd;
            e.mask = header.mask;
            e.cookie = header.cookie;
            if (header.len > 0) {
                const char* name = fBuffer.data() + pos + sizeof(inotify_event);
                e.name.assign(name, strnlen(name, header.len));
            }
            events->push_back(std::move(e));
            pos += sizeof(inotify_event) + header.len;
        }
    }
}

void NodeMonitorService::ReadEvents(bool final, bool timed)
{
    if (fDelivering) {
        // A handler runs a nested event loop; come back when it returns.
        fMoveFlushTimer->start();
        return;
    }
    std::lock_guard guard(fIncomingLock);
    const size_t before = fIncoming.size();
    ReadKernelQueue(&fIncoming);
    if (fIncoming.size() == before && !timed)
        return;
    // The batch takes the first halves of renames the one before left (see Translate).
    fMoveFlushTimer->stop();
    if (final) {
        fIncomingFinal = true;
        fIncomingFinalFor = fFlushFor;
    }
    // Writes held back are looked at again once their interval is over.
    fIncomingReplay = fIncomingReplay || !fThrottleTimer->isActive();
    if (fBatchQueued)
        return; // the worker takes these with its next batch
    fBatchQueued = true;
    ListenForEventsLocked();
    // The entries a batch names are looked up, and its messages made, on a
    // worker, never here: a look-up can block for long on a slow or dead mount.
    fStatWorker.Run([this](const CancelToken& token) {
        WorkOffIncoming(token);
        // Nothing was left: the notifier listens again, unless another job
        // started meanwhile (it reports at once what came since, if anything did).
        PostCall(&fRelay, [this] { ListenForEvents(); });
    });
}

void NodeMonitorService::WorkOffIncoming(const CancelToken& token)
{
    bool burst = false; // the batch before was big: more is likely on its way
    for (bool first = true;; first = false) {
        std::vector<RawEvent> read;
        bool final = false, replayThrottled = false;
        uint64_t finalFor = 0;
        {
            std::unique_lock guard(fIncomingLock);
            // What the kernel queued meanwhile is read here as well: during a
            // burst the next batch need not wait for the GUI thread to read it.
            if (!token.Cancelled())
                ReadKernelQueue(&fIncoming);
            if (burst && !token.Cancelled() && fIncoming.size() < kBurstEvents) {
                // A few events at a time would make a batch and a delivery each:
                // let the burst fill the next batch a little, or end. The GUI
                // thread may read meanwhile, so the wait looks at both.
                for (int waited = 0; fIncoming.empty() && waited < kBurstPauseMs && !token.Cancelled(); ++waited) {
                    guard.unlock();
                    pollfd readable{fInotify, POLLIN, 0};
                    ::poll(&readable, 1, 1);
                    guard.lock();
                    ReadKernelQueue(&fIncoming);
                }
                if (!fIncoming.empty()) {
                    guard.unlock();
                    std::this_thread::sleep_for(std::chrono::microseconds(kBurstGatherUs));
                    guard.lock();
                    ReadKernelQueue(&fIncoming);
                }
            }
            if (token.Cancelled() || (!first && fIncoming.empty() && !fIncomingFinal && !fIncomingReplay)) {
                fBatchQueued = false;
                return;
            }
            read.swap(fIncoming);
            std::swap(final, fIncomingFinal);
            finalFor = fIncomingFinalFor;
            std::swap(replayThrottled, fIncomingReplay);
        }
        burst = read.size() >= kBurstEvents;
        auto result = std::make_shared<BatchResult>();
        WorkOffBatch(read, final, finalFor, replayThrottled, token, result.get());
        if (token.Cancelled() || (result->deliveries.empty() && result->ignored.empty() && result->gone.empty()
                && !result->deferred && !result->throttled))
            continue;
        PostCall(&fRelay, [this, result] {
            fFinished.push_back(result);
            FinishBatches();
        });
    }
}

void NodeMonitorService::WorkOffBatch(std::vector<RawEvent>& read, bool final, uint64_t finalFor,
    bool replayThrottled, const CancelToken& token, BatchResult* result)
{
    // The halves left waiting are told as they are once they waited their time;
    // halves left since then (the batch job may have read and taken the old ones
    // meanwhile) wait for their own turn.
    final = final && !fDeferred.empty() && finalFor == fDeferrals;
    // What the batch before held back goes first, in the order it came.
    std::vector<RawEvent> events = std::move(fDeferred);
    fDeferred.clear();
    if (replayThrottled) {
        // Told now, unless another tell of the node came meanwhile (Throttle).
        for (auto& e : fThrottled)
            events.push_back(std::move(e));
        fThrottled.clear();
    }
    if (events.empty())
        events.swap(read);
    else
        events.insert(events.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
    if (events.empty())
        return;

    std::vector<std::string> paths;
    {
        std::lock_guard guard(fLock);
        for (const RawEvent& e : events) {
            if (e.name.empty() || !(e.mask & (IN_CREATE | IN_MOVED_TO | kChangeEvents)))
                continue;
            auto it = fWatches.find(e.wd);
            if (it != fWatches.end())
                paths.push_back(ChildPath(it->second.path, e.name));
        }
    }
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());

    std::vector<LookedUp> found(paths.size());
    auto lookUp = [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end && !token.Cancelled(); ++i) {
            LookedUp& e = found[i];
            e.found = ::lstat(paths[i].c_str(), &e.st) == 0;
            struct stat target;
            if (e.found && S_ISLNK(e.st.st_mode) && ::stat(paths[i].c_str(), &target) == 0)
                e.targetMode = target.st_mode;
        }
    };
    if (paths.size() >= kParallelLookups)
        ForEachChunk(paths.size(), kLookupChunk, kLookupHelpers, lookUp);
    else
        lookUp(0, paths.size());
    if (token.Cancelled())
        return;
    fBatchStats.reserve(paths.size());
    for (size_t i = 0; i < paths.size(); ++i)
        fBatchStats.emplace(std::move(paths[i]), found[i]);
    Translate(events, final, &result->deliveries, &result->ignored, &result->gone);
    fBatchStats.clear();
    result->deferred = !fDeferred.empty();
    if (result->deferred)
        result->deferral = ++fDeferrals;
    result->throttled = !fThrottled.empty();
}

bool NodeMonitorService::StatOf(const std::string& path, struct stat* st, const LookedUp** looked) const
{
    if (looked)
        *looked = nullptr;
    if (auto it = fBatchStats.find(path); it != fBatchStats.end()) {
        if (!it->second.found)
            return false;
        *st = it->second.st;
        if (looked)
            *looked = &it->second;
        return true;
    }
    return ::lstat(path.c_str(), st) == 0; // named by no event of the batch
}

namespace {
// The status fields of entry messages (see NodeMonitor.h).
void AddStatus(Message& m, const struct stat& st, mode_t targetMode)
{
    m.AddInt32("mode", int32_t(st.st_mode));
    m.AddInt64("size", int64_t(st.st_size));
    m.AddInt64("modified", int64_t(st.st_mtime));
    if (S_ISLNK(st.st_mode) && targetMode)
        m.AddInt32("target mode", int32_t(targetMode));
}
} // namespace

void NodeMonitorService::FinishBatches()
{
    if (fDelivering) {
        // A handler runs a nested event loop; come back when it returns. The
        // batches keep their order: a later one waits behind this one.
        if (!fFinishRetry) {
            fFinishRetry = true;
            QTimer::singleShot(kMountRetryDelayMs, this, [this] {
                fFinishRetry = false;
                FinishBatches();
            });
        }
        return;
    }
    while (!fFinished.empty() && !fDelivering) {
        const std::shared_ptr<BatchResult> result = std::move(fFinished.front());
        fFinished.pop_front();
        if (result->deferred) {
            fFlushFor = result->deferral;
            fMoveFlushTimer->start();
        }
        if (result->throttled && !fThrottleTimer->isActive())
            fThrottleTimer->start();
        Deliver(result->deliveries);
        // Watches the kernel ended, and folders that moved away, are forgotten
        // only now, so their last messages were still delivered.
        std::lock_guard guard(fLock);
        for (int wd : result->ignored)
            DropWatchLocked(wd, false);
        for (int wd : result->gone) {
            auto it = fWatches.find(wd);
            if (it == fWatches.end())
                continue;
            std::vector<Handler*> folderWatchers;
            for (const auto& s : it->second.subscriptions)
                if (s.flags & B_WATCH_DIRECTORY)
                    folderWatchers.push_back(s.handler);
            for (Handler* h : folderWatchers)
                RemoveSubscriptionLocked(wd, h, B_WATCH_DIRECTORY);
        }
    }
}

void NodeMonitorService::Translate(std::vector<RawEvent>& events, bool final, std::vector<Delivery>* out,
    std::vector<int>* ignored, std::vector<int>* gone)
{
    // Pair the halves of each rename by cookie.
    std::vector<ptrdiff_t> partner(events.size(), -1);
    std::unordered_map<uint32_t, size_t> firstHalf;
    for (size_t i = 0; i < events.size(); ++i) {
        const RawEvent& e = events[i];
        if ((e.mask & IN_MOVED_FROM) && e.cookie)
            firstHalf[e.cookie] = i;
        else if ((e.mask & IN_MOVED_TO) && e.cookie) {
            auto it = firstHalf.find(e.cookie);
            if (it != firstHalf.end()) {
                partner[it->second] = ptrdiff_t(i);
                partner[i] = ptrdiff_t(it->second);
                firstHalf.erase(it);
            }
        }
    }
    // First halves at the very end may have their partner still on its way.
    size_t end = events.size();
    if (!final) {
        while (end > 0 && (events[end - 1].mask & IN_MOVED_FROM) && partner[end - 1] < 0)
            --end;
        fDeferred.assign(std::make_move_iterator(events.begin() + ptrdiff_t(end)),
            std::make_move_iterator(events.end()));
    }

    fStatTold.clear();
    const auto now = PaceNow();
    if (fModifyTold.size() > kModifyMemoryPrune)
        std::erase_if(fModifyTold, [&](const auto& told) { return now - told.second >= std::chrono::milliseconds(kWritePaceMs); });
    // Entries created (or moved in) earlier in the batch and not gone since: their
    // creation is told with the status read after the batch, so a change of
    // theirs in the same batch is not told again.
    // Keyed by watch and a view of the event's name (the events outlive the set).
    struct Entry {
        int wd;
        std::string_view name;
        bool operator==(const Entry&) const = default;
    };
    struct EntryHash {
        size_t operator()(const Entry& e) const
        {
            return std::hash<std::string_view>{}(e.name) ^ (size_t(uint32_t(e.wd)) * 0x9e3779b97f4a7c15ull);
        }
    };
    std::unordered_set<Entry, EntryHash> createdHere;
    auto key = [](const RawEvent& e) { return Entry{e.wd, e.name}; };
    // Second halves of renames told with their first half.
    std::vector<bool> toldAsMove(end, false);
    std::unique_lock lock(fLock);
    for (size_t i = 0; i < end; ++i) {
        if (i % kTranslateChunk == kTranslateChunk - 1) {
            lock.unlock();
            lock.lock();
        }
        const RawEvent& e = events[i];
        if ((e.mask & kChangeEvents) && !Throttle(e, now))
            continue;
        if (!e.name.empty()) {
            if (e.mask & (IN_CREATE | IN_MOVED_TO))
                createdHere.insert(key(e));
            else if (e.mask & (IN_DELETE | IN_MOVED_FROM))
                createdHere.erase(key(e));
            else if ((e.mask & kChangeEvents) && createdHere.count(key(e)))
                continue;
        }
        if (e.mask & IN_Q_OVERFLOW) {
            EventsDropped(out);
            continue;
        }
        auto it = fWatches.find(e.wd);
        if (it == fWatches.end())
            continue; // a watch already stopped
        KernelWatch& w = it->second;
        if (e.mask & IN_IGNORED) {
            ignored->push_back(e.wd);
            continue;
        }
        if (e.name.empty()) {
            if (e.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                NodeGone(out, w, e.mask);
                if (e.mask & IN_MOVE_SELF)
                    gone->push_back(e.wd);
            } else if (e.mask & kChangeEvents) {
                NodeChanged(out, w, e.mask);
            }
            continue;
        }
        if (e.mask & IN_CREATE) {
            EntryCreated(out, w, e.name);
        } else if (e.mask & IN_DELETE) {
            EntryRemoved(out, w, e.name);
        } else if (e.mask & IN_MOVED_FROM) {
            ptrdiff_t p = partner[i];
            auto to = p >= 0 ? fWatches.find(events[size_t(p)].wd) : fWatches.end();
            if (to != fWatches.end()) {
                EntryMoved(out, w, e.name, to->second, events[size_t(p)].name);
                if (size_t(p) < end)
                    toldAsMove[size_t(p)] = true;
            } else {
                EntryRemoved(out, w, e.name);
            }
        } else if (e.mask & IN_MOVED_TO) {
            if (!toldAsMove[i])
                EntryCreated(out, w, e.name);
        } else if (e.mask & kChangeEvents) {
            EntryChanged(out, w, e.name);
        }
    }
    fStatTold.clear();
}

bool NodeMonitorService::Throttle(const RawEvent& e, std::chrono::steady_clock::time_point now)
{
    const std::pair<int, std::string> key{e.wd, e.name};
    const bool writeOnly = (e.mask & kChangeEvents) == IN_MODIFY;
    if (!writeOnly) {
        // Closed or changed otherwise: told now, and the next write is told at once.
        fModifyTold.erase(key);
        std::erase_if(fThrottled, [&](const RawEvent& held) { return held.wd == e.wd && held.name == e.name; });
        return true;
    }
    auto told = fModifyTold.find(key);
    // A write replayed after its delay is held again when another tell of the
    // node came meanwhile.
    if (told != fModifyTold.end() && now - told->second < std::chrono::milliseconds(kWritePaceMs)) {
        if (std::none_of(fThrottled.begin(), fThrottled.end(),
                [&](const RawEvent& held) { return held.wd == e.wd && held.name == e.name; }))
            fThrottled.push_back(e);
        return false;
    }
    // Told now: a write still held back for the node is told with it, so the
    // next tell waits a full interval from this one.
    std::erase_if(fThrottled, [&](const RawEvent& held) { return held.wd == e.wd && held.name == e.name; });
    fModifyTold[key] = now;
    return true;
}

void NodeMonitorService::AddFor(std::vector<Delivery>* out, const KernelWatch& w, uint32_t flag,
    const std::function<void(Message&, const Subscription&)>& fill)
{
    for (const auto& s : w.subscriptions) {
        if (!(s.flags & flag))
            continue;
        auto hi = fHandlers.find(s.handler);
        if (hi == fHandlers.end())
            continue;
        Delivery d;
        d.handler = s.handler;
        d.serial = hi->second.serial;
        d.wd[0] = w.wd;
        d.flag = flag;
        fill(d.message, s);
        out->push_back(std::move(d));
    }
}

void NodeMonitorService::EntryCreated(std::vector<Delivery>* out, KernelWatch& w, const std::string& name)
{
    if (!w.HasFolderWatchers())
        return;
    struct stat st;
    const LookedUp* looked = nullptr;
    if (!StatOf(ChildPath(w.path, name), &st, &looked))
        return; // gone again already; its removal follows
    w.nodes[name] = st.st_ino;
    AddFor(out, w, B_WATCH_DIRECTORY, [&](Message& m, const Subscription& s) {
        m.AddInt32("opcode", B_ENTRY_CREATED);
        m.AddInt64("device", int64_t(w.device));
        m.AddInt64("directory", int64_t(w.node));
        m.AddInt64("node", int64_t(st.st_ino));
        m.AddString("name", name);
        m.AddString("path", ChildPath(s.path, name));
        if (looked)
            AddStatus(m, st, looked->targetMode);
    });
}

void NodeMonitorService::EntryRemoved(std::vector<Delivery>* out, KernelWatch& w, const std::string& name)
{
    ino_t node = 0;
    if (auto it = w.nodes.find(name); it != w.nodes.end()) {
        node = it->second;
        w.nodes.erase(it);
    }
    AddFor(out, w, B_WATCH_DIRECTORY, [&](Message& m, const Subscription& s) {
        m.AddInt32("opcode", B_ENTRY_REMOVED);
        m.AddInt64("device", int64_t(w.device));
        m.AddInt64("directory", int64_t(w.node));
        m.AddInt64("node", int64_t(node));
        m.AddString("name", name);
        m.AddString("path", ChildPath(s.path, name));
    });
}

void NodeMonitorService::EntryMoved(std::vector<Delivery>* out, KernelWatch& from, const std::string& fromName,
    KernelWatch& to, const std::string& toName)
{
    ino_t node = 0;
    struct stat st;
    if (StatOf(ChildPath(to.path, toName), &st))
        node = st.st_ino;
    else if (auto it = from.nodes.find(fromName); it != from.nodes.end())
        node = it->second;
    from.nodes.erase(fromName);
    if (node)
        to.nodes[toName] = node;

    // One message per handler, whether it watches one of the folders or both.
    std::vector<Handler*> told;
    for (const KernelWatch* w : {&from, &to}) {
        for (const auto& s : w->subscriptions) {
            if (!(s.flags & B_WATCH_DIRECTORY) || std::find(told.begin(), told.end(), s.handler) != told.end())
                continue;
            auto hi = fHandlers.find(s.handler);
            if (hi == fHandlers.end())
                continue;
            told.push_back(s.handler);
            const Subscription* fromSub = from.Find(s.handler);
            const Subscription* toSub = to.Find(s.handler);
            Delivery d;
            d.handler = s.handler;
            d.serial = hi->second.serial;
            d.wd[0] = from.wd;
            d.wd[1] = to.wd;
            d.flag = B_WATCH_DIRECTORY;
            Message& m = d.message;
            m.AddInt32("opcode", B_ENTRY_MOVED);
            m.AddInt64("device", int64_t(to.device));
            m.AddInt64("from directory", int64_t(from.node));
            m.AddInt64("to directory", int64_t(to.node));
            m.AddInt64("node", int64_t(node));
            m.AddString("name", toName);
            m.AddString("from name", fromName);
            m.AddString("path", ChildPath(toSub ? toSub->path : to.path, toName));
            m.AddString("from path", ChildPath(fromSub ? fromSub->path : from.path, fromName));
            out->push_back(std::move(d));
        }
    }
}

void NodeMonitorService::EntryChanged(std::vector<Delivery>* out, KernelWatch& w, const std::string& name)
{
    if (!w.HasFolderWatchers())
        return;
    struct stat st;
    const LookedUp* looked = nullptr;
    if (!StatOf(ChildPath(w.path, name), &st, &looked))
        return; // cannot be read: nothing to tell
    w.nodes[name] = st.st_ino;
    for (const auto& s : w.subscriptions) {
        if (!(s.flags & B_WATCH_DIRECTORY))
            continue;
        if (!fStatTold.insert({s.handler, st.st_dev, st.st_ino}).second)
            continue;
        auto hi = fHandlers.find(s.handler);
        if (hi == fHandlers.end())
            continue;
        Delivery d;
        d.handler = s.handler;
        d.serial = hi->second.serial;
        d.wd[0] = w.wd;
        d.flag = B_WATCH_DIRECTORY;
        d.message.AddInt32("opcode", B_STAT_CHANGED);
        d.message.AddInt64("device", int64_t(st.st_dev));
        d.message.AddInt64("directory", int64_t(w.node));
        d.message.AddInt64("node", int64_t(st.st_ino));
        d.message.AddString("name", name);
        d.message.AddString("path", ChildPath(s.path, name));
        if (looked)
            AddStatus(d.message, st, looked->targetMode);
        out->push_back(std::move(d));
    }
}

void NodeMonitorService::NodeChanged(std::vector<Delivery>* out, KernelWatch& w, uint32_t mask)
{
    for (const auto& s : w.subscriptions) {
        auto hi = fHandlers.find(s.handler);
        if (hi == fHandlers.end())
            continue;
        auto add = [&](uint32_t flag, int32_t opcode) {
            Delivery d;
            d.handler = s.handler;
            d.serial = hi->second.serial;
            d.wd[0] = w.wd;
            d.flag = flag;
            d.message.AddInt32("opcode", opcode);
            d.message.AddInt64("device", int64_t(w.device));
            d.message.AddInt64("node", int64_t(w.node));
            d.message.AddString("name", LeafName(s.path));
            d.message.AddString("path", s.path);
            out->push_back(std::move(d));
        };
        if ((s.flags & B_WATCH_STAT) && fStatTold.insert({s.handler, w.device, w.node}).second)
            add(B_WATCH_STAT, B_STAT_CHANGED);
        if ((s.flags & B_WATCH_ATTR) && (mask & IN_ATTRIB))
            add(B_WATCH_ATTR, B_ATTR_CHANGED);
    }
}

void NodeMonitorService::NodeGone(std::vector<Delivery>* out, KernelWatch& w, uint32_t mask)
{
    for (const auto& s : w.subscriptions) {
        auto hi = fHandlers.find(s.handler);
        if (hi == fHandlers.end())
            continue;
        Delivery d;
        d.handler = s.handler;
        d.serial = hi->second.serial;
        d.wd[0] = w.wd;
        Message& m = d.message;
        if (s.flags & B_WATCH_DIRECTORY) {
            d.flag = B_WATCH_DIRECTORY;
            m.AddInt32("opcode", B_WATCHED_FOLDER_GONE);
        } else if ((s.flags & B_WATCH_NAME) && (mask & IN_DELETE_SELF)) {
            d.flag = B_WATCH_NAME;
            m.AddInt32("opcode", B_ENTRY_REMOVED);
        } else if ((s.flags & B_WATCH_NAME) && (mask & IN_MOVE_SELF)) {
            d.flag = B_WATCH_NAME;
            m.AddInt32("opcode", B_ENTRY_MOVED);
            m.AddString("from name", LeafName(s.path));
            m.AddString("from path", s.path);
        } else {
            continue;
        }
        m.AddInt64("device", int64_t(w.device));
        m.AddInt64("node", int64_t(w.node));
        m.AddString("name", LeafName(s.path));
        m.AddString("path", s.path);
        out->push_back(std::move(d));
    }
}

void NodeMonitorService::EventsDropped(std::vector<Delivery>* out)
{
    // Every folder watcher must re-read; what the monitor knew of names is stale.
    std::vector<std::pair<Handler*, std::vector<std::string>>> watchers;
    for (auto& [wd, w] : fWatches) {
        w.nodes.clear();
        for (const auto& s : w.subscriptions) {
            if (!(s.flags & B_WATCH_DIRECTORY))
                continue;
            auto it = std::find_if(watchers.begin(), watchers.end(), [&](const auto& p) { return p.first == s.handler; });
            if (it == watchers.end())
                watchers.push_back({s.handler, {s.path}});
            else
                it->second.push_back(s.path);
        }
    }
    fStatTold.clear();
    for (auto& [handler, paths] : watchers) {
        auto hi = fHandlers.find(handler);
        if (hi == fHandlers.end())
            continue;
        Delivery d;
        d.handler = handler;
        d.serial = hi->second.serial;
        d.flag = B_WATCH_DIRECTORY;
        d.message.AddInt32("opcode", B_EVENTS_DROPPED);
        for (const auto& p : paths)
            d.message.AddString("path", p);
        out->push_back(std::move(d));
    }
}

void NodeMonitorService::Deliver(std::vector<Delivery>& deliveries)
{
    // No reading while handlers run: a nested event loop in a handler must not
    // deliver newer events before the rest of this batch.
    // The mount notifier stays on: the kernel reports a change of the mount table
    // to one poll only, so a notifier that missed it would never hear of it again.
    // MountsChanged waits for the handlers itself.
    fDelivering = true;
    ListenForEvents();
    // A batch's messages mostly go to one handler about one watch: while the
    // tables stay the same, the answer for the delivery before holds.
    const Delivery* checked = nullptr;
    bool checkedWanted = false;
    uint64_t checkedAt = 0;
    for (auto& d : deliveries) {
        const bool same = checked && d.handler == checked->handler && d.serial == checked->serial
            && d.wd[0] == checked->wd[0] && d.wd[1] == checked->wd[1] && d.flag == checked->flag
            && fTablesChanged.load(std::memory_order_acquire) == checkedAt;
        if (!same) {
            std::lock_guard guard(fLock);
            checked = &d;
            checkedAt = fTablesChanged.load(std::memory_order_relaxed);
            checkedWanted = StillWantedLocked(d);
        }
        if (checkedWanted)
            d.handler->MessageReceived(&d.message);
    }
    fDelivering = false;
    ListenForEvents();
}

void NodeMonitorService::ListenForEvents()
{
    std::lock_guard guard(fIncomingLock);
    ListenForEventsLocked();
}

void NodeMonitorService::ListenForEventsLocked()
{
    if (fNotifier)
        fNotifier->setEnabled(!fDelivering && !fBatchQueued);
}

// The mounts that appeared and vanished between two readings of the table; a
// mount is known by its device and mount point (a remount changes neither).
void DiffMounts(const std::vector<Volume>& before, const std::vector<Volume>& after, std::vector<Volume>* vanished,
    std::vector<Volume>* appeared)
{
    std::map<std::pair<dev_t, std::string>, int> count;
    for (const auto& v : before)
        ++count[{v.device, v.mountPoint}];
    for (const auto& v : after) {
        auto it = count.find({v.device, v.mountPoint});
        if (it != count.end() && it->second > 0)
            --it->second;
        else
            appeared->push_back(v);
    }
    for (const auto& v : before) {
        auto it = count.find({v.device, v.mountPoint});
        if (it != count.end() && it->second > 0) {
            --it->second;
            vanished->push_back(v);
        }
    }
}

void NodeMonitorService::MountsChanged()
{
    if (fDelivering) {
        // A handler runs a nested event loop; read the table once it returns.
        QTimer::singleShot(kMountRetryDelayMs, this, [this] { MountsChanged(); });
        return;
    }
    std::vector<Delivery> deliveries;
    {
        std::lock_guard guard(fLock);
        std::vector<Volume> now = ParseMountInfo(ReadWholeFile(fMountInfo), false);
        std::vector<Volume> vanished, appeared;
        DiffMounts(fMounts, now, &vanished, &appeared);
        fMounts = std::move(now);
        for (const auto& [handler, info] : fHandlers) {
            if (!info.mounts)
                continue;
            auto add = [&](int32_t opcode, const char* deviceField, const Volume& v) {
                Delivery d;
                d.handler = handler;
                d.serial = info.serial;
                d.flag = B_WATCH_MOUNT;
                d.message.AddInt32("opcode", opcode);
                d.message.AddInt64(deviceField, int64_t(v.device));
                d.message.AddString("path", v.mountPoint);
                deliveries.push_back(std::move(d));
            };
            for (const auto& v : vanished)
                add(B_DEVICE_UNMOUNTED, "device", v);
            for (const auto& v : appeared)
                add(B_DEVICE_MOUNTED, "new device", v);
        }
    }
    Deliver(deliveries);
}

bool OnGuiThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

} // namespace

status_t watch_node(const std::string& path, uint32_t flags, Handler* target)
{
    if (!QCoreApplication::instance())
        return B_NO_INIT;
    if (!OnGuiThread())
        return B_NOT_ALLOWED;
    return NodeMonitorService::Get()->Watch(path, flags, target);
}

bool NodeMonitorIdle()
{
    NodeMonitorService* service = NodeMonitorService::IfCreated();
    return !service || service->Idle();
}

void SetPaceClock(PaceClock clock)
{
    gPaceClock.store(clock, std::memory_order_release);
}

status_t PrepareNodeMonitor()
{
    if (!QCoreApplication::instance())
        return B_NO_INIT;
    if (!OnGuiThread())
        return B_NOT_ALLOWED;
    return NodeMonitorService::Get()->Prepare();
}

status_t watch_node(const std::string& path, uint32_t flags, Handler* target, const CancelToken& wanted)
{
    NodeMonitorService* service = NodeMonitorService::IfCreated();
    if (!service)
        return B_NO_INIT;
    return service->WatchFromWorker(path, flags, target, wanted);
}

status_t stop_watching(Handler* target)
{
    if (NodeMonitorService* service = NodeMonitorService::IfCreated())
        return service->StopAll(target);
    return B_OK;
}

status_t stop_watching(const std::string& path, Handler* target)
{
    if (NodeMonitorService* service = NodeMonitorService::IfCreated())
        return service->StopPath(path, target);
    return B_BAD_VALUE;
}
