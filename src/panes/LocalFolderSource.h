// A list of one local folder: read by DirLister on a worker, followed by the
// node monitor, its rows are entries of the folder, and its requests carry
// entry references ('DATA'). Rename and new folder act at once; deletes go to
// a transfer window.
#pragma once
#include "panes/ListSource.h"
#include "panes/TrashNotes.h"

class LocalFolderSource : public ListSource {
public:
    explicit LocalFolderSource(std::string path);

    int32_t Kind() const override { return PT_DIRVIEW_LOCAL; }
    std::string Path() const override { return fPath; }
    std::optional<Place> Where() const override { return Place{Place::Kind::Folder, fPath, {}, {}, {}}; }
    bool ShowsFolder(const std::string& path) const override { return path == fPath; }

    std::unique_ptr<Listing> StartListing(QObject* context, ListingCallbacks callbacks) override;
    // A watch of the folder (FolderWatch).
    std::unique_ptr<LiveUpdates> OfferLiveUpdates(LiveUpdates::Host& host) const override;
    bool ShowsLocalFolder() const override { return true; }
    bool OffersTree() const override { return true; }

    Up Parent() const override;
    std::unique_ptr<ListSource> Open(const DirListItem& row) override;
    std::optional<std::string> EntryToOpen(const DirListItem& row) const override;

    std::string PathOf(const DirListItem& row) const override;
    std::optional<std::string> CommandPath(const DirListItem& row) const override;
    bool HasFolderSizes() const override { return true; }
    QString ExtraText(const DirListItem& row) const override;

    bool BuildRequest(const std::vector<const DirListItem*>& rows, TransferKind kind, TransferRequest* out) const override;
    TransferAnswer Receive(const TransferRequest& request, const DirListItem* dropRow) const override;

    bool CanRename() const override { return true; }
    ChangeResult Rename(const DirListItem& row, const std::string& newName) override;
    bool CanMakeFolder() const override { return true; }
    ChangeResult MakeFolder(const std::string& name) override;
    bool CanDelete() const override { return true; }
    bool DeleteIsPermanent() const override;
    ChangeResult Delete(const std::vector<const DirListItem*>& rows) override;

private:
    std::string fPath;
    TrashNotes fTrashNotes; // a Trash's files/ folder: what its info files say
};

// Shared by the kinds whose rows are local entries.
namespace localentries {
// Opens the entry at `path`: a folder becomes the source to show, a file opens
// in its preferred application; a link that cannot be followed does nothing.
// The same as OpenProbed(ProbeToOpen(path)), all on the calling thread.
std::unique_ptr<ListSource> Open(const std::string& path);
// What opening the entry at `path` leads to.
struct OpenProbe {
    enum class Kind { Nothing, Folder, Archive, File };
    Kind kind = Kind::Nothing;
    std::string path;
};
// Reads the entry's status, and for a file its first bytes (is it an archive?):
// this may block for as long as the disk does, so it runs on a worker.
OpenProbe ProbeToOpen(const std::string& path);
// GUI thread: the source to show for a folder or an archive; a file opens in
// its preferred application (and null comes back), as does Nothing.
std::unique_ptr<ListSource> OpenProbed(const OpenProbe& probe);
// The optional EntryToOpen of the kinds whose rows are local entries.
std::optional<std::string> EntryToOpen(const std::string& path);
// Renames the entry at `from` inside its folder, never replacing another entry.
ChangeResult Rename(const std::string& from, const std::string& newName);
// A request of `kind` with one entry per path.
TransferRequest RefsRequest(TransferKind kind, const std::vector<std::string>& paths);
// Deleting the entries at `paths`: a delete request for a transfer window.
ChangeResult Delete(const std::vector<std::string>& paths);
// The warning of a drop onto the root folder.
void RootWarning();
// The answer to local entries dropped or packed (`request`, with entries) into
// `destination` from a pane on `folder`: nothing when they come from there (but
// for a pack), refused with the root warning when the pane is on "/", else a
// transfer window titled "Packing" or "Copy".
TransferAnswer ReceiveEntries(const TransferRequest& request, const std::string& folder, const std::string& destination);
} // namespace localentries
