/*
 * Shows a list of attribute name and value pairs in a flat two-column tree view. The view hands
 * its rows to the model, which owns them; the delegate fetches a row back by its index and lets it
 * paint its own cells. Sorting reorders the stored rows themselves, so a row number means the
 * current display position, in lookups by the view as well as in painting. A row number out of
 * range yields null from the model, and the callers turn that into an empty result or draw
 * nothing.
 */
#include "info/AttributeView.h"

#include "info/AttrText.h"

#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>

#include <algorithm>

namespace {
// Draws the cells through the rows themselves.
class AttributeDelegate : public QStyledItemDelegate {
public:
    AttributeDelegate(const AttributeModel* model, QObject* parent) : QStyledItemDelegate(parent), fModel(model) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const AttVListItem* item = fModel->ItemAt(index.row());
        if (!item)
            return;
        painter->setFont(option.font);
        item->DrawItemColumn(painter, option.rect, index.column(), option.state & QStyle::State_Selected);
    }

private:
    const AttributeModel* fModel;
};
} // namespace

void AttributeModel::Append(std::unique_ptr<AttVListItem> item)
{
    // Qt takes an inclusive range, announced before the vector changes: with 3 rows held, the new
    // one is 3 to 3.
    beginInsertRows({}, int(fItems.size()), int(fItems.size()));
    fItems.push_back(std::move(item));
    endInsertRows();
}

void AttributeModel::Clear()
{
    beginResetModel();
    fItems.clear();
    endResetModel();
}

const AttVListItem* AttributeModel::ItemAt(int row) const
{
    return row >= 0 && row < int(fItems.size()) ? fItems[size_t(row)].get() : nullptr;
}

int AttributeModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a row, and rows have no children, which keeps the tree flat.
    return parent.isValid() ? 0 : int(fItems.size());
}

int AttributeModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant AttributeModel::data(const QModelIndex& index, int role) const
{
    const AttVListItem* item = ItemAt(index.row());
    if (!item)
        return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return item->Text(index.column());
    return {};
}

QVariant AttributeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section == 0 ? QString("Attribute") : section == 1 ? QString("Value") : QVariant();
}

void AttributeModel::sort(int column, Qt::SortOrder order)
{
    emit layoutAboutToBeChanged();
    // Equal texts compare false in both directions, as a strict ordering requires, and the stable
    // sort then keeps their previous order.
    std::stable_sort(fItems.begin(), fItems.end(), [column, order](const auto& a, const auto& b) {
        const int c = QString::localeAwareCompare(a->Text(column), b->Text(column));
        return order == Qt::AscendingOrder ? c < 0 : c > 0;
    });
    emit layoutChanged();
}

AttributeView::AttributeView(const QRect& frame, QWidget* parent)
    : QTreeView(parent), fModel(new AttributeModel(this))
{
    setObjectName("AttributeView");
    setAccessibleName(QStringLiteral("Attributes"));
    setGeometry(frame);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFrameShape(QFrame::NoFrame);
    // The view does not take ownership of a delegate or model set on it; having the view as parent
    // is what frees both.
    setItemDelegate(new AttributeDelegate(fModel, this));
    setModel(fModel);
    header()->setSectionsMovable(false);
    header()->setMinimumSectionSize(kMinColumnWidth);
    header()->setStretchLastSection(false);
    header()->setFont(font());
    // The header has sections to resize only once the model is set.
    header()->resizeSection(0, kNameWidth);
    header()->resizeSection(1, kValueWidth);
    // Keep the node's order until the user asks for a sort.
    header()->setSortIndicator(-1, Qt::AscendingOrder);
    // Enabling sorting sorts at once by the header's indicator, so the indicator is cleared first;
    // for column -1 every text is empty and nothing moves.
    setSortingEnabled(true);
}

void AttributeView::SetRows(const std::vector<AttrRow>& rows)
{
    fModel->Clear();
    // The background is read from the palette as each row is built.
    for (const AttrRow& row : rows)
        fModel->Append(std::make_unique<AttVListItem>(row.name, row.value, palette().color(QPalette::Base)));
}

QString AttributeView::NameAt(int row) const
{
    const AttVListItem* item = fModel->ItemAt(row);
    return item ? item->Name() : QString();
}

QString AttributeView::ValueAt(int row) const
{
    const AttVListItem* item = fModel->ItemAt(row);
    return item ? item->Value() : QString();
}
