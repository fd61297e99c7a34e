// Helpers of the node-monitor tests: a handler that records what it receives,
// and a wait that drives the event loop until a condition holds or time runs out.
#pragma once
#include "platform/Message.h"
#include "platform/NodeMonitor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

namespace platformtest {

constexpr int kWaitMs = 5000;
constexpr int kTickMs = 5;

// Runs the event loop until `done` holds; false when `timeoutMs` passed first.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = kWaitMs)
{
    QElapsedTimer clock;
    clock.start();
    QTimer tick; // wakes the loop so the deadline is checked
    tick.start(kTickMs);
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Records every message; an optional hook runs after recording.
class Recorder : public Handler {
public:
    std::vector<Message> messages;
    std::function<void(Recorder*, const Message&)> onMessage;

    void MessageReceived(Message* message) override
    {
        messages.push_back(*message);
        if (onMessage)
            onMessage(this, *message);
    }

    std::vector<Message> With(int32_t opcode) const
    {
        std::vector<Message> out;
        for (const auto& m : messages)
            if (m.GetInt32("opcode", -1) == opcode)
                out.push_back(m);
        return out;
    }
    // The first message with `opcode` whose string field `field` is `value`.
    const Message* Find(int32_t opcode, const std::string& field, const std::string& value) const
    {
        for (const auto& m : messages)
            if (m.GetInt32("opcode", -1) == opcode && m.GetString(field) == value)
                return &m;
        return nullptr;
    }
    bool Has(int32_t opcode, const std::string& field, const std::string& value) const
    {
        return Find(opcode, field, value) != nullptr;
    }
};

inline int64_t Int64(const Message& m, const std::string& name)
{
    int64_t v = -1;
    m.FindInt64(name, &v);
    return v;
}

} // namespace platformtest
