// Live updates of the directory list: rows follow the node monitor's reports of
// the shown folder (entries created, removed, renamed, moved and changed) without
// the folder being read again. Notifications that arrive together are worked off
// together: rows are matched through one index per batch, new rows are merged in
// at their sorted place, and the list is re-sorted once.
#include "platform/MessageCodes.h"
#include "panes/DirPane.h"
#include "panes/DirView.h"
#include "platform/Directories.h"
#include "platform/NodeMonitor.h"
#include "panes/RowIndex.h"

#include <QTimer>

#include <unordered_map>
#include <unordered_set>

void DirView::NodeMonitorEvent(const Message& message)
{
    if (fWatched.empty() && fListingWatch.empty())
        return;
    fPendingEvents.push_back(message);
    ScheduleFlush();
}

void DirView::ScheduleFlush()
{
    if (!fFlushScheduled && !fPendingEvents.empty()) {
        fFlushScheduled = true;
        QTimer::singleShot(0, this, &DirView::FlushNodeEvents);
    }
}

bool DirView::ConcernsShownFolder(const Message& event) const
{
    if (!event.HasField("path"))
        return true; // about the watch itself (events dropped)
    const std::string folder = GetPath();
    const std::string path = event.GetString("path");
    if (path == folder || ParentPath(path) == folder)
        return true;
    return event.HasField("from path") && ParentPath(event.GetString("from path")) == folder;
}

void DirView::FlushNodeEvents()
{
    fFlushScheduled = false;
    // While a listing runs the changes wait: they are applied over its rows.
    if (IsListing() || fPendingEvents.empty())
        return;
    std::vector<Message> events;
    events.swap(fPendingEvents);
    if (!fSource->LiveUpdates())
        return;
    const std::string shownPath = GetPath();

    if (!fRowIndex)
        fRowIndex = std::make_unique<RowIndex>(fModel);
    RowIndex& index = *fRowIndex;

    // New rows by name: an entry created twice (replaced by a copy) yields one row.
    std::unordered_map<std::string, std::unique_ptr<DirListItem>> added;
    std::vector<std::string> addedOrder;
    std::unordered_set<DirListItem*> removed;
    bool reorder = false; // a row may have changed its place
    bool repaint = false;
    // Status changes move rows only when the list is sorted by something that changes.
    const bool statusSorts = fModel->SortColumn() != 1;
    const int selectedBefore = CurrentSelection();
    const DirListItem* selectedItem = ItemAt(selectedBefore);
    bool selectedRemoved = false;

    // Rows are taken out together at the end; until then the index forgets them.
    auto removeItem = [&](DirListItem* item) {
        if (!item || !removed.insert(item).second)
            return;
        index.Forget(item);
        if (item == selectedItem)
            selectedRemoved = true;
    };
    auto stage = [&](const std::string& path) {
        auto row = DirListItem::FromPath(path, PT_DIRVIEW_LOCAL);
        const std::string name = LeafName(path);
        added.erase(name);
        std::erase(addedOrder, name);
        if (!row)
            return;
        addedOrder.push_back(name);
        added.emplace(name, std::move(row));
    };

    // The shown folder's node, to tell moves within it from moves in and out.
    struct stat shown;
    const int64_t shownNode = ::stat(shownPath.c_str(), &shown) == 0 ? int64_t(shown.st_ino) : -1;

    for (const Message& m : events) {
        int32_t opcode = 0;
        m.FindInt32("opcode", &opcode);
        int64_t node = 0;
        m.FindInt64("node", &node);
        const std::string name = m.GetString("name");
        const std::string path = m.GetString("path", JoinPath(shownPath, name));
        switch (opcode) {
        case B_ENTRY_CREATED:
            stage(path);
            break;
        case B_ENTRY_REMOVED: {
            if (added.erase(name))
                std::erase(addedOrder, name);
            DirListItem* item = node ? index.ByNode(ino_t(node)) : nullptr;
            if (!item || (!name.empty() && item->GetEntryName() != name && index.ByName(name)))
                item = index.ByName(name);
            removeItem(item);
            break;
        }
        case B_ENTRY_MOVED: {
            int64_t from = 0, to = 0;
            m.FindInt64("from directory", &from);
            m.FindInt64("to directory", &to);
            const std::string fromName = m.GetString("from name");
            if (from == to && to == shownNode) {
                // A new name inside the folder: the row follows, keeping its marks.
                if (added.erase(fromName))
                    std::erase(addedOrder, fromName);
                DirListItem* item = node ? index.ByNode(ino_t(node)) : nullptr;
                if (!item)
                    item = index.ByName(fromName);
                if (DirListItem* clash = index.ByName(name); clash && clash != item)
                    removeItem(clash); // renamed over an existing entry
                if (item) {
                    index.Forget(item);
                    item->Update(path, PT_DIRVIEW_LOCAL);
                    index.Learn(item);
                    reorder = true;
                } else {
                    stage(path);
                }
            } else if (to == shownNode) {
                stage(path);
            } else {
                if (added.erase(fromName))
                    std::erase(addedOrder, fromName);
                DirListItem* item = node ? index.ByNode(ino_t(node)) : nullptr;
                if (!item)
                    item = index.ByName(fromName.empty() ? name : fromName);
                removeItem(item);
            }
            break;
        }
        case B_STAT_CHANGED: {
            if (added.count(name)) {
                stage(path); // not shown yet: take the newest status
                break;
            }
            DirListItem* item = node ? index.ByNode(ino_t(node)) : nullptr;
            if (!item)
                item = index.ByName(name);
            if (item && !removed.count(item)) {
                const bool wasDir = item->IsDir();
                index.Forget(item);
                item->Update(JoinPath(shownPath, item->GetEntryName()), PT_DIRVIEW_LOCAL);
                index.Learn(item);
                reorder = reorder || statusSorts || wasDir != item->IsDir();
                repaint = true;
            }
            break;
        }
        case B_EVENTS_DROPPED:
            // The kernel lost notifications: only a fresh read shows the truth.
            Refresh();
            return;
        case B_WATCHED_FOLDER_GONE: {
            // The folder went away under us: show the nearest folder that still exists.
            std::string up = shownPath;
            struct stat st;
            do {
                up = ParentPath(up);
            } while (up != "/" && (::stat(up.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)));
            if (::stat(up.c_str(), &st) != 0)
                up = HomeFolder();
            Populate(up);
            return;
        }
        default:
            break;
        }
    }

    // Same kind, same name: the old row gives way to the new one.
    std::vector<std::unique_ptr<DirListItem>> rows;
    rows.reserve(addedOrder.size());
    for (const std::string& name : addedOrder) {
        auto row = std::move(added[name]);
        if (DirListItem* old = index.ByName(name); old && old->IsDir() == row->IsDir())
            removeItem(old);
        rows.push_back(std::move(row));
    }
    if (!removed.empty())
        fModel->RemoveItems(removed);
    if (reorder)
        fModel->SortItems();
    for (const auto& row : rows)
        index.Learn(row.get());
    if (!rows.empty())
        fModel->InsertSortedBatch(rows);
    if (repaint)
        viewport()->update();
    if (selectedRemoved) {
        const int row = std::min(selectedBefore, CountItems() - 1);
        if (row >= 0)
            Select(row);
    }
    if (fAlternateColors)
        AlternateColors();
    NotifyParent(ID_PANE_CHANGED);
}

int DirView::AddEntry(const std::string& path)
{
    Message m(B_NODE_MONITOR);
    m.AddInt32("opcode", B_ENTRY_CREATED);
    m.AddString("name", LeafName(path));
    m.AddString("path", path);
    fPendingEvents.push_back(m);
    FlushNodeEvents();
    const int row = FindItem(LeafName(path));
    return row < 0 ? 0 : ItemAt(row)->IsDir() ? 1 : 2;
}

void DirView::RemoveEntry(const node_ref& node, const std::string& name)
{
    Message m(B_NODE_MONITOR);
    m.AddInt32("opcode", B_ENTRY_REMOVED);
    m.AddInt64("node", int64_t(node.node));
    m.AddString("name", name);
    fPendingEvents.push_back(m);
    FlushNodeEvents();
}

void DirView::UpdateEntry(const node_ref& node, const std::string& oldName, const std::string& newPath)
{
    struct stat shown;
    if (::stat(GetPath().c_str(), &shown) != 0)
        return;
    Message m(B_NODE_MONITOR);
    m.AddInt32("opcode", B_ENTRY_MOVED);
    m.AddInt64("node", int64_t(node.node));
    m.AddInt64("from directory", int64_t(shown.st_ino));
    m.AddInt64("to directory", int64_t(shown.st_ino));
    m.AddString("from name", oldName);
    m.AddString("name", LeafName(newPath));
    m.AddString("path", newPath);
    fPendingEvents.push_back(m);
    FlushNodeEvents();
}

void DirView::UpdateEntry(const node_ref& node, const std::string& path)
{
    Message m(B_NODE_MONITOR);
    m.AddInt32("opcode", B_STAT_CHANGED);
    m.AddInt64("node", int64_t(node.node));
    m.AddString("name", LeafName(path));
    m.AddString("path", path);
    fPendingEvents.push_back(m);
    FlushNodeEvents();
}
