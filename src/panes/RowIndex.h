// Finds the rows of a list by node (device and node number) and by name without
// scanning them. Hard links share a node: the node finds one of their rows, the
// name the right one. Built on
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

    DirListItem* ByNode(const node_ref& node) const;
    DirListItem* ByName(const std::string& name) const;
    void Forget(DirListItem* item);
    void Learn(DirListItem* item);

private:
    struct NodeHash {
        size_t operator()(const node_ref& n) const
        {
            return std::hash<uint64_t>()(uint64_t(n.node) * 0x9E3779B97F4A7C15ull ^ uint64_t(n.device));
        }
    };
    std::unordered_map<node_ref, DirListItem*, NodeHash> fByNode;
    std::unordered_map<std::string_view, DirListItem*> fByName;
};
