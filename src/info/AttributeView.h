// The attribute list of the information window: two sortable columns, "Attribute"
// and "Value", one AttVListItem per extended attribute of an entry.
#pragma once
#include "info/AttVListItem.h"
#include "info/AttrText.h"

#include <QAbstractTableModel>
#include <QTreeView>

#include <memory>
#include <string>
#include <vector>

class AttributeModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit AttributeModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    void Append(std::unique_ptr<AttVListItem> item);
    void Clear();
    const AttVListItem* ItemAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order) override;

private:
    std::vector<std::unique_ptr<AttVListItem>> fItems;
};

class AttributeView : public QTreeView {
    Q_OBJECT
public:
    static constexpr int kNameWidth = 100;
    static constexpr int kValueWidth = 200;
    static constexpr int kMinColumnWidth = 20;

    // An empty list; SetRows fills it (the rows are read off the GUI thread,
    // ReadAttributeRows).
    AttributeView(const QRect& frame, QWidget* parent);
    void SetRows(const std::vector<AttrRow>& rows);

    AttributeModel* Model() const { return fModel; }
    int CountItems() const { return fModel->rowCount(); }
    // The (name, value) texts of a row, for tests.
    QString NameAt(int row) const;
    QString ValueAt(int row) const;

private:
    AttributeModel* fModel;
};
