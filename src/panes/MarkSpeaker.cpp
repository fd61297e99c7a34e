#include "panes/MarkSpeaker.h"

#include "panes/DirView.h"
#include "platform/gui/Announcer.h"

#include <QAccessible>
#include <QHeaderView>

MarkSpeaker::MarkSpeaker(DirView& list) : QObject(&list), fList(list) {}

void MarkSpeaker::Later(int first, int last)
{
    if (!QAccessible::isActive())
        return;
    const bool queued = fFirst >= 0;
    fFirst = queued ? std::min(fFirst, first) : first;
    fLast = queued ? std::max(fLast, last) : last;
    if (!queued)
        QMetaObject::invokeMethod(this, &MarkSpeaker::Speak, Qt::QueuedConnection);
}

void MarkSpeaker::Speak()
{
    const int first = fFirst, last = fLast;
    fFirst = fLast = -1;
    const QModelIndex current = fList.currentIndex();
    if (!current.isValid())
        return;
    // Events name a cell by its place among the list's children (the column
    // headers first, then row by row), as the focus is told: the list makes its
    // cells' interfaces anew when rows change, and a reader knows a cell by the
    // interface it was given.
    const int headerRows = fList.header() ? 1 : 0;
    auto child = [&](int row, int column) { return (row + headerRows) * DirModel::kColumnCount + column; };
    // Only the rows on screen: a reader knows no others, and * may touch them all.
    const int top = std::max(first, std::max(0, fList.indexAt(QPoint(0, 0)).row()));
    const QModelIndex bottomIndex = fList.indexAt(QPoint(0, fList.viewport()->height() - 1));
    const int bottom = std::min(last, bottomIndex.isValid() ? bottomIndex.row() : fList.CountItems() - 1);
    QAccessible::State checked;
    checked.checked = true;
    for (int row = top; row <= bottom; ++row) {
        for (int column = 0; column < DirModel::kColumnCount; ++column) {
            QAccessibleStateChangeEvent change(&fList, checked);
            change.setChild(child(row, column));
            QAccessible::updateAccessibility(&change);
        }
    }
    // What changed, in words (readers do not all say a cell's checked state), and
    // the footer's totals.
    QString what;
    const DirListItem* item = first == last ? fList.ItemAt(first) : nullptr;
    if (item)
        what = item->NameText() + (item->IsMarked() ? " marked" : " unmarked");
    else
        what = QString::number(fList.Model()->MarkedRows().size()) + " marked";
    if (!fAnnouncer)
        fAnnouncer = new Announcer(fList.parentWidget() ? fList.parentWidget() : &fList);
    fAnnouncer->Say(what + ", " + QString::fromStdString(fList.GetFiles()).trimmed());
}
