// Following what a list shows without reading it again: a capability a source
// may offer (ListSource::OfferLiveUpdates). A local folder offers a watch of the
// node monitor (FolderWatch.h); archives, servers and query results offer none.
// The session showing the source owns its live updates: it lets them prepare
// every listing of the source (a watch is made before the reading, so that no
// change made meanwhile is missed), holds their changes back while any listing
// runs and lets them change the rows once it has ended.
#pragma once
#include "platform/Status.h"

#include <functional>
#include <memory>
#include <string>

class DirModel;
class ListSource;
struct FileTotals;
struct ListingCallbacks;

class LiveUpdates {
public:
    // What live updates change and tell: the session showing their source.
    class Host {
    public:
        virtual DirModel& Rows() = 0;
        // The footer's totals, kept along with the rows changed.
        virtual FileTotals& Totals() = 0;
        virtual bool IsListing() const = 0;
        // Around every change of the rows (the view keeps its selection).
        virtual void RowsChanging() = 0;
        virtual void RowsChanged(bool redraw) = 0;
        // Changes were lost: only reading the source again shows the truth.
        virtual void RelistNeeded() = 0;
        // What was shown is gone: `instead` is shown.
        virtual void ShowInstead(std::unique_ptr<ListSource> instead) = 0;

    protected:
        ~Host() = default;
    };

    virtual ~LiveUpdates() = default;
    // Before every listing of the source. The first one may have the listing
    // make the watch (ListingCallbacks::watcher).
    virtual void PrepareListing(ListingCallbacks& callbacks) = 0;
    // Another listing starts (of this source or of the one that may replace
    // it): the changes being read wait for its end.
    virtual void ListingStarts() = 0;
    // A listing ended: the changes that came meanwhile are applied.
    virtual void ListingEnded() = 0;
    // How following the source went, told once (B_OK: followed or not asked yet).
    virtual status_t TakeStatus() = 0;
    // The source could not be read: it is not followed (its watch is no use).
    virtual void Stop() = 0;

    // The list's own new entry at `path`, shown once it has been read off the
    // GUI thread; `then` runs after that (not when the source is left first).
    virtual void EntryAdded(const std::string& path, std::function<void()> then) = 0;
    // Whether a batch of changes, or an entry of the list's own, is being read.
    virtual bool IsReadingChanges() const = 0;
    virtual bool IsReadingOwnChanges() const = 0;
};
