#include "panes/FolderSession.h"

#include "panes/LocalFolderSource.h"
#include "panes/OffGuiCall.h"

FolderSession::FolderSession(std::unique_ptr<ListSource> source, QObject* parent)
    : QObject(parent), fModel(new DirModel(this))
{
    fShown.source = std::move(source);
}

FolderSession::~FolderSession()
{
    // Cancelled before the live updates whose watch it may be making go.
    if (fListing)
        fListing->Cancel();
    fListing.reset();
}

void FolderSession::Show(std::unique_ptr<ListSource> source)
{
    StartListing(Shown{std::move(source), nullptr});
}

void FolderSession::ShowAtOnce(std::unique_ptr<ListSource> source)
{
    Leaving();
    Clear();
    fShown = Shown{std::move(source), nullptr};
    StartListing(Shown{});
}

void FolderSession::Relist()
{
    StartListing(Shown{});
}

void FolderSession::Open(const DirListItem& row)
{
    auto enter = [this](std::unique_ptr<ListSource> next) {
        if (!next)
            return;
        Show(std::move(next));
        emit entered();
    };
    if (std::optional<std::string> entry = fShown.source->EntryToOpen(row)) {
        fOpenCall = OffGuiCall::Start<localentries::OpenProbe>(
            this, [path = *entry] { return localentries::ProbeToOpen(path); },
            [this, enter](localentries::OpenProbe& probe) {
                fOpenCall.reset();
                enter(localentries::OpenProbed(probe));
            });
        return;
    }
    enter(fShown.source->Open(row));
}

void FolderSession::Clear()
{
    if (fListing) {
        fListing->Cancel();
        fListing.reset();
    }
    fPending = Shown{};
    fShown.live.reset();
    ClearRows();
}

void FolderSession::ClearRows()
{
    fModel->Clear();
}

// Lists `next`, or the shown source again when it has none.
void FolderSession::StartListing(Shown next)
{
    fOpenCall.reset(); // what Open looks at gives way to what is shown now
    if (fListing) {
        fListing->Cancel();
        fListing.reset();
    }
    const bool newSource = next.source != nullptr;
    if (newSource)
        Leaving();
    fPending = std::move(next);
    if (fShown.live)
        fShown.live->ListingStarts();
    emit listingStarted(newSource);
    Shown& listed = fPending.source ? fPending : fShown;
    if (!listed.live)
        listed.live = listed.source->OfferLiveUpdates(*this);

    ListingCallbacks callbacks;
    // Followed before it is read, so that no change made during the reading is
    // missed; the changes wait until the listing is done.
    if (listed.live)
        listed.live->PrepareListing(callbacks);
    callbacks.order = fModel->Key();
    callbacks.opened = [this](ListingStart start) { Opened(start); };
    // Rows may come before the count (a lister that reads and builds at once):
    // the progress takes their steps once it knows its maximum.
    fStepsBeforeCount = 0;
    fCounted = false;
    callbacks.counted = [this](int count) {
        emit progressMax(count + 1);
        fCounted = true;
        if (fStepsBeforeCount > 0)
            emit progressStep(fStepsBeforeCount);
        fStepsBeforeCount = 0;
    };
    callbacks.batch = [this](RowBatch& rows) { Batch(rows); };
    callbacks.sorted = [this](SortedBatch& batch) { Sorted(batch); };
    callbacks.finished = [this](ListingResult result) { Finished(result); };
    fListing = listed.source->StartListing(this, std::move(callbacks));
}

void FolderSession::Batch(RowBatch& rows)
{
    const int32_t n = int32_t(rows.size());
    const bool wasEmpty = fModel->CountItems() == 0;
    fModel->AddRows(rows);
    emit rowsListed(wasEmpty && fModel->CountItems() > 0);
    emit progressStep(n);
}

void FolderSession::Sorted(SortedBatch& batch)
{
    const int32_t n = int32_t(batch.rows.size());
    const bool wasEmpty = fModel->CountItems() == 0;
    FileTotals totals = fTotals;
    const bool totalsHeld = !fModel->Filtering() && totals.HoldFor(fModel->Version());
    for (const auto& row : batch.rows)
        totals.Add(*row);
    // The lister merged the new rows with those it sent before: the rows just
    // take their places, unless something else changed the rows since (then
    // the new ones are merged here, for the rest of the listing).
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
    emit rowsListed(wasEmpty && fModel->CountItems() > 0);
    if (fCounted)
        emit progressStep(n);
    else
        fStepsBeforeCount += n;
}

void FolderSession::Opened(ListingStart start)
{
    if (start == ListingStart::NothingToShow) {
        // Nothing to show there: the session keeps what it held, and what it followed.
        fListing.reset();
        fPending = Shown{};
        if (fHistoryTarget) {
            fHistory.Forget(*fHistoryTarget);
            fHistoryTarget.reset();
        }
        fArrivalDue = false;
        emit nothingToShow();
        if (fShown.live)
            fShown.live->ListingEnded();
        return;
    }
    // The source shown before goes, and with it its live updates and their
    // changes still waiting.
    const bool newSource = fPending.source != nullptr;
    if (fPending.source)
        fShown = std::move(fPending);
    fPending = Shown{};
    ClearRows();
    // The quick filter was typed for the rows of the source shown before.
    if (newSource && !QuickFilter().empty()) {
        SetQuickFilter({});
    }
    fMergedVersion = fModel->Version();
    fMergeIntact = true;
    emit sourceShown();
}

void FolderSession::Finished(ListingResult result)
{
    fListing.reset();
    status_t watch = fShown.live ? fShown.live->TakeStatus() : B_OK;
    if (!result.IsComplete() && fShown.live) {
        // An unreadable folder is not followed (its watch is no use).
        fShown.live->Stop();
        watch = B_OK;
    }
    // Rows merged by the lister, and changed by nothing else since, are in
    // order: that check is all the sorting they need.
    if (!fMergeIntact || fMergedVersion != fModel->Version())
        fModel->SortItems();
    fMergeIntact = false;
    // The changes made while the folder was read, once the list has heard of its end.
    if (fShown.live)
        fShown.live->ListingEnded();
    Arrived();
    emit listingEnded(result, watch);
}

void FolderSession::Leaving()
{
    if (fArrivalDue)
        return; // the place left is still the one noted before
    fLeft = fShown.source->Where();
    if (fLeft && fSelectedRow)
        fLeft->select = fSelectedRow();
    fArrivalDue = true;
}

void FolderSession::Arrived()
{
    if (!fArrivalDue)
        return;
    fArrivalDue = false;
    const std::optional<size_t> target = std::exchange(fHistoryTarget, std::nullopt);
    const std::optional<Place> here = fShown.source->Where();
    if (!here)
        return; // not a place to come back to (search results)
    if (target && *target < fHistory.Count() && fHistory.At(*target) == *here) {
        fRowToSelect = fHistory.At(*target).select;
        fHistory.MovedTo(*target, fLeft);
    } else {
        fHistory.Arrived(fLeft, *here);
    }
    fLeft.reset();
}

const FileTotals& FolderSession::AllFiles() const
{
    // The totals of every file row hold while the rows are the same ones and
    // none was rebuilt; a listing adds each batch's share as it comes.
    if (!fTotals.HoldFor(fModel->Version())) {
        fTotals = FileTotals();
        for (int i = 0; i < fModel->CountItems(); ++i)
            fTotals.Add(*fModel->ItemAt(i));
        fTotals.version = fModel->Version();
        fTotals.updates = DirListItem::UpdateCount();
    }
    return fTotals;
}

std::string FolderSession::FailureText(status_t status, const std::string& where)
{
    switch (status) {
    case B_NAME_TOO_LONG: return "The name returned for an entry is too long.";
    case B_BAD_VALUE: return "Invalid input value, or the directory object was not initialized properly.";
    case B_NO_MEMORY: return "Not enough memory for this operation.";
    case B_FILE_ERROR: return "The directory object was not initialized properly.";
    case B_LINK_LIMIT: return "Link limit exceeded.  It is possible that a cyclic link exists in your file system.";
    case B_NOT_A_DIRECTORY: return "The directory, " + where + ", is not valid.\nThe volume may not be mounted.";
    case B_ERROR: return "Some unspecific error.";
    case B_PERMISSION_DENIED: return "You do not have permission to read the folder " + where + ".";
    default: return "The folder " + where + " could not be read: " + StatusText(status) + ".";
    }
}

void FolderSession::SetQuickFilter(const std::string& typed)
{
    if (typed == QuickFilter())
        return;
    RowFilter filter = fModel->Filter();
    filter.name = NameFilter(typed);
    fModel->SetFilter(std::move(filter));
    emit filterChanged();
}

void FolderSession::SetShowDotNames(bool show)
{
    if (show == ShowsDotNames())
        return;
    RowFilter filter = fModel->Filter();
    filter.hideDotNames = !show;
    fModel->SetFilter(std::move(filter));
    emit filterChanged();
}

int FolderSession::CountShown() const
{
    const int rows = fModel->CountItems();
    const DirListItem* first = fModel->ItemAt(0);
    return first && first->IsParent() ? rows - 1 : rows;
}
