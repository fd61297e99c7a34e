#include "panes/RowIndex.h"

RowIndex::RowIndex(const DirModel* model)
{
    fByNode.reserve(size_t(model->CountItems()));
    fByName.reserve(size_t(model->CountItems()));
    for (int i = 0; i < model->CountItems(); ++i)
        if (DirListItem* item = model->ItemAt(i); !item->IsParent())
            Learn(item);
}

DirListItem* RowIndex::ByNode(const node_ref& node) const
{
    auto it = fByNode.find(node);
    return it == fByNode.end() ? nullptr : it->second;
}

DirListItem* RowIndex::ByName(const std::string& name) const
{
    auto it = fByName.find(std::string_view(name));
    return it == fByName.end() ? nullptr : it->second;
}

void RowIndex::Forget(DirListItem* item)
{
    if (auto it = fByNode.find(item->GetNode()); it != fByNode.end() && it->second == item)
        fByNode.erase(it);
    if (auto it = fByName.find(item->NameView()); it != fByName.end() && it->second == item)
        fByName.erase(it);
}

void RowIndex::Learn(DirListItem* item)
{
    if (item->HasEntry())
        fByNode[item->GetNode()] = item;
    fByName[item->NameView()] = item;
}
