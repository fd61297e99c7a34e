/*
 * Runs a whole listing as one call off the GUI thread, then plays its result through the callbacks
 * in a fixed order. The callbacks and the work share a cancel flag rather than the listing itself,
 * so either side may go first. Two defaults of ListSource follow.
 */
#include "panes/ListSource.h"

#include "panes/OffGuiCall.h"

namespace {
class OneBatchListing : public Listing {
public:
    OneBatchListing(QObject* context, ListingCallbacks callbacks, std::function<OneBatch()> work)
    {
        // A copy of the shared pointer is captured instead of `this`, so the flag can still be
        // read after a callback has destroyed the listing.
        auto cancelled = fCancelled;
        // The callbacks live in this function, not in the listing: the list may
        // drop the listing from inside one of them.
        std::function<void(OneBatch&)> done = [cancelled, callbacks = std::move(callbacks)](OneBatch& read) {
            if (read.before)
                read.before();
            if (!read.opened) {
                if (callbacks.opened)
                    callbacks.opened(ListingStart::NothingToShow);
                if (read.after)
                    read.after();
                return;
            }
            if (callbacks.opened)
                callbacks.opened(ListingStart::Opened);
            // The flag is tested again before each callback, since the one before may have
            // cancelled. A count of -1 with 3 rows reports 3.
            if (!*cancelled && callbacks.counted)
                callbacks.counted(read.count >= 0 ? read.count : int(read.rows.size()));
            if (!*cancelled && callbacks.batch)
                callbacks.batch(read.rows);
            if (!*cancelled && callbacks.finished)
                callbacks.finished(ListingResult::Complete());
            // Runs even if a callback cancelled the listing midway.
            if (read.after)
                read.after();
        };
        fCall = OffGuiCall::Start(context, std::move(work), std::move(done));
    }
    ~OneBatchListing() override { Cancel(); }
    void Cancel() override
    {
        *fCancelled = true;
        fCall->Cancel();
    }

private:
    std::shared_ptr<bool> fCancelled = std::make_shared<bool>(false); // GUI thread only
    std::unique_ptr<OffGuiCall> fCall;
};
} // namespace

std::unique_ptr<Listing> ListInOneBatch(QObject* context, ListingCallbacks callbacks, std::function<OneBatch()> work)
{
    return std::make_unique<OneBatchListing>(context, std::move(callbacks), std::move(work));
}

QString ListSource::HeaderText() const
{
    return DisplayName(Path());
}

bool ListSource::ShowsFolder(const std::string&) const
{
    return false;
}
