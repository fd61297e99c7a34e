/*
 * Opens the multi-rename window for a pane's entries and undoes the last batch of renames. The two
 * commands share one process-wide record, Last(): the window's renamed signal replaces it, and a
 * finished undo clears it. The undo itself runs as an ordinary transfer built from that record.
 */
#include "app/MultiRenameCommand.h"

#include "fileops/MultiRenameWin.h"
#include "panes/DirView.h"
#include "panes/ListSource.h"
#include "fileops/CopyWin.h"
#include "fileops/StartTransfer.h"
#include "platform/Alerts.h"

namespace {
// The last renames of a multi-rename window that stand.
struct LastRenames {
    std::string folder;
    std::shared_ptr<const RenameRecord> record;
};

LastRenames& Last()
{
    static LastRenames last;
    return last;
}
} // namespace

void OpenMultiRename(DirView* view)
{
    if (!view)
        return;
    if (!view->Source().ShowsLocalFolder()) {
        Alert("Multi-Rename", "Entries are renamed together in a local folder.", {"OK"});
        return;
    }
    std::vector<RenameInput> inputs;
    // Rows without an item and the parent entry are left out, here and in the list of existing
    // names.
    for (int row : view->RowsToActOn())
        if (const DirListItem* item = view->ItemAt(row); item && !item->IsParent())
            inputs.push_back({item->GetEntryName(), std::time_t(item->GetMTime())});
    if (inputs.empty())
        return;
    std::set<std::string> existing;
    for (int row = 0; row < view->CountItems(); ++row)
        if (const DirListItem* item = view->ItemAt(row); item && !item->IsParent())
            existing.insert(item->GetEntryName());
    auto* window = new MultiRenameWin(view->GetPath(), std::move(inputs), std::move(existing), view->window());
    QObject::connect(window, &MultiRenameWin::renamed, window,
        [window] { Last() = {window->Folder(), window->LastRenames()}; });
    window->show();
    window->activateWindow();
}

void UndoLastMultiRename(QWidget* from)
{
    const LastRenames last = Last();
    // A batch in which nothing was renamed counts as nothing to undo.
    if (!last.record || last.record->done.empty()) {
        Alert("Undo Multi-Rename", "There are no renames to undo.", {"OK"});
        return;
    }
    // Collects what the undo itself renames, so the handler below can tell whether anything was
    // changed back.
    auto record = std::make_shared<RenameRecord>();
    const TransferRequest request
        = RenameRequest(last.folder, UndoSteps(last.record->done), record.get(), last.record->folderTime);
    CopyWin* window = StartTransfer(from, "Undo Rename", request);
    // The record lives as long as the connection, which the transfer window
    // keeps until its work has ended.
    QObject::connect(window, &CopyWin::finished, window, [record, undone = last.record] {
        // If the undo changed nothing, the record stays and can be tried again. If a newer batch
        // replaced it while the undo ran, that batch is kept.
        if (!record->done.empty() && Last().record == undone)
            Last() = {};
    });
}
