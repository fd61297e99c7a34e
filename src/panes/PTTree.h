// The folder tree shown beside a pane's list: the folders of the file system as
// an expandable tree rooted at "/", filled lazily (a folder's sub-folders are read
// on a worker thread the first time its branch opens), following the list's
// folder (ExpandToPath) and steering it (a click sends ID_TREE_SELECT to the
// pane). Dropped files are copied into the folder row they land on. The tree is
// worked with the mouse only: it never takes the keyboard focus.
#pragma once
#include "panes/PTTreeListItem.h"
#include "platform/Message.h"

#include <QTimer>
#include <QTreeView>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

class DirPane;
class PTTreeModel;
struct TreeReadJob;

class PTTree : public QTreeView, public Handler {
    Q_OBJECT
public:
    static constexpr int kNameColumnWidth = 1000;
    // Rows reach the tree in batches: the first after this many folders, the
    // rest at most every kBatchIntervalMs.
    static constexpr size_t kFirstBatch = 100;
    static constexpr int kBatchIntervalMs = 100;
    // A drag resting this long over a closed branch opens it.
    static constexpr int kAutoExpandDelayMs = 700;
    // Posted by a reading worker when rows are waiting.
    static constexpr uint32_t kRowsReady = FourCC('t', 'r', 'R', 'd');

    explicit PTTree(DirPane* pane);
    ~PTTree() override;

    // Opens the branches down to `path` (reading folders as needed, so this may
    // complete later) and, when the pane has the focus mark, selects the path's
    // row. Never steers the list.
    void ExpandToPath(const std::string& path);
    // The full path of the selected folder, or "" when none is selected.
    std::string SelectedPath() const;
    // The selected folder's entry reference; false when none is selected.
    bool GetSelected(entry_ref* ref) const;
    // Re-reads the colours from the settings.
    void GetPreferences();
    // The view colour (the pane hands over its list's).
    void SetViewColor(const QColor& color);
    const TreeRowStyle& Style() const { return fStyle; }

    // Starts reading the top level (the folders of "/").
    void Populate();
    // Starts reading a row's sub-folders unless they were read or are being read.
    void Populate(PTTreeListItem* row);

    void DeselectAll();
    // Opens the selected row's branch when closed, closes it when open; false
    // when nothing is selected.
    bool Invoke();

    PTTreeListItem* Root() const;
    // The row of a path when the tree holds it, else null.
    PTTreeListItem* ItemForPath(const std::string& path) const;
    QModelIndex IndexOf(const PTTreeListItem* item) const;
    PTTreeListItem* ItemAt(const QModelIndex& index) const;
    // Whether any folder is being read.
    bool IsReading() const { return !fJobs.empty(); }
    // Folders being read on worker threads by any tree, also by trees that were
    // removed meanwhile (their results are dropped).
    static int ReadsRunning();
    bool IsReading(const PTTreeListItem* row) const;
    // The row a drag hovers over, or null.
    PTTreeListItem* DragOverItem() const { return fDragOver; }

    // Drops ('DATA' with "refs" over a row) and the workers' kRowsReady.
    void MessageReceived(Message* message) override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
    void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void SendSelect();
    // Reads a folder again and adds the sub-folders that appeared since.
    void Reread(PTTreeListItem* row);
    void StartJob(PTTreeListItem* row, bool merge);
    void ContinueExpand();
    void TakeRows(uint64_t jobId);
    void SetDragOver(PTTreeListItem* item);
    void ApplyStyle();

    DirPane* fPane;
    PTTreeModel* fModel;
    TreeRowStyle fStyle;
    // Folders being read, by job number (GUI thread only).
    std::map<uint64_t, std::pair<PTTreeListItem*, std::shared_ptr<TreeReadJob>>> fJobs;
    uint64_t fNextJob = 1;
    // ExpandToPath waiting for folders to be read: the components still to follow.
    std::vector<std::string> fTarget;
    bool fExpanding = false;
    std::set<PTTreeListItem*> fReread; // folders read again for the current ExpandToPath
    int fQuiet = 0; // selection changes made by the program do not steer the list
    PTTreeListItem* fDragOver = nullptr;
    QTimer fAutoExpand; // opens the branch under a resting drag
    QPoint fLastDropPoint;
};
