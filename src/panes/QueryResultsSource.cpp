/*
 * Serves search results as a pane's rows and passes on the file operations asked of them.
 * RowsFor() turns paths into rows on a worker: a finished set goes out as one batch, while a
 * running search is fed through StreamListing, which shares a pair of pointers with its source
 * that Cancel() clears on both sides. Append() stores a batch in the source before handing it to
 * that listing, so a later listing can start from everything received.
 */
#include "panes/QueryResultsSource.h"

#include "fileops/Trash.h"
#include "panes/LocalFolderSource.h"
#include "panes/OffGuiCall.h"
#include "platform/Alerts.h"
#include "platform/MessageCodes.h"
#include "settings/Common.h"

namespace {
constexpr const char* kQueryRefusal = "This view contains Query Results. You cannot copy or move to it.";

// Keeps the order of `paths` but leaves out those FromPath() makes no row for: of 10 paths with 2
// such, 8 rows come back. Uses its argument alone, so it can run on a worker while the source
// changes.
RowBatch RowsFor(const std::vector<std::string>& paths)
{
    RowBatch rows;
    for (const auto& path : paths)
        if (auto row = DirListItem::FromPath(path, PT_DIRVIEW_QUERY))
            rows.push_back(std::move(row));
    return rows;
}

} // namespace

// The listing of a running search: rows of each batch are built on a worker,
// one batch at a time so that they reach the list in the order they came.
class StreamListing : public Listing {
public:
    StreamListing(QueryResultsSource* source, QObject* context, ListingCallbacks callbacks)
        : fSource(source), fContext(context), fCallbacks(std::move(callbacks))
    {
        fSource->fStream = this;
        fQueued = fSource->fPaths; // what came before this listing started
        fFinal = fSource->fFinal;
        // Reported from the event loop: the list sets the listing up after this returns.
        auto alive = fAlive;
        QMetaObject::invokeMethod(fContext, [this, alive] {
            if (!*alive)
                return;
            // A callback may end this listing (the list drops it): call a copy,
            // and touch nothing of this object once it is gone.
            if (auto opened = fCallbacks.opened)
                opened(ListingStart::Opened);
            if (*alive)
                Next();
        }, Qt::QueuedConnection);
    }
    ~StreamListing() override { Cancel(); }

    void Cancel() override
    {
        *fAlive = false;
        if (fCall)
            fCall->Cancel();
        // A newer listing may have registered itself since; its pointer must stay.
        if (fSource && fSource->fStream == this)
            fSource->fStream = nullptr;
        fSource = nullptr;
    }

    void Add(const std::vector<std::string>& paths, bool final)
    {
        fQueued.insert(fQueued.end(), paths.begin(), paths.end());
        fFinal = fFinal || final;
        // Batches only queue up until the opening has been reported. While a call runs they queue
        // too, and its completion picks them up, so rows cannot arrive out of order.
        if (fOpened && !fCall)
            Next();
    }

private:
    void Next()
    {
        fOpened = true;
        // An empty queue ends the listing only once the final batch has come; otherwise the next
        // Add() carries on.
        if (fQueued.empty()) {
            if (fFinal && !fFinished) {
                fFinished = true;
                if (auto finished = fCallbacks.finished)
                    finished(ListingResult::Complete()); // the list may destroy this listing here
            }
            return;
        }
        std::vector<std::string> paths;
        // Takes all that is waiting: three batches of 10 paths queued during one call become a
        // single call for 30.
        paths.swap(fQueued);
        auto alive = fAlive;
        fCall = OffGuiCall::Start<RowBatch>(fContext, [paths] { return RowsFor(paths); },
            [this, alive](RowBatch& rows) {
                if (!*alive)
                    return;
                // If nothing is queued now, a call left in place would look like a running one,
                // and the next Add() would only queue its paths.
                fCall.reset();
                if (auto batch = fCallbacks.batch; batch && !rows.empty())
                    batch(rows);
                // The batch callback may have destroyed this listing; the captured flag outlives
                // it.
                if (*alive)
                    Next();
            });
    }

    QueryResultsSource* fSource;
    QObject* fContext;
    ListingCallbacks fCallbacks;
    std::shared_ptr<bool> fAlive = std::make_shared<bool>(true);
    std::unique_ptr<OffGuiCall> fCall;
    std::vector<std::string> fQueued;
    bool fFinal = false;
    bool fOpened = false;
    bool fFinished = false;
};

QueryResultsSource::QueryResultsSource(std::string query, std::string folder, std::vector<std::string> paths)
    : fQuery(std::move(query)), fFolder(std::move(folder)), fPaths(std::move(paths))
{
}

QueryResultsSource::QueryResultsSource(std::string query, std::string folder, int64_t queryId)
    : fQuery(std::move(query)), fFolder(std::move(folder)), fQueryId(queryId), fFinal(false)
{
}

QueryResultsSource::~QueryResultsSource()
{
    if (fStream)
        fStream->Cancel();
}

void QueryResultsSource::Append(std::vector<std::string> paths, bool final)
{
    if (fFinal)
        return;
    // Set before the listing is fed: its finished callback can run inside Add(), and a listing
    // started from there must take the one-batch way.
    fFinal = final;
    fPaths.insert(fPaths.end(), paths.begin(), paths.end());
    if (fStream)
        fStream->Add(paths, final);
}

std::unique_ptr<Listing> QueryResultsSource::StartListing(QObject* context, ListingCallbacks callbacks)
{
    if (!fFinal)
        return std::make_unique<StreamListing>(this, context, std::move(callbacks));
    // The status of every result is read on a worker; the rows come in one batch.
    return ListInOneBatch(context, std::move(callbacks), [paths = fPaths] {
        OneBatch read;
        read.rows = RowsFor(paths);
        return read;
    });
}

ListSource::Up QueryResultsSource::Parent() const
{
    Up up;
    up.source = std::make_unique<LocalFolderSource>(fFolder);
    return up;
}

std::unique_ptr<ListSource> QueryResultsSource::Open(const DirListItem& row)
{
    return localentries::Open(PathOf(row));
}

std::optional<std::string> QueryResultsSource::EntryToOpen(const DirListItem& row) const
{
    return localentries::EntryToOpen(PathOf(row));
}

// Rows are made from full paths, so the entry name is already the path; the parent row stands for
// no result and gives an empty string.
std::string QueryResultsSource::PathOf(const DirListItem& row) const
{
    return row.IsParent() ? std::string() : row.GetEntryName();
}

bool QueryResultsSource::BuildRequest(const std::vector<const DirListItem*>& rows, TransferKind kind, TransferRequest* out) const
{
    std::vector<std::string> paths;
    for (const DirListItem* row : rows)
        paths.push_back(PathOf(*row));
    *out = localentries::RefsRequest(kind, paths);
    return true;
}

TransferAnswer QueryResultsSource::Receive(const TransferRequest& request, const DirListItem*) const
{
    TransferAnswer answer;
    const TransferKind kind = request.kind;
    if (IsEntriesTransfer(kind)) {
        MsgBox(kQueryRefusal);
        answer.action = TransferAnswer::Action::Refused;
        return answer;
    }
    if (kind != TransferKind::Download && kind != TransferKind::Unpack)
        return answer;
    // Checked before the comparison below, so that a transfer from "/" to "/" gets the warning
    // too.
    if (fFolder == "/") {
        localentries::RootWarning();
        answer.action = TransferAnswer::Action::Refused;
        return answer;
    }
    // A Download or Unpack from the pane's own folder gets the default answer and no message. The
    // texts must match exactly: "/a/" and "/a" count as different.
    if (request.source == fFolder)
        return answer;
    Alert("Foo", kQueryRefusal, {"OK"}, AlertType::Info);
    answer.action = TransferAnswer::Action::Refused;
    return answer;
}

ChangeResult QueryResultsSource::Rename(const DirListItem& row, const std::string& newName)
{
    return localentries::Rename(PathOf(row), newName);
}

bool QueryResultsSource::DeleteIsPermanent() const
{
    return IsTrashFilesFolder(fFolder);
}

ChangeResult QueryResultsSource::Delete(const std::vector<const DirListItem*>& rows)
{
    std::vector<std::string> paths;
    for (const DirListItem* row : rows)
        paths.push_back(PathOf(*row));
    return localentries::Delete(paths);
}
