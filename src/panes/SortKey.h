// The order a list keeps its rows in: the sort column (1 Name, 2 Size, 3 Date,
// 4 Permissions), its direction, and whether names compare case-sensitively.
// A listing is handed the key of its list so that it can deliver its rows in
// that order (DirLister sorts on its workers).
#pragma once
#include <cstdint>

enum SortMode : int32_t { kSortAscending = 0, kSortDescending = 1, kSortNone = 2 };

struct SortKey {
    int column = 1;
    SortMode mode = kSortAscending;
    bool caseSensitive = true;
    bool operator==(const SortKey&) const = default;
};
