/*
 * Shows a folder of an SFTP server as a pane's list and turns the pane's commands into work on the
 * server. Listing, renaming, making folders and deleting run on a worker with the connection's
 * lock held; callbacks then store the results, show alerts and list again. An empty folder text
 * means that nothing has been listed yet. Stepping to another folder makes a new source with its
 * own folder and entry map, which shares the connection and its PaneUse. Uploads and downloads are
 * only described here, as requests that name the login by its id.
 */
#include "sftp/SftpSource.h"

#include "fileops/TransferOperation.h"
#include "ftp/FtpSession.h"
#include "panes/DirView.h"
#include "panes/OffGuiCall.h"
#include "platform/Alerts.h"
#include "sftp/SftpConnection.h"
#include "sftp/SftpTransferOperation.h"

#include <QCoreApplication>

#include <sys/stat.h>

namespace {
// What the worker found out, carried back in one piece, so that the source's own fields are not
// touched while the worker runs. `folder` stays empty unless the listing succeeded.
struct SftpRows {
    SftpResult result;
    bool connecting = false; // the failure was the connection's
    std::string folder, user, host;
    int32_t port = 22;
    RowBatch rows;
    std::map<std::string, SftpEntry> entries;
};

// The row of an entry: its mode, size and time as the server gave them; a link
// leads to a folder or a file when the server could tell.
std::unique_ptr<DirListItem> RowOf(const SftpEntry& entry)
{
    // The type the client settled on replaces the type bits of the mode: a Folder sent with 0644
    // becomes 040644. Type Other keeps the bits as they came.
    struct stat st {};
    uint32_t mode = entry.permissions;
    const uint32_t kind = entry.type == SftpEntry::Type::Folder ? S_IFDIR
        : entry.type == SftpEntry::Type::File ? S_IFREG : entry.type == SftpEntry::Type::Link ? S_IFLNK : 0;
    if (kind)
        mode = (mode & 07777) | kind;
    st.st_mode = mode_t(mode);
    st.st_size = off_t(entry.size < 0 ? 0 : entry.size);
    st.st_mtime = time_t(entry.mtime);
    if (entry.type != SftpEntry::Type::Link || !entry.linkResolved)
        return std::make_unique<DirListItem>(entry.name, st, nullptr);
    // Of the target only folder or file is known, so its access bits are filled in here, not read
    // from the server.
    struct stat target {};
    target.st_mode = entry.linkToFolder ? (S_IFDIR | 0755) : (S_IFREG | 0644);
    return std::make_unique<DirListItem>(entry.name, st, &target);
}

// Connects if need be, finds the start folder when `folder` is empty, and lists it. The lock is
// held throughout, so no other worker's request comes between these steps. `connecting` tells a
// failed connection from a failed listing.
SftpRows ReadRows(const std::shared_ptr<SftpConnection>& connection, std::string folder)
{
    SftpRows read;
    std::lock_guard guard(connection->Lock());
    read.result = connection->EnsureConnected();
    if (!read.result.Ok()) {
        read.connecting = true;
        return read;
    }
    SftpClient& client = connection->Client();
    read.user = client.User();
    read.host = client.Host();
    read.port = client.Port();
    if (folder.empty()) {
        folder = connection->StartFolder();
        std::string real;
        if (client.RealPath(folder, &real).Ok())
            folder = real;
    }
    SftpListing listing;
    read.result = client.List(folder, &listing);
    if (!read.result.Ok()) {
        connection->Note(read.result.text);
        return read;
    }
    read.folder = folder;
    for (const std::string& refused : listing.refused)
        connection->Note(refused);
    connection->Note("Listed " + folder + ": " + std::to_string(listing.entries.size()) + " entries.");
    if (folder != "/")
        read.rows.push_back(std::make_unique<DirListItem>());
    // The row is made first, because the move empties the entry. Should a name come twice, the
    // list gets two rows while the map keeps the first entry.
    for (SftpEntry& entry : listing.entries) {
        read.rows.push_back(RowOf(entry));
        read.entries.emplace(entry.name, std::move(entry));
    }
    return read;
}

// Runs `work` with the client on a worker; on the GUI thread, tells a failure
// and lists the list again.
void RunAndRelist(const std::shared_ptr<SftpConnection>& connection, QPointer<DirView> list,
    std::function<SftpResult(SftpClient&)> work)
{
    // Keeps the handle of the call alive after this function returns; `done` shares it and lets it
    // go as its last step.
    auto holder = std::make_shared<std::unique_ptr<OffGuiCall>>();
    std::function<SftpResult()> job = [connection, work = std::move(work)] {
        std::lock_guard guard(connection->Lock());
        SftpResult r = connection->EnsureConnected();
        if (r.Ok())
            r = work(connection->Client());
        if (!r.Ok())
            connection->Note(r.text);
        return r;
    };
    std::function<void(SftpResult&)> done = [holder, list](SftpResult& r) {
        // A cancelled job gets no alert. The list is read again even after a failure, since the
        // work may have been done in part.
        if (!r.Ok() && r.code != SftpResult::Code::Cancelled)
            Alert("SFTP", r.text + ".", {"OK"}, AlertType::Info);
        if (list)
            list->Refresh();
        holder->reset();
    };
    *holder = OffGuiCall::Start(qApp, std::move(job), std::move(done));
}
} // namespace

// Shared by a source and those made from it, and released with the last of them. Running jobs hold
// the connection but not this, so they cannot delay the destructor, which stops a busy connection.
struct SftpSource::PaneUse {
    explicit PaneUse(std::shared_ptr<SftpConnection> used) : connection(std::move(used)) {}
    ~PaneUse() { connection->StopIfBusy(); }
    std::shared_ptr<SftpConnection> connection;
};

SftpSource::SftpSource(std::shared_ptr<SftpConnection> connection, std::string localFolder, std::string folder,
    DirView* list)
    : SftpSource(std::make_shared<PaneUse>(std::move(connection)), std::move(localFolder), std::move(folder), list)
{
}

// Used for stepping between folders. `use` has been moved from by the time the connection is
// needed, so that is taken from fUse, which has to be declared before fConnection.
SftpSource::SftpSource(std::shared_ptr<PaneUse> use, std::string localFolder, std::string folder, DirView* list)
    : fUse(std::move(use)), fConnection(fUse->connection), fList(list), fLocalFolder(std::move(localFolder)),
      fFolder(std::make_shared<std::string>(std::move(folder))),
      fEntries(std::make_shared<std::map<std::string, SftpEntry>>())
{
}

QString SftpSource::HeaderText() const
{
    if (fFolder->empty())
        return QString::fromStdString(fConnection->Stage());
    return QString::fromStdString(SftpEscaped(fConnection->Url(*fFolder)));
}

bool SftpSource::MayLeave()
{
    return Alert("Sir?", "Do you really want to disconnect from the SFTP server?", {"Cancel", "Disconnect"},
               AlertType::Warning) == 1;
}

std::unique_ptr<Listing> SftpSource::StartListing(QObject* context, ListingCallbacks callbacks)
{
    // The worker gets the folder as a copy and the shown folder and entries as shared pointers, so
    // it does not depend on this source living on.
    return ListInOneBatch(context, std::move(callbacks),
        [connection = fConnection, folder = *fFolder, shown = fFolder, entries = fEntries, list = fList] {
            auto read = std::make_shared<SftpRows>(ReadRows(connection, folder));
            OneBatch batch;
            if (!read->result.Ok()) {
                batch.opened = false;
                batch.after = [read, shown, list] {
                    if (read->result.code != SftpResult::Code::Cancelled)
                        Alert(read->connecting ? "Connect Failed" : "foo",
                            (read->connecting ? "Could not connect to the SFTP server.\n\n"
                                              : "Could not get a directory listing\n\n") + read->result.text + ".",
                            {"OK"}, read->result.code == SftpResult::Code::HostKeyChanged ? AlertType::Stop : AlertType::Info);
                    if (!list)
                        return;
                    if (shown->empty())
                        list->Populate(list->GetPath()); // never listed: back to the local folder
                    else
                        list->NotifyParent(ID_PANE_CHANGED);
                };
                return batch;
            }
            batch.rows = std::move(read->rows);
            // The folder, its entries and the names reached are set here and not by the worker,
            // because HeaderText, EntryOf and Url read them without a lock.
            batch.before = [read, shown, entries, connection] {
                *shown = read->folder;
                *entries = std::move(read->entries);
                connection->SetReached(read->user, read->host, read->port);
            };
            return batch;
        });
}

ListSource::Up SftpSource::Parent() const
{
    Up up;
    if (fFolder->empty() || *fFolder == "/")
        return up;
    // From "/a/b" the new source lists "/a", and `select` is "b", the folder just left.
    up.source.reset(new SftpSource(fUse, fLocalFolder, SftpParent(*fFolder), fList));
    up.select = fFolder->substr(fFolder->find_last_of('/') + 1);
    return up;
}

// The pointer leads into the map and is good only until the next listing replaces the entries, so
// it must not be kept. A row the map does not know gives null.
const SftpEntry* SftpSource::EntryOf(const DirListItem& row) const
{
    auto found = fEntries->find(row.GetEntryName());
    return found == fEntries->end() ? nullptr : &found->second;
}

std::unique_ptr<ListSource> SftpSource::Open(const DirListItem& row)
{
    const SftpEntry* entry = EntryOf(row);
    if (!entry || fFolder->empty() || !SftpIsPlainName(entry->name))
        return nullptr;
    // Comes before the folder test, since a link that leads nowhere is no folder either and would
    // be passed over without a word.
    if (entry->type == SftpEntry::Type::Link && !entry->linkResolved) {
        Alert("SFTP", "The link " + entry->name + " leads nowhere (a loop, or its target is missing).", {"OK"},
            AlertType::Info);
        return nullptr;
    }
    if (!entry->IsFolder())
        return nullptr;
    // A link is entered under its own name: "l" in "/a" opens "/a/l", not the path of its target.
    return std::unique_ptr<ListSource>(new SftpSource(fUse, fLocalFolder, SftpJoin(*fFolder, entry->name), fList));
}

bool SftpSource::MayOpenFiles() const
{
    Alert("Foo", "Sorry can't view a file on an SFTP server.", {"OK"}, AlertType::Info);
    return false;
}

QString SftpSource::ExtraText(const DirListItem& row) const
{
    const SftpEntry* entry = EntryOf(row);
    if (!entry || entry->type != SftpEntry::Type::Link)
        return {};
    if (!entry->linkResolved)
        return QString::fromStdString("link to " + (entry->linkTarget.empty() ? std::string("?") : entry->linkTarget) +
            ", which leads nowhere");
    return QString::fromStdString("link to " + entry->linkTarget);
}

ChangeResult SftpSource::Rename(const DirListItem& row, const std::string& newName)
{
    if (!SftpIsPlainName(newName) || !SftpIsPlainName(row.GetEntryName()))
        return ChangeResult::Failed(B_BAD_VALUE);
    const std::string from = SftpJoin(*fFolder, row.GetEntryName());
    const std::string to = SftpJoin(*fFolder, newName);
    // Started says only that the work is under way; a failure on the server is told later by
    // RunAndRelist.
    RunAndRelist(fConnection, fList, [from, to](SftpClient& client) { return client.Rename(from, to); });
    return ChangeResult::Started();
}

ChangeResult SftpSource::MakeFolder(const std::string& name)
{
    if (!SftpIsPlainName(name))
        return ChangeResult::Failed(B_BAD_VALUE);
    const std::string path = SftpJoin(*fFolder, name);
    RunAndRelist(fConnection, fList, [path](SftpClient& client) { return client.MakeFolder(path); });
    return ChangeResult::Started();
}

ChangeResult SftpSource::Delete(const std::vector<const DirListItem*>& rows)
{
    std::vector<std::pair<std::string, bool>> targets; // path, a folder (not a link)
    for (const DirListItem* row : rows) {
        // Null rows, the parent row and rows without an entry are left out; if nothing remains, no
        // worker is started.
        const SftpEntry* entry = row && !row->IsParent() ? EntryOf(*row) : nullptr;
        if (entry && SftpIsPlainName(entry->name))
            targets.emplace_back(SftpJoin(*fFolder, entry->name), entry->type == SftpEntry::Type::Folder);
    }
    if (targets.empty())
        return {};
    std::shared_ptr<SftpConnection> connection = fConnection;
    QPointer<DirView> list = fList;
    auto holder = std::make_shared<std::unique_ptr<OffGuiCall>>();
    struct Outcome {
        std::vector<std::string> notEmpty, failures;
    };
    // First the plain removals (a link goes itself, never what it leads to); the
    // folders that hold something come back for the second question.
    std::function<Outcome()> job = [connection, targets] {
        Outcome outcome;
        std::lock_guard guard(connection->Lock());
        if (SftpResult r = connection->EnsureConnected(); !r.Ok()) {
            outcome.failures.push_back(r.text);
            return outcome;
        }
        SftpClient& client = connection->Client();
        for (const auto& [path, folder] : targets) {
            SftpResult r = folder ? client.RemoveFolder(path) : client.RemoveFile(path);
            SftpListing inside;
            // One entry is enough to tell why the removal failed: "/a/b" holding "c" is put to the
            // user, while an empty folder that could not be removed counts as a failure, with the
            // removal's own text.
            if (!r.Ok() && folder && client.List(path, &inside, 1).Ok() && !inside.entries.empty())
                outcome.notEmpty.push_back(path);
            else if (!r.Ok())
                outcome.failures.push_back(r.text);
        }
        return outcome;
    };
    std::function<void(Outcome&)> done = [holder, list, connection](Outcome& outcome) {
        for (const std::string& failure : outcome.failures)
            connection->Note(failure);
        if (!outcome.failures.empty())
            Alert("SFTP", outcome.failures.front() + (outcome.failures.size() > 1 ? " (and more; see the status lines)." : "."),
                {"OK"}, AlertType::Info);
        // Each folder is asked about by itself, and only those answered with 1, "Delete", go on.
        // The first job has ended by now, so the connection's lock is not held while the user
        // decides.
        std::vector<std::string> agreed;
        for (const std::string& path : outcome.notEmpty)
            if (Alert("Sir?", "The directory is not empty are you sure you want to delete it?\n\n" + path,
                    {"Cancel", "Delete"}, AlertType::Warning) == 1)
                agreed.push_back(path);
        // RunAndRelist refreshes the list itself, so that is done here only when no second job
        // follows.
        if (agreed.empty()) {
            if (list)
                list->Refresh();
            holder->reset();
            return;
        }
        RunAndRelist(connection, list, [agreed](SftpClient& client) {
            // A default result counts as Ok. The first failure is kept while the remaining folders
            // are still tried, so one that fails does not hold up the others.
            SftpResult first;
            for (const std::string& path : agreed)
                if (SftpResult r = client.RemoveTree(path, sftptransfer::kMaxFolderDepth); !r.Ok() && first.Ok())
                    first = r;
            return first;
        });
        holder->reset();
    };
    *holder = OffGuiCall::Start(qApp, std::move(job), std::move(done));
    return ChangeResult::Started();
}

namespace {
// The server every transfer request of an SFTP list reads or writes.
TransferEndpoint EndpointOf(const SftpConnection& connection, const std::string& folder)
{
    TransferEndpoint endpoint;
    endpoint.session = connection.SessionName();
    endpoint.sftp = true;
    endpoint.login = connection.LoginId();
    endpoint.folder = folder;
    return endpoint;
}
} // namespace

bool SftpSource::BuildRequest(const std::vector<const DirListItem*>& rows, TransferKind, TransferRequest* out) const
{
    if (fFolder->empty())
        return false; // not listed yet
    TransferRequest request;
    // The kind passed in is not used: rows that leave a server are a download.
    request.kind = TransferKind::Download;
    // The server's address, not the local folder the pane keeps beside it.
    request.source = fConnection->Url(*fFolder);
    request.endpoint = EndpointOf(*fConnection, *fFolder);
    bool any = false;
    // Only entries of type Folder go to `folders`; a link goes to `files`, even when it leads to a
    // folder.
    for (const DirListItem* row : rows) {
        const SftpEntry* entry = row && !row->IsParent() ? EntryOf(*row) : nullptr;
        if (!entry)
            continue;
        (entry->type == SftpEntry::Type::Folder ? request.folders : request.files).push_back(entry->name);
        any = true;
    }
    if (!any)
        return false;
    *out = request;
    return true;
}

// An answer returned as it was made starts no transfer and shows no alert, while Refused follows
// an alert. The row under the drop is not used, so an upload goes to the folder shown.
TransferAnswer SftpSource::Receive(const TransferRequest& request, const DirListItem*) const
{
    using Action = TransferAnswer::Action;
    TransferAnswer answer;
    if (request.kind == TransferKind::Download || request.kind == TransferKind::Unpack) {
        // BuildRequest sets the source with the same Url call, so equal texts mean that the rows
        // came from this folder.
        if (!fFolder->empty() && request.source == fConnection->Url(*fFolder))
            return answer; // its own rows, dropped back onto it
        Alert("Foo", "Transferring from one server to another is not supported.", {"OK"}, AlertType::Info);
        answer.action = Action::Refused;
        return answer;
    }
    const bool entries = request.kind == TransferKind::Copy || request.kind == TransferKind::Move
        || request.kind == TransferKind::Link;
    if (!entries || request.entries.empty())
        return answer; // a pack onto the server: nothing to do
    if (fFolder->empty())
        return answer; // still connecting
    if (request.kind != TransferKind::Copy) {
        Alert("foo", "Entries can only be copied to an SFTP server, not moved or linked.", {"OK"}, AlertType::Info);
        answer.action = Action::Refused;
        return answer;
    }
    // Takes over the local entries and changes only the kind and the endpoint. The folder is
    // copied, so stepping elsewhere later does not redirect the upload.
    TransferRequest upload = request;
    upload.kind = TransferKind::Upload;
    upload.endpoint = EndpointOf(*fConnection, *fFolder);
    answer.action = Action::Transfer;
    answer.title = "Upload";
    answer.destination = *fFolder;
    answer.request = upload;
    QPointer<DirView> list = fList;
    answer.whenDone = [list] {
        // The pane may show something else when the transfer ends, so the kind of its source is
        // tested before it is read again.
        if (list && list->Source().Kind() == PT_DIRVIEW_FTP)
            list->Refresh();
    };
    return answer;
}

// Gives a place that SourceFor can turn back into a source. Before the first listing its path is
// empty, and SourceFor answers such a place with null.
std::optional<Place> SftpSource::Where() const
{
    return Place{Place::Kind::Server, *fFolder, {}, ftp::SessionFileName(fConnection->SessionName()), {}};
}

std::unique_ptr<ListSource> SftpSource::SourceFor(const Place& place) const
{
    if (place.kind != Place::Kind::Server || place.session != ftp::SessionFileName(fConnection->SessionName())
        || fFolder->empty() || place.path.empty())
        return nullptr;
    // Shares this source's PaneUse, so going to the place uses the connection already there.
    // Places of another session were turned away above.
    return std::unique_ptr<ListSource>(new SftpSource(fUse, fLocalFolder, place.path, fList));
}
