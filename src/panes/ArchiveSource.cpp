/*
 * Shows one folder inside an archive as a list and turns its rows into unpack requests.
 * StartListing has ReadRows read the whole member list on a worker and keep the rows of
 * fDirectory; Parent and Open make new sources for the neighbouring folders and leave this one
 * unchanged. BuildRequest describes the chosen rows, ArchiveDragData writes such a request as
 * bytes for a drag, and ArchiveDropRequest reads the same layout back, so those two must change
 * together.
 */
#include "panes/ArchiveSource.h"

#include "archive/TarReader.h"
#include "archive/ZipListing.h"
#include "panes/LocalFolderSource.h"
#include "platform/Alerts.h"
#include "platform/MessageCodes.h"
#include "settings/Common.h"

#include <QDrag>
#include <QMimeData>
#include <QPixmap>
#include <QWidget>

#include <strings.h>

namespace {
constexpr const char* kArchiveDragType = "application/x-pantrel-archive-members";
// The request's fields, each as name NUL value NUL (member names hold no NUL byte).
constexpr const char* kDragSource = "From";
constexpr const char* kDragArchive = "Archive";
constexpr const char* kDragFolder = "CopyFrom";
constexpr const char* kDragFile = "ZipFile";
constexpr const char* kDragSubfolder = "ZipDir";
// DirListItem reads the first letter of these texts: 'd' makes the row a folder, '-' a file.
constexpr const char* kFolderPermissions = "d--------";
constexpr const char* kFilePermissions = "---------";

struct ArchiveRows {
    RowBatch rows;
    bool opened = false;
    std::string error; // for the user; empty when the archive read to its end
};

ArchiveRows ReadRows(const std::string& archive, const std::string& directory)
{
    ArchiveRows result;
    std::vector<ZipMember> members;
    bool whole = false;
    if (IsZipArchiveName(archive)) {
        whole = ReadZipMembers(archive.c_str(), &members, &result.error);
    } else {
        clsTarReader reader(archive);
        std::vector<TarMember> tarMembers;
        whole = reader.ReadMembers(&tarMembers);
        if (!whole)
            result.error = reader.OpenError();
        members = clsTarReader::AsListing(tarMembers);
    }
    // A damaged archive still opens when some members were read, with the error beside them; an
    // empty one that reads to its end opens with the ".." row alone.
    result.opened = whole || !members.empty();
    if (!result.opened)
        return result;
    result.rows.push_back(std::make_unique<DirListItem>());
    for (const ZipRow& row : ZipRowsOf(members, directory))
        result.rows.push_back(std::make_unique<DirListItem>(row.name, row.sizeText, row.dateText,
                                                            row.folder ? kFolderPermissions : kFilePermissions));
    return result;
}

} // namespace

bool OpensAsArchive(const std::string& path)
{
    return IsZipArchiveName(path) || clsTarReader::Recognises(path);
}

bool IsZipArchiveName(const std::string& path)
{
    constexpr const char* kSuffix = ".zip";
    constexpr size_t kSuffixLength = 4;
    const std::string leaf = LeafName(path);
    // The name must be longer than the suffix, so a file called just ".zip" is no archive.
    return leaf.size() > kSuffixLength && strcasecmp(leaf.c_str() + leaf.size() - kSuffixLength, kSuffix) == 0;
}

ArchiveSource::ArchiveSource(std::string archive, std::string folder, std::string directory)
    : fArchive(std::move(archive)), fFolder(std::move(folder)), fDirectory(std::move(directory))
{
}

QString ArchiveSource::HeaderText() const
{
    return DisplayName(fArchive + "/" + fDirectory);
}

std::unique_ptr<Listing> ArchiveSource::StartListing(QObject* context, ListingCallbacks callbacks)
{
    // The archive's directory is read on a worker; its rows come in one batch.
    return ListInOneBatch(context, std::move(callbacks), [archive = fArchive, directory = fDirectory] {
        // Works on copies of the two paths, so the worker does not depend on this source staying
        // alive.
        ArchiveRows read = ReadRows(archive, directory);
        OneBatch batch;
        batch.opened = read.opened;
        // Counted before the rows are moved away below.
        batch.count = read.opened ? int(read.rows.size()) - 1 : 0; // the ".." row is no entry
        batch.rows = std::move(read.rows);
        if (!read.error.empty()) {
            // Nothing to show, or the members read before the damage: either way the user is told.
            batch.after = [text = read.error + "\n\n" + archive] { Alert("Foo", text, {"OK"}, AlertType::Warning); };
        }
        return batch;
    });
}

ListSource::Up ArchiveSource::Parent() const
{
    Up up;
    if (fDirectory.empty()) {
        // Leaves the archive, with the archive's row selected.
        up.source = std::make_unique<LocalFolderSource>(fFolder);
        up.select = LeafName(fArchive);
        return up;
    }
    const std::string parent = ZipParentDirectory(fDirectory);
    up.source = std::make_unique<ArchiveSource>(fArchive, fFolder, parent);
    // The last component without its slash: for "docs/img/" with the parent "docs/" it is 9 - 5 -
    // 1 = 3 characters from position 5, "img".
    up.select = fDirectory.substr(parent.size(), fDirectory.size() - parent.size() - 1);
    return up;
}

std::unique_ptr<ListSource> ArchiveSource::Open(const DirListItem& row)
{
    if (row.IsParent() || !row.IsDir())
        return nullptr; // a member file names nothing on disk
    // The added slash keeps the form the constructor expects: "docs/" and the row "img" give
    // "docs/img/".
    return std::make_unique<ArchiveSource>(fArchive, fFolder, fDirectory + row.GetEntryName() + "/");
}

// Asking already shows the message box, so call this when the user tries to open a file, not as a
// silent test.
bool ArchiveSource::MayOpenFiles() const
{
    MsgBox("Files inside an archive cannot be opened here; unpack them first (F5).");
    return false;
}

// The kind asked for is ignored, since the request made here is an unpack in any case. With no
// usable row it still returns true, with both name lists empty.
bool ArchiveSource::BuildRequest(const std::vector<const DirListItem*>& rows, TransferKind, TransferRequest* out) const
{
    TransferRequest request;
    request.kind = TransferKind::Unpack;
    // The source names the folder inside the archive, so that unpacking into the
    // folder that holds the archive is not taken for a drop onto its own folder.
    request.source = fArchive + "/" + fDirectory;
    request.archive = fArchive;
    request.archiveFolder = fDirectory;
    for (const DirListItem* row : rows) {
        if (!row || row->IsParent())
            continue;
        (row->IsDir() ? request.folders : request.files).push_back(row->GetEntryName());
    }
    *out = request;
    return true;
}

TransferAnswer ArchiveSource::Receive(const TransferRequest& request, const DirListItem*) const
{
    if (!IsEntriesTransfer(request.kind))
        return {}; // an unpack or download onto an archive: ignored
    return localentries::ReceiveEntries(request, fFolder, fFolder); // nothing is added to the archive
}

// Writes one field per file and folder name, in the order the rows were given. The kind is not
// written, as ArchiveDropRequest sets it. The caller owns the returned object.
QMimeData* ArchiveDragData(const TransferRequest& request)
{
    QByteArray bytes;
    auto add = [&bytes](const char* field, const std::string& value) {
        bytes.append(field).append('\0').append(value.data(), qsizetype(value.size())).append('\0');
    };
    add(kDragSource, request.source);
    add(kDragArchive, request.archive);
    add(kDragFolder, request.archiveFolder);
    for (const std::string& name : request.files)
        add(kDragFile, name);
    for (const std::string& name : request.folders)
        add(kDragSubfolder, name);
    auto* data = new QMimeData;
    data->setData(kArchiveDragType, bytes);
    return data;
}

void StartArchiveDrag(QWidget* from, const TransferRequest& request, const QPixmap& image)
{
    // Qt disposes of the drag object, and the drag owns the MIME data, so neither is deleted here.
    // Offering copy alone keeps the target from asking for a move.
    auto* drag = new QDrag(from);
    drag->setMimeData(ArchiveDragData(request));
    drag->setPixmap(image);
    drag->setHotSpot(QPoint(15, 8));
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

bool IsArchiveDrag(const QMimeData* data)
{
    return data && data->hasFormat(kArchiveDragType);
}

bool ArchiveDropRequest(const QMimeData* data, TransferRequest* request)
{
    if (!IsArchiveDrag(data))
        return false;
    const QByteArray bytes = data->data(kArchiveDragType);
    TransferRequest out;
    out.kind = TransferKind::Unpack;
    out.dragged = true;
    const QList<QByteArray> parts = bytes.split('\0');
    // The NUL that ends the last value leaves an empty part behind it: two fields split into five
    // parts, read as (0, 1) and (2, 3), and the bound stops the loop at 4.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QByteArray& field = parts[i];
        std::string value = parts[i + 1].toStdString();
        // For the single fields the first non-empty value wins; a repeat, like an unknown name,
        // matches no branch and is skipped.
        if (field == kDragSource && out.source.empty())
            out.source = std::move(value);
        else if (field == kDragArchive && out.archive.empty())
            out.archive = std::move(value);
        else if (field == kDragFolder && out.archiveFolder.empty())
            out.archiveFolder = std::move(value);
        else if (field == kDragFile)
            out.files.push_back(std::move(value));
        else if (field == kDragSubfolder)
            out.folders.push_back(std::move(value));
    }
    // The archive is the one field a request cannot do without; an empty folder just means the
    // archive's root. The caller's request is untouched until this test has passed.
    if (out.archive.empty())
        return false;
    *request = std::move(out);
    return true;
}
