// Helpers for widget tests of panes: waiting for listings and reading rows.
#pragma once
#include "panes/DirListItem.h"
#include "panes/DirView.h"

#include <QTest>

#include <string>
#include <vector>

namespace testsupport {
// Waits until the list has finished its listing (the listing runs on a worker).
inline bool WaitForListing(DirView* view, int timeoutMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    QCoreApplication::processEvents();
    while (view->IsListing()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(5);
    }
    return true;
}

inline std::vector<std::string> RowNames(const DirView* view)
{
    std::vector<std::string> names;
    for (int i = 0; i < view->CountItems(); ++i)
        names.push_back(view->ItemAt(i)->GetEntryName());
    return names;
}
} // namespace testsupport
