// The attribute list of the information window: two sortable columns, "Attribute"
// and "Value", one AttVListItem per extended attribute of an entry.
#pragma once
#include "info/AttVListItem.h"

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

    // Lists the attributes of the entry at `path` (an empty list when its node
    // cannot be read).
    AttributeView(const QRect& frame, const std::string& path, QWidget* parent);

    AttributeModel* Model() const { return fModel; }
    int CountItems() const { return fModel->rowCount(); }
    // The (name, value) texts of a row, for tests.
    QString NameAt(int row) const;
    QString ValueAt(int row) const;

private:
    AttributeModel* fModel;
};
