// A list of one folder on an SFTP server. The sources of one connected pane
// share an SftpConnection; the first listing connects (asking what needs
// asking) and goes to the session's remote folder or where the server starts.
// Rows carry the server's permissions, sizes and times; links show as links,
// with where they lead after the name ("link to target"). Folder rows and links to folders open,
// ".." goes up (none at "/"); file rows name nothing on disk. The pane's local
// folder (the one shown before connecting) is its Path(), so the settings keep
// it. The pane shows the server's log and a Disconnect button beside it; its
// kind is that of the FTP lists (PT_DIRVIEW_FTP), as a remote folder.
#pragma once
#include "panes/ListSource.h"
#include "platform/MessageCodes.h"
#include "sftp/SftpEntry.h"

#include <QPointer>

#include <map>
#include <memory>
#include <string>

class DirView;
class SftpConnection;

class SftpSource : public ListSource {
    struct PaneUse;

public:
    // `folder` "" for the first listing of a connection.
    SftpSource(std::shared_ptr<SftpConnection> connection, std::string localFolder, std::string folder = {},
        DirView* list = nullptr);

    int32_t Kind() const override { return PT_DIRVIEW_FTP; }
    std::string Path() const override { return fLocalFolder; }
    // The session's file and the folder shown.
    std::optional<Place> Where() const override;
    std::unique_ptr<ListSource> SourceFor(const Place& place) const override;
    // "sftp://user@host/folder"; while the first listing connects, the stage.
    QString HeaderText() const override;
    bool ShowsFolder(const std::string&) const override { return false; }
    bool ShowsServerLog() const override { return true; }
    bool MayLeave() override;

    std::unique_ptr<Listing> StartListing(QObject* context, ListingCallbacks callbacks) override;
    Up Parent() const override;
    std::unique_ptr<ListSource> Open(const DirListItem& row) override;
    bool MayOpenFiles() const override;
    QString ExtraText(const DirListItem& row) const override;

    // The rows make a download request: an SFTP endpoint with the pane's login
    // and folder, and the rows' names as its files and folders.
    bool BuildRequest(const std::vector<const DirListItem*>& rows, TransferKind kind, TransferRequest* out) const override;
    uint32_t DragRequestCode() const override { return ID_XFER_DOWNLOAD; }
    // Local entries copied onto the list are uploaded into its folder.
    TransferAnswer Receive(const TransferRequest& request, const DirListItem* dropRow) const override;

    // On the server, on a worker; the list is listed again when done, and a
    // failure is told.
    bool CanRename() const override { return !fFolder->empty(); }
    ChangeResult Rename(const DirListItem& row, const std::string& newName) override;
    bool CanMakeFolder() const override { return !fFolder->empty(); }
    ChangeResult MakeFolder(const std::string& name) override;
    bool CanDelete() const override { return !fFolder->empty(); }
    bool DeleteIsPermanent() const override { return true; }
    ChangeResult Delete(const std::vector<const DirListItem*>& rows) override;

    const std::string& Folder() const { return *fFolder; }
    const std::shared_ptr<SftpConnection>& Connection() const { return fConnection; }

private:
    SftpSource(std::shared_ptr<PaneUse> use, std::string localFolder, std::string folder, DirView* list);
    const SftpEntry* EntryOf(const DirListItem& row) const;

    std::shared_ptr<PaneUse> fUse;
    std::shared_ptr<SftpConnection> fConnection;
    QPointer<DirView> fList;
    std::string fLocalFolder;
    // Set by the listing (GUI thread): where it is, and what it read.
    std::shared_ptr<std::string> fFolder;
    std::shared_ptr<std::map<std::string, SftpEntry>> fEntries;
};
