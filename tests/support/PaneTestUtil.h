// Helpers for widget tests of panes: waiting for listings and reading rows.
#pragma once
#include "panes/DirListItem.h"
#include "panes/DirView.h"
#include "platform/Message.h"

#include <QElapsedTimer>
#include <QTest>
#include <QWidget>

#include <string>
#include <vector>

namespace testsupport {
// Runs the event loop until `busy` turns false; false when it is still busy after the time-out.
template <typename Busy>
bool WaitWhile(Busy busy, int timeoutMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    QCoreApplication::processEvents();
    while (busy()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(5);
    }
    QCoreApplication::processEvents();
    return true;
}

// Waits until the list has finished its listing (the listing runs on a worker),
// and the look at an entry Enter opened, and the list's own changes it reads.
inline bool WaitForListing(DirView* view, int timeoutMs = 20000)
{
    return WaitWhile(
        [view] { return view->IsListing() || view->IsOpening() || view->IsReadingOwnChanges(); }, timeoutMs);
}

// Stands in for the main window: a top-level widget that records the messages
// that reach it.
class RecordingWindow : public QWidget, public Handler {
public:
    void MessageReceived(Message* message) override { messages.push_back(*message); }
    std::vector<uint32_t> Codes() const
    {
        std::vector<uint32_t> codes;
        for (const auto& m : messages)
            codes.push_back(m.what);
        return codes;
    }
    std::vector<Message> messages;
};

inline std::vector<std::string> RowNames(const DirView* view)
{
    std::vector<std::string> names;
    for (int i = 0; i < view->CountItems(); ++i)
        names.push_back(view->ItemAt(i)->GetEntryName());
    return names;
}
} // namespace testsupport
