/*
 * Turns the files chosen in a pane into checksum transfers. Calculating first asks for the options
 * in a dialog and builds the request when that is accepted; verifying starts at once and opens a
 * report window when the transfer has finished. Both return before the work is done, so what they
 * need later is captured in the signal handlers, with the pane held by a QPointer because it may
 * be closed in the meantime.
 */
#include "app/ChecksumCommands.h"

#include "fileops/ChecksumWindows.h"
#include "fileops/CopyWin.h"
#include "fileops/StartTransfer.h"
#include "panes/DirView.h"
#include "panes/ListSource.h"
#include "platform/Alerts.h"
#include "platform/Entry.h"
#include "platform/MessageCodes.h"

#include <QPointer>

#include <set>

namespace {
constexpr const char* kLocalOnly = "Checksums are made and verified of files in a local folder.";

// Not a silent test: it tells the user why nothing happens, so call it only when a command is
// really being carried out.
bool IsLocal(const DirView* view)
{
    if (view->Source().ShowsLocalFolder())
        return true;
    Alert("Checksums", kLocalOnly, {"OK"});
    return false;
}

// Adds to the marks already set and clears none. Paths that no row shows any longer are passed
// over.
void MarkRows(DirView* view, const std::vector<std::string>& paths)
{
    const std::set<std::string> wanted(paths.begin(), paths.end());
    for (int row = 0; row < view->CountItems(); ++row)
        if (wanted.count(view->PathOfRow(row)))
            view->Mark(row, row);
}
} // namespace

void CalculateChecksums(DirView* view)
{
    if (!view || !IsLocal(view))
        return;
    std::vector<std::string> paths;
    // Rows without a path are left out, and if none remains the command ends without a dialog.
    for (int row : view->RowsToActOn())
        if (std::string path = view->PathOfRow(row); !path.empty())
            paths.push_back(std::move(path));
    if (paths.empty())
        return;
    auto* dialog = new ChecksumDialog(paths.size() == 1, view->window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<DirView> shown = view;
    const std::string folder = view->GetPath();
    // The paths and the folder are copies taken when the command was given, so moving the
    // selection or changing folder while the dialog is open does not alter what is summed. With
    // the view as context, nothing starts once the pane is gone.
    QObject::connect(dialog, &QDialog::accepted, view, [dialog, shown, paths, folder] {
        TransferRequest request;
        request.kind = TransferKind::Checksum;
        for (const std::string& path : paths)
            request.entries.push_back(RefOfPath(path));
        request.source = folder;
        request.destination = folder;
        auto details = std::make_shared<ChecksumDetails>();
        details->algorithm = InfoOf(dialog->Algorithm()).label;
        details->oneFile = dialog->OneFileName();
        request.details = std::move(details);
        StartTransfer(shown, "Calculate Checksums", request);
    });
    // open() returns at once; the transfer starts from the accepted handler, and cancelling leaves
    // nothing to undo.
    dialog->open();
}

void VerifyChecksums(DirView* view)
{
    if (!view || !IsLocal(view))
        return;
    const std::string path = view->GetItemPath();
    if (path.empty())
        return;
    // Kept alive by the connection to the transfer window, which is deleted only
    // once its work has ended.
    auto report = std::make_shared<ChecksumReport>();
    TransferRequest request;
    request.kind = TransferKind::Verify;
    request.destination = ParentPath(path);
    auto details = std::make_shared<VerifyDetails>();
    details->checksumFile = path;
    // The details hold only a plain pointer. The shared pointer captured by the finished handler
    // below is what keeps the report valid while the transfer writes to it.
    details->report = report.get();
    request.details = std::move(details);
    CopyWin* window = StartTransfer(view, "Verify Checksums", request);
    QPointer<DirView> shown = view;
    QWidget* owner = view->window();
    // The window is the context, not the view, so the report appears even when the pane has been
    // closed; only marking then does nothing.
    QObject::connect(window, &CopyWin::finished, window, [report, shown, owner] {
        auto mark = [shown](const std::vector<std::string>& failed) {
            if (shown)
                MarkRows(shown, failed);
        };
        (new ChecksumReportWin(report, mark, owner))->show();
    });
}
