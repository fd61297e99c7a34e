/*
 * Turns the signals of a FolderSession into a sorted, multi-column list, and tells the pane about
 * changes with messages sent by direct call. A request to show something goes through Show or
 * ShowAtOnce to the session, whose signals come back to ListingStarted, ListingEnded or
 * NothingToShow; changes to rows already shown arrive between RowsChanging and RowsChanged. The
 * rows belong to the session's model, and the delegate paints them with the colours and baseline
 * that GetPreferences has read. The selection has two forms: the real one, and fRemembered, which
 * Select fills while the list lacks the focus. One callback, fDone, waits for the listing in
 * progress, so it has to be stored after the session has been asked to start.
 */
#include "panes/DirView.h"

#include "platform/MessageCodes.h"
#include "panes/LocalFolderSource.h"
#include "panes/MarkSpeaker.h"
#include "panes/OffGuiCall.h"
#include "panes/Place.h"
#include "panes/DirPane.h"
#include "platform/Directories.h"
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

    // The base class's paint is not called, so background, selection bar and text all come from
    // DrawItemColumn. A row the model has no item for is left unpainted.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const DirListItem* item = fView->ItemAt(index.row());
        if (!item)
            return;
        const bool selected = option.state & QStyle::State_Selected;
        item->DrawItemColumn(painter, option.rect, index.column(), selected, fView->StyleForRow(index.row()));
    }

    // The height formula has to stay the same as the one in GetPreferences, which centres the text
    // baseline in a row of that height. It does not depend on the row, which setUniformRowHeights
    // in the constructor relies on.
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

// fModel is a plain pointer into the session, so fSession has to be declared before it in the
// class: members are initialised in order of declaration.
DirView::DirView(const std::string& path, const QString& label, DirPane* parent)
    : QTreeView(parent), fParent(parent),
      fSession(std::make_unique<FolderSession>(
          std::make_unique<LocalFolderSource>(path.empty() ? std::string("/") : NormalizePath(path)))),
      fModel(fSession->Model())
{
    setObjectName("DirView");
    setModel(fModel);
    FolderSession* session = fSession.get();
    connect(session, &FolderSession::listingStarted, this, &DirView::ListingStarted);
    connect(session, &FolderSession::progressMax, this, [this](int max) { UpdateStatusBar(ID_PROGRESS_MAX, max); });
    connect(session, &FolderSession::progressStep, this, [this](int count) { UpdateStatusBar(ID_PROGRESS_STEP, count); });
    // The first batch of rows selects row 0 while the rest are still being read. Passing false
    // leaves an unfocused list without a visible selection; the row is just remembered.
    connect(session, &FolderSession::rowsListed, this, [this](bool first) {
        if (first)
            Select(0, false);
    });
    connect(session, &FolderSession::sourceShown, this, [this] { NotifyParent(ID_PANE_CHANGED); });
    connect(session, &FolderSession::entered, this, [this] {
        fCachedPathValid = false;
        NotifyParent(ID_PANE_CHANGED);
    });
    connect(session, &FolderSession::nothingToShow, this, &DirView::NothingToShow);
    connect(session, &FolderSession::listingEnded, this, &DirView::ListingEnded);
    connect(session, &FolderSession::rowsChanging, this, &DirView::RowsChanging);
    connect(session, &FolderSession::rowsChanged, this, &DirView::RowsChanged);
    // Goes through Refresh, not straight to the session's Relist, so that the selected row is
    // found again by name afterwards.
    connect(session, &FolderSession::relistNeeded, this, &DirView::Refresh);
    connect(session, &FolderSession::filterChanged, this, &DirView::FilterChanged);
    // Gives the session the name of the selected row on request. Without the focus there may be no
    // real selection, so the remembered row stands in for it; with neither, ItemAt gets -1 and the
    // name is empty.
    session->SetSelectedRow([this] {
        int row = CurrentSelection();
        if (row < 0 && fRemembered.isValid())
            row = fRemembered.row();
        const DirListItem* item = ItemAt(row);
        return item ? item->GetEntryName() : std::string();
    });
    fController = std::make_unique<ListController>(*fModel, static_cast<ListControllerHost&>(*this));
    fCommands = std::make_unique<ListCommands>(*this, *fSession);
    fSpeaker = new MarkSpeaker(*this);
    connect(fModel, &DirModel::marksChanged, this, [this] { NotifyParent(ID_PANE_CHANGED); });
    connect(fModel, &DirModel::marksToggled, fSpeaker, &MarkSpeaker::Later);
    // Qt does not make a view the owner of its delegate; the delegate is deleted with the list
    // because its constructor passes the view on as parent.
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

    // Has to run before the column widths are fitted below, since they are measured with
    // fDateFormat, and after setModel and fModel are in place, since it hands the format to the
    // model.
    GetPreferences();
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
    const auto widths = DirModel::FittedColumnWidths(std::to_array(kColumnWidths), fontMetrics(), fDateFormat);
    for (int c = 0; c < DirModel::kColumnCount; ++c)
        h->resizeSection(c, widths[size_t(c)]);
    fSettingWidth = false;
    h->setSectionResizeMode(0, QHeaderView::Fixed);
    connect(h, &QHeaderView::sectionClicked, this, &DirView::HeaderClicked);
    connect(h, &QHeaderView::sectionResized, this, &DirView::SectionResized);
    // Moving the icon column back emits sectionMoved again, this time with logical 0. It is then
    // already at position 0, and Qt ignores a move onto the same position, so the recursion ends
    // there.
    connect(h, &QHeaderView::sectionMoved, this, [this](int logical, int, int) {
        // The icon column stays first.
        if (logical == 0 || header()->visualIndex(0) != 0)
            header()->moveSection(header()->visualIndex(0), 0);
    });

    fModel->SetSort(1, kSortAscending);
    fModel->SortItems();
    UpdateSortIndicator();
    // Until this is set, NotifyParent and UpdateStatusBar send nothing, so the pane gets no
    // message from a list that is still being built.
    fReady = true;
}

// The commands hold a reference to the session and so go first. Both are ended here, not left to
// member destruction, because the session's signals stay connected until the QObject base is
// destroyed, and their handlers use members that must still exist.
DirView::~DirView()
{
    fCommands.reset();
    fSession.reset(); // its listing and live updates stop; the rows go
}

// ---------------------------------------------------------------- population

void DirView::AttachedToWindow()
{
    // The second Populate has no callback of its own, so a missing home folder ends the attempt
    // and does not start a loop.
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

// fDone is stored after the session's call because ListingStarted clears it: stored first, the
// callback could be dropped by the very listing it is meant to wait for. ShowAtOnce and Refresh
// keep the same order.
void DirView::Show(std::unique_ptr<ListSource> source, std::function<void(int32_t)> done)
{
    fSession->Show(std::move(source));
    fDone = std::move(done);
}

void DirView::ShowAtOnce(std::unique_ptr<ListSource> source, std::function<void(int32_t)> done)
{
    fSession->ShowAtOnce(std::move(source));
    fDone = std::move(done);
    NotifyParent(ID_PANE_CHANGED);
}

void DirView::ListingStarted(bool newSource)
{
    fDone = {}; // the listing it waited for was left
    if (newSource)
        fNewFolderToEdit.clear(); // that folder is not shown any more
    // A name given to EditWhenListed while a listing is already running leaves this false, so the
    // end of that listing keeps the name and the next listing looks for it.
    fNewFolderListed = !fNewFolderToEdit.empty(); // this listing comes after the folder was asked for
    UpdateStatusBar(ID_PROGRESS_START);
}

void DirView::NothingToShow()
{
    UpdateStatusBar(ID_PROGRESS_STOP);
    // The callback is moved out of fDone before it runs, because it may start another listing, as
    // the one from AttachedToWindow does. That would overwrite fDone, and with it a function still
    // executing.
    if (auto done = std::exchange(fDone, {}))
        done(-1);
    emit listingFinished(-1);
}

// Several selections are made in turn and the last one that finds its row wins: row 0, then the
// row stored in the history, then what the callback chooses (Refresh looks up the old name), then
// a newly made folder. A name that is gone leaves the earlier choice standing.
void DirView::ListingEnded(ListingResult result, status_t watch)
{
    if (fAlternateColors)
        AlternateColors();
    UpdateStatusBar(ID_PROGRESS_STOP);
    NotifyParent(ID_PANE_CHANGED);
    Select(0, false);
    // Back in a place of the history: the row selected when it was left.
    if (const std::string row = fSession->TakeRowToSelect(); !row.empty())
        if (const int at = FindItem(row); at >= 0)
            Select(at, false);
    if (auto done = std::exchange(fDone, {}))
        done(1);
    if (fNewFolderListed) {
        // Once only: a folder the server did not make is not waited for.
        const int made = FindItem(fNewFolderToEdit);
        // Cleared whether or not the folder was found, and before Edit opens the rename field, so
        // a later listing does not open it a second time.
        fNewFolderToEdit.clear();
        fNewFolderListed = false;
        if (made >= 0) {
            Select(made);
            Edit(made);
        }
    }
    emit listingFinished(1);
    // Last: the alerts run a nested event loop.
    CheckError(watch, nullptr);
    CheckError(result.Status(), GetPath().c_str());
}

// Keeps the selected row in two ways: the persistent index follows the row when others are added
// or removed and turns invalid when the row itself goes, while the plain number remembers where it
// was. RowsChanged needs both.
void DirView::RowsChanging()
{
    fKeptRow = CurrentSelection();
    fKept = fKeptRow >= 0 ? QPersistentModelIndex(fModel->index(fKeptRow, 0)) : QPersistentModelIndex();
}

void DirView::RowsChanged(bool redraw)
{
    if (redraw)
        viewport()->update();
    // The selected row went: the one that took its place is selected.
    if (fKeptRow >= 0 && !fKept.isValid()) {
        // With five rows and row 4 removed, four are left and min(4, 3) selects row 3. With no
        // rows left the result is -1 and nothing is selected.
        const int row = std::min(fKeptRow, CountItems() - 1);
        if (row >= 0)
            Select(row);
    }
    fKeptRow = -1;
    fKept = QPersistentModelIndex();
    if (fAlternateColors)
        AlternateColors();
    NotifyParent(ID_PANE_CHANGED);
}

bool DirView::IsReadingOwnChanges() const
{
    return fSession->IsReadingOwnChanges() || fCommands->IsReading();
}

void DirView::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    const int columns = horizontalScrollBar()->value();
    QTreeView::scrollTo(index, hint);
    horizontalScrollBar()->setValue(columns);
}

void DirView::SetPath(const char* path)
{
    // A null path means the root. The comparison below uses the normalized form, the same form
    // Populate gives to its source.
    const std::string target = NormalizePath(path ? path : "/");
    // While a listing runs, the shown folder is asked for again even if it is the target, because
    // the running listing may be about to replace it with another one.
    if (Source().ShowsFolder(target) && !IsListing())
        return;
    // Asked after the check above, so that choosing the folder already shown does not raise the
    // question of leaving it. A refusal keeps the present source.
    if (!Source().MayLeave())
        return;
    Populate(target);
}

bool DirView::GoBack()
{
    const PlaceHistory& history = fSession->History();
    // What is shown is not a place of the history (search results): Back
    // goes to the place shown before it.
    const std::optional<Place> here = Source().Where();
    // Say the history holds A, B and C with C current, and search results are shown: Where does
    // not match C, so Back returns to C, not to B. The comparison with Count guards At against an
    // empty history.
    if (history.Current() < history.Count() && !(here && *here == history.At(history.Current())))
        return GoToHistory(history.Current());
    const std::optional<size_t> back = history.BackIndex();
    return back && GoToHistory(*back);
}

bool DirView::GoForward()
{
    const std::optional<size_t> forward = fSession->History().ForwardIndex();
    return forward && GoToHistory(*forward);
}

bool DirView::GoToHistory(size_t index)
{
    const PlaceHistory& history = fSession->History();
    if (index >= history.Count())
        return false;
    // A copy, so that the place stays usable whatever the switch below does to the history.
    const Place place = history.At(index);
    if (const std::optional<Place> here = Source().Where(); here && *here == place && !IsListing())
        return false;
    // Announced before anything is shown and withdrawn again when OpenPlace fails, so that a
    // later, unrelated listing does not meet an expectation left over from this attempt.
    fSession->ExpectHistoryPlace(index);
    // Another directory of the server shown is listed on its connection.
    if (std::unique_ptr<ListSource> same = Source().SourceFor(place)) {
        Show(std::move(same));
        return true;
    }
    if (!OpenPlace(this, place)) {
        fSession->ExpectHistoryPlace(std::nullopt);
        return false;
    }
    return true;
}

void DirView::Refresh()
{
    const int row = CurrentSelection();
    const DirListItem* item = ItemAt(row);
    // The name is copied out because the item and its row number may not outlast the new listing.
    // An empty name, when nothing is selected, makes the callback leave the selection from
    // ListingEnded alone.
    const std::string name = item ? item->GetEntryName() : std::string();
    fSession->Relist();
    fDone = [this, name](int32_t result) {
        if (result == 1 && !name.empty() && FindItem(name) >= 0)
            Select(FindItem(name), false);
    };
}

void DirView::PostPopulate()
{
    fModel->SortItems();
    if (fAlternateColors)
        AlternateColors();
}

// Even rows, counted from 0, have the plain colour and odd ones the shade. A component of 255
// becomes 245, while 5 becomes -5, which the mask turns into 251.
QColor DirView::RowBackground(int row) const
{
    if (!fAlternateColors || row % 2 == 0)
        return fViewColor;
    // The darker shade: 10 less in each of red, green and blue, wrapping below 0.
    return QColor((fViewColor.red() - kAlternateDarken) & 0xFF, (fViewColor.green() - kAlternateDarken) & 0xFF,
        (fViewColor.blue() - kAlternateDarken) & 0xFF);
}

// The style points into fDateFormat instead of copying it, so it must not be kept past a call of
// GetPreferences, which replaces that string. The delegate asks for a new style for each cell it
// paints.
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
        style.extra = Source().ExtraText(*item);
    return style;
}

// Failures are reported to the user, not to the caller: the result is 0 on both paths. A missing
// entry passes without a message. Progress is stopped before the message box, which holds up the
// code after it until it is closed.
status_t DirView::CheckError(status_t status, const char* path)
{
    if (status == B_ENTRY_NOT_FOUND || status == B_OK)
        return 0;
    UpdateStatusBar(ID_PROGRESS_STOP);
    MsgBox(FolderSession::FailureText(status, path ? path : ""));
    return 0;
}

// ---------------------------------------------------------------- sorting and columns

void DirView::SetSortMode(int column, int mode)
{
    // Column 0 holds the icons and is not a sort key, so it falls back to the name column like any
    // number out of range. HeaderClicked ignores such a section instead.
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
    // A click on the column already sorted by reverses the order, and another column starts
    // ascending: sorted by column 2 ascending, a click on 2 gives descending, and a click on 3
    // then gives ascending.
    if (section == fModel->SortColumn())
        mode = fModel->GetSortMode() == kSortAscending ? kSortDescending : kSortAscending;
    fModel->SetSort(section, mode);
    fModel->SortItems();
    UpdateSortIndicator();
    if (fAlternateColors)
        AlternateColors();
    // Sorting can carry the current row out of the visible part, so it is brought back into view.
    if (const QModelIndex current = currentIndex(); current.isValid())
        scrollTo(current);
}

void DirView::UpdateSortIndicator()
{
    header()->setSortIndicator(fModel->SortColumn(),
        fModel->GetSortMode() == kSortDescending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

// Sends a width the user dragged to the window, provided the window is a Handler. Both numbers
// travel as text.
void DirView::SectionResized(int section, int, int newSize)
{
    auto* target = dynamic_cast<Handler*>(window());
    if (fSettingWidth || !target)
        return;
    Message msg(ID_COLUMN_RESIZED);
    msg.AddString("ColumnIndex", pt::itoa(section));
    msg.AddString("ColumnWidth", pt::itoa(newSize));
    target->MessageReceived(&msg);
}

void DirView::SetColumnWidth(int column, int width)
{
    if (column < 0 || column >= DirModel::kColumnCount)
        return;
    // resizeSection emits sectionResized before it returns, so raising the flag around this one
    // call is enough to keep SectionResized quiet. A width of 5 is applied as 20, the minimum.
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
    // Reads settings and repaints, but does not sort: after a change of the case setting,
    // PostPopulate has to be called to put the rows in their new order.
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

    // The palette's base colour fills the part of the view that no row covers, so it has to follow
    // the row background.
    QPalette pal = palette();
    pal.setColor(QPalette::Base, fViewColor);
    setPalette(pal);
    QFontMetrics fm(font());
    const int rowHeight = std::max(DirListItem::kMinHeight, fm.height() + 4);
    // Centres the text in the row. With an ascent of 13 and a descent of 4 the font height is 17;
    // in a row of 21 that leaves 4, half of it above, so the baseline is at 13 + 2 = 15.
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
    // The number is sent with a maximum and with a step other than 1; a step message without a
    // count therefore stands for one step.
    if (what == ID_PROGRESS_MAX)
        msg.AddInt32("maxvalue", count);
    else if (what == ID_PROGRESS_STEP && count != 1)
        msg.AddInt32("count", count);
    static_cast<Handler*>(fParent)->MessageReceived(&msg);
}

// ---------------------------------------------------------------- rows and selection

int DirView::CurrentSelection() const
{
    const QModelIndex current = currentIndex();
    // Qt can keep a current index whose row is not selected, for example after the selection was
    // cleared. Such a row does not count as selected here, and the result is -1.
    return current.isValid() && selectionModel()->isRowSelected(current.row(), {}) ? current.row() : -1;
}

void DirView::Select(int row, bool evenUnfocused)
{
    if (row < 0 || row >= CountItems()) {
        return;
    }
    // fUnfocused starts out true, so a listing that ends before the list has had the focus just
    // remembers its row. The persistent index follows that row if sorting or live updates move it.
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
    const FileTotals& all = fSession->AllFiles();
    FileTotals selected;
    for (const DirListItem* item : MarkedRows())
        selected.Add(*item);
    // The selected row counts in addition to the marked ones, unless it is marked itself and was
    // added above. Two marked rows and the selection on a third give three rows in the total; with
    // the selection on a marked one it stays at two.
    if (const DirListItem* item = ItemAt(CurrentSelection()); item && !item->IsMarked())
        selected.Add(*item);
    std::string text = FileTotals::FooterText(selected, all);
    if (!fSession->QuickFilter().empty())
        text = std::to_string(fSession->CountShown()) + " of " + std::to_string(fSession->CountAll()) + " shown, " + text;
    return text;
}

void DirView::FilterChanged()
{
    // The selected row was filtered out: the first name shown takes its place.
    if (CurrentSelection() < 0 && !fRemembered.isValid() && CountItems() > 0) {
        const DirListItem* first = ItemAt(0);
        // Row 0 may be the parent entry, which is passed over when something follows it: with the
        // parent and three matches row 1 is selected, with the parent alone row 0.
        Select(first->IsParent() && CountItems() > 1 ? 1 : 0, false);
    }
    NotifyParent(ID_PANE_CHANGED);
}

void DirView::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTreeView::currentChanged(current, previous);
    // During a listing the current row can change while rows are still arriving; the pane is
    // spared those messages, and ListingEnded notifies it at the end.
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
