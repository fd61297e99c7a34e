// The footer's totals of a list's file rows: how many there are and the sum of
// their sizes. A session keeps them along with the rows its listing and its live
// updates add and take away, and counts them again when anything else changed
// the rows (HoldFor tells).
#pragma once
#include "panes/DirListItem.h"

#include <algorithm>
#include <cstdint>
#include <string>

struct FileTotals {
    uint64_t version = ~uint64_t(0); // the rows' model version these are the totals of
    uint64_t updates = 0;            // DirListItem::UpdateCount() then
    int64_t count = 0;
    // The sum of the sizes, exact whatever they are (archive members declare
    // up to 2^63 bytes each): its low 64 bits and how often they wrapped, so
    // that taking a row off undoes adding it.
    uint64_t bytes = 0;
    uint64_t wraps = 0;

    // The sum, or the largest number when it does not fit.
    uint64_t Bytes() const { return wraps ? UINT64_MAX : bytes; }
    // Whether these are the totals of the rows of model version `rows`, none
    // rebuilt since.
    bool HoldFor(uint64_t rows) const { return version == rows && updates == DirListItem::UpdateCount(); }
    void Add(const DirListItem& row)
    {
        if (!row.IsDir()) {
            ++count;
            const uint64_t size = uint64_t(std::max<int64_t>(row.GetSize(), 0));
            wraps += bytes + size < bytes;
            bytes += size;
        }
    }
    // The footer's text: "12 of 3456k in 2 of 17 files selected".
    static std::string FooterText(const FileTotals& selected, const FileTotals& all)
    {
        return std::to_string(selected.Bytes() / 1024) + " of " + std::to_string(all.Bytes() / 1024) + "k in "
            + std::to_string(selected.count) + " of " + std::to_string(all.count) + " files selected";
    }
    void Remove(const DirListItem& row)
    {
        if (!row.IsDir()) {
            --count;
            const uint64_t size = uint64_t(std::max<int64_t>(row.GetSize(), 0));
            wraps -= bytes < size;
            bytes -= size;
        }
    }
};
