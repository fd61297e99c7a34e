#include "panes/HistoryMenu.h"

#include "panes/DirView.h"
#include "platform/Alerts.h"

#include <QMenu>
#include <QPointer>

void FillHistoryMenu(QMenu* menu, DirView* list)
{
    menu->clear();
    menu->setObjectName("HistoryMenu");
    QPointer<DirView> target = list;
    const PlaceHistory& history = list->Session().History();
    const size_t count = history.Count();
    const size_t first = count > PlaceHistory::kMenuPlaces ? count - PlaceHistory::kMenuPlaces : 0;
    for (size_t i = count; i-- > first;) {
        const Place& place = history.At(i);
        QAction* action = menu->addAction(place.Label());
        action->setData(QVariant::fromValue(qulonglong(i)));
        if (i == history.Current()) {
            action->setCheckable(true);
            action->setChecked(true);
        }
        QObject::connect(action, &QAction::triggered, menu, [target, i] {
            if (target && i < target->Session().History().Count() && !target->GoToHistory(i)
                && i != target->Session().History().Current())
                Alert("History", "This place cannot be opened here.", {"OK"});
        });
    }
    if (count == 0)
        menu->addAction("No places yet")->setEnabled(false);
}
