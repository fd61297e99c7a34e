// A list of one folder inside an archive (zip, tar and its kin, 7z): its rows are the members one level
// below that folder (ZipRowsOf), read off the GUI thread each time the list is
// listed. ".." at the archive's root leaves it for the local folder that holds
// the archive; folder rows open; file rows name nothing on disk. Its requests
// unpack (the archive, the folder inside it, the rows' names); what is dropped onto
// it is copied into the folder that holds the archive, never into the archive.
// An archive that cannot be read is told in an alert and the list stays where
// it was.
#pragma once
#include "panes/ListSource.h"
#include "platform/MessageCodes.h"

class ArchiveSource : public ListSource {
public:
    // `archive` is the archive's path, `folder` the local folder the pane
    // returns to (the one holding the archive), `directory` "" at the root, else
    // a folder inside the archive ending with "/".
    ArchiveSource(std::string archive, std::string folder, std::string directory = {});

    const std::string& Archive() const { return fArchive; }
    const std::string& Directory() const { return fDirectory; }

    int32_t Kind() const override { return PT_DIRVIEW_ZIP; }
    bool ShowsArchive() const override { return true; }
    // The local folder that holds the archive.
    std::string Path() const override { return fFolder; }
    std::optional<Place> Where() const override { return Place{Place::Kind::Archive, fArchive, fDirectory, {}, {}}; }
    // The archive's path, "/" and the folder shown inside it.
    QString HeaderText() const override;

    std::unique_ptr<Listing> StartListing(QObject* context, ListingCallbacks callbacks) override;

    Up Parent() const override;
    std::unique_ptr<ListSource> Open(const DirListItem& row) override;
    bool MayOpenFiles() const override;

    bool BuildRequest(const std::vector<const DirListItem*>& rows, TransferKind kind, TransferRequest* out) const override;
    TransferAnswer Receive(const TransferRequest& request, const DirListItem* dropRow) const override;
    // Members dragged out are unpacked where they are dropped.
    uint32_t DragRequestCode() const override { return ID_XFER_UNPACK; }

private:
    std::string fArchive;
    std::string fFolder;
    std::string fDirectory;
};

// Whether a local file is a zip archive (a name ending in ".zip", any case).
bool IsZipArchiveName(const std::string& path);
// Whether a local file opens in the pane as an archive: a zip by its name, the
// others (tar and its compressed forms, 7z, a lone compressed file) by content.
bool OpensAsArchive(const std::string& path);

class QMimeData;
class QPixmap;
class QWidget;
// Dragging members out of an archive: the drag carries the unpack request the
// rows make (618), and a list it is dropped on receives that request.
QMimeData* ArchiveDragData(const TransferRequest& request);
void StartArchiveDrag(QWidget* from, const TransferRequest& request, const QPixmap& image);
bool IsArchiveDrag(const QMimeData* data);
// The request of a drop of members ("Dragging" "true"); false for other drops.
bool ArchiveDropRequest(const QMimeData* data, TransferRequest* request);
