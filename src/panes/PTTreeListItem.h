// One row of the folder tree: a folder (or a link to one) with its leaf name as
// bytes, its place in the hierarchy, whether its sub-folders have been read and
// whether it has any (the expander), and how it draws its cell.
#pragma once
#include "platform/Entry.h"

#include <QColor>

#include <memory>
#include <string>
#include <vector>

class QPainter;
class QRect;

// The colours and text placement the tree hands to its rows when they draw.
struct TreeRowStyle {
    QColor background;   // the view colour
    QColor text;
    QColor selectedText; // the row a drag hovers over
    QColor selectionBar; // background of the selected row
    int baseline = 14;   // text baseline below the cell's top
};

class PTTreeListItem {
public:
    static constexpr int kMinHeight = 20;
    static constexpr int kIconInset = 2;  // icon offset from the cell's corner
    static constexpr int kTextInset = 22; // name offset from the cell's left edge

    // A row for `ref`; `superItem` gives it an expander, `isLink` marks a link to a
    // folder. The invisible root of the tree has no parent and outline level -1.
    PTTreeListItem(entry_ref ref, bool superItem, bool isLink, PTTreeListItem* parent);
    PTTreeListItem(const PTTreeListItem&) = delete;
    PTTreeListItem& operator=(const PTTreeListItem&) = delete;

    // --- hierarchy (the full list, closed branches included)
    PTTreeListItem* Parent() const { return fParent; }
    int Row() const { return fRow; }
    int CountChildren() const { return int(fChildren.size()); }
    PTTreeListItem* ChildAt(int row) const;
    // The sub-row with this leaf name (bytes compared exactly), or null.
    PTTreeListItem* FindChild(const std::string& name) const;
    // Adds a row one level below this one, after its existing sub-rows.
    PTTreeListItem* AddUnder(std::unique_ptr<PTTreeListItem> child);
    // Adds a row one level below this one at sub-row index `row`.
    PTTreeListItem* InsertUnder(int row, std::unique_ptr<PTTreeListItem> child);

    // --- state
    bool IsSuperItem() const { return fSuperItem; }
    void SetSuperItem(bool on) { fSuperItem = on; }
    bool Populated() const { return fPopulated; }
    void SetPopulated(bool on) { fPopulated = on; }
    bool GetOver() const { return fDragOver; }
    void SetOver(bool on) { fDragOver = on; }
    bool IsLink() const { return fIsLink; }

    const entry_ref& Ref() const { return fRef; }
    const std::string& Name() const { return fRef.name; }
    const std::string& Path() const { return fRef.path; }
    QString DisplayText() const { return DisplayName(fRef.name); }

    // Draws the name cell: background (the selection bar when selected), the
    // folder icon and the name.
    void DrawItemColumn(QPainter* painter, const QRect& cell, bool selected, const TreeRowStyle& style) const;

private:
    entry_ref fRef;
    PTTreeListItem* fParent;
    std::vector<std::unique_ptr<PTTreeListItem>> fChildren;
    int fRow = 0; // index among the parent's sub-rows
    bool fSuperItem;
    bool fIsLink;
    bool fPopulated = false;
    bool fDragOver = false;
};
