/*
 * Table model of a folder's rows, which it owns in two lists: fRows, what the views show, and
 * fHidden, what the filter keeps out. Rows arrive unsorted through AddRows, in order through
 * InsertSorted and InsertSortedBatch, or with a ready-made order through TakeSorted. Less defines
 * the order, and the binary searches and merges rely on both lists following it. Larger
 * rearrangements go through Relayout, which carries the views' persistent indexes along. Marks are
 * a flag on the row plus a pointer in fMarked, or in fHiddenMarked while the filter hides the row.
 */
#include "panes/DirModel.h"

#include <QFontMetrics>
#include <ctime>

#include "platform/MimeTypes.h"
#include "platform/Worker.h"
#include "settings/Common.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <unordered_map>

namespace {
// ".." first, then folders, then files.
int Group(const DirListItem& item)
{
    return item.IsParent() ? 0 : item.IsDir() ? 1 : 2;
}

// Gives exactly -1, 0 or 1, so results of strcmp and of 64-bit sizes share one scale without a
// subtraction that could overflow.
template <typename T>
int Cmp(T a, T b)
{
    return a < b ? -1 : a > b ? 1 : 0;
}
} // namespace

DirModel::DirModel(QObject* parent) : QAbstractTableModel(parent)
{
    rowstore::UseCompactHeap(); // lists may hold a million rows
    fLabels[0] = "";
    fLabels[1] = "Name";
    fLabels[2] = "Size";
    fLabels[3] = "Date";
    fLabels[4] = "Permissions";
}

DirModel::~DirModel() = default;

// A valid parent means a view is asking for the children of a cell; the table is flat, so the
// answer is 0.
int DirModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : CountItems();
}

int DirModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant DirModel::data(const QModelIndex& index, int role) const
{
    const DirListItem* item = ItemAt(index.row());
    if (!item)
        return {};
    if (role == Qt::CheckStateRole) {
        // Marks, for screen readers: the cursor row is the view's selection.
        return item->IsMarked() ? Qt::Checked : Qt::Unchecked;
    }
    // The icon cell has no text of its own, so it is described by the type's comment, else
    // "Folder", else the MIME name, else nothing. The date is spoken as text here; columns other
    // than these two leave the switch and use the display text below.
    if (role == Qt::AccessibleTextRole) {
        switch (index.column()) {
        case 0: {
            // The icon cell tells the type the icon shows.
            if (item->IsParent())
                return QStringLiteral("Parent folder");
            const FileType* type = item->ShownType();
            if (type && !type->comment.isEmpty())
                return type->comment;
            if (item->IsDir())
                return QStringLiteral("Folder");
            return type ? type->mimeName : QString();
        }
        case 3: return DisplayName(item->DateText(fDateFormat.c_str()));
        default: break; // the shown text
        }
    }
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
        return {};
    // Columns 0 and 3 yield nothing for DisplayRole; their content is available as text only
    // through AccessibleTextRole above.
    switch (index.column()) {
    case 1: return item->NameText();
    case 2: return QString::fromStdString(item->SizeText());
    case 4: return QString::fromStdString(item->GetPermissions());
    default: return {};
    }
}

QVariant DirModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < kColumnCount)
        return fLabels[section];
    return {};
}

Qt::ItemFlags DirModel::flags(const QModelIndex& index) const
{
    return index.isValid()
        ? (Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren)
        : Qt::NoItemFlags;
}

// A linear scan over the shown rows, so a row hidden by the filter gives -1 too. For many rows at
// once, one pass with a map, as in MarkedRowNumbers, is far cheaper.
int DirModel::IndexOf(const DirListItem* item) const
{
    for (size_t i = 0; i < fRows.size(); ++i)
        if (fRows[i].get() == item)
            return int(i);
    return -1;
}

// Adds rows without sorting them: folders go to the end of the folders, files to the end of the
// list, each group in arrival order. Call SortItems before anything that searches the list by
// order. The caller's vector is empty afterwards, its rows now owned here.
void DirModel::AddRows(std::vector<std::unique_ptr<DirListItem>>& rows)
{
    if (rows.empty())
        return;
    ++fVersion;
    // Hidden rows were appended as they came, so fHidden may no longer be searched by binary
    // search until SortHidden has run.
    if (SetAside(rows) > 0)
        fHiddenSorted = false;
    if (rows.empty())
        return;
    auto files = std::stable_partition(rows.begin(), rows.end(), [](const auto& r) { return r->IsDir(); });
    const int folders = int(files - rows.begin());
    const int fileCount = int(rows.size()) - folders;
    // Qt can announce only one contiguous range per insert, hence two inserts. With 5 rows,
    // fFirstFile 3, and 2 folders and 4 files coming, the folders take rows 3 to 4 and fFirstFile
    // becomes 5; the count is then 7, so the files take 7 to 10.
    if (folders > 0) {
        beginInsertRows({}, fFirstFile, fFirstFile + folders - 1);
        fRows.insert(fRows.begin() + fFirstFile, std::make_move_iterator(rows.begin()),
            std::make_move_iterator(rows.begin() + folders));
        fFirstFile += folders;
        endInsertRows();
    }
    if (fileCount > 0) {
        const int at = CountItems();
        beginInsertRows({}, at, at + fileCount - 1);
        fRows.insert(fRows.end(), std::make_move_iterator(rows.begin() + folders), std::make_move_iterator(rows.end()));
        endInsertRows();
    }
    rows.clear();
}

// The group is compared before the sort direction applies, so ".." and the folders stay on top in
// descending order as well. Equal rows are less in neither direction, which the standard
// algorithms require and which lets stable sorts keep their order.
bool DirModel::Less(const DirListItem& a, const DirListItem& b) const
{
    int ga = Group(a), gb = Group(b);
    if (ga != gb)
        return ga < gb;
    int c = CompareFunc(a, b, fSortColumn);
    return fSortMode == kSortDescending ? c > 0 : c < 0;
}

// Compares neighbours only, and asks whether the later one is less, so runs of equal rows count as
// sorted.
bool DirModel::IsSorted() const
{
    for (size_t i = 1; i < fRows.size(); ++i)
        if (Less(*fRows[i], *fRows[i - 1]))
            return false;
    return true;
}

// Puts one row in its place and returns its row number, or -1 when the filter hides it. fRows must
// already follow Less. upper_bound places the new row after those equal to it.
int DirModel::InsertSorted(std::unique_ptr<DirListItem> row)
{
    if (!fFilter.Passes(*row)) {
        ++fVersion;
        // A binary search is valid only while fHidden is sorted; otherwise the row is appended and
        // SortHidden orders it later.
        if (fHiddenSorted) {
            auto at = std::upper_bound(fHidden.begin(), fHidden.end(), row,
                [this](const auto& a, const auto& b) { return Less(*a, *b); });
            fHidden.insert(at, std::move(row));
        } else {
            fHidden.push_back(std::move(row));
        }
        return -1;
    }
    auto it = std::upper_bound(fRows.begin(), fRows.end(), row,
        [this](const auto& a, const auto& b) { return Less(*a, *b); });
    const int at = int(it - fRows.begin());
    ++fVersion;
    beginInsertRows({}, at, at);
    // A folder may land exactly at fFirstFile, as the new last folder: with 3 folders it goes in
    // at row 3 and the first file moves to row 4.
    if (row->IsDir() && at <= fFirstFile)
        ++fFirstFile;
    fRows.insert(it, std::move(row));
    endInsertRows();
    return at;
}

// Drops shown and hidden rows and their marks, but keeps the filter and the sort settings. The
// mark lists hold plain pointers into the rows, so they are emptied before any row can be freed.
void DirModel::Clear()
{
    ++fVersion;
    beginResetModel();
    fMarked.clear();
    fHiddenMarked.clear();
    // Shared so that the worker's job can hold the rows after this method returns. With fewer rows
    // than kFreeOnWorker they are freed on return, which is still after endResetModel.
    auto gone = std::make_shared<std::vector<std::unique_ptr<DirListItem>>>();
    gone->swap(fRows);
    gone->insert(gone->end(), std::make_move_iterator(fHidden.begin()), std::make_move_iterator(fHidden.end()));
    fHidden.clear();
    fHiddenSorted = true;
    fFirstFile = 0;
    endResetModel();
    // Nothing refers to the rows any more. Freeing a big folder's rows takes tens
    // of milliseconds: a worker does it, away from the window.
    if (gone->size() >= kFreeOnWorker)
        WorkerPool::Shared().Run([gone](const CancelToken&) { gone->clear(); });
}

void DirModel::RowChanged(int row)
{
    if (row >= 0 && row < CountItems())
        emit dataChanged(index(row, 0), index(row, kColumnCount - 1));
}

// ---------------------------------------------------------------- marks

void DirModel::Mark(int from, int to)
{
    if (from > to)
        std::swap(from, to);
    int first = -1, last = -1;
    for (int row = std::max(from, 0); row <= to && row < CountItems(); ++row) {
        DirListItem* item = ItemAt(row);
        if (item->IsParent() || item->IsMarked())
            continue;
        item->SetMarked(true);
        fMarked.push_back(item);
        first = first < 0 ? row : first;
        last = row;
    }
    MarksChanged(first, last);
}

void DirModel::ToggleMarks(int from, int to)
{
    if (from > to)
        std::swap(from, to);
    int first = -1, last = -1;
    bool unmarked = false;
    for (int row = std::max(from, 0); row <= to && row < CountItems(); ++row) {
        DirListItem* item = ItemAt(row);
        if (item->IsParent())
            continue;
        item->SetMarked(!item->IsMarked());
        if (item->IsMarked())
            fMarked.push_back(item);
        else
            unmarked = true;
        first = first < 0 ? row : first;
        last = row;
    }
    // Unmarked rows are dropped in one pass after the loop rather than searched for one by one;
    // the remaining marks keep the order in which they were set.
    if (unmarked)
        std::erase_if(fMarked, [](const DirListItem* item) { return !item->IsMarked(); });
    MarksChanged(first, last);
}

void DirModel::EmptyMarked()
{
    if (fMarked.empty())
        return;
    for (DirListItem* item : fMarked)
        item->SetMarked(false);
    fMarked.clear();
    MarksChanged(0, CountItems() - 1);
}

// Gives row numbers in the order of marking: row 5 marked before row 2 yields {5, 2}. One pass
// over the list fills the map, instead of a scan per marked row; a marked item not found among the
// shown rows would give -1.
std::vector<int> DirModel::MarkedRowNumbers() const
{
    std::vector<int> rows;
    if (fMarked.empty())
        return rows;
    std::unordered_map<const DirListItem*, int> where;
    where.reserve(fMarked.size());
    for (const DirListItem* item : fMarked)
        where.emplace(item, -1);
    for (int row = 0; row < CountItems(); ++row)
        if (auto it = where.find(ItemAt(row)); it != where.end())
            it->second = row;
    rows.reserve(fMarked.size());
    for (const DirListItem* item : fMarked)
        rows.push_back(where[item]);
    return rows;
}

// A negative first means that the caller's loop changed nothing, so no signal goes out.
void DirModel::MarksChanged(int first, int last)
{
    if (first < 0)
        return;
    emit dataChanged(index(first, 0), index(last, kColumnCount - 1));
    emit marksChanged();
    emit marksToggled(std::min(first, last), std::max(first, last));
}

void DirModel::SetColumnLabel(int column, const QString& label)
{
    if (column < 0 || column >= kColumnCount)
        return;
    fLabels[column] = label;
    emit headerDataChanged(Qt::Horizontal, column, column);
}

// Only records the order. The rows stay as they are until SortItems runs, and until then
// InsertSorted and the merges would search a list that does not follow Less.
void DirModel::SetSort(int column, SortMode mode)
{
    fSortColumn = column;
    // No sorting is not offered: it becomes ascending.
    fSortMode = mode == kSortDescending ? kSortDescending : kSortAscending;
}

// Runs `reorder`, which may rearrange fRows or take rows out, and then points the persistent
// indexes at the same items again. Callers change fRows inside the callback, so that views see the
// list before or after the change and not halfway.
void DirModel::Relayout(const std::function<void()>& reorder)
{
    ++fVersion;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Taken after the signal, because selection models and views may create persistent indexes
    // while handling it. The items are noted by pointer now, since the row numbers mean something
    // else after the reorder.
    const QModelIndexList before = persistentIndexList();
    std::vector<const DirListItem*> items;
    items.reserve(size_t(before.size()));
    for (const QModelIndex& i : before)
        items.push_back(ItemAt(i.row()));

    reorder();
    // Has to follow the reorder and precede layoutChanged, whose receivers may query the model at
    // once.
    UpdateFirstFile();

    if (!before.isEmpty()) {
        // Few indexes are persistent (selection, anchors): find just their rows,
        // in one pass that costs a comparison or two per row.
        std::vector<const DirListItem*> wanted(items.begin(), items.end());
        std::sort(wanted.begin(), wanted.end());
        wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
        // An index without an item stays unmapped and becomes an invalid index below.
        std::erase(wanted, nullptr);
        std::unordered_map<const DirListItem*, int> where;
        if (!wanted.empty()) {
            const DirListItem* lowest = wanted.front();
            const DirListItem* highest = wanted.back();
            for (size_t i = 0; i < fRows.size() && where.size() < wanted.size(); ++i) {
                const DirListItem* row = fRows[i].get();
                // The address range check turns most other rows away before the binary search, and
                // the loop ends as soon as every wanted row is found.
                if (row >= lowest && row <= highest && std::binary_search(wanted.begin(), wanted.end(), row))
                    where.emplace(row, int(i));
            }
        }
        QModelIndexList after;
        after.reserve(before.size());
        for (int k = 0; k < before.size(); ++k) {
            auto it = where.find(items[size_t(k)]);
            // An item that is no longer in fRows, removed or hidden by the reorder, leaves its
            // index invalid, so a selection lets go of it.
            after.push_back(it == where.end() ? QModelIndex() : index(it->second, before[k].column()));
        }
        changePersistentIndexList(before, after);
    }
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// A binary search for the first row that is not a folder; it gives the right answer only when
// every folder stands before every file.
void DirModel::UpdateFirstFile()
{
    fFirstFile = int(std::partition_point(fRows.begin(), fRows.end(), [](const auto& r) { return r->IsDir(); })
        - fRows.begin());
}

// The case setting is global and read on each comparison, not stored by SetSort. When it changes,
// the rows need SortItems again before further sorted inserts.
SortKey DirModel::Key() const
{
    return {fSortColumn, fSortMode, GetbCaseSensitiveSort()};
}

void DirModel::SortItems()
{
    SortHidden();
    // The check is linear and spares the views a relayout when the order already holds.
    if (!IsSorted()) {
        Relayout([this] {
            std::stable_sort(fRows.begin(), fRows.end(), [this](const auto& a, const auto& b) { return Less(*a, *b); });
        });
    }
    // A row renamed may pass the filter now, or no longer.
    if (Filtering())
        Refilter();
}

// Restores the order of fHidden that SetFilter's merges and InsertSorted's binary search depend
// on, and records it in fHiddenSorted.
void DirModel::SortHidden()
{
    auto less = [this](const auto& a, const auto& b) { return Less(*a, *b); };
    if (!std::is_sorted(fHidden.begin(), fHidden.end(), less)) {
        ++fVersion;
        std::stable_sort(fHidden.begin(), fHidden.end(), less);
    }
    fHiddenSorted = true;
}

// Moves the rows that fail the filter to the end of fHidden and returns how many there were; the
// rest stay in `rows` in their order. It touches neither fVersion nor fHiddenSorted, so a caller
// that gets more than 0 has to update both.
size_t DirModel::SetAside(std::vector<std::unique_ptr<DirListItem>>& rows)
{
    if (!Filtering())
        return 0;
    size_t aside = 0;
    for (auto& row : rows) {
        if (!fFilter.Passes(*row)) {
            if (row->IsMarked())
                fHiddenMarked.push_back(row.get());
            fHidden.push_back(std::move(row));
            ++aside;
        }
    }
    if (aside > 0)
        std::erase(rows, nullptr);
    return aside;
}

// The shown rows, then the hidden ones, so the whole is not in sorted order. The pointers are
// borrowed and die with RemoveItems or Clear.
std::vector<DirListItem*> DirModel::AllRows() const
{
    std::vector<DirListItem*> all;
    all.reserve(fRows.size() + fHidden.size());
    for (const auto& row : fRows)
        all.push_back(row.get());
    for (const auto& row : fHidden)
        all.push_back(row.get());
    return all;
}

void DirModel::Refilter()
{
    SetFilter(fFilter);
}

// Works out which rows must cross over in each direction, and relayouts only if some do. fRows has
// to be sorted already, since rows coming back are merged into it, not sorted in.
void DirModel::SetFilter(RowFilter filter)
{
    fFilter = std::move(filter);
    auto less = [this](const auto& a, const auto& b) { return Less(*a, *b); };
    // The hidden rows that pass now, in order.
    std::vector<std::unique_ptr<DirListItem>> shown;
    if (!fHidden.empty()) {
        SortHidden();
        // Rows that still fail move to the front and those that pass to the back. The partition is
        // stable, so both parts stay sorted and can be merged without sorting again.
        auto stays = std::stable_partition(
            fHidden.begin(), fHidden.end(), [this](const auto& row) { return !fFilter.Passes(*row); });
        shown.assign(std::make_move_iterator(stays), std::make_move_iterator(fHidden.end()));
        fHidden.erase(stays, fHidden.end());
    }
    // Which shown rows pass: a row's name is a miss of the memory caches each,
    // so a big list is judged on several threads.
    std::vector<char> passes;
    bool hides = false;
    if (Filtering()) {
        // One char per row and not vector<bool>, whose packed bits several threads could not write
        // side by side. Without an active filter the vector stays empty and no row is hidden.
        passes.assign(fRows.size(), 1);
        auto judge = [this, &passes](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i)
                passes[i] = fFilter.Passes(*fRows[i]) ? 1 : 0;
        };
        constexpr size_t kChunk = 8192;
        // From 32768 rows on (4 times 8192) the list is split into chunks; below that a single
        // pass does it.
        if (fRows.size() >= 4 * kChunk)
            ForEachChunk(fRows.size(), kChunk, 7, judge);
        else
            judge(0, fRows.size());
        hides = std::find(passes.begin(), passes.end(), 0) != passes.end();
    }
    if (shown.empty() && !hides)
        return;
    std::vector<DirListItem*> hiddenNow;
    Relayout([&] {
        std::vector<std::unique_ptr<DirListItem>> aside;
        if (hides) {
            aside.reserve(size_t(std::count(passes.begin(), passes.end(), 0)));
            // Closes the gaps in place, with `kept` counting the rows that stay. For passes 1, 0,
            // 1 row 0 stays, row 1 goes to `aside`, row 2 moves to slot 1, and the list shrinks to
            // 2.
            size_t kept = 0;
            for (size_t i = 0; i < fRows.size(); ++i) {
                if (!passes[i])
                    aside.push_back(std::move(fRows[i]));
                else if (kept++ != i)
                    fRows[kept - 1] = std::move(fRows[i]);
            }
            fRows.resize(kept);
        }
        if (!shown.empty()) {
            std::vector<std::unique_ptr<DirListItem>> merged;
            merged.reserve(fRows.size() + shown.size());
            // On ties merge takes from the first range, so a row that comes back stands after its
            // equals in the list.
            std::merge(std::make_move_iterator(fRows.begin()), std::make_move_iterator(fRows.end()),
                std::make_move_iterator(shown.begin()), std::make_move_iterator(shown.end()),
                std::back_inserter(merged), less);
            fRows.swap(merged);
        }
        if (!aside.empty()) {
            for (const auto& row : aside)
                if (row->IsMarked())
                    hiddenNow.push_back(row.get());
            // `aside` was taken from the sorted fRows in order, so it can become the hidden list
            // as it is, or be merged with it.
            if (fHidden.empty()) {
                fHidden.swap(aside);
            } else {
                std::vector<std::unique_ptr<DirListItem>> merged;
                merged.reserve(fHidden.size() + aside.size());
                std::merge(std::make_move_iterator(fHidden.begin()), std::make_move_iterator(fHidden.end()),
                    std::make_move_iterator(aside.begin()), std::make_move_iterator(aside.end()),
                    std::back_inserter(merged), less);
                fHidden.swap(merged);
            }
        }
    });
    // The marks follow: a hidden row's mark waits until it shows again.
    const size_t marked = fMarked.size();
    std::vector<DirListItem*> back;
    if (!fHiddenMarked.empty()) {
        // Built after the relayout, when fHidden is final: a waiting mark whose row is not in it
        // belongs to a row that shows again.
        std::unordered_set<const DirListItem*> stillHidden;
        for (const auto& row : fHidden)
            if (row->IsMarked())
                stillHidden.insert(row.get());
        for (DirListItem* item : fHiddenMarked)
            if (!stillHidden.count(item))
                back.push_back(item);
        std::erase_if(fHiddenMarked, [&](DirListItem* item) { return !stillHidden.count(item); });
    }
    if (!hiddenNow.empty()) {
        std::unordered_set<const DirListItem*> now(hiddenNow.begin(), hiddenNow.end());
        // Walks fMarked rather than hiddenNow, so that the waiting marks keep the order of marking
        // and not the order of rows.
        for (DirListItem* item : fMarked)
            if (now.count(item))
                fHiddenMarked.push_back(item);
        std::erase_if(fMarked, [&](DirListItem* item) { return now.count(item) != 0; });
    }
    fMarked.insert(fMarked.end(), back.begin(), back.end());
    // The size alone would miss an exchange: one marked row hidden and another shown again leave
    // the count unchanged.
    if (fMarked.size() != marked || !back.empty())
        emit marksChanged();
}

// Adds a batch, in any order, to a list that is already sorted. Fewer than 16 rows go in singly; a
// larger batch is sorted, appended as one announced range, and then merged into place by a
// relayout, since its rows may belong at many separate places.
void DirModel::InsertSortedBatch(std::vector<std::unique_ptr<DirListItem>>& rows)
{
    constexpr size_t kOneByOne = 16;
    if (SetAside(rows) > 0) {
        ++fVersion;
        fHiddenSorted = false;
    }
    if (rows.empty())
        return;
    if (rows.size() < kOneByOne) {
        for (auto& row : rows)
            InsertSorted(std::move(row));
        rows.clear();
        return;
    }
    auto less = [this](const auto& a, const auto& b) { return Less(*a, *b); };
    std::stable_sort(rows.begin(), rows.end(), less);
    const int at = CountItems();
    beginInsertRows({}, at, at + int(rows.size()) - 1);
    fRows.insert(fRows.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    endInsertRows();
    rows.clear();
    Relayout([this, at, less] {
        // Merged from the back, each new row's place found by a binary search
        // among the old rows before it: a few new rows among many old ones cost
        // a few searches and one move of each old row, not a comparison per row.
        std::vector<std::unique_ptr<DirListItem>> added(
            std::make_move_iterator(fRows.begin() + at), std::make_move_iterator(fRows.end()));
        size_t oldEnd = size_t(at);
        size_t out = fRows.size();
        // Old a, c, e and new b, d: d belongs at 2, so e moves to slot 4 and d goes to 3; b
        // belongs at 1, so c moves to 2 and b goes to 1; a never moves. The gap between oldEnd and
        // out equals the number of new rows still to place, so no unplaced row is overwritten, and
        // the search never meets a slot already emptied.
        for (size_t j = added.size(); j-- > 0;) {
            const size_t place = size_t(std::upper_bound(fRows.begin(), fRows.begin() + ptrdiff_t(oldEnd), added[j], less)
                - fRows.begin());
            std::move_backward(fRows.begin() + ptrdiff_t(place), fRows.begin() + ptrdiff_t(oldEnd),
                fRows.begin() + ptrdiff_t(out));
            out -= oldEnd - place;
            fRows[--out] = std::move(added[j]);
            oldEnd = place;
        }
    });
}

// Takes new rows together with the finished order of the whole list, so nothing is compared here.
// It returns false with `rows` untouched when a filter or hidden rows are in play or the counts
// differ, and the caller must then add them another way. `order` has to name every held and every
// new row exactly once; only the count is checked.
bool DirModel::TakeSorted(std::vector<std::unique_ptr<DirListItem>>& rows, const std::vector<DirListItem*>& order)
{
    if (Filtering() || !fHidden.empty() || order.size() != fRows.size() + rows.size())
        return false;
    if (rows.empty())
        return true;
    const int at = CountItems();
    beginInsertRows({}, at, at + int(rows.size()) - 1);
    fRows.insert(fRows.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    endInsertRows();
    rows.clear();
    Relayout([this, &order] {
        // Every row is owned once before and after: release them all, then
        // own them again in their new order.
        for (auto& row : fRows)
            (void)row.release();
        for (size_t i = 0; i < order.size(); ++i)
            fRows[i].reset(order[i]);
    });
    return true;
}

// Removes and frees the given rows, shown or hidden; the pointers in `items` are dangling once
// this returns. Their marks go first, while the rows still exist.
void DirModel::RemoveItems(const std::unordered_set<DirListItem*>& items)
{
    if (items.empty())
        return;
    const size_t marked = fMarked.size();
    std::erase_if(fMarked, [&](DirListItem* item) { return items.count(item) != 0; });
    std::vector<std::unique_ptr<DirListItem>> gone, goneHidden;
    if (!fHidden.empty()) {
        std::erase_if(fHiddenMarked, [&](DirListItem* item) { return items.count(item) != 0; });
        auto keep = std::stable_partition(
            fHidden.begin(), fHidden.end(), [&](const auto& r) { return items.count(r.get()) == 0; });
        if (keep != fHidden.end()) {
            ++fVersion;
            goneHidden.assign(std::make_move_iterator(keep), std::make_move_iterator(fHidden.end()));
            fHidden.erase(keep, fHidden.end());
        }
    }
    Relayout([&] {
        // The stable partition keeps the remaining rows sorted, so no new sort is needed.
        auto keep = std::stable_partition(
            fRows.begin(), fRows.end(), [&](const auto& r) { return items.count(r.get()) == 0; });
        gone.assign(std::make_move_iterator(keep), std::make_move_iterator(fRows.end()));
        fRows.erase(keep, fRows.end());
    });
    if (fMarked.size() != marked)
        emit marksChanged();
    // `gone` frees the rows here, after the views let go of them.
}

// Compares by one column only, without regard to groups or direction, which Less adds. Columns
// without an order, such as the icon, make all rows equal, so a stable sort leaves them as they
// were within their group.
int DirModel::CompareFunc(const DirListItem& a, const DirListItem& b, int column)
{
    switch (column) {
    case 1: {
        const char* x = a.NameCStr();
        const char* y = b.NameCStr();
        int c = GetbCaseSensitiveSort() ? std::strcmp(x, y) : strcasecmp(x, y);
        return Cmp(c, 0);
    }
    case 2: return Cmp(a.GetSize(), b.GetSize());
    case 3: return Cmp(a.GetMTime(), b.GetMTime());
    case 4: return Cmp(std::strcmp(a.GetPermissions().c_str(), b.GetPermissions().c_str()), 0);
    default: return 0;
    }
}

// Widens each base width to hold a long sample text in the given font, and never makes a column
// narrower than its base. The icon column has no text and keeps its base.
std::array<int, DirModel::kColumnCount> DirModel::FittedColumnWidths(
    const std::array<int, kColumnCount>& base, const QFontMetrics& metrics, const std::string& dateFormat)
{
    constexpr int kRoom = 8; // the cell's insets on both sides and a little air
    auto fit = [&](int base, std::initializer_list<QString> texts) {
        int width = base;
        for (const QString& text : texts)
            width = std::max(width, metrics.horizontalAdvance(text) + kRoom);
        return width;
    };
    // A date with wide names and digits: Wednesday, 28 December 2000, 23:58:58.
    struct tm wide {};
    wide.tm_year = 100;
    wide.tm_mon = 11;
    wide.tm_mday = 28;
    wide.tm_wday = 3;
    wide.tm_yday = 362;
    wide.tm_hour = 23;
    wide.tm_min = 58;
    wide.tm_sec = 58;
    char date[256];
    // strftime returns 0 when the result does not fit the buffer, whose content is then undefined;
    // building the string from the returned length gives an empty text in that case, and the base
    // width stands.
    const size_t dateLength = strftime(date, sizeof date, dateFormat.c_str(), &wide);
    std::array<int, kColumnCount> widths{};
    widths[0] = base[0];
    widths[1] = fit(base[1], {QStringLiteral("a file name.txt")});
    // The sample is 102399998976 bytes, beyond 32 bits, so the factor is widened to int64_t before
    // the multiplication.
    widths[2] = fit(base[2], {QStringLiteral("[Directory]"), QStringLiteral("1024 Bytes"),
                                          QString::fromStdString(DirListItem::SizeTextFor(int64_t(99999999) * 1024))});
    widths[3] = fit(base[3], {DisplayName(std::string(date, dateLength))});
    // A folder with all twelve mode bits set, including set-user-ID, set-group-ID and sticky, so
    // that no permission position is left blank.
    widths[4] = fit(base[4], {QString::fromStdString(DirListItem::GetStrPermissions(S_IFDIR | 07777))});
    return widths;
}
