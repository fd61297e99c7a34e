// Showing and removing the folder tree beside a pane's list.
#include "panes/DirPane.h"
#include "panes/DirView.h"
#include "panes/PTTree.h"

void DirPane::DoTree()
{
    // Only beside a local folder (not one the pane is leaving for a server), and only one.
    if (fTree || !cvDirList || !cvDirList->Source().OffersTree() || cvDirList->NewestSource().ShowsServerLog())
        return;
    fTree = new PTTree(this);
    fTree->SetViewColor(cvDirList->ViewColor());
    fTree->show();
    ResizeTo(width() - 1, height() - 1);
    fTree->ExpandToPath(cvDirList->GetPath());
}

void DirPane::UnDoTree()
{
    if (!fTree)
        return;
    delete fTree;
    fTree = nullptr;
    ResizeTo(width() - 1, height() - 1);
}
