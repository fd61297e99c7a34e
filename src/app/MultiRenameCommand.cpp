#include "app/MultiRenameCommand.h"

#include "fileops/MultiRenameWin.h"
#include "panes/DirView.h"
#include "panes/ListSource.h"
#include "platform/Alerts.h"

void OpenMultiRename(DirView* view)
{
    if (!view)
        return;
    if (view->Source().Kind() != PT_DIRVIEW_LOCAL) {
        Alert("Multi-Rename", "Entries are renamed together in a local folder.", {"OK"});
        return;
    }
    std::vector<RenameInput> inputs;
    for (int row : view->RowsToActOn())
        if (const DirListItem* item = view->ItemAt(row); item && !item->IsParent())
            inputs.push_back({item->GetEntryName(), std::time_t(item->GetMTime())});
    if (inputs.empty())
        return;
    std::set<std::string> existing;
    for (int row = 0; row < view->CountItems(); ++row)
        if (const DirListItem* item = view->ItemAt(row); item && !item->IsParent())
            existing.insert(item->GetEntryName());
    (new MultiRenameWin(view->GetPath(), std::move(inputs), std::move(existing), view->window()))->show();
}
