// A list of query results: rows are the entries found (named by their full
// paths), read afresh from disk when listed; the pane keeps the local folder it
// showed before, to which Up returns. Results are not watched, and nothing can
// be copied or moved into them.
//
// A search that is still running feeds its source: made with the search's id,
// the source lists nothing at first and Append() adds the entries of each batch
// as it arrives (rows built off the GUI thread, batches kept in order); the
// listing ends with the batch marked final. Listing such a source again
// (Refresh) reads the entries received so far afresh.
#pragma once
#include "panes/ListSource.h"

class QueryResultsSource : public ListSource {
public:
    // `query` is the text the header shows, `folder` the local folder the pane
    // showed before, `paths` the entries found.
    QueryResultsSource(std::string query, std::string folder, std::vector<std::string> paths);
    // The results of the running search `queryId`, to come through Append().
    QueryResultsSource(std::string query, std::string folder, int64_t queryId);
    ~QueryResultsSource() override;

    int64_t QueryId() const { return fQueryId; }
    // Entries found by the running search; `final` on its last batch.
    void Append(std::vector<std::string> paths, bool final);

    int32_t Kind() const override { return PT_DIRVIEW_QUERY; }
    std::string Path() const override { return fFolder; }
    QString HeaderText() const override { return DisplayName(fQuery); }

    std::unique_ptr<Listing> StartListing(QObject* context, ListingCallbacks callbacks) override;

    Up Parent() const override;
    std::unique_ptr<ListSource> Open(const DirListItem& row) override;
    std::optional<std::string> EntryToOpen(const DirListItem& row) const override;

    std::string PathOf(const DirListItem& row) const override;
    std::optional<std::string> CommandPath(const DirListItem& row) const override { return PathOf(row); }

    bool BuildRequest(const std::vector<const DirListItem*>& rows, TransferKind kind, TransferRequest* out) const override;
    TransferAnswer Receive(const TransferRequest& request, const DirListItem* dropRow) const override;

    bool CanRename() const override { return true; }
    ChangeResult Rename(const DirListItem& row, const std::string& newName) override;
    bool CanDelete() const override { return true; }
    bool DeleteIsPermanent() const override;
    ChangeResult Delete(const std::vector<const DirListItem*>& rows) override;

private:
    friend class StreamListing;

    std::string fQuery;
    std::string fFolder;
    std::vector<std::string> fPaths; // every entry received so far
    int64_t fQueryId = 0;            // 0: a finished set of results
    bool fFinal = true;              // the search sent its last batch
    class StreamListing* fStream = nullptr; // the listing being fed, GUI thread only
};
