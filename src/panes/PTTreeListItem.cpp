/*
 * Keeps the folder tree's rows in step with each other and paints a row's cell. A row owns its
 * sub-rows, while each sub-row holds a plain pointer back to its parent and its own index there.
 * AddUnder and InsertUnder set both as they take a child in, so Parent() and Row() answer without
 * a search.
 */
#include "panes/PTTreeListItem.h"

#include "platform/MimeTypes.h"
#include "platform/gui/IconCache.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

PTTreeListItem::PTTreeListItem(entry_ref ref, bool superItem, bool isLink, PTTreeListItem* parent)
    : fRef(std::move(ref)), fParent(parent), fSuperItem(superItem),
      fIsLink(isLink)
{
}

PTTreeListItem* PTTreeListItem::ChildAt(int row) const
{
    return row >= 0 && row < CountChildren() ? fChildren[size_t(row)].get() : nullptr;
}

PTTreeListItem* PTTreeListItem::FindChild(const std::string& name) const
{
    for (const auto& child : fChildren)
        if (child->Name() == name)
            return child.get();
    return nullptr;
}

PTTreeListItem* PTTreeListItem::AddUnder(std::unique_ptr<PTTreeListItem> child)
{
    child->fParent = this;
    child->fRow = CountChildren();
    fChildren.push_back(std::move(child));
    return fChildren.back().get();
}

PTTreeListItem* PTTreeListItem::InsertUnder(int row, std::unique_ptr<PTTreeListItem> child)
{
    row = std::clamp(row, 0, CountChildren());
    child->fParent = this;
    auto it = fChildren.insert(fChildren.begin() + row, std::move(child));
    // The new row and those pushed down by it need fresh indexes: inserting at 1 among three rows
    // makes the new one 1 and the old 1 and 2 become 2 and 3.
    for (int i = row; i < CountChildren(); ++i)
        fChildren[size_t(i)]->fRow = i;
    return it->get();
}

void PTTreeListItem::DrawItemColumn(QPainter* painter, const QRect& cell, bool selected, const TreeRowStyle& style) const
{
    painter->save();
    painter->setClipRect(cell);
    painter->fillRect(cell, selected ? style.selectionBar : style.background);
    int iconTop = cell.top() + kIconInset;
    // Half the surplus height, rounded up, keeps the icon centred: a 25 pixel cell adds 3 to the
    // inset of 2.
    if (cell.height() > kMinHeight)
        iconTop += int(std::ceil((cell.height() - kMinHeight) / 2.0));
    // A link shows its target's icon: a folder's.
    painter->drawPixmap(cell.left() + kIconInset, iconTop, IconForType(TypeForDirectory()));
    painter->setPen(fDragOver ? style.selectedText : style.text);
    painter->drawText(cell.left() + kTextInset, cell.top() + style.baseline, DisplayText());
    painter->restore();
}
