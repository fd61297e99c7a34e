// The live updates of a local folder (LiveUpdates.h): the node monitor watches
// the folder, and its reports of entries created, removed, renamed, moved and
// changed become changes of the rows, without the folder being read again.
// Notifications that arrive together are worked off together: rows are matched
// through a row index, entries the node monitor did not describe are read off
// the GUI thread in one go, new rows are merged in at their sorted place, and
// the rows are re-sorted once at most. GUI thread only.
#pragma once
#include "panes/LiveUpdates.h"
#include "platform/Message.h"

#include <QObject>

#include <memory>
#include <string>
#include <vector>

class OffGuiCall;
class OffGuiCalls;
class RowIndex;

class FolderWatch : public QObject, public Handler, public LiveUpdates {
    Q_OBJECT
public:
    FolderWatch(std::string folder, Host& host);
    ~FolderWatch() override;

    // The node monitor's notifications of the folder (this is the watcher).
    // Each is queued; the queue is worked off in one go once the burst that
    // brought it has been read, so thousands of changes cost one re-sort, and
    // the rows change in the order the notifications came.
    void MessageReceived(Message* message) override;

    void PrepareListing(ListingCallbacks& callbacks) override;
    void ListingStarts() override;
    void ListingEnded() override;
    status_t TakeStatus() override;
    void Stop() override;
    void EntryAdded(const std::string& path, std::function<void()> then) override;
    bool IsReadingChanges() const override { return fStatusCall != nullptr; }
    bool IsReadingOwnChanges() const override;

private:
    struct StatusBatch;
    void ScheduleFlush();
    void Flush();
    RowIndex& Index();
    std::vector<std::string> PathsToRead(const std::vector<Message>& events);
    void Apply(const std::vector<Message>& events, const StatusBatch& statuses);
    void CancelStatusRead();

    const std::string fFolder;
    Host& fHost;
    bool fAsked = false;          // a listing was asked to watch the folder
    status_t fStatus = B_OK;      // how that went, until told
    std::vector<Message> fPending;  // notifications not worked off yet
    std::vector<Message> fInFlight; // the batch whose entries are being read
    bool fFlushScheduled = false;
    std::unique_ptr<OffGuiCall> fStatusCall;
    std::unique_ptr<OffGuiCalls> fCalls; // own entries read, the nearest folder looked for
    std::unique_ptr<RowIndex> fIndex;
    uint64_t fIndexed = 0; // the rows' version the index was made or kept for
};
