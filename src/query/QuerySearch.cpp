#include "query/QuerySearch.h"

#include "query/ContentBatch.h"
#include "query/ContentFilter.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>

#include <dirent.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A node number is unique only within its device, so both are needed to recognize a folder.
struct NodeKey {
    dev_t device;
    ino_t node;
    bool operator==(const NodeKey&) const = default;
};

struct NodeKeyHash {
    size_t operator()(const NodeKey& k) const { return std::hash<uint64_t>()(uint64_t(k.node) * 1000003u ^ uint64_t(k.device)); }
};

struct linux_dirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1]; // NUL-terminated, as long as d_reclen allows
};
// What one getdents64 call reads of a folder.
constexpr size_t kNamesBytes = 64 * 1024;

struct Folder {
    std::string path;
    dev_t device; // the volume this walk stays on
};

// Opens the folder at `path` (never through a link at its end), also when the
// path is longer than one call takes: the longest pieces that fit, cut at a
// '/', are opened one after another, each relative to the folder before.
UniqueFd OpenFolder(const std::string& path)
{
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    if (path.size() < PATH_MAX)
        return UniqueFd(open(path.c_str(), kFlags));
    UniqueFd at;
    size_t begin = 0;
    while (begin < path.size()) {
        size_t end = path.size();
        if (end - begin >= PATH_MAX) {
            end = path.rfind('/', begin + PATH_MAX - 1);
            if (end == std::string::npos || end <= begin) {
                errno = ENAMETOOLONG; // a name longer than any folder can hold
                return UniqueFd();
            }
        }
        UniqueFd next(openat(at.Valid() ? at.Get() : AT_FDCWD, path.substr(begin, end - begin).c_str(), kFlags));
        if (!next.Valid())
            return UniqueFd();
        at = std::move(next);
        begin = end + 1;
    }
    return at;
}

std::string Child(const std::string& folder, const char* leaf)
{
    std::string out = folder;
    // The test avoids a double slash below the root: "/" and "etc" give "/etc", "/mnt" and "a"
    // give "/mnt/a".
    if (out.empty() || out.back() != '/')
        out += '/';
    out += leaf;
    return out;
}

// What one walking thread reads with, made once for the walk.
struct ThreadTools {
    std::unique_ptr<char[]> names;           // getdents64's buffer, kNamesBytes
    std::optional<ContentSearcher> searcher; // with a text
    std::optional<ContentBatch> batch;       // with a text, where io_uring is there
};

// The state the walking threads share.
class Walk {
public:
    Walk(const QueryExpression& expression, const std::optional<std::string>& text, const CancelToken& stop,
        const QuerySearch::FoundBatch& found)
        : fExpression(expression), fText(text), fStop(stop), fFound(found), fLastFlush(Clock::now())
    {
        // A stop wakes the walkers that wait for a folder.
        fWakeOnStop = fStop.OnCancel([this] {
            std::lock_guard lock(fMutex);
            fWake.notify_all();
        });
    }

    // Must run before the threads start, so that they do not find an empty queue and leave. A root
    // that is a link, is no folder or was already visited is dropped silently.
    void AddRoot(const std::string& path)
    {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return;
        if (!FirstVisit(st))
            return;
        std::lock_guard lock(fMutex);
        fQueue.push_back({path, st.st_dev});
    }

    void Work()
    {
        // What this thread reads folders and files with, made once.
        ThreadTools tools;
        if (fText) {
            tools.searcher.emplace(*fText);
            tools.batch.emplace(*tools.searcher);
            if (!tools.batch->Usable())
                tools.batch.reset();
        }
        tools.names.reset(new char[kNamesBytes]);
        for (;;) {
            Folder folder;
            {
                std::unique_lock lock(fMutex);
                fWake.wait(lock, [&] { return !fQueue.empty() || fBusy == 0 || fStop.Cancelled(); });
                if (fStop.Cancelled() || fQueue.empty()) {
                    fWake.notify_all();
                    return;
                }
                folder = std::move(fQueue.back());
                fQueue.pop_back();
                ++fBusy;
            }
            Read(folder, tools);
            {
                std::lock_guard lock(fMutex);
                --fBusy;
            }
            fWake.notify_all();
            FlushIfDue(false);
        }
    }

    QueryOutcome Finish()
    {
        FlushIfDue(true);
        QueryOutcome outcome;
        outcome.found = fFoundCount.load();
        outcome.unreadable = fUnreadable.load();
        outcome.stopped = fStop.Cancelled();
        return outcome;
    }

private:
    using Clock = std::chrono::steady_clock;

    bool FirstVisit(const struct stat& st)
    {
        std::lock_guard lock(fVisitedMutex);
        return fVisited.insert({st.st_dev, st.st_ino}).second;
    }

    // Reads one folder with getdents64 into the thread's names buffer; the
    // files whose content is searched go in batches where the thread has one.
    void Read(const Folder& folder, ThreadTools& tools)
    {
        const UniqueFd folderFd = OpenFolder(folder.path);
        if (!folderFd.Valid())
            return; // gone or not readable: nothing to find there
        const int fd = folderFd.Get();
        char* const names = tools.names.get();
        std::vector<Folder> subfolders;
        const char* leaves[ContentBatch::kFiles];
        size_t batched = 0;
        auto searchBatched = [&] {
            if (batched == 0)
                return;
            ContentMatch results[ContentBatch::kFiles];
            tools.batch->Search(fd, leaves, batched, results, &fStop);
            for (size_t i = 0; i < batched; ++i) {
                if (results[i] == ContentMatch::Unreadable)
                    fUnreadable.fetch_add(1);
                else if (results[i] == ContentMatch::Found)
                    Keep(folder.path, leaves[i], false);
            }
            batched = 0;
        };
        for (bool more = true; more && !fStop.Cancelled();) {
            searchBatched(); // the names batched are in the buffer read next

            const long n = syscall(SYS_getdents64, fd, names, kNamesBytes);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            for (long pos = 0; pos < n;) {
                auto* e = reinterpret_cast<linux_dirent64*>(names + pos);
                pos += e->d_reclen;
                if (fStop.Cancelled()) {
                    more = false;
                    break;
                }
                const char* leaf = e->d_name;
                if (leaf[0] == '.' && (leaf[1] == 0 || (leaf[1] == '.' && leaf[2] == 0)))
                    continue;
                const bool nameMatches = fExpression.MatchesName(leaf);
                bool isFolder = e->d_type == DT_DIR;
                bool isFile = e->d_type == DT_REG;
                const bool typeKnown = e->d_type != DT_UNKNOWN;
                struct stat st {};
                const bool needStatus = isFolder || !typeKnown || (nameMatches && fExpression.NeedsStatus());
                if (needStatus) {
                    if (fstatat(fd, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0)
                        continue; // vanished while the walk ran
                    isFolder = S_ISDIR(st.st_mode);
                    isFile = S_ISREG(st.st_mode);
                }
                if (nameMatches && (!fExpression.NeedsStatus() || fExpression.MatchesStatus(st))) {
                    if (tools.batch && isFile) {
                        leaves[batched++] = leaf;
                        if (batched == ContentBatch::kFiles)
                            searchBatched();
                    } else {
                        Consider(folder.path, fd, leaf, isFolder, isFile, tools.searcher ? &*tools.searcher : nullptr);
                    }
                }
                if (isFolder && st.st_dev == folder.device && FirstVisit(st))
                    subfolders.push_back({Child(folder.path, leaf), folder.device});
            }
        }
        searchBatched();
        if (!subfolders.empty()) {
            {
                std::lock_guard lock(fMutex);
                for (auto& f : subfolders)
                    fQueue.push_back(std::move(f));
            }
            fWake.notify_all();
        }
    }

    void Consider(const std::string& folder, int fd, const char* leaf, bool isFolder, bool isFile,
        ContentSearcher* searcher)
    {
        if (searcher) {
            if (!isFile)
                return;
            const UniqueFd file(openat(fd, leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            if (!file.Valid()) {
                if (errno != ENOENT && errno != ELOOP)
                    fUnreadable.fetch_add(1);
                return;
            }
            const ContentMatch match = searcher->Descriptor(file.Get(), &fStop);
            if (match == ContentMatch::Unreadable)
                fUnreadable.fetch_add(1);
            if (match != ContentMatch::Found)
                return;
        }
        Keep(folder, leaf, isFolder);
    }

    void Keep(const std::string& folder, const char* leaf, bool isFolder)
    {
        fFoundCount.fetch_add(1);
        bool due = false;
        {
            std::lock_guard lock(fPendingMutex);
            fPending.push_back({Child(folder, leaf), isFolder});
            due = fPending.size() >= QuerySearch::kBatch;
        }
        if (due)
            FlushIfDue(true);
    }

    // Locks are taken in the order fFlushMutex, then fPendingMutex. The callback runs with only
    // the first held, so other threads can go on adding matches during a slow call. Without
    // `force`, a flush 40 ms after the last one leaves the matches for later.
    void FlushIfDue(bool force)
    {
        std::lock_guard flushing(fFlushMutex); // one call of `found` at a time, in order
        std::vector<QueryFound> batch;
        {
            std::lock_guard lock(fPendingMutex);
            if (fPending.empty())
                return;
            const auto now = Clock::now();
            if (!force && now - fLastFlush < std::chrono::milliseconds(QuerySearch::kBatchMs))
                return;
            fLastFlush = now;
            batch.swap(fPending);
        }
        fFound(std::move(batch));
    }

    const QueryExpression& fExpression;
    const std::optional<std::string>& fText;
    const CancelToken& fStop;
    const QuerySearch::FoundBatch& fFound;

    std::mutex fMutex; // guards fQueue and fBusy
    std::condition_variable fWake;
    std::vector<Folder> fQueue;
    int fBusy = 0;

    std::mutex fVisitedMutex;
    std::unordered_set<NodeKey, NodeKeyHash> fVisited;

    std::mutex fPendingMutex; // guards fPending and fLastFlush
    std::vector<QueryFound> fPending;
    Clock::time_point fLastFlush;
    std::mutex fFlushMutex;

    std::atomic<int64_t> fFoundCount{0};
    std::atomic<int64_t> fUnreadable{0};
    CancelToken::Hook fWakeOnStop; // last: goes before what it wakes
};

} // namespace

QuerySearch::QuerySearch(QueryExpression expression, std::vector<std::string> roots, std::optional<std::string> text)
    : fExpression(std::move(expression)), fRoots(std::move(roots)), fText(std::move(text))
{
}

int QuerySearch::DefaultThreads()
{
    return int(std::clamp(HardwareThreads(), 1u, 8u));
}

QueryOutcome QuerySearch::Run(const FoundBatch& found, int threads)
{
    Walk walk(fExpression, fText, fCancel, found);
    for (const auto& root : fRoots)
        walk.AddRoot(root);
    // Reading files is most of a text search: it takes every core, up to 16.
    const int count = threads > 0 ? threads
        : fText                   ? int(std::clamp(HardwareThreads(), 1u, 16u))
                                  : DefaultThreads();
    // Walkers that cannot start leave their folders to the others.
    Crew crew(fCancel);
    for (int i = 1; i < count; ++i)
        crew.Run([&walk](const CancelToken&) { walk.Work(); });
    walk.Work();
    crew.Join();
    return walk.Finish();
}
