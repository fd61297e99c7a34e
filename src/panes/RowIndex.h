// Finds the rows of a list by node and by name without scanning them. Built on
// first use for a listing and kept up to date by the live updates; names are
// views of the rows' own names, so a row must be forgotten before it is renamed
// or freed, and learnt again afterwards.
#pragma once
#include "panes/DirModel.h"

#include <string_view>
#include <unordered_map>

class RowIndex {
public:
    explicit RowIndex(const DirModel* model);

    DirListItem* ByNode(ino_t node) const;
    DirListItem* ByName(const std::string& name) const;
    void Forget(DirListItem* item);
    void Learn(DirListItem* item);

private:
    std::unordered_map<ino_t, DirListItem*> fByNode;
    std::unordered_map<std::string_view, DirListItem*> fByName;
};
