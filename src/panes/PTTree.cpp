/*
 * Shows the folders below "/" as a tree whose branches are read only when needed. Opening a branch
 * leads through Populate to StartJob, which runs a TreeReadJob on a worker; the job queues sorted
 * folders under its lock and posts kRowsReady, and TakeRows turns them into model rows on the GUI
 * thread. The worker never touches a row or the model, and fJobs ties each running read to its
 * row. ExpandToPath walks down as far as the rows reach and is resumed by TakeRows when more
 * arrive. Drops become a TransferRequest message that MessageReceived completes with the row they
 * landed on.
 */
#include "panes/PTTree.h"

#include "platform/MessageCodes.h"
#include "platform/Worker.h"
#include "panes/PaneWindows.h"
#include "panes/DirPane.h"
#include "panes/DirView.h"
#include "settings/Common.h"
#include "settings/SettingsKeys.h"
#include "platform/UniqueFd.h"

#include <QAbstractItemModel>
#include <QDragMoveEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <strings.h>
#include <unistd.h>

namespace {
constexpr rgb_color kDefaultBackground{255, 255, 255, 255};
constexpr rgb_color kDefaultText{0, 0, 0, 0};
constexpr rgb_color kDefaultSelectedText{255, 0, 0, 0};
constexpr rgb_color kDefaultSelectionBar{200, 200, 200, 200};
constexpr int kRowPadding = 4;        // row height over the font's height
constexpr int kCancelCheckEvery = 1024; // entries read between looks at the cancel flag
constexpr const char* kUriListType = "text/uri-list";
// Drags out of a pane's list carry the list's folder in this type too.
constexpr const char* kInternalDragType = "application/x-pantrel-drag";

// The order of rows inside one level: by name, exact bytes breaking ties.
bool NameBefore(const std::string& a, const std::string& b, bool caseSensitive)
{
    // Names equal but for case fall through to the byte comparison, so "Foo" comes before "foo"
    // and two different names never count as equal.
    if (!caseSensitive) {
        const int c = strcasecmp(a.c_str(), b.c_str());
        if (c != 0)
            return c < 0;
    }
    return a < b;
}

bool IsDots(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Whether the open folder holds a folder (links not followed). Consumes `dir`.
bool HoldsFolder(DIR* dir, const CancelToken* cancelled)
{
    if (!dir)
        return false;
    const int fd = dirfd(dir);
    bool found = false;
    int seen = 0;
    while (dirent* d = ::readdir(dir)) {
        // Stopping here answers false without having seen the whole folder. That does no harm: the
        // job that asked sees the same token cancelled and posts nothing more.
        if (cancelled && ++seen % kCancelCheckEvery == 0 && cancelled->Cancelled())
            break;
        if (IsDots(d->d_name))
            continue;
        if (d->d_type == DT_DIR) {
            found = true;
            break;
        }
        // Some file systems do not report a type in the directory entry, so it has to be asked for
        // separately. Entries with a known type skip that extra call.
        if (d->d_type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
                found = true;
                break;
            }
        }
    }
    ::closedir(dir);
    return found;
}

DIR* OpenFolderAt(int at, const char* name)
{
    // The folder itself may be a link: it is followed.
    return OpenDir(UniqueFd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC))).release();
}

// Local paths (bytes) of a text/uri-list: file: URLs only, percent-decoded as bytes.
std::vector<std::string> LocalPathsOf(const QByteArray& uriList)
{
    std::vector<std::string> paths;
    for (QByteArray line : uriList.split('\n')) {
        // The lines of a uri-list end in CR LF; splitting at LF leaves the CR, which trimming
        // removes.
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (!line.startsWith("file:"))
            continue;
        QByteArray rest = line.mid(5);
        if (rest.startsWith("//")) {
            rest = rest.mid(2);
            const int slash = rest.indexOf('/');
            if (slash < 0)
                continue;
            const QByteArray host = rest.left(slash);
            if (!host.isEmpty() && host != "localhost")
                continue; // another machine's file
            rest = rest.mid(slash);
        }
        // Decoded only after the host is split off, so an encoded %2F cannot be taken for the
        // slash that ends the host.
        const QByteArray path = QByteArray::fromPercentEncoding(rest);
        if (path.startsWith('/'))
            paths.emplace_back(path.constData(), size_t(path.size()));
    }
    return paths;
}
} // namespace

// ---------------------------------------------------------------- reading

// One folder being read on a worker. The worker fills `ready` and posts
// kRowsReady (at most one outstanding); the tree takes the rows on the GUI thread.
namespace {
std::atomic<int> gReadsRunning{0};
} // namespace

struct TreeReadJob {
    // Counted while it exists: the tree and the worker's job each hold it.
    TreeReadJob() { ++gReadsRunning; }
    ~TreeReadJob() { --gReadsRunning; }
    // A copy would be destroyed without having been counted, and gReadsRunning would drop too low.
    TreeReadJob(const TreeReadJob&) = delete;
    TreeReadJob& operator=(const TreeReadJob&) = delete;

    struct Folder {
        std::string name;
        bool isLink = false;
        bool hasSubfolders = false;
    };

    uint64_t id = 0;
    std::string path;
    bool caseSensitive = true;
    bool merge = false; // a folder read again: only names not shown yet are added
    CancelToken token; // cancelled when the tree goes away, and by a shutdown
    // True while a kRowsReady waits for the tree. Post sets it and TakeRows clears it, so a fast
    // worker does not fill the GUI thread's queue with messages.
    std::atomic<bool> posted{false};

    std::mutex lock; // guards what follows
    std::vector<Folder> ready;
    bool finished = false;
    dev_t device = 0;  // of the folder read
    ino_t inode = 0;

    void Post(Handler* target)
    {
        // Tests and sets in one step. When a message is already waiting, the new rows need none of
        // their own: TakeRows takes everything in `ready` at once.
        if (token.Cancelled() || posted.exchange(true))
            return;
        Message msg(PTTree::kRowsReady);
        msg.AddInt64("job", int64_t(id));
        PostMessage(target, msg);
    }

    // Worker thread: reads the sub-folders (links to folders included), sorted by
    // name, each with whether it has sub-folders of its own.
    void Run(Handler* target)
    {
        DIR* dir = OpenFolderAt(AT_FDCWD, path.c_str());
        // A folder that cannot be opened still finishes, with no rows. Otherwise its job would
        // stay in fJobs and IsReading would hold for that row for good.
        if (!dir) {
            Finish(target);
            return;
        }
        const int fd = dirfd(dir);
        struct stat self;
        // TakeRows builds the reference of each child from this device and inode plus the child's
        // name, so they are stored before any row is posted.
        if (::fstat(fd, &self) == 0) {
            std::lock_guard guard(lock);
            device = self.st_dev;
            inode = self.st_ino;
        }
        std::vector<Folder> folders;
        int seen = 0;
        while (dirent* d = ::readdir(dir)) {
            if (++seen % kCancelCheckEvery == 0 && token.Cancelled())
                break;
            if (IsDots(d->d_name))
                continue;
            unsigned char type = d->d_type;
            struct stat st;
            // The first look does not follow links, so a link is recognised as one; DT_REG stands
            // here for everything that is neither folder nor link. A link is then followed below
            // and kept only when it leads to a folder.
            if (type == DT_UNKNOWN) {
                if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
            }
            if (type == DT_DIR)
                folders.push_back({d->d_name, false, false});
            else if (type == DT_LNK && ::fstatat(fd, d->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode))
                folders.push_back({d->d_name, true, false});
        }
        const bool exact = caseSensitive;
        // Sorted before the slow part, in which each folder is opened to look for sub-folders. The
        // batches therefore come out in final order and TakeRows can simply append them.
        std::sort(folders.begin(), folders.end(),
            [exact](const Folder& a, const Folder& b) { return NameBefore(a.name, b.name, exact); });

        using Clock = std::chrono::steady_clock;
        auto lastPost = Clock::now();
        bool first = true;
        std::vector<Folder> batch;
        auto flush = [&]() {
            {
                std::lock_guard guard(lock);
                for (auto& f : batch)
                    ready.push_back(std::move(f));
            }
            batch.clear();
            Post(target);
            lastPost = Clock::now();
            first = false;
        };
        for (auto& folder : folders) {
            if (token.Cancelled())
                break;
            // A folder that cannot be opened counts as having no sub-folders and gets no expander.
            folder.hasSubfolders = HoldsFolder(OpenFolderAt(fd, folder.name.c_str()), &token);
            batch.push_back(std::move(folder));
            // With 250 folders the first 100 go out together to fill the view quickly. After that
            // the clock decides, looked at after each folder, and what is left at the end travels
            // with Finish. A folder with fewer than 100 sub-folders arrives in one piece.
            if ((first && batch.size() >= PTTree::kFirstBatch)
                || (!first && Clock::now() - lastPost >= std::chrono::milliseconds(PTTree::kBatchIntervalMs)))
                flush();
        }
        ::closedir(dir);
        {
            std::lock_guard guard(lock);
            for (auto& f : batch)
                ready.push_back(std::move(f));
        }
        Finish(target);
    }

    void Finish(Handler* target)
    {
        {
            // Set after the last rows are queued, so a TakeRows that sees `finished` under the
            // lock also has every row.
            std::lock_guard guard(lock);
            finished = true;
        }
        // Forces one more message even if one is still marked as waiting, so the end of the read
        // is not missed. If the earlier message already delivered it, the job is gone from fJobs
        // and TakeRows ignores the second.
        posted.store(false);
        Post(target);
    }
};

// ---------------------------------------------------------------- model

// The rows of the tree as a Qt item model: one column over PTTreeListItem rows,
// all owned by an invisible root row for "/".
class PTTreeModel : public QAbstractItemModel {
public:
    explicit PTTreeModel(QObject* parent)
        : QAbstractItemModel(parent), fRoot(entry_ref{0, 0, "", "/"}, true, false, nullptr)
    {
    }

    PTTreeListItem* Root() { return &fRoot; }

    // An invalid index means the invisible root, as Qt's item models have it. PTTree::ItemAt
    // differs on purpose and gives null there.
    PTTreeListItem* ItemOf(const QModelIndex& index) const
    {
        return index.isValid() ? static_cast<PTTreeListItem*>(index.internalPointer())
                               : const_cast<PTTreeListItem*>(&fRoot);
    }

    QModelIndex IndexOf(const PTTreeListItem* item) const
    {
        if (!item || item == &fRoot)
            return {};
        return createIndex(item->Row(), 0, const_cast<PTTreeListItem*>(item));
    }

    void Append(PTTreeListItem* parent, std::vector<std::unique_ptr<PTTreeListItem>>& rows)
    {
        if (rows.empty())
            return;
        // The range given to Qt includes both ends: two rows added after three existing ones are
        // announced as 3 to 4. An empty batch would give a last row before the first, hence the
        // early return.
        const int first = parent->CountChildren();
        beginInsertRows(IndexOf(parent), first, first + int(rows.size()) - 1);
        for (auto& row : rows)
            parent->AddUnder(std::move(row));
        endInsertRows();
        rows.clear();
    }

    void Insert(PTTreeListItem* parent, int row, std::unique_ptr<PTTreeListItem> item)
    {
        beginInsertRows(IndexOf(parent), row, row);
        parent->InsertUnder(row, std::move(item));
        endInsertRows();
    }

    void RowChanged(PTTreeListItem* item)
    {
        const QModelIndex index = IndexOf(item);
        if (index.isValid())
            emit dataChanged(index, index);
    }

    QModelIndex index(int row, int column, const QModelIndex& parent) const override
    {
        PTTreeListItem* item = ItemOf(parent)->ChildAt(row);
        return item && column == 0 ? createIndex(row, 0, item) : QModelIndex();
    }

    QModelIndex parent(const QModelIndex& child) const override
    {
        if (!child.isValid())
            return {};
        // A top-level row has fRoot as its parent, for which IndexOf gives the invalid index that
        // Qt expects at the top.
        return IndexOf(ItemOf(child)->Parent());
    }

    int rowCount(const QModelIndex& parent) const override
    {
        if (parent.column() > 0)
            return 0;
        return ItemOf(parent)->CountChildren();
    }

    int columnCount(const QModelIndex&) const override { return 1; }

    bool hasChildren(const QModelIndex& parent) const override
    {
        // An unread folder known to hold sub-folders claims children before it has rows; without
        // that it would have no expander and could not be opened to start its read. Once read,
        // only the real rows count.
        const PTTreeListItem* item = ItemOf(parent);
        return item->CountChildren() > 0 || (!item->Populated() && item->IsSuperItem());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid())
            return {};
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
            return ItemOf(index)->DisplayText();
        return {};
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        if (!index.isValid())
            return Qt::NoItemFlags;
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
    }

private:
    PTTreeListItem fRoot;
};

namespace {
// Draws the cells of the tree by their rows.
class TreeItemDelegate : public QStyledItemDelegate {
public:
    explicit TreeItemDelegate(PTTree* tree) : QStyledItemDelegate(tree), fTree(tree) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (const PTTreeListItem* item = fTree->ItemAt(index))
            item->DrawItemColumn(painter, option.rect, option.state & QStyle::State_Selected, fTree->Style());
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        // Must stay the same for every row, because the view is set to uniform row heights and
        // measures only one. ApplyStyle uses the same formula to place the text, so change both
        // together.
        QFontMetrics fm(fTree->font());
        return QSize(PTTree::kNameColumnWidth, std::max(PTTreeListItem::kMinHeight, fm.height() + kRowPadding));
    }

private:
    PTTree* fTree;
};
} // namespace

// ---------------------------------------------------------------- the view

PTTree::PTTree(DirPane* pane) : QTreeView(pane), fPane(pane), fModel(new PTTreeModel(this))
{
    setObjectName("treeview");
    setModel(fModel);
    setItemDelegate(new TreeItemDelegate(this));
    setHeaderHidden(true);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setFocusPolicy(Qt::NoFocus); // keys never reach the tree
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(false);
    setExpandsOnDoubleClick(true);
    setAutoFillBackground(true);
    viewport()->setAutoFillBackground(true);
    header()->setStretchLastSection(false);
    header()->resizeSection(0, kNameColumnWidth);
    header()->setSectionResizeMode(0, QHeaderView::Fixed);

    fAutoExpand.setSingleShot(true);
    fAutoExpand.setInterval(kAutoExpandDelayMs);
    // The row under the drag is looked up when the timer fires, not when it starts. Opening the
    // branch emits expanded, which starts its read.
    connect(&fAutoExpand, &QTimer::timeout, this, [this] {
        if (fDragOver && fDragOver->IsSuperItem())
            setExpanded(IndexOf(fDragOver), true);
    });
    // This makes the tree lazy: however a branch gets opened, by mouse, drag or ExpandToPath, its
    // first opening starts the read.
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) { Populate(ItemAt(index)); });
    GetPreferences();
    Populate();
}

PTTree::~PTTree()
{
    // Does not wait for the workers. Each holds its own share of its job, which lives until the
    // worker leaves Run and posts no rows once it sees the token cancelled.
    for (auto& [id, job] : fJobs)
        job.second->token.Cancel();
}

PTTreeListItem* PTTree::Root() const
{
    return fModel->Root();
}

QModelIndex PTTree::IndexOf(const PTTreeListItem* item) const
{
    return fModel->IndexOf(item);
}

// Null for empty space, so a click or drop below the last row is not taken for one on "/".
PTTreeListItem* PTTree::ItemAt(const QModelIndex& index) const
{
    return index.isValid() ? fModel->ItemOf(index) : nullptr;
}

PTTreeListItem* PTTree::ItemForPath(const std::string& path) const
{
    PTTreeListItem* item = Root();
    const std::string normal = NormalizePath(path);
    // Starts behind the leading slash. For "/usr/lib" the parts are "usr" (1 to 4) and "lib" (5 to
    // 8); then pos is 9 and the loop ends. For "/" it does not run and the root is returned. A
    // missing part makes `item` null and ends the walk.
    size_t pos = 1;
    while (item && pos < normal.size()) {
        size_t end = normal.find('/', pos);
        if (end == std::string::npos)
            end = normal.size();
        item = item->FindChild(normal.substr(pos, end - pos));
        pos = end + 1;
    }
    return item;
}

// ---------------------------------------------------------------- settings

void PTTree::GetPreferences()
{
    fStyle.background = ToQColor(GetPrefColor(keys::Background, kDefaultBackground));
    fStyle.text = ToQColor(GetPrefColor(keys::Text, kDefaultText));
    fStyle.selectedText = ToQColor(GetPrefColor(keys::SelectedText, kDefaultSelectedText));
    fStyle.selectionBar = ToQColor(GetPrefColor(keys::SelectionBar, kDefaultSelectionBar));
    ApplyStyle();
}

void PTTree::SetViewColor(const QColor& color)
{
    // Replaces the background only, and only until GetPreferences loads the stored colour again.
    fStyle.background = color;
    ApplyStyle();
}

void PTTree::ApplyStyle()
{
    QPalette pal = palette();
    pal.setColor(QPalette::Base, fStyle.background);
    pal.setColor(QPalette::Window, fStyle.background);
    pal.setColor(QPalette::Highlight, fStyle.selectionBar);
    pal.setColor(QPalette::Text, fStyle.text);
    pal.setColor(QPalette::HighlightedText, fStyle.text);
    setPalette(pal);
    QFontMetrics fm(font());
    const int rowHeight = std::max(PTTreeListItem::kMinHeight, fm.height() + kRowPadding);
    // Centres the text in the row: with an ascent of 12, a descent of 4 and a row of 20 pixels the
    // baseline lies at 12 + (20 - 16) / 2 = 14.
    fStyle.baseline = fm.ascent() + (rowHeight - (fm.ascent() + fm.descent())) / 2;
    viewport()->update();
}

// ---------------------------------------------------------------- population

void PTTree::Populate()
{
    Populate(Root());
}

bool PTTree::IsReading(const PTTreeListItem* row) const
{
    for (const auto& [id, job] : fJobs)
        if (job.first == row)
            return true;
    return false;
}

void PTTree::Populate(PTTreeListItem* row)
{
    // Several paths may ask for the same row, for instance a press followed by the expansion it
    // causes. A second plain read would append every sub-folder twice, since TakeRows looks for
    // existing names only when merging.
    if (!row || row->Populated() || IsReading(row))
        return;
    StartJob(row, false);
}

void PTTree::Reread(PTTreeListItem* row)
{
    if (row && !IsReading(row))
        StartJob(row, true);
}

void PTTree::StartJob(PTTreeListItem* row, bool merge)
{
    auto job = std::make_shared<TreeReadJob>();
    // Numbers count up and are not used again, so a late message from a finished read cannot be
    // mistaken for a newer one.
    job->id = fNextJob++;
    // Path and sort setting are copied here on the GUI thread, so the worker needs neither the row
    // nor the settings. TakeRows places merged rows by the same copy of the setting.
    job->path = row->Path();
    job->caseSensitive = GetbCaseSensitiveSort();
    job->merge = merge;
    fJobs[job->id] = {row, job};
    Handler* target = this;
    WorkerPool::Shared().Run(job->token, [job, target](const CancelToken&) { job->Run(target); });
}

int PTTree::ReadsRunning()
{
    return gReadsRunning.load();
}

void PTTree::TakeRows(uint64_t jobId)
{
    auto it = fJobs.find(jobId);
    // Not an error: the last message of a read may find its job already finished by the one
    // before.
    if (it == fJobs.end())
        return;
    PTTreeListItem* row = it->second.first;
    TreeReadJob& job = *it->second.second;
    std::vector<TreeReadJob::Folder> folders;
    bool finished;
    dev_t device;
    ino_t inode;
    {
        std::lock_guard guard(job.lock);
        // Cleared in the same locked step that empties `ready`. Rows queued later find the flag
        // down and cause a new message; at worst a message finds nothing to take.
        job.posted.store(false);
        folders.swap(job.ready);
        finished = job.finished;
        device = job.device;
        inode = job.inode;
    }
    auto make = [&](TreeReadJob::Folder& folder) {
        // The device and inode are those of the folder that was read, with the child named inside
        // it; they are not the child's own.
        entry_ref ref{device, inode, folder.name, JoinPath(row->Path(), folder.name)};
        return std::make_unique<PTTreeListItem>(std::move(ref), folder.hasSubfolders, folder.isLink, row);
    };
    if (job.merge) {
        for (auto& folder : folders) {
            // Rows already shown are kept as they are, with their open branches and selection. A
            // merge only adds and does not remove folders that have gone.
            if (row->FindChild(folder.name))
                continue;
            // Searches from the end for the last row that does not sort after the new name. With
            // rows "a" and "c", "b" starts at 2, passes "c" and is inserted at 1.
            int at = row->CountChildren();
            while (at > 0 && NameBefore(folder.name, row->ChildAt(at - 1)->Name(), job.caseSensitive))
                --at;
            fModel->Insert(row, at, make(folder));
        }
        // The folder had no sub-folders when first seen and has some now, so it needs an expander.
        if (row->CountChildren() > 0 && !row->IsSuperItem()) {
            row->SetSuperItem(true);
            fModel->RowChanged(row);
        }
    } else {
        std::vector<std::unique_ptr<PTTreeListItem>> rows;
        rows.reserve(folders.size());
        for (auto& folder : folders)
            rows.push_back(make(folder));
        fModel->Append(row, rows);
    }
    if (finished) {
        // The job leaves fJobs and the row is marked as read before ContinueExpand runs, which
        // relies on both: with the job still listed it would wait for rows that no longer come.
        // `job` must not be used past this point, as this may free it.
        fJobs.erase(it);
        row->SetPopulated(true);
        if (row != Root() && row->CountChildren() == 0 && row->IsSuperItem()) {
            // Its sub-folders went away since it was first seen: no expander.
            row->SetSuperItem(false);
            fModel->RowChanged(row);
        }
    }
    if (fExpanding)
        ContinueExpand();
}

// ---------------------------------------------------------------- following the list

void PTTree::ExpandToPath(const std::string& path)
{
    fTarget.clear();
    const std::string normal = NormalizePath(path);
    for (size_t pos = 1; pos < normal.size();) {
        size_t end = normal.find('/', pos);
        if (end == std::string::npos)
            end = normal.size();
        fTarget.push_back(normal.substr(pos, end - pos));
        pos = end + 1;
    }
    // Clears the old selection at once, as the new row may only appear after several reads. A path
    // of "/" has no parts, so then nothing is selected.
    DeselectAll();
    fReread.clear();
    fExpanding = true;
    ContinueExpand();
}

void PTTree::ContinueExpand()
{
    // Starts again at the root on each call and keeps no row between calls. For "/usr/lib" the
    // first call may stop at "usr", and later ones pass it and look for "lib" until it is found or
    // its folder is fully read.
    PTTreeListItem* item = Root();
    for (size_t i = 0; i < fTarget.size(); ++i) {
        PTTreeListItem* child = item->FindChild(fTarget[i]);
        if (!child) {
            // Must come before the check for Populated: a folder being read again is still marked
            // as read, and would otherwise be given up while its new rows are on their way.
            if (IsReading(item))
                return; // continued when the folder's rows arrive
            if (item->Populated()) {
                // A folder made since the branch was read: read it again, once.
                if (!fReread.insert(item).second)
                    break; // the tree does not hold the path
                Reread(item);
                return;
            }
            Populate(item);
            return; // continued when the folder's rows arrive
        }
        const QModelIndex index = IndexOf(child);
        if (i + 1 == fTarget.size()) {
            // The last component's own branch stays as it is.
            fExpanding = false;
            // A row out of sight is brought to the middle; a visible one stays put.
            if (!viewport()->rect().intersects(visualRect(index)))
                scrollTo(index, QAbstractItemView::PositionAtCenter);
            if (fPane->GotFocus()) {
                ++fQuiet;
                selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
                --fQuiet;
            }
            return;
        }
        // Asked for directly as well, because a branch that is already open does not emit expanded
        // again. When the expansion below does emit it, Populate finds the read running and
        // returns.
        Populate(child);
        if (!isExpanded(index))
            setExpanded(index, true);
        item = child;
    }
    fExpanding = false;
}

// ---------------------------------------------------------------- selection

std::string PTTree::SelectedPath() const
{
    entry_ref ref;
    return GetSelected(&ref) ? ref.path : std::string();
}

bool PTTree::GetSelected(entry_ref* ref) const
{
    const QModelIndexList rows = selectionModel()->selectedRows();
    if (rows.isEmpty())
        return false;
    const PTTreeListItem* item = ItemAt(rows.first());
    if (!item)
        return false;
    *ref = item->Ref();
    return true;
}

void PTTree::DeselectAll()
{
    // A counter and not a flag, so that guarded sections may nest. While it is above zero
    // selectionChanged sends nothing, and the list is not steered by the tree's own changes.
    ++fQuiet;
    selectionModel()->clearSelection();
    --fQuiet;
}

bool PTTree::Invoke()
{
    const QModelIndexList rows = selectionModel()->selectedRows();
    if (rows.isEmpty())
        return false;
    setExpanded(rows.first(), !isExpanded(rows.first()));
    return true;
}

void PTTree::SendSelect()
{
    // Delivered by a direct call, so the pane has handled it before this returns. The message
    // carries no path, only the fact that a folder was chosen.
    Message msg(ID_TREE_SELECT);
    static_cast<Handler*>(fPane)->MessageReceived(&msg);
}

void PTTree::mousePressEvent(QMouseEvent* event)
{
    // The view's own handling first (selection, expander arrows); the selection
    // it makes is reported once, below.
    ++fQuiet;
    QTreeView::mousePressEvent(event);
    --fQuiet;
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    PTTreeListItem* item = ItemAt(index);
    if (!item)
        return;
    // A press on a closed row also starts its read, so the sub-folders may be in by the time the
    // branch is opened.
    if (!item->Populated() && item->IsSuperItem())
        Populate(item);
    // A press on the expander only opens or closes the branch.
    if (pos.x() < visualRect(index).left())
        return;
    // Sent on every press on a row, even one already selected, where selectionChanged would stay
    // silent. This lets a click bring the list back to that folder.
    SendSelect();
}

void PTTree::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    QTreeView::selectionChanged(selected, deselected);
    // A selection that only became empty is not reported, as there is no folder to go to.
    if (fQuiet == 0 && !selected.isEmpty())
        SendSelect();
}

void PTTree::drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const
{
    // Opaque like the cells: the selection bar runs under the expander too.
    const bool selected = selectionModel()->isSelected(index);
    painter->fillRect(rect, selected ? fStyle.selectionBar : fStyle.background);
    QTreeView::drawBranches(painter, rect, index);
}

// ---------------------------------------------------------------- drops

void PTTree::SetDragOver(PTTreeListItem* item)
{
    // Moving within one row returns here and leaves the timer running, so a slightly shaking hand
    // still opens the branch after 700 ms. Only a change of row starts the wait anew.
    if (item == fDragOver)
        return;
    if (fDragOver) {
        fDragOver->SetOver(false);
        viewport()->update(visualRect(IndexOf(fDragOver)));
    }
    fDragOver = item;
    fAutoExpand.stop();
    if (fDragOver) {
        fAutoExpand.start();
        fDragOver->SetOver(true);
        viewport()->update(visualRect(IndexOf(fDragOver)));
    }
}

void PTTree::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasFormat(kUriListType)) {
        event->acceptProposedAction();
        return;
    }
    event->ignore();
}

void PTTree::dragMoveEvent(QDragMoveEvent* event)
{
    PTTreeListItem* item = ItemAt(indexAt(event->position().toPoint()));
    SetDragOver(item);
    if (item && event->mimeData()->hasFormat(kUriListType)) {
        event->setDropAction(Qt::CopyAction);
        // Accepts for the rectangle of this row only, so the answer is asked for again when the
        // drag reaches another row.
        event->accept(visualRect(IndexOf(item)));
    } else {
        event->ignore();
    }
}

void PTTree::dragLeaveEvent(QDragLeaveEvent*)
{
    SetDragOver(nullptr);
}

void PTTree::dropEvent(QDropEvent* event)
{
    SetDragOver(nullptr);
    const std::vector<std::string> paths = LocalPathsOf(event->mimeData()->data(kUriListType));
    TransferRequest request;
    for (const auto& path : paths) {
        entry_ref ref;
        // Paths for which no reference can be made are left out, and the rest are still copied.
        if (RefForPath(path, &ref) == B_OK)
            request.entries.push_back(ref);
    }
    if (event->mimeData()->hasFormat(kInternalDragType)) {
        const QByteArray from = event->mimeData()->data(kInternalDragType);
        request.source = std::string(from.constData(), size_t(from.size()));
    } else if (!paths.empty()) {
        // A drag from elsewhere names no folder, so the parent of its first path stands for all of
        // them.
        request.source = ParentPath(paths.front());
    }
    request.dragged = true;
    // The message has no room for the position, so it is kept here; it must be set before
    // MessageReceived, which finds the target row by it.
    fLastDropPoint = event->position().toPoint();
    // Reports a copy whatever the source proposed, so a source that deletes its originals after a
    // move keeps them.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    Message message = request.ToMessage();
    MessageReceived(&message);
}

void PTTree::MessageReceived(Message* message)
{
    switch (message->what) {
    case kRowsReady: {
        int64_t id = 0;
        if (message->FindInt64("job", &id))
            TakeRows(uint64_t(id));
        break;
    }
    case B_SIMPLE_DATA: {
        SetDragOver(nullptr);
        std::optional<TransferRequest> request = TransferRequest::FromMessage(*message);
        // Looked up only now, from the stored point. A drop on empty space gives no row and starts
        // nothing.
        PTTreeListItem* row = ItemAt(indexAt(fLastDropPoint));
        if (!request || request->kind != TransferKind::Copy || !row)
            break;
        request->destination = row->Path();
        // Files dropped onto the folder they come from stay where they are.
        if (request->source == request->destination)
            break;
        PaneWindows::Get().OpenTransfer(this, "Copy", *request, {});
        break;
    }
    default:
        break;
    }
}
