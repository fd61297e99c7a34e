#include "query/QuerySearch.h"

#include "query/ContentFilter.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct NodeKey {
    dev_t device;
    ino_t node;
    bool operator==(const NodeKey&) const = default;
};

struct NodeKeyHash {
    size_t operator()(const NodeKey& k) const { return std::hash<uint64_t>()(uint64_t(k.node) * 1000003u ^ uint64_t(k.device)); }
};

struct Folder {
    std::string path;
    dev_t device; // the volume this walk stays on
};

// Opens the folder at `path` (never through a link at its end), also when the
// path is longer than one call takes: the longest pieces that fit, cut at a
// '/', are opened one after another, each relative to the folder before.
int OpenFolder(const std::string& path)
{
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    if (path.size() < PATH_MAX)
        return open(path.c_str(), kFlags);
    int at = AT_FDCWD;
    size_t begin = 0;
    while (begin < path.size()) {
        size_t end = path.size();
        if (end - begin >= PATH_MAX) {
            end = path.rfind('/', begin + PATH_MAX - 1);
            if (end == std::string::npos || end <= begin) {
                if (at != AT_FDCWD)
                    close(at);
                errno = ENAMETOOLONG; // a name longer than any folder can hold
                return -1;
            }
        }
        const int next = openat(at, path.substr(begin, end - begin).c_str(), kFlags);
        if (at != AT_FDCWD)
            close(at);
        if (next < 0)
            return -1;
        at = next;
        begin = end + 1;
    }
    return at;
}

std::string Child(const std::string& folder, const char* leaf)
{
    std::string out = folder;
    if (out.empty() || out.back() != '/')
        out += '/';
    out += leaf;
    return out;
}

// The state the walking threads share.
class Walk {
public:
    Walk(const QueryExpression& expression, const std::optional<std::string>& text, const std::atomic<bool>& stop,
        const QuerySearch::FoundBatch& found)
        : fExpression(expression), fText(text), fStop(stop), fFound(found), fLastFlush(Clock::now())
    {
    }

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
        for (;;) {
            Folder folder;
            {
                std::unique_lock lock(fMutex);
                fWake.wait(lock, [&] { return !fQueue.empty() || fBusy == 0 || fStop.load(); });
                if (fStop.load() || fQueue.empty()) {
                    fWake.notify_all();
                    return;
                }
                folder = std::move(fQueue.back());
                fQueue.pop_back();
                ++fBusy;
            }
            Read(folder);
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
        outcome.stopped = fStop.load();
        return outcome;
    }

private:
    using Clock = std::chrono::steady_clock;

    bool FirstVisit(const struct stat& st)
    {
        std::lock_guard lock(fVisitedMutex);
        return fVisited.insert({st.st_dev, st.st_ino}).second;
    }

    void Read(const Folder& folder)
    {
        int fd = OpenFolder(folder.path);
        if (fd < 0)
            return; // gone or not readable: nothing to find there
        DIR* dir = fdopendir(fd);
        if (!dir) {
            close(fd);
            return;
        }
        std::vector<Folder> subfolders;
        while (dirent* e = readdir(dir)) {
            if (fStop.load(std::memory_order_relaxed))
                break;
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
            if (nameMatches && (!fExpression.NeedsStatus() || fExpression.MatchesStatus(st)))
                Consider(folder.path, fd, leaf, isFolder, isFile);
            if (isFolder && st.st_dev == folder.device && FirstVisit(st))
                subfolders.push_back({Child(folder.path, leaf), folder.device});
        }
        closedir(dir);
        if (!subfolders.empty()) {
            {
                std::lock_guard lock(fMutex);
                for (auto& f : subfolders)
                    fQueue.push_back(std::move(f));
            }
            fWake.notify_all();
        }
    }

    void Consider(const std::string& folder, int fd, const char* leaf, bool isFolder, bool isFile)
    {
        if (fText) {
            if (!isFile)
                return;
            int file = openat(fd, leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (file < 0) {
                if (errno != ENOENT && errno != ELOOP)
                    fUnreadable.fetch_add(1);
                return;
            }
            ContentMatch match = DescriptorContains(file, *fText, &fStop);
            close(file);
            if (match == ContentMatch::Unreadable)
                fUnreadable.fetch_add(1);
            if (match != ContentMatch::Found)
                return;
        }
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
    const std::atomic<bool>& fStop;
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
};

} // namespace

QuerySearch::QuerySearch(QueryExpression expression, std::vector<std::string> roots, std::optional<std::string> text)
    : fExpression(std::move(expression)), fRoots(std::move(roots)), fText(std::move(text))
{
}

int QuerySearch::DefaultThreads()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return int(std::clamp(cores, 1u, 8u));
}

QueryOutcome QuerySearch::Run(const FoundBatch& found, int threads)
{
    Walk walk(fExpression, fText, fStop, found);
    for (const auto& root : fRoots)
        walk.AddRoot(root);
    const int count = threads > 0 ? threads : DefaultThreads();
    std::vector<std::thread> workers;
    for (int i = 1; i < count; ++i)
        workers.emplace_back([&walk] { walk.Work(); });
    walk.Work();
    for (auto& t : workers)
        t.join();
    return walk.Finish();
}
