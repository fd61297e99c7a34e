// What a list shows, without the widget that draws it: the source (ListSource.h),
// the rows (DirModel), the listing that fills them (rows merged in order as they
// come), the footer's totals (FileTotals.h) and the live updates the source
// offers (LiveUpdates.h; a local folder's watch is FolderWatch.h). The list
// (DirView.h) draws the rows, keeps the selection and carries out the user's
// commands; it hears of the session through the signals below. Tests drive a
// session alone (tests/panes/FolderSessionTest.cpp). GUI thread only.
#pragma once
#include "panes/DirModel.h"
#include "panes/FileTotals.h"
#include "panes/ListSource.h"
#include "panes/LiveUpdates.h"
#include "panes/PlaceHistory.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class OffGuiCall;

class FolderSession : public QObject, private LiveUpdates::Host {
    Q_OBJECT
public:
    // Shows `source` (never null) without rows until it is listed.
    explicit FolderSession(std::unique_ptr<ListSource> source, QObject* parent = nullptr);
    ~FolderSession() override;

    DirModel* Model() const { return fModel; }
    const ListSource& Source() const { return *fShown.source; }
    ListSource& Source() { return *fShown.source; }
    // The source a listing in progress is about to show, else the one shown.
    ListSource& NewestSource() { return fPending.source ? *fPending.source : *fShown.source; }
    bool IsListing() const override { return fListing != nullptr; }

    // Starts listing `source`. It replaces the shown source and its rows once
    // its listing opened (sourceShown); when there is nothing to show, the
    // session keeps what it had (nothingToShow).
    void Show(std::unique_ptr<ListSource> source);
    // Shows `source` at once, with no rows, and starts listing it: for a source
    // whose listing may take long to begin (a server being connected to).
    void ShowAtOnce(std::unique_ptr<ListSource> source);
    // Lists the shown source again.
    void Relist();
    // Opens `row` (not ".."): what the source shows next is shown (entered).
    // When the source names the local entry whose kind decides, that is looked
    // at on a worker first (a mount that never answers leaves all as it is);
    // a file opens in its program.
    void Open(const DirListItem& row);
    // Whether the entry Open looks at is being looked at.
    bool IsOpening() const { return fOpenCall != nullptr; }
    // Stops listing and following, and removes every row.
    void Clear();

    // The totals of every file row.
    const FileTotals& AllFiles() const;
    // What the user is told of a listing that failed with `status` (reading `path`).
    static std::string FailureText(status_t status, const std::string& path);
    // The shown source's live updates, null when it offers none.
    LiveUpdates* Live() const { return fShown.live.get(); }
    // Whether the live updates are reading a batch of changes, or a change of the list's own.
    bool IsReadingChanges() const { return fShown.live && fShown.live->IsReadingChanges(); }
    bool IsReadingOwnChanges() const { return fShown.live && fShown.live->IsReadingOwnChanges(); }

    // --- the rows shown (DirModel::SetFilter): the quick filter narrows them
    // to the names matching what was typed (NameFilter.h), until it is cleared
    // or another source is shown; names beginning with "." are shown or not,
    // for every source the session shows. The live updates and listings keep
    // applying underneath.
    void SetQuickFilter(const std::string& typed);
    const std::string& QuickFilter() const { return fModel->Filter().name.Typed(); }
    void SetShowDotNames(bool show);
    bool ShowsDotNames() const { return !fModel->Filter().hideDotNames; }
    // The rows shown and every row, ".." counted in neither.
    int CountShown() const;
    int CountAll() const { return CountShown() + fModel->CountHidden(); }

    // --- history
    // The places this session showed. A source joins it once its listing
    // ended (a server's directory is known then), with the row that was
    // selected in the place left (asked of `selectedRow`, set by the list).
    PlaceHistory& History() { return fHistory; }
    const PlaceHistory& History() const { return fHistory; }
    void SetSelectedRow(std::function<std::string()> selectedRow) { fSelectedRow = std::move(selectedRow); }
    // The next source shown is the history's place at `index` (Back,
    // Forward, the history menu): when it shows that place, the history moves
    // there instead of growing, and its row is to be selected; when there is
    // nothing to show there, the place is forgotten.
    void ExpectHistoryPlace(std::optional<size_t> index) { fHistoryTarget = index; }
    // The row to select in what was just listed ("" none); asked once.
    std::string TakeRowToSelect() { return std::exchange(fRowToSelect, {}); }

signals:
    // A listing starts: of a new source, or of the shown one again.
    void listingStarted(bool newSource);
    // The progress of the listing: its full count (entries + 1), and rows read.
    void progressMax(int max);
    void progressStep(int count);
    // Rows of the listing came; `first` when they are the first rows shown.
    void rowsListed(bool first);
    // The listed source is shown now, its old rows gone.
    void sourceShown();
    // Open started showing a new source.
    void entered();
    // The listing had nothing to show: source and rows are as they were.
    void nothingToShow();
    // The listing that opened ended; the rows are in order. `watch` is how
    // following the source went (B_OK unless that failed).
    void listingEnded(ListingResult result, status_t watch);
    // Around a change of the rows by the live updates.
    void rowsChanging();
    void rowsChanged(bool redraw);
    // The live updates lost changes: the source is to be listed again.
    void relistNeeded();
    // The filter of the rows shown changed.
    void filterChanged();

private:
    // A source and its live updates (made at its first listing).
    struct Shown {
        std::unique_ptr<ListSource> source;
        std::unique_ptr<LiveUpdates> live;
    };
    void StartListing(Shown next);
    void Opened(ListingStart start);
    void Finished(ListingResult result);
    void Batch(RowBatch& rows);
    void Sorted(SortedBatch& batch);
    void ClearRows();
    // A new source is about to be shown: the place left is noted (unless the
    // place of a source not yet listed is still to be noted).
    void Leaving();
    // The shown source's listing ended: it joins the history.
    void Arrived();
    // LiveUpdates::Host
    DirModel& Rows() override { return *fModel; }
    FileTotals& Totals() override { return fTotals; }
    void RowsChanging() override { emit rowsChanging(); }
    void RowsChanged(bool redraw) override { emit rowsChanged(redraw); }
    void RelistNeeded() override { emit relistNeeded(); }
    void ShowInstead(std::unique_ptr<ListSource> instead) override { Show(std::move(instead)); }

    DirModel* fModel;
    Shown fShown;   // what the rows show; its source never null
    Shown fPending; // a source being listed, until its listing opens
    std::unique_ptr<Listing> fListing;
    std::unique_ptr<OffGuiCall> fOpenCall; // Open's look at the entry to open
    // While a listing sends rows merged off the GUI thread: the rows' version
    // after its last batch, and whether nothing else changed them since it began.
    uint64_t fMergedVersion = 0;
    bool fMergeIntact = false;
    mutable FileTotals fTotals;
    bool fCounted = false;         // the listing told its count
    int32_t fStepsBeforeCount = 0; // progress of the rows that came before it
    PlaceHistory fHistory;
    std::function<std::string()> fSelectedRow;
    std::optional<Place> fLeft;         // the place left for the source being listed
    bool fArrivalDue = false;           // the shown source is to join the history once listed
    std::optional<size_t> fHistoryTarget; // ExpectHistoryPlace
    std::string fRowToSelect;
};
