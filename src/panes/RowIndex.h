// Finds the rows of a list by node (device and node number) and by name without
// scanning them. Hard links share a node: the node finds one of their rows, the
// name the right one. Built on
// first use for a listing and kept up to date by the live updates; names are
// views of the rows' own names, so a row must be forgotten before it is renamed
// or freed, and learnt again afterwards.
//
// Each key is found through an open-addressing table of row pointers and their
// keys' hashes (linear probing, no allocation per row): building the index of
// 100,000 rows costs a few milliseconds, and it takes 64 to 128 bytes per row
// for both keys.
#pragma once
#include "panes/DirModel.h"

#include <cstdint>
#include <string_view>
#include <vector>

class RowIndex {
public:
    explicit RowIndex(const DirModel* model);

    DirListItem* ByNode(const node_ref& node) const;
    DirListItem* ByName(const std::string& name) const;
    void Forget(DirListItem* item);
    void Learn(DirListItem* item);

private:
    // Rows by one key: Traits::KeyOf(item) gives a row's key, Traits::Hash(key)
    // its hash; keys compare with ==.
    template <typename Traits>
    class Table {
    public:
        using Key = typename Traits::Key;
        void Reserve(size_t rows);
        // Puts every row of `items` (rows without the key left out), looking
        // ahead so that the memory of later slots is on its way while earlier
        // ones are filled.
        void Build(const std::vector<DirListItem*>& items);
        DirListItem* Find(const Key& key) const;
        // Puts `item` in the place of the row with its key, if there is one.
        void Put(DirListItem* item);
        // Removes `item` if it is the row its key finds.
        void Remove(DirListItem* item);

    private:
        // A row with its key's hash, so that a search looks at the rows whose
        // hash agrees only.
        struct Slot {
            DirListItem* item = nullptr; // null: empty
            uint64_t hash = 0;
        };
        void Insert(DirListItem* item, uint64_t hash);
        std::vector<Slot> fSlots;
        size_t fMask = 0;
        size_t fCount = 0;
    };
    struct NodeKey {
        using Key = node_ref;
        static node_ref KeyOf(const DirListItem* item) { return item->GetNode(); }
        static uint64_t Hash(const node_ref& n);
    };
    struct NameKey {
        using Key = std::string_view;
        static std::string_view KeyOf(const DirListItem* item) { return item->NameView(); }
        static uint64_t Hash(std::string_view name);
    };
    Table<NodeKey> fByNode;
    Table<NameKey> fByName;
};
