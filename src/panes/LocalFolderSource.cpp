/*
 * Shows one local folder as a list and turns actions on its rows into disk calls or transfer
 * requests. The free functions in localentries work on plain paths, and the class methods mostly
 * turn a row into a path with PathOf and hand it to them. Opening runs in two steps, a probe that
 * reads the disk and a switch that acts on its result, so the blocking half can run on its own.
 * Rename and MakeFolder act at once and report errno as a status, while Delete, BuildRequest and
 * Receive only describe work for a transfer.
 */
#include "panes/LocalFolderSource.h"

#include "fileops/TrashRestore.h"

#include "fileops/Trash.h"
#include "panes/ArchiveSource.h"
#include "panes/FolderWatch.h"
#include "platform/Alerts.h"
#include "platform/Launcher.h"
#include "platform/MessageCodes.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Adapts a DirLister to the Listing interface; the lister is a member, so it lives exactly as long
// as the listing.
class FolderListing : public Listing {
public:
    FolderListing(const std::string& path, QObject* context, ListingCallbacks callbacks)
        : fLister(path, context, std::move(callbacks))
    {
    }
    void Cancel() override { fLister.Cancel(); }

private:
    DirLister fLister;
};
} // namespace

namespace localentries {
OpenProbe ProbeToOpen(const std::string& path)
{
    OpenProbe probe;
    probe.path = path;
    // stat follows links, so a link to a folder opens as a folder, while a dangling one fails and
    // leaves the kind at Nothing.
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return probe; // a link that cannot be followed
    // Only regular files are tested for being an archive; sockets, pipes and devices stay Nothing
    // and are never launched.
    if (S_ISDIR(st.st_mode))
        probe.kind = OpenProbe::Kind::Folder;
    else if (S_ISREG(st.st_mode))
        probe.kind = OpensAsArchive(path) ? OpenProbe::Kind::Archive : OpenProbe::Kind::File;
    return probe;
}

// A null result means there is no new source to show: either the file was launched or there was
// nothing to open.
std::unique_ptr<ListSource> OpenProbed(const OpenProbe& probe)
{
    switch (probe.kind) {
    case OpenProbe::Kind::Folder: return std::make_unique<LocalFolderSource>(probe.path);
    case OpenProbe::Kind::Archive: return std::make_unique<ArchiveSource>(probe.path, ParentPath(probe.path));
    case OpenProbe::Kind::File: LaunchPreferredApp(probe.path); return nullptr;
    case OpenProbe::Kind::Nothing: break;
    }
    return nullptr;
}

std::unique_ptr<ListSource> Open(const std::string& path)
{
    return OpenProbed(ProbeToOpen(path));
}

std::optional<std::string> EntryToOpen(const std::string& path)
{
    return path.empty() ? std::nullopt : std::optional(path);
}

ChangeResult Rename(const std::string& from, const std::string& newName)
{
    ChangeResult result;
    const std::string to = JoinPath(ParentPath(from), newName);
    // An unchanged name must end here: with RENAME_NOREPLACE the call below would find the entry
    // itself in the way and fail with EEXIST. The result's path is left unset, since nothing
    // moved.
    if (from == to) {
        result.effect = ChangeResult::Effect::Done;
        return result;
    }
    // Never replaces an existing entry; the row follows through the live updates.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        // Runs only once the rename has succeeded, so a refused one leaves the info as it was.
        RenameTrashedEntryInfo(from, to); // an entry of a Trash keeps its info
        result.effect = ChangeResult::Effect::Done;
        result.path = to;
    } else {
        result.effect = ChangeResult::Effect::Failed;
        result.status = StatusFromErrno(errno);
    }
    return result;
}

TransferRequest RefsRequest(TransferKind kind, const std::vector<std::string>& paths)
{
    TransferRequest request;
    request.kind = kind;
    // The rows of a list share their folder: it is looked up once, not once a row.
    entry_ref last;
    std::string lastParent;
    for (const auto& path : paths) {
        entry_ref ref;
        const std::string full = NormalizePath(path);
        const std::string parent = ParentPath(full);
        // For "/a/x" then "/a/y", the second takes its device and directory from the first and
        // only its leaf name differs. The root is excluded because it is no child entry of a
        // folder.
        if (!lastParent.empty() && parent == lastParent && full != "/") {
            ref.device = last.device;
            ref.directory = last.directory;
            ref.name = LeafName(full);
            ref.path = full;
        } else if (RefForPath(full, &ref) == B_OK) {
            // The reference and its parent path must change together, or later rows would get the
            // directory of another folder.
            last = ref;
            lastParent = parent;
        } else {
            // A path that cannot be looked up is dropped, so the request may hold fewer entries
            // than there were paths.
            continue;
        }
        request.entries.push_back(ref);
    }
    return request;
}

ChangeResult Delete(const std::vector<std::string>& paths)
{
    ChangeResult result;
    result.effect = ChangeResult::Effect::Transfer;
    result.request = RefsRequest(TransferKind::Delete, paths);
    return result;
}

void RootWarning()
{
    Alert("Warning", "Sorry can't copy files or folders to the root of the file system!", {"OK"}, AlertType::Stop);
}

TransferAnswer ReceiveEntries(const TransferRequest& request, const std::string& folder, const std::string& destination)
{
    TransferAnswer answer;
    answer.destination = destination;
    const bool pack = request.kind == TransferKind::Pack;
    if (request.entries.empty())
        return answer;
    // Packing is exempt because it may well write its archive beside the entries it packs.
    if (request.source == destination && !pack)
        return answer; // dropped onto its own folder
    if (folder == "/") {
        RootWarning();
        answer.action = TransferAnswer::Action::Refused;
        return answer;
    }
    answer.action = TransferAnswer::Action::Transfer;
    answer.title = pack ? "Packing" : "Copy";
    return answer;
}
} // namespace localentries

LocalFolderSource::LocalFolderSource(std::string path) : fPath(std::move(path)) {}

std::unique_ptr<Listing> LocalFolderSource::StartListing(QObject* context, ListingCallbacks callbacks)
{
    // A Trash's listing is wrapped so that the notes ExtraText looks up are gathered along with
    // it.
    if (NamesTrashFilesFolder(fPath))
        return fTrashNotes.Wrap(fPath, context, std::move(callbacks), [this, context](ListingCallbacks inner) {
            return std::unique_ptr<Listing>(std::make_unique<FolderListing>(fPath, context, std::move(inner)));
        });
    return std::make_unique<FolderListing>(fPath, context, std::move(callbacks));
}

std::unique_ptr<LiveUpdates> LocalFolderSource::OfferLiveUpdates(LiveUpdates::Host& host) const
{
    return std::make_unique<FolderWatch>(fPath, host);
}

QString LocalFolderSource::ExtraText(const DirListItem& row) const
{
    return row.IsParent() ? QString() : fTrashNotes.For(row.GetEntryName());
}

// From "/home/docs" this leads to "/home" with "docs" selected; at "/" the source stays null, as
// there is nowhere to go up to.
ListSource::Up LocalFolderSource::Parent() const
{
    Up up;
    if (fPath == "/")
        return up;
    up.source = std::make_unique<LocalFolderSource>(ParentPath(fPath));
    up.select = LeafName(fPath);
    up.remember = true;
    return up;
}

std::unique_ptr<ListSource> LocalFolderSource::Open(const DirListItem& row)
{
    return localentries::Open(PathOf(row));
}

std::optional<std::string> LocalFolderSource::EntryToOpen(const DirListItem& row) const
{
    return localentries::EntryToOpen(PathOf(row));
}

std::string LocalFolderSource::PathOf(const DirListItem& row) const
{
    return row.IsParent() ? std::string() : JoinPath(fPath, row.GetEntryName());
}

std::optional<std::string> LocalFolderSource::CommandPath(const DirListItem& row) const
{
    // A file or the parent row yields the shown folder, and only a real folder row yields its own
    // path.
    return row.IsDir() && !row.IsParent() ? PathOf(row) : fPath;
}

bool LocalFolderSource::BuildRequest(const std::vector<const DirListItem*>& rows, TransferKind kind, TransferRequest* out) const
{
    std::vector<std::string> paths;
    for (const DirListItem* row : rows)
        paths.push_back(PathOf(*row));
    *out = localentries::RefsRequest(kind, paths);
    return true;
}

TransferAnswer LocalFolderSource::Receive(const TransferRequest& request, const DirListItem* dropRow) const
{
    using Action = TransferAnswer::Action;
    TransferAnswer answer;
    const TransferKind kind = request.kind;
    answer.destination = fPath;
    if (IsEntriesTransfer(kind)) {
        // Only folder rows redirect a drop: in "/a/b", the row "c" gives "/a/b/c" and the parent
        // row gives "/a", while a file row leaves "/a/b".
        if (dropRow && dropRow->IsDir())
            answer.destination = dropRow->IsParent() ? ParentPath(fPath) : JoinPath(fPath, dropRow->GetEntryName());
        return localentries::ReceiveEntries(request, fPath, answer.destination);
    }
    if (kind != TransferKind::Download && kind != TransferKind::Unpack)
        return answer;
    if (fPath == "/") {
        localentries::RootWarning();
        answer.action = Action::Refused;
        return answer;
    }
    if (request.source == fPath)
        return answer;
    answer.action = Action::Transfer;
    answer.title = kind == TransferKind::Download ? "Download" : "Unpacking";
    return answer;
}

ChangeResult LocalFolderSource::Rename(const DirListItem& row, const std::string& newName)
{
    return localentries::Rename(PathOf(row), newName);
}

ChangeResult LocalFolderSource::MakeFolder(const std::string& name)
{
    ChangeResult result;
    const std::string path = JoinPath(fPath, name);
    // mkdir makes just the last level and fails with EEXIST if the name is taken; the process
    // umask narrows the 0777.
    if (::mkdir(path.c_str(), 0777) != 0) {
        result.effect = ChangeResult::Effect::Failed;
        result.status = StatusFromErrno(errno);
        result.path = path;
        return result;
    }
    result.effect = ChangeResult::Effect::Done;
    result.path = path;
    return result;
}

bool LocalFolderSource::DeleteIsPermanent() const
{
    return IsTrashFilesFolder(fPath);
}

ChangeResult LocalFolderSource::Delete(const std::vector<const DirListItem*>& rows)
{
    std::vector<std::string> paths;
    for (const DirListItem* row : rows)
        paths.push_back(PathOf(*row));
    return localentries::Delete(paths);
}
