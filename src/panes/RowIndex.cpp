/*
 * Finds rows by node or by name through two hash tables of row pointers. The constructor fills
 * both in one go from the model; Learn() and Forget() then change them row by row. Tables are kept
 * at most half full, and the probing loops rely on the empty slots this leaves to come to an end.
 */
#include "panes/RowIndex.h"

#include <functional>

namespace {
// Rows per slot at most before a table doubles.
constexpr size_t kMaxLoadPercent = 50;
// A power of two, and tables grow by doubling, so that `hash & fMask` can stand in for a
// remainder.
constexpr size_t kMinSlots = 16;

uint64_t Mix(uint64_t x)
{
    // The finaliser of MurmurHash3: every input bit reaches every output bit.
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    x ^= x >> 33;
    return x;
}
} // namespace

uint64_t RowIndex::NodeKey::Hash(const node_ref& n)
{
    // The multiplication keeps the two numbers apart: with a plain XOR, node 5 on device 3 and
    // node 3 on device 5 would both give 6.
    return Mix(uint64_t(n.node) * 0x9E3779B97F4A7C15ull ^ uint64_t(n.device));
}

uint64_t RowIndex::NameKey::Hash(std::string_view name)
{
    return Mix(std::hash<std::string_view>()(name));
}

template <typename Traits>
void RowIndex::Table<Traits>::Reserve(size_t rows)
{
    size_t size = kMinSlots;
    // For 100 rows the size goes from 16 up to 256, as 128 slots may hold only 64.
    while (size * kMaxLoadPercent / 100 < rows)
        size *= 2;
    if (size <= fSlots.size())
        return;
    std::vector<Slot> old;
    old.swap(fSlots);
    fSlots.assign(size, Slot());
    fMask = size - 1;
    fCount = 0;
    for (const Slot& slot : old)
        if (slot.item)
            Insert(slot.item, slot.hash);
}

template <typename Traits>
void RowIndex::Table<Traits>::Build(const std::vector<DirListItem*>& items)
{
    constexpr size_t kAhead = 16;
    // Room for all rows comes first: Insert() does not grow the table, and the prefetched
    // addresses must stay valid.
    Reserve(fCount + items.size());
    std::vector<uint64_t> hashes(items.size());
    for (size_t i = 0; i < items.size(); ++i)
        hashes[i] = Traits::Hash(Traits::KeyOf(items[i]));
    for (size_t i = 0; i < items.size(); ++i) {
        if (i + kAhead < items.size())
            __builtin_prefetch(&fSlots[hashes[i + kAhead] & fMask], 1);
        Insert(items[i], hashes[i]);
    }
}

template <typename Traits>
DirListItem* RowIndex::Table<Traits>::Find(const Key& key) const
{
    if (fSlots.empty())
        return nullptr;
    const uint64_t hash = Traits::Hash(key);
    for (size_t i = hash & fMask;; i = (i + 1) & fMask) {
        const Slot& slot = fSlots[i];
        if (!slot.item)
            return nullptr;
        if (slot.hash == hash && Traits::KeyOf(slot.item) == key)
            return slot.item;
    }
}

template <typename Traits>
void RowIndex::Table<Traits>::Put(DirListItem* item)
{
    // With 16 slots the ninth row triggers this: 900 > 800, so Reserve(32) makes 64 slots.
    if ((fCount + 1) * 100 > fSlots.size() * kMaxLoadPercent)
        Reserve(2 * fCount + kMinSlots);
    Insert(item, Traits::Hash(Traits::KeyOf(item)));
}

template <typename Traits>
void RowIndex::Table<Traits>::Insert(DirListItem* item, uint64_t hash)
{
    const Key key = Traits::KeyOf(item);
    for (size_t i = hash & fMask;; i = (i + 1) & fMask) {
        Slot& slot = fSlots[i];
        if (!slot.item) {
            slot = {item, hash};
            ++fCount;
            return;
        }
        // A second row with the same key, such as another hard link, takes over the slot, and the
        // count stays.
        if (slot.hash == hash && Traits::KeyOf(slot.item) == key) {
            slot.item = item;
            return;
        }
    }
}

template <typename Traits>
void RowIndex::Table<Traits>::Remove(DirListItem* item)
{
    if (fSlots.empty())
        return;
    // The row must still have the key it was put under, or the search starts from the wrong slot.
    size_t i = Traits::Hash(Traits::KeyOf(item)) & fMask;
    for (;; i = (i + 1) & fMask) {
        if (!fSlots[i].item)
            return;
        // Compares the row itself, not its key: where another hard link has taken the slot, that
        // one stays.
        if (fSlots[i].item == item)
            break;
    }
    // Backward-shift deletion: later rows of the run move up into the hole when
    // their home lies at or before it, so that no search stops short of them.
    size_t hole = i;
    for (size_t j = (hole + 1) & fMask; fSlots[j].item; j = (j + 1) & fMask) {
        // With 16 slots, hole 14 and j 0, a row whose home is 13 moves; one at home in 15 or 0
        // stays, since a search for it begins past the hole.
        const size_t home = fSlots[j].hash & fMask;
        // Whether `home` lies cyclically outside (hole, j]: then the row may move.
        const bool mayMove = hole <= j ? (home <= hole || home > j) : (home <= hole && home > j);
        if (mayMove) {
            fSlots[hole] = fSlots[j];
            hole = j;
        }
    }
    fSlots[hole] = Slot();
    --fCount;
}

RowIndex::RowIndex(const DirModel* model)
{
    // The rows a filter hides too: changes reach them as well.
    const std::vector<DirListItem*> rows = model->AllRows();
    std::vector<DirListItem*> named, withNode;
    named.reserve(rows.size());
    withNode.reserve(rows.size());
    for (DirListItem* item : rows) {
        if (item->IsParent())
            continue;
        named.push_back(item);
        // Rows without an entry are found by name only.
        if (item->HasEntry())
            withNode.push_back(item);
    }
    fByName.Build(named);
    fByNode.Build(withNode);
}

DirListItem* RowIndex::ByNode(const node_ref& node) const
{
    return fByNode.Find(node);
}

DirListItem* RowIndex::ByName(const std::string& name) const
{
    return fByName.Find(std::string_view(name));
}

void RowIndex::Forget(DirListItem* item)
{
    fByNode.Remove(item);
    fByName.Remove(item);
}

void RowIndex::Learn(DirListItem* item)
{
    if (item->HasEntry())
        fByNode.Put(item);
    fByName.Put(item);
}
