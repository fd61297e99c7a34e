#include "panes/RowIndex.h"

#include <functional>

namespace {
// Rows per slot at most before a table doubles.
constexpr size_t kMaxLoadPercent = 70;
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
    while (size * kMaxLoadPercent / 100 < rows)
        size *= 2;
    if (size <= fSlots.size())
        return;
    std::vector<DirListItem*> old;
    old.swap(fSlots);
    fSlots.assign(size, nullptr);
    fMask = size - 1;
    fCount = 0;
    for (DirListItem* item : old)
        if (item)
            Put(item);
}

template <typename Traits>
DirListItem* RowIndex::Table<Traits>::Find(const Key& key) const
{
    if (fSlots.empty())
        return nullptr;
    for (size_t i = Home(key);; i = (i + 1) & fMask) {
        DirListItem* item = fSlots[i];
        if (!item)
            return nullptr;
        if (Traits::KeyOf(item) == key)
            return item;
    }
}

template <typename Traits>
void RowIndex::Table<Traits>::Put(DirListItem* item)
{
    if ((fCount + 1) * 100 > fSlots.size() * kMaxLoadPercent)
        Reserve(2 * fCount + kMinSlots);
    const Key key = Traits::KeyOf(item);
    for (size_t i = Home(key);; i = (i + 1) & fMask) {
        DirListItem*& slot = fSlots[i];
        if (!slot) {
            slot = item;
            ++fCount;
            return;
        }
        if (Traits::KeyOf(slot) == key) {
            slot = item;
            return;
        }
    }
}

template <typename Traits>
void RowIndex::Table<Traits>::Remove(DirListItem* item)
{
    if (fSlots.empty())
        return;
    size_t i = Home(Traits::KeyOf(item));
    for (;; i = (i + 1) & fMask) {
        if (!fSlots[i])
            return;
        if (fSlots[i] == item)
            break;
    }
    // Backward-shift deletion: later rows of the run move up into the hole when
    // their home lies at or before it, so that no search stops short of them.
    size_t hole = i;
    for (size_t j = (hole + 1) & fMask; fSlots[j]; j = (j + 1) & fMask) {
        const size_t home = Home(Traits::KeyOf(fSlots[j]));
        // Whether `home` lies cyclically outside (hole, j]: then the row may move.
        const bool mayMove = hole <= j ? (home <= hole || home > j) : (home <= hole && home > j);
        if (mayMove) {
            fSlots[hole] = fSlots[j];
            hole = j;
        }
    }
    fSlots[hole] = nullptr;
    --fCount;
}

RowIndex::RowIndex(const DirModel* model)
{
    fByNode.Reserve(size_t(model->CountItems()));
    fByName.Reserve(size_t(model->CountItems()));
    for (int i = 0; i < model->CountItems(); ++i)
        if (DirListItem* item = model->ItemAt(i); !item->IsParent())
            Learn(item);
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
