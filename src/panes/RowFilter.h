// Which rows a list shows: the quick filter's typed text (NameFilter.h) and
// whether names beginning with "." are left out. The ".." row always shows.
// A list's rows that do not pass stay in its model, out of sight (DirModel).
#pragma once
#include "panes/DirListItem.h"
#include "panes/NameFilter.h"

struct RowFilter {
    NameFilter name;
    bool hideDotNames = false;

    // Every row passes.
    bool PassesAll() const { return name.Empty() && !hideDotNames; }
    bool Passes(const DirListItem& row) const
    {
        if (row.IsParent())
            return true;
        const std::string_view shown = row.NameView();
        if (hideDotNames && !shown.empty() && shown.front() == '.')
            return false;
        return name.Empty() || name.Matches(shown);
    }
};
