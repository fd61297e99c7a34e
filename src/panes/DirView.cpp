#include "panes/DirView.h"

#include "platform/MessageCodes.h"
#include "panes/LocalFolderSource.h"
#include "panes/OffGuiCall.h"
#include "panes/DirPane.h"
#include "panes/RowIndex.h"
#include "platform/Directories.h"
#include "platform/NodeMonitor.h"
#include "platform/gui/Announcer.h"
#include "platform/gui/IconCache.h"
#include "settings/Common.h"
#include "settings/SettingsKeys.h"
#include "settings/zstring.h"

#include <QAccessible>
#include <QFocusEvent>
#include <QHeaderView>
#include <QScrollBar>
#include <QPainter>
#include <QStyledItemDelegate>

#include <cmath>
#include <ctime>
#include <sys/stat.h>

namespace {
constexpr rgb_color kDefaultBackground{255, 255, 255, 255};
constexpr rgb_color kDefaultText{0, 0, 0, 0};
constexpr rgb_color kDefaultSelectedText{255, 0, 0, 0};
constexpr rgb_color kDefaultSelectionBar{200, 200, 200, 200};
constexpr int kAlternateDarken = 10;

// Draws every cell through its row, as the row's own drawing code says.
class DirItemDelegate : public QStyledItemDelegate {
public:
    explicit DirItemDelegate(DirView* view) : QStyledItemDelegate(view), fView(view) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const DirListItem* item = fView->ItemAt(index.row());
        if (!item)
            return;
        const bool selected = option.state & QStyle::State_Selected;
        item->DrawItemColumn(painter, option.rect, index.column(), selected, fView->StyleForRow(index.row()));
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QFontMetrics fm(fView->font());
        return QSize(fView->ColumnWidth(index.column()), std::max(DirListItem::kMinHeight, fm.height() + 4));
    }

private:
    DirView* fView;
};
} // namespace

QColor ToQColor(rgb_color c)
{
    return QColor(c.red, c.green, c.blue);
}

DirView::DirView(const std::string& path, const QString& label, DirPane* parent)
    : QTreeView(parent), fParent(parent), fModel(new DirModel(this))
{
    setObjectName("DirView");
    setModel(fModel);
    fController = std::make_unique<ListController>(*fModel, static_cast<ListControllerHost&>(*this));
    fDiskCalls = std::make_unique<OffGuiCalls>();
    connect(fModel, &DirModel::marksChanged, this, [this] { NotifyParent(ID_PANE_CHANGED); });
    connect(fModel, &DirModel::marksToggled, this, &DirView::SpeakMarksLater);
    setItemDelegate(new DirItemDelegate(this));
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFrameShape(QFrame::NoFrame);
    setTextElideMode(Qt::ElideNone);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);

    GetPreferences();
    fSource = std::make_unique<LocalFolderSource>(path.empty() ? std::string("/") : NormalizePath(path));
    fDefaultPath = HomeFolder();

    QHeaderView* h = header();
    h->setStretchLastSection(false);
    h->setSectionsClickable(true);
    h->setSectionsMovable(true);
    h->setFirstSectionMovable(false);
    h->setMinimumSectionSize(kMinColumnWidth);
    h->setSortIndicatorShown(true);
    fModel->SetColumnLabel(0, label);
    fSettingWidth = true;
    const auto widths = DefaultColumnWidths(fontMetrics(), fDateFormat);
    for (int c = 0; c < DirModel::kColumnCount; ++c)
        h->resizeSection(c, widths[size_t(c)]);
    fSettingWidth = false;
    h->setSectionResizeMode(0, QHeaderView::Fixed);
    connect(h, &QHeaderView::sectionClicked, this, &DirView::HeaderClicked);
    connect(h, &QHeaderView::sectionResized, this, &DirView::SectionResized);
    connect(h, &QHeaderView::sectionMoved, this, [this](int logical, int, int) {
        // The icon column stays first.
        if (logical == 0 || header()->visualIndex(0) != 0)
            header()->moveSection(header()->visualIndex(0), 0);
    });

    fModel->SetSort(1, kSortAscending);
    fModel->SortItems();
    UpdateSortIndicator();
    fReady = true;
}

DirView::~DirView()
{
    if (fListing)
        fListing->Cancel();
    fStatusCall.reset();
    fOpenCall.reset();
    fDiskCalls.reset();
    StopNodeMonitoring();
}

// ---------------------------------------------------------------- population

void DirView::AttachedToWindow()
{
    Populate(GetPath(), [this](int32_t result) {
        if (result == -1)
            Populate(fDefaultPath);
    });
    NotifyParent(ID_PANE_CHANGED);
}

void DirView::Populate(const std::string& path, std::function<void(int32_t)> done)
{
    Show(std::make_unique<LocalFolderSource>(NormalizePath(path)), std::move(done));
}

void DirView::Show(std::unique_ptr<ListSource> source, std::function<void(int32_t)> done)
{
    StartListing(std::move(source), std::move(done));
}

void DirView::ShowAtOnce(std::unique_ptr<ListSource> source, std::function<void(int32_t)> done)
{
    Clear();
    fSource = std::move(source);
    fDirViewType = fSource->Kind();
    StartListing(nullptr, std::move(done));
    NotifyParent(ID_PANE_CHANGED);
}

// Lists `next`, or the shown source again when `next` is null.
void DirView::StartListing(std::unique_ptr<ListSource> next, std::function<void(int32_t)> done)
{
    fOpenCall.reset(); // what Enter opened gives way to what is shown now
    if (fListing) {
        fListing->Cancel();
        fListing.reset();
    }
    CancelStatusRead();
    if (next)
        fNewFolderToEdit.clear(); // that folder is not shown any more
    fNewFolderListed = !fNewFolderToEdit.empty(); // this listing comes after the folder was asked for
    fPending = std::move(next);
    ListSource& source = fPending ? *fPending : *fSource;
    UpdateStatusBar(ID_PROGRESS_START);

    // Watched before it is read, so that no change made during the reading is
    // missed; the changes wait until the listing is done. The listing is
    // cancelled before any watch it made is stopped.
    const std::string watch = source.LiveUpdates() ? source.Path() : std::string();
    if (!fListingWatch.empty() && fListingWatch != fWatched && fListingWatch != watch)
        StopWatching(fListingWatch);
    fListingWatch = watch;
    fWatchStatus = B_OK;
    ListingCallbacks callbacks;
    if (!watch.empty() && watch != fWatched) {
        // The lister watches it on its worker: for a big folder that takes long.
        fWatchStatus = PrepareNodeMonitor();
        if (fWatchStatus == B_OK) {
            callbacks.watcher = fParent;
            callbacks.watched = [this](status_t status) { fWatchStatus = status; };
        }
    }
    callbacks.order = fModel->Key();
    callbacks.opened = [this, done](ListingStart start) { ListingOpened(start, done); };
    // Rows may come before the count (a lister that reads and builds at once):
    // the progress bar takes their steps once it knows its maximum.
    fStepsBeforeCount = 0;
    fCounted = false;
    callbacks.counted = [this](int count) {
        SetStatusBarMax(count + 1);
        fCounted = true;
        if (fStepsBeforeCount > 0)
            UpdateStatusBar(ID_PROGRESS_STEP, fStepsBeforeCount);
        fStepsBeforeCount = 0;
    };
    callbacks.batch = [this](RowBatch& rows) {
        const int32_t n = int32_t(rows.size());
        fRowIndex.reset();
        const bool wasEmpty = CountItems() == 0;
        fModel->AddRows(rows);
        if (wasEmpty && CountItems() > 0)
            Select(0, false);
        UpdateStatusBar(ID_PROGRESS_STEP, n);
    };
    callbacks.sorted = [this](SortedBatch& batch) {
        const int32_t n = int32_t(batch.rows.size());
        fRowIndex.reset();
        const bool wasEmpty = CountItems() == 0;
        FileTotals totals = fTotals;
        const bool totalsHeld = totals.HoldFor(fModel->Version());
        for (const auto& row : batch.rows)
            totals.Add(*row);
        // The lister merged the new rows with those it sent before: the rows
        // just take their places, unless something else changed the rows since
        // (then the new ones are merged here, for the rest of the listing).
        if (fMergeIntact && fMergedVersion == fModel->Version() && batch.key == fModel->Key()
            && fModel->TakeSorted(batch.rows, batch.order)) {
            fMergedVersion = fModel->Version();
            if (totalsHeld) {
                totals.version = fModel->Version();
                fTotals = totals;
            }
        } else {
            fMergeIntact = false;
            fModel->InsertSortedBatch(batch.rows);
        }
        if (wasEmpty && CountItems() > 0)
            Select(0, false);
        if (fCounted)
            UpdateStatusBar(ID_PROGRESS_STEP, n);
        else
            fStepsBeforeCount += n;
    };
    callbacks.finished = [this, done](ListingResult result) { ListingFinished(result, done); };
    fListing = source.StartListing(this, std::move(callbacks));
}

void DirView::ListingOpened(ListingStart start, std::function<void(int32_t)> done)
{
    if (start == ListingStart::NothingToShow) {
        // Nothing to show there: the list keeps what it held, and what it watched.
        fListing.reset();
        fPending.reset();
        if (!fListingWatch.empty() && fListingWatch != fWatched)
            StopWatching(fListingWatch);
        fListingWatch.clear();
        UpdateStatusBar(ID_PROGRESS_STOP);
        if (done)
            done(-1);
        emit listingFinished(-1);
        ScheduleFlush();
        return;
    }
    if (fPending)
        fSource = std::move(fPending);
    // The folder shown before is no longer watched; its changes that are still
    // waiting go with it.
    if (!fWatched.empty() && fWatched != fListingWatch)
        StopWatching(fWatched);
    fWatched = fListingWatch;
    std::erase_if(fPendingEvents, [this](const Message& m) { return !ConcernsShownFolder(m); });
    ClearRows();
    fMergedVersion = fModel->Version();
    fMergeIntact = true;
    fDirViewType = fSource->Kind();
    NotifyParent(ID_PANE_CHANGED);
}

void DirView::ListingFinished(ListingResult result, std::function<void(int32_t)> done)
{
    fListing.reset();
    const bool readToTheEnd = result.IsComplete();
    status_t watchStatus = fWatchStatus;
    fListingWatch.clear();
    fWatchStatus = B_OK;
    if (!readToTheEnd && !fWatched.empty()) {
        // An unreadable folder is not followed (its watch is no use).
        StopWatching(fWatched);
        watchStatus = B_OK;
    }
    // Rows merged by the lister, and changed by nothing else since, are in
    // order: that check is all the sorting they need.
    if (fMergeIntact && fMergedVersion == fModel->Version()) {
        if (fAlternateColors)
            AlternateColors();
    } else {
        PostPopulate();
    }
    fMergeIntact = false;
    UpdateStatusBar(ID_PROGRESS_STOP);
    NotifyParent(ID_PANE_CHANGED);
    Select(0, false);
    if (done)
        done(1);
    if (fNewFolderListed) {
        // Once only: a folder the server did not make is not waited for.
        const int made = FindItem(fNewFolderToEdit);
        fNewFolderToEdit.clear();
        fNewFolderListed = false;
        if (made >= 0) {
            Select(made);
            Edit(made);
        }
    }
    emit listingFinished(1);
    // The changes made while the folder was read.
    ScheduleFlush();
    // Last: the alerts run a nested event loop.
    CheckError(watchStatus, nullptr);
    CheckError(result.Status(), GetPath().c_str());
}

void DirView::Clear()
{
    if (fListing) {
        fListing->Cancel();
        fListing.reset();
    }
    fPending.reset();
    StopNodeMonitoring();
    ClearRows();
}

void DirView::ClearRows()
{
    fRowIndex.reset();
    fModel->Clear();
}

void DirView::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    const int columns = horizontalScrollBar()->value();
    QTreeView::scrollTo(index, hint);
    horizontalScrollBar()->setValue(columns);
}

void DirView::SetPath(const char* path)
{
    const std::string target = NormalizePath(path ? path : "/");
    if (fSource->ShowsFolder(target) && !IsListing())
        return;
    if (!fSource->MayLeave())
        return;
    Populate(target);
}

void DirView::Refresh()
{
    const int row = CurrentSelection();
    const DirListItem* item = ItemAt(row);
    const std::string name = item ? item->GetEntryName() : std::string();
    StartListing(nullptr, [this, name](int32_t result) {
        if (result == 1 && !name.empty() && FindItem(name) >= 0)
            Select(FindItem(name), false);
    });
}

void DirView::PostPopulate()
{
    fModel->SortItems();
    if (fAlternateColors)
        AlternateColors();
}

void DirView::AlternateColors()
{
    // Row backgrounds follow from the row index; a redraw applies them.
    viewport()->update();
}

QColor DirView::RowBackground(int row) const
{
    if (!fAlternateColors || row % 2 == 0)
        return fViewColor;
    // The darker shade: 10 less in each of red, green and blue, wrapping below 0.
    return QColor((fViewColor.red() - kAlternateDarken) & 0xFF, (fViewColor.green() - kAlternateDarken) & 0xFF,
        (fViewColor.blue() - kAlternateDarken) & 0xFF);
}

RowStyle DirView::StyleForRow(int row) const
{
    RowStyle style;
    style.background = RowBackground(row);
    style.text = fTextColor;
    style.selectedText = fSelectedTextColor;
    style.selectionBar = fSelectionBarColor;
    style.dateFormat = fDateFormat.c_str();
    style.baseline = fBaseline;
    if (const DirListItem* item = ItemAt(row))
        style.extra = fSource->ExtraText(*item);
    return style;
}

status_t DirView::CheckError(status_t status, const char* path)
{
    if (status == B_ENTRY_NOT_FOUND || status == B_OK)
        return 0;
    std::string where = path ? path : "";
    std::string text;
    switch (status) {
    case B_NAME_TOO_LONG: text = "The name returned for an entry is too long."; break;
    case B_BAD_VALUE: text = "Invalid input value, or the directory object was not initialized properly."; break;
    case B_NO_MEMORY: text = "Not enough memory for this operation."; break;
    case B_FILE_ERROR: text = "The directory object was not initialized properly."; break;
    case B_LINK_LIMIT: text = "Link limit exceeded.  It is possible that a cyclic link exists in your file system."; break;
    case B_NOT_A_DIRECTORY: text = "The directory, " + where + ", is not valid.\nThe volume may not be mounted."; break;
    case B_ERROR: text = "Some unspecific error."; break;
    case B_PERMISSION_DENIED: text = "You do not have permission to read the folder " + where + "."; break;
    default: text = "The folder " + where + " could not be read: " + StatusText(status) + "."; break;
    }
    UpdateStatusBar(ID_PROGRESS_STOP);
    MsgBox(text);
    return 0;
}

// ---------------------------------------------------------------- node monitor

void DirView::StopWatching(const std::string& path)
{
    stop_watching(path, fParent);
    if (path == fWatched)
        fWatched.clear();
}

void DirView::StopNodeMonitoring()
{
    if (!fWatched.empty() || !fListingWatch.empty())
        stop_watching(fParent);
    fWatched.clear();
    fListingWatch.clear();
    CancelStatusRead();
    fPendingEvents.clear();
}

// ---------------------------------------------------------------- sorting and columns

void DirView::SetSortMode(int column, int mode)
{
    if (column < 1 || column >= DirModel::kColumnCount)
        column = 1;
    fModel->SetSort(column, SortMode(mode));
    fModel->SortItems();
    UpdateSortIndicator();
    if (fAlternateColors)
        AlternateColors();
}

void DirView::HeaderClicked(int section)
{
    if (section < 1 || section >= DirModel::kColumnCount)
        return;
    SortMode mode = kSortAscending;
    if (section == fModel->SortColumn())
        mode = fModel->GetSortMode() == kSortAscending ? kSortDescending : kSortAscending;
    fModel->SetSort(section, mode);
    fModel->SortItems();
    UpdateSortIndicator();
    SortingChanged();
    if (const QModelIndex current = currentIndex(); current.isValid())
        scrollTo(current);
}

void DirView::UpdateSortIndicator()
{
    header()->setSortIndicator(fModel->SortColumn(),
        fModel->GetSortMode() == kSortDescending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void DirView::SortingChanged()
{
    if (fAlternateColors)
        AlternateColors();
}

void DirView::SectionResized(int section, int, int newSize)
{
    if (!fSettingWidth)
        ColumnWidthChanged(section, newSize);
}

void DirView::ColumnWidthChanged(int column, int width)
{
    auto* target = dynamic_cast<Handler*>(window());
    if (!target)
        return;
    Message msg(ID_COLUMN_RESIZED);
    msg.AddString("ColumnIndex", pt::itoa(column));
    msg.AddString("ColumnWidth", pt::itoa(width));
    target->MessageReceived(&msg);
}

std::array<int, DirModel::kColumnCount> DirView::DefaultColumnWidths(
    const QFontMetrics& metrics, const std::string& dateFormat)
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
    const size_t dateLength = strftime(date, sizeof date, dateFormat.c_str(), &wide);
    std::array<int, DirModel::kColumnCount> widths{};
    widths[0] = kColumnWidths[0];
    widths[1] = fit(kColumnWidths[1], {QStringLiteral("a file name.txt")});
    widths[2] = fit(kColumnWidths[2], {QStringLiteral("[Directory]"), QStringLiteral("1024 Bytes"),
                                          QString::fromStdString(DirListItem::SizeTextFor(int64_t(99999999) * 1024))});
    widths[3] = fit(kColumnWidths[3], {DisplayName(std::string(date, dateLength))});
    widths[4] = fit(kColumnWidths[4], {QString::fromStdString(DirListItem::GetStrPermissions(S_IFDIR | 07777))});
    return widths;
}

void DirView::SetColumnWidth(int column, int width)
{
    if (column < 0 || column >= DirModel::kColumnCount)
        return;
    fSettingWidth = true;
    header()->resizeSection(column, std::max(width, kMinColumnWidth));
    fSettingWidth = false;
}

int DirView::ColumnWidth(int column) const
{
    if (column < 0 || column >= DirModel::kColumnCount)
        return -1;
    return header()->sectionSize(column);
}

// ---------------------------------------------------------------- settings

void DirView::GetPreferences()
{
    std::string format;
    fDateFormat = GetPref(keys::DateFormat, &format) ? format : std::string(keys::kDefaultDateFormat);
    fModel->SetDateFormat(fDateFormat);
    fProgressFlag = GetPrefBool(keys::ShowProgressBar, true);
    SetbCaseSensitiveSort(GetPrefBool(keys::CaseSensitiveSort, true));
    fViewColor = ToQColor(GetPrefColor(keys::Background, kDefaultBackground));
    SetListBackground(fViewColor); // icons that would not show on it give way
    fAlternateColors = GetPrefBool(keys::AlternateColors, true);
    fTextColor = ToQColor(GetPrefColor(keys::Text, kDefaultText));
    fSelectedTextColor = ToQColor(GetPrefColor(keys::SelectedText, kDefaultSelectedText));
    fSelectionBarColor = ToQColor(GetPrefColor(keys::SelectionBar, kDefaultSelectionBar));

    QPalette pal = palette();
    pal.setColor(QPalette::Base, fViewColor);
    setPalette(pal);
    QFontMetrics fm(font());
    const int rowHeight = std::max(DirListItem::kMinHeight, fm.height() + 4);
    fBaseline = fm.ascent() + (rowHeight - (fm.ascent() + fm.descent())) / 2;
    viewport()->update();
}

// ---------------------------------------------------------------- notifications

void DirView::NotifyParent(uint32_t what)
{
    if (!fParent || !fReady)
        return;
    Message msg(what);
    static_cast<Handler*>(fParent)->MessageReceived(&msg);
}

void DirView::UpdateStatusBar(uint32_t what, int32_t count)
{
    if (!fProgressFlag || !fParent || !fReady)
        return;
    Message msg(what);
    if (what == ID_PROGRESS_STEP && count != 1)
        msg.AddInt32("count", count);
    static_cast<Handler*>(fParent)->MessageReceived(&msg);
}

void DirView::SetStatusBarMax(int32_t max)
{
    if (!fProgressFlag || !fParent || !fReady)
        return;
    Message msg(ID_PROGRESS_MAX);
    msg.AddInt32("maxvalue", max);
    static_cast<Handler*>(fParent)->MessageReceived(&msg);
}

// ---------------------------------------------------------------- rows and selection

int DirView::CurrentSelection() const
{
    const QModelIndex current = currentIndex();
    return current.isValid() && selectionModel()->isRowSelected(current.row(), {}) ? current.row() : -1;
}

void DirView::Select(int row, bool evenUnfocused)
{
    if (row < 0 || row >= CountItems()) {
        return;
    }
    if (fUnfocused && !evenUnfocused) {
        fRemembered = fModel->index(row, 0);
        return;
    }
    fRemembered = QPersistentModelIndex(); // an explicit choice replaces what was remembered
    const QModelIndex index = fModel->index(row, 1);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(index);
}

int DirView::FindItem(const std::string& name) const
{
    for (int i = 0; i < CountItems(); ++i)
        if (ItemAt(i)->NameView() == name)
            return i;
    return -1;
}

std::string DirView::GetFiles() const
{
    // The totals of every file row hold while the rows are the same ones and
    // none was rebuilt; a listing adds each batch's share as it comes.
    if (!fTotals.HoldFor(fModel->Version())) {
        fTotals = FileTotals();
        for (int i = 0; i < CountItems(); ++i)
            fTotals.Add(*ItemAt(i));
        fTotals.version = fModel->Version();
        fTotals.updates = DirListItem::UpdateCount();
    }
    FileTotals selected;
    for (const DirListItem* item : MarkedRows())
        selected.Add(*item);
    if (const DirListItem* item = ItemAt(CurrentSelection()); item && !item->IsMarked())
        selected.Add(*item);
    return std::to_string(selected.Bytes() / 1024) + " of " + std::to_string(fTotals.Bytes() / 1024) + "k in " +
        pt::itoa(selected.count)
        + " of " + pt::itoa(fTotals.count) + " files selected";
}

void DirView::SpeakMarksLater(int first, int last)
{
    if (!QAccessible::isActive())
        return;
    const bool queued = fSpeakFirst >= 0;
    fSpeakFirst = queued ? std::min(fSpeakFirst, first) : first;
    fSpeakLast = queued ? std::max(fSpeakLast, last) : last;
    if (!queued)
        QMetaObject::invokeMethod(this, &DirView::SpeakMarks, Qt::QueuedConnection);
}

void DirView::SpeakMarks()
{
    const int first = fSpeakFirst, last = fSpeakLast;
    fSpeakFirst = fSpeakLast = -1;
    const QModelIndex current = currentIndex();
    if (!current.isValid())
        return;
    // Events name a cell by its place among the list's children (the column
    // headers first, then row by row), as the focus is told: the list makes its
    // cells' interfaces anew when rows change, and a reader knows a cell by the
    // interface it was given.
    const int headerRows = header() ? 1 : 0;
    auto child = [&](int row, int column) { return (row + headerRows) * DirModel::kColumnCount + column; };
    // Only the rows on screen: a reader knows no others, and * may touch them all.
    const int top = std::max(first, std::max(0, indexAt(QPoint(0, 0)).row()));
    const QModelIndex bottomIndex = indexAt(QPoint(0, viewport()->height() - 1));
    const int bottom = std::min(last, bottomIndex.isValid() ? bottomIndex.row() : CountItems() - 1);
    QAccessible::State checked;
    checked.checked = true;
    for (int row = top; row <= bottom; ++row) {
        for (int column = 0; column < DirModel::kColumnCount; ++column) {
            QAccessibleStateChangeEvent change(this, checked);
            change.setChild(child(row, column));
            QAccessible::updateAccessibility(&change);
        }
    }
    // What changed, in words (readers do not all say a cell's checked state), and
    // the footer's totals.
    QString what;
    const DirListItem* item = first == last ? ItemAt(first) : nullptr;
    if (item)
        what = item->NameText() + (item->IsMarked() ? " marked" : " unmarked");
    else
        what = QString::number(fModel->MarkedRows().size()) + " marked";
    if (!fAnnouncer)
        fAnnouncer = new Announcer(parentWidget() ? parentWidget() : this);
    fAnnouncer->Say(what + ", " + QString::fromStdString(GetFiles()).trimmed());
}

void DirView::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTreeView::currentChanged(current, previous);
    if (!IsListing())
        NotifyParent(ID_PANE_CHANGED);
}

void DirView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    QTreeView::selectionChanged(selected, deselected);
    // A selection cleared without a new current row (the list lost the focus)
    // changes the footer's totals too; a new current row has told the pane already.
    if (selected.isEmpty() && !deselected.isEmpty() && !IsListing())
        NotifyParent(ID_PANE_CHANGED);
}
