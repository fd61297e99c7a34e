#include "panes/FolderWatch.h"

#include "panes/DirModel.h"
#include "panes/FileTotals.h"
#include "panes/ListSource.h"
#include "panes/LocalFolderSource.h"
#include "panes/OffGuiCall.h"
#include "panes/RowIndex.h"
#include "platform/Directories.h"
#include "platform/NodeMonitor.h"
#include "platform/Worker.h"
#include "platform/UniqueFd.h"

#include <QTimer>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace {
// The status of one entry as read off the GUI thread, or as a message told it.
struct EntryStatus {
    bool found = false;
    bool haveTarget = false;
    struct stat st {};
    struct stat target {};
    const struct stat* Target() const { return haveTarget ? &target : nullptr; }
};

// Batches of at least this many entries are looked up on several threads, in
// chunks of kLookupChunk, on the calling worker and at most kLookupHelpers more.
constexpr size_t kParallelLookups = 512;
constexpr size_t kLookupChunk = 256;
constexpr size_t kLookupHelpers = 7;

// The leaf name of `path` when it lies directly in `folder`, else null.
const char* LeafIn(const std::string& folder, const std::string& path)
{
    const size_t n = folder.size();
    const bool root = folder == "/";
    if (path.size() <= n + (root ? 0 : 1) || path.compare(0, n, folder) != 0 || (!root && path[n] != '/'))
        return nullptr;
    const char* leaf = path.c_str() + n + (root ? 0 : 1);
    return std::strchr(leaf, '/') ? nullptr : leaf;
}
} // namespace

// What one batch of changes needs from the disk, read in one go off the GUI thread.
struct FolderWatch::StatusBatch {
    int64_t shownNode = -1;
    std::unordered_map<std::string, EntryStatus> entries;

    static StatusBatch Read(const std::string& folder, std::vector<std::string> paths)
    {
        StatusBatch batch;
        struct stat shown;
        batch.shownNode = ::stat(folder.c_str(), &shown) == 0 ? int64_t(shown.st_ino) : -1;
        std::sort(paths.begin(), paths.end());
        paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
        std::vector<EntryStatus> statuses(paths.size());
        // Entries of the folder are looked up by their leaf names in it.
        const UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const int dir = folderFd.Get();
        auto lookUp = [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                const std::string& path = paths[i];
                EntryStatus& e = statuses[i];
                if (const char* leaf = dir >= 0 ? LeafIn(folder, path) : nullptr) {
                    e.found = ::fstatat(dir, leaf, &e.st, AT_SYMLINK_NOFOLLOW) == 0;
                    e.haveTarget = e.found && S_ISLNK(e.st.st_mode) && ::fstatat(dir, leaf, &e.target, 0) == 0;
                } else {
                    e.found = ::lstat(path.c_str(), &e.st) == 0;
                    e.haveTarget = e.found && S_ISLNK(e.st.st_mode) && ::stat(path.c_str(), &e.target) == 0;
                }
            }
        };
        if (paths.size() >= kParallelLookups)
            ForEachChunk(paths.size(), kLookupChunk, kLookupHelpers, lookUp);
        else
            lookUp(0, paths.size());
        batch.entries.reserve(paths.size());
        for (size_t i = 0; i < paths.size(); ++i)
            batch.entries.emplace(std::move(paths[i]), statuses[i]);
        return batch;
    }

    // A row for the entry at `path`; null when it is gone.
    std::unique_ptr<DirListItem> Row(const std::string& path) const
    {
        auto it = entries.find(path);
        if (it == entries.end())
            return DirListItem::FromPath(path, PT_DIRVIEW_LOCAL); // not asked for: read now
        if (!it->second.found)
            return nullptr;
        return std::make_unique<DirListItem>(LeafName(path), it->second.st, it->second.Target());
    }

    // Rebuilds `item` from the entry at `path`, keeping its marks.
    void Update(DirListItem* item, const std::string& path) const
    {
        auto it = entries.find(path);
        if (it == entries.end()) {
            item->Update(path, PT_DIRVIEW_LOCAL); // not asked for: read now
            return;
        }
        const EntryStatus& e = it->second;
        item->Update(LeafName(path), e.found ? &e.st : nullptr, e.Target());
    }
};

namespace {
// What the live updates use of one node-monitor message, taken out of it once.
struct Change {
    int32_t opcode = 0;
    node_ref node;        // "device" and "node" (node 0 when not known)
    std::string name;
    std::string path;     // "path", else the name in the shown folder
    std::string fromName; // moves
    int64_t from = 0, to = 0;
    // What the node monitor read of the entry (found: the message says it).
    EntryStatus told;

    Change(const Message& m, const std::string& shownPath)
    {
        int64_t device = 0, number = 0;
        m.FindInt32("opcode", &opcode);
        m.FindInt64("device", &device);
        m.FindInt64("node", &number);
        node = node_ref{dev_t(device), ino_t(number)};
        m.FindString("name", &name);
        if (!m.FindString("path", &path))
            path = JoinPath(shownPath, name);
        if (opcode == B_ENTRY_MOVED) {
            m.FindString("from name", &fromName);
            m.FindInt64("from directory", &from);
            m.FindInt64("to directory", &to);
        }
        int32_t mode = 0;
        if ((opcode == B_ENTRY_CREATED || opcode == B_STAT_CHANGED) && m.FindInt32("mode", &mode)) {
            told.found = true;
            int64_t size = 0, modified = 0;
            m.FindInt64("size", &size);
            m.FindInt64("modified", &modified);
            told.st.st_mode = mode_t(mode);
            told.st.st_size = off_t(size);
            told.st.st_mtime = time_t(modified);
            told.st.st_ino = node.node;
            told.st.st_dev = node.device;
            int32_t targetMode = 0;
            told.haveTarget = m.FindInt32("target mode", &targetMode);
            told.target.st_mode = mode_t(targetMode);
        }
    }

    // Whether the entry must be read before the message can be applied.
    static bool NeedsReading(const Message& m)
    {
        const int32_t opcode = m.GetInt32("opcode");
        return opcode == B_ENTRY_MOVED || ((opcode == B_ENTRY_CREATED || opcode == B_STAT_CHANGED) && !m.HasField("mode"));
    }
};

// An entry to show as a new row: where it is, and its status when the message said it.
struct Staged {
    std::string path;
    EntryStatus told;
};

// The row an event names: the row of `name` when it shows the event's node (hard
// links share a node, so the node alone may find another link's row), else the
// row of the node, else the row of the name.
DirListItem* RowOf(const RowIndex& index, const node_ref& node, const std::string& name)
{
    DirListItem* named = name.empty() ? nullptr : index.ByName(name);
    if (named && node.node && named->GetNode() == node)
        return named;
    if (DirListItem* item = node.node ? index.ByNode(node) : nullptr)
        return item;
    return named;
}
} // namespace


FolderWatch::FolderWatch(std::string folder, Host& host)
    : fFolder(std::move(folder)), fHost(host), fCalls(std::make_unique<OffGuiCalls>())
{
}

FolderWatch::~FolderWatch()
{
    // The listing that made the watch was cancelled before this goes.
    fStatusCall.reset();
    fCalls.reset();
    if (fAsked)
        stop_watching(this);
}

void FolderWatch::PrepareListing(ListingCallbacks& callbacks)
{
    if (fAsked)
        return; // watched since its first listing
    fAsked = true;
    // The lister watches it on its worker: for a big folder that takes long.
    fStatus = PrepareNodeMonitor();
    if (fStatus == B_OK) {
        callbacks.watcher = this;
        callbacks.watched = [this](status_t status) { fStatus = status; };
    }
}

void FolderWatch::ListingStarts()
{
    CancelStatusRead();
}

void FolderWatch::ListingEnded()
{
    ScheduleFlush();
}

status_t FolderWatch::TakeStatus()
{
    return std::exchange(fStatus, B_OK);
}

void FolderWatch::Stop()
{
    if (fAsked)
        stop_watching(this);
    CancelStatusRead();
    fPending.clear();
}

void FolderWatch::MessageReceived(Message* message)
{
    if (message->what != B_NODE_MONITOR)
        return;
    fPending.push_back(std::move(*message)); // the monitor is done with it
    ScheduleFlush();
}

void FolderWatch::ScheduleFlush()
{
    if (!fFlushScheduled && !fPending.empty()) {
        fFlushScheduled = true;
        QTimer::singleShot(0, this, &FolderWatch::Flush);
    }
}

RowIndex& FolderWatch::Index()
{
    // Anything else that changed the rows (a listing, a re-sort) makes it anew.
    if (!fIndex || fIndexed != fHost.Rows().Version()) {
        fIndex = std::make_unique<RowIndex>(&fHost.Rows());
        fIndexed = fHost.Rows().Version();
    }
    return *fIndex;
}

std::vector<std::string> FolderWatch::PathsToRead(const std::vector<Message>& events)
{
    RowIndex& index = Index();
    std::vector<std::string> paths;
    paths.reserve(events.size());
    for (const Message& m : events) {
        if (!Change::NeedsReading(m))
            continue;
        Change c(m, fFolder);
        if (c.opcode == B_STAT_CHANGED) {
            // The row may show the node under another name.
            if (const DirListItem* item = RowOf(index, c.node, c.name); item && item->NameView() != c.name)
                paths.push_back(JoinPath(fFolder, item->GetEntryName()));
        }
        paths.push_back(std::move(c.path));
    }
    return paths;
}

void FolderWatch::Flush()
{
    fFlushScheduled = false;
    // While a listing runs the changes wait: they are applied over its rows. One
    // batch is read at a time; what arrives meanwhile forms the next.
    if (fHost.IsListing() || fStatusCall || fPending.empty())
        return;
    fInFlight.swap(fPending);
    fPending.clear();
    if (std::none_of(fInFlight.begin(), fInFlight.end(), Change::NeedsReading)) {
        // The node monitor said everything the rows need: nothing to read.
        std::vector<Message> events;
        events.swap(fInFlight);
        Apply(events, StatusBatch());
        ScheduleFlush();
        return;
    }
    std::function<StatusBatch()> read = [folder = fFolder, paths = PathsToRead(fInFlight)]() mutable {
        return StatusBatch::Read(folder, std::move(paths));
    };
    std::function<void(StatusBatch&)> apply = [this](StatusBatch& statuses) {
        fStatusCall.reset();
        std::vector<Message> events;
        events.swap(fInFlight);
        Apply(events, statuses);
        ScheduleFlush();
    };
    fStatusCall = OffGuiCall::Start(this, std::move(read), std::move(apply));
}

void FolderWatch::CancelStatusRead()
{
    if (!fStatusCall)
        return;
    fStatusCall.reset();
    // Those changes are not lost: they go first in the next batch.
    fPending.insert(fPending.begin(), fInFlight.begin(), fInFlight.end());
    fInFlight.clear();
}

void FolderWatch::EntryAdded(const std::string& path, std::function<void()> then)
{
    Message m(B_NODE_MONITOR);
    m.AddInt32("opcode", B_ENTRY_CREATED);
    m.AddString("name", LeafName(path));
    m.AddString("path", path);
    std::vector<Message> events{m};
    std::function<StatusBatch()> read = [folder = fFolder, paths = PathsToRead(events)]() mutable {
        return StatusBatch::Read(folder, std::move(paths));
    };
    std::function<void(StatusBatch&)> apply = [this, events = std::move(events), then](StatusBatch& statuses) {
        // A listing begun since reads the folder as it is now.
        if (!fHost.IsListing())
            Apply(events, statuses);
        if (then)
            then();
    };
    fCalls->Start(this, std::move(read), std::move(apply));
}

bool FolderWatch::IsReadingOwnChanges() const
{
    return !fCalls->Empty();
}

void FolderWatch::Apply(const std::vector<Message>& events, const StatusBatch& statuses)
{
    if (events.empty())
        return;
    DirModel& model = fHost.Rows();
    RowIndex& index = Index();
    fHost.RowsChanging();

    // New entries by name (an entry created twice, replaced by a copy, yields one
    // row), with their paths; their rows are made once, after the last event.
    std::unordered_map<std::string, Staged> added;
    std::unordered_set<DirListItem*> removed;
    bool reorder = false; // a row may have changed its place
    bool repaint = false;
    // Status changes move rows only when the list is sorted by something that changes.
    const bool statusSorts = model.SortColumn() != 1;
    // The footer's totals follow the rows taken out and put in, unless a row
    // was rebuilt (then they are counted again).
    FileTotals& shownTotals = fHost.Totals();
    // (Under a filter the rows added may not show: they are counted again.)
    const bool totalsHeld = !model.Filtering() && shownTotals.HoldFor(model.Version());
    FileTotals totals = shownTotals;

    // Rows are taken out together at the end; until then the index forgets them.
    auto removeItem = [&](DirListItem* item) {
        if (item && removed.insert(item).second)
            index.Forget(item);
    };
    auto stage = [&](const Change& c) {
        added[LeafName(c.path)] = Staged{c.path, c.told};
    };

    // The shown folder's node, to tell moves within it from moves in and out.
    const int64_t shownNode = statuses.shownNode;

    for (const Message& m : events) {
        const Change c(m, fFolder);
        switch (c.opcode) {
        case B_ENTRY_CREATED:
            stage(c);
            break;
        case B_ENTRY_REMOVED: {
            added.erase(c.name);
            DirListItem* item = c.node.node ? index.ByNode(c.node) : nullptr;
            if (!item || (!c.name.empty() && item->NameView() != c.name && index.ByName(c.name)))
                item = index.ByName(c.name);
            removeItem(item);
            break;
        }
        case B_ENTRY_MOVED: {
            if (c.from == c.to && c.to == shownNode) {
                // A new name inside the folder: the row follows, keeping its marks.
                added.erase(c.fromName);
                DirListItem* item = RowOf(index, c.node, c.fromName);
                if (DirListItem* clash = index.ByName(c.name); clash && clash != item)
                    removeItem(clash); // renamed over an existing entry
                if (item) {
                    index.Forget(item);
                    statuses.Update(item, c.path);
                    index.Learn(item);
                    reorder = true;
                } else {
                    stage(c);
                }
            } else if (c.to == shownNode) {
                stage(c);
            } else {
                added.erase(c.fromName.empty() ? c.name : c.fromName);
                removeItem(RowOf(index, c.node, c.fromName.empty() ? c.name : c.fromName));
            }
            break;
        }
        case B_STAT_CHANGED: {
            if (added.count(c.name)) {
                stage(c); // not shown yet: its row is made from the newest status
                break;
            }
            DirListItem* item = RowOf(index, c.node, c.name);
            if (item && !removed.count(item)) {
                const bool wasDir = item->IsDir();
                index.Forget(item);
                if (c.told.found)
                    item->Update(item->GetEntryName(), &c.told.st, c.told.Target());
                else
                    statuses.Update(item, JoinPath(fFolder, item->GetEntryName()));
                index.Learn(item);
                reorder = reorder || statusSorts || wasDir != item->IsDir();
                repaint = true;
            }
            break;
        }
        case B_EVENTS_DROPPED:
            // The kernel lost notifications: only a fresh read shows the truth.
            fIndex.reset(); // it forgot rows that are still shown
            fHost.RelistNeeded();
            return;
        case B_WATCHED_FOLDER_GONE: {
            // The folder went away under us: show the nearest folder that still
            // exists, looked for on a worker (the folders above may hang too).
            std::function<std::string()> nearest = [gone = fFolder] {
                std::string up = gone;
                struct stat st;
                do {
                    up = ParentPath(up);
                } while (up != "/" && (::stat(up.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)));
                return ::stat(up.c_str(), &st) == 0 ? up : HomeFolder();
            };
            std::function<void(std::string&)> show = [this](std::string& up) {
                if (!fHost.IsListing())
                    fHost.ShowInstead(std::make_unique<LocalFolderSource>(up));
            };
            fCalls->Start(this, std::move(nearest), std::move(show));
            fIndex.reset();
            return;
        }
        default:
            break;
        }
    }

    // Same kind, same name: the old row gives way to the new one.
    std::vector<std::unique_ptr<DirListItem>> rows;
    rows.reserve(added.size());
    for (const auto& [name, staged] : added) {
        auto row = staged.told.found ? std::make_unique<DirListItem>(name, staged.told.st, staged.told.Target())
                                     : statuses.Row(staged.path);
        if (!row)
            continue; // gone again already
        if (DirListItem* old = index.ByName(name); old && old->IsDir() == row->IsDir())
            removeItem(old);
        rows.push_back(std::move(row));
    }
    for (const DirListItem* item : removed)
        totals.Remove(*item);
    for (const auto& row : rows)
        totals.Add(*row);
    if (!removed.empty())
        model.RemoveItems(removed);
    if (reorder)
        model.SortItems();
    for (const auto& row : rows)
        index.Learn(row.get());
    if (!rows.empty())
        model.InsertSortedBatch(rows);
    fIndexed = model.Version(); // the index followed every change
    if (totalsHeld && totals.updates == DirListItem::UpdateCount()) {
        totals.version = model.Version();
        shownTotals = totals;
    }
    fHost.RowsChanged(repaint);
}
