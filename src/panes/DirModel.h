// The rows of a directory list as a Qt item model: five columns (icon, Name, Size,
// Date, Permissions) over DirListItem rows the model owns. Sorting keeps the ".."
// row first, then folders, then files, whatever the column and direction.
// The model also owns the marks: the rows chosen for a command, kept in the order
// they were marked. A row's marked flag and the ordered set always agree, the ".."
// row is never marked, and a row that leaves the model leaves the set.
// A filter (RowFilter.h) narrows the rows shown: the rows that do not pass are
// kept aside, in order, and every row number, count, mark and command sees the
// shown rows only. A hidden row keeps its mark and is marked again when it
// shows; rows added while a filter holds are shown or kept aside by it.
#pragma once
#include "panes/DirListItem.h"
#include "panes/RowFilter.h"
#include "panes/SortKey.h"
#include "settings/SettingsKeys.h"

#include <QAbstractTableModel>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

class QFontMetrics;

class DirModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kColumnCount = 5;

    explicit DirModel(QObject* parent = nullptr);
    ~DirModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Asked once per row whenever the view lays the list out: kept cheap (a
    // flat list, rows never have children).
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override
    {
        return !parent.isValid() && row >= 0 && row < CountItems() && column >= 0 && column < kColumnCount
            ? createIndex(row, column)
            : QModelIndex();
    }
    bool hasChildren(const QModelIndex& parent = {}) const override { return !parent.isValid() && CountItems() > 0; }

    int CountItems() const { return int(fRows.size()); }
    DirListItem* ItemAt(int row) const { return row >= 0 && row < CountItems() ? fRows[size_t(row)].get() : nullptr; }
    int IndexOf(const DirListItem* item) const;

    // Appends rows, folders (and the ".." row) before the first file row so the
    // groups stay together while a folder is read; returns nothing, takes the rows.
    void AddRows(std::vector<std::unique_ptr<DirListItem>>& rows);
    // Inserts one row at its sorted place; returns its index.
    int InsertSorted(std::unique_ptr<DirListItem> row);
    // Inserts rows at their sorted places (one merge for many rows); takes the rows.
    void InsertSortedBatch(std::vector<std::unique_ptr<DirListItem>>& rows);
    // Takes `rows` and puts every row in the order `order` gives: all the rows
    // the model holds and `rows`, each once, in sorted order (a lister merged
    // them off the GUI thread). The rows go in at the end, then move to their
    // places in one layout change, so the view, the selection and the marks
    // follow. The caller makes sure that `order` holds exactly those rows (by
    // Version(): nothing else changed the rows since its last merge); false
    // (nothing taken) when the counts do not even agree.
    bool TakeSorted(std::vector<std::unique_ptr<DirListItem>>& rows, const std::vector<DirListItem*>& order);
    // Counts the changes of the rows' set or order (not of their contents):
    // whoever merges rows off the GUI thread knows by it that the rows are
    // still the ones it merged with.
    uint64_t Version() const { return fVersion; }
    // Removes and frees the given rows in one pass.
    void RemoveItems(const std::unordered_set<DirListItem*>& items);
    // Removes every row; a big list's rows are freed on a worker.
    void Clear();
    static constexpr size_t kFreeOnWorker = 10000;
    void RowChanged(int row);

    // --- marks. Ranges take their bounds in either order and skip rows outside the
    // list; every change redraws the rows it touched and emits marksChanged().
    void Mark(int from, int to);
    void ToggleMarks(int from, int to);
    void EmptyMarked();
    bool HasMarks() const { return !fMarked.empty(); }
    // The marked rows in marking order (the order transfers and deletions see them).
    const std::vector<DirListItem*>& MarkedRows() const { return fMarked; }
    // Their row numbers, in the same order.
    std::vector<int> MarkedRowNumbers() const;

    // --- the shown rows
    // Shows the rows that pass `filter`, the others kept aside; selections and
    // other persistent indexes follow their rows (a row hidden loses its own).
    void SetFilter(RowFilter filter);
    const RowFilter& Filter() const { return fFilter; }
    bool Filtering() const { return !fFilter.PassesAll(); }
    // The rows kept aside by the filter.
    int CountHidden() const { return int(fHidden.size()); }
    // Every row, shown or not, in no particular order.
    std::vector<DirListItem*> AllRows() const;
    // Shows or hides again the rows whose names may have changed (a rename).
    void Refilter();

    void SetColumnLabel(int column, const QString& label);
    QString ColumnLabel(int column) const { return fLabels[column]; }
    // The date format of the Date cells' accessible text (the list draws them itself).
    void SetDateFormat(const std::string& format) { fDateFormat = format; }

    // Sorting: column 1 to 4, ascending or descending.
    void SetSort(int column, SortMode mode);
    int SortColumn() const { return fSortColumn; }
    SortMode GetSortMode() const { return fSortMode; }
    // The current order, with the process's case-sensitivity setting.
    SortKey Key() const;
    // Sorts every row unless they are in order already; selections and other
    // persistent indexes follow their rows.
    void SortItems();
    // Whether every row stands in its sorted place.
    bool IsSorted() const;
    // Whether row a goes before row b under the current sort.
    bool Less(const DirListItem& a, const DirListItem& b) const;

    // The width each column needs with `metrics`: `base`, or wider where the
    // font needs it for "[Directory]", an eight-digit size, a date in
    // `dateFormat` and the permissions.
    static std::array<int, kColumnCount> FittedColumnWidths(
        const std::array<int, kColumnCount>& base, const QFontMetrics& metrics, const std::string& dateFormat);

    // Compares two rows of the same group by a column: negative, zero, positive.
    static int CompareFunc(const DirListItem& a, const DirListItem& b, int column);

signals:
    void marksChanged();
    // Rows first..last may have changed their marks.
    void marksToggled(int first, int last);

private:
    // Emits the redraw of rows first..last and marksChanged().
    void MarksChanged(int first, int last);
    // Runs `reorder` on the rows inside one layout change; persistent indexes
    // (selection, anchors) follow their rows, and rows that are gone lose theirs.
    void Relayout(const std::function<void()>& reorder);
    void UpdateFirstFile();
    // Moves the rows `rows` that do not pass the filter aside; returns how many.
    size_t SetAside(std::vector<std::unique_ptr<DirListItem>>& rows);
    void SortHidden();

    std::vector<std::unique_ptr<DirListItem>> fRows; // the shown rows
    RowFilter fFilter;
    std::vector<std::unique_ptr<DirListItem>> fHidden; // the rows the filter hides
    bool fHiddenSorted = true;
    std::vector<DirListItem*> fHiddenMarked; // hidden rows that are marked, in marking order
    std::vector<DirListItem*> fMarked; // in marking order; agrees with the rows' flags
    int fFirstFile = 0; // while rows are added unsorted: index of the first file row
    uint64_t fVersion = 0;
    int fSortColumn = 1;
    SortMode fSortMode = kSortAscending;
    QString fLabels[kColumnCount];
    std::string fDateFormat = keys::kDefaultDateFormat;
};
