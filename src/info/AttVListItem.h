// One row of the attribute list: an attribute's name and its value text.
#pragma once
#include <QColor>
#include <QString>

#include <string>

class QPainter;
class QRect;

class AttVListItem {
public:
    AttVListItem(const std::string& name, const std::string& value, QColor background);

    const QString& Name() const { return fName; }
    const QString& Value() const { return fValue; }
    QString Text(int column) const { return column == 0 ? fName : column == 1 ? fValue : QString(); }

    // Draws one cell: the selection grey (194, 194, 194) or the row's background,
    // then the column's text in black, 2 pixels in, on the baseline centred in the
    // cell; columns past the value draw nothing but their background.
    void DrawItemColumn(QPainter* painter, const QRect& cell, int column, bool selected) const;

private:
    QString fName;
    QString fValue;
    QColor fBackground;
};
