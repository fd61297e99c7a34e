/*
 * Stores named values in messages and delivers messages or function calls to handlers through Qt's
 * event queue. Each Handler registers its address with a fresh serial when built and removes it
 * when destroyed. Posting looks up that serial and queues a MessageEvent to the single Dispatcher,
 * which compares the serial again before it calls the handler. The registry is shared by all
 * threads and guarded by its mutex.
 */
#include "platform/Message.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>

std::string Message::GetString(const std::string& name, const std::string& fallback) const
{
    std::string value;
    return FindString(name, &value) ? value : fallback;
}

int32_t Message::GetInt32(const std::string& name, int32_t fallback) const
{
    int32_t value = 0;
    return FindInt32(name, &value) ? value : fallback;
}

// Room for the fields of most messages at the first one.
constexpr size_t kFieldsAtFirst = 12;

namespace {
// Each thread counts its own comparisons, so counting needs no lock.
thread_local uint64_t tFieldsCompared = 0;
}

uint64_t Message::FieldsComparedOnThisThread()
{
    return tFieldsCompared;
}

// A linear search in order of insertion; every field looked at adds to the thread's count, the
// matching one included.
const Message::Field* Message::FieldNamed(const std::string& name) const
{
    for (const Field& field : fFields) {
        ++tFieldsCompared;
        if (field.name == name)
            return &field;
    }
    return nullptr;
}

// A name has one Field: its first value sits in `first`, later ones go to `more` in the order
// added.
void Message::Add(const std::string& name, Value value)
{
    if (Field* field = const_cast<Field*>(FieldNamed(name))) {
        field->more.push_back(std::move(value));
        return;
    }
    if (fFields.empty())
        fFields.reserve(kFieldsAtFirst);
    fFields.push_back(Field{name, std::move(value), {}});
}

// Index 0 is `first` and index n is more[n - 1]; with two extra values, index 2 is the last valid
// one. A negative or too large index gives nullptr. The pointer leads into the message's own
// storage, so do not keep it across changes to the fields.
const Message::Value* Message::ValueAt(const std::string& name, int index) const
{
    const Field* field = index < 0 ? nullptr : FieldNamed(name);
    if (!field)
        return nullptr;
    if (index == 0)
        return &field->first;
    return size_t(index) <= field->more.size() ? &field->more[size_t(index) - 1] : nullptr;
}

int Message::CountValues(const std::string& name) const
{
    const Field* field = FieldNamed(name);
    return field ? 1 + int(field->more.size()) : 0;
}

void Message::RemoveField(const std::string& name)
{
    std::erase_if(fFields, [&](const Field& field) { return field.name == name; });
}

// Drops every value held under the name, of whatever type, before adding the new one.
void Message::ReplaceString(const std::string& name, const std::string& value)
{
    RemoveField(name);
    AddString(name, value);
}

namespace {

// Live handlers with a serial number each, so a message posted to a handler that
// was deleted (and whose address was reused) is never delivered to the newcomer.
struct HandlerRegistry {
    // Guards both `live` and `nextSerial`.
    std::mutex lock;
    std::unordered_map<Handler*, uint64_t> live;
    // Starts at 1 so that SerialOf can return 0 for a handler that is gone.
    uint64_t nextSerial = 1;

    static HandlerRegistry& Get()
    {
        static HandlerRegistry registry;
        return registry;
    }
};

class MessageEvent : public QEvent {
public:
    // The static makes registration happen once, so posting and dispatching compare the same type
    // number.
    static QEvent::Type EventType()
    {
        static const int type = QEvent::registerEventType();
        return QEvent::Type(type);
    }
    MessageEvent(Handler* target, uint64_t serial, Message message)
        : QEvent(EventType()), target(target), serial(serial), message(std::move(message))
    {
    }
    // May point to a deleted handler while the event waits; it serves only as a lookup key until
    // the serial has matched.
    Handler* target;
    uint64_t serial;
    Message message;
    std::function<void()> call; // PostCall: runs in place of MessageReceived
};

// Lives in the GUI thread and hands posted messages to their handlers.
class Dispatcher : public QObject {
public:
    bool event(QEvent* event) override
    {
        if (event->type() != MessageEvent::EventType())
            return QObject::event(event);
        auto* me = static_cast<MessageEvent*>(event);
        {
            // The lock is held for the check alone. The handler's code may itself post, create or
            // destroy handlers, which take this same non-recursive mutex and would deadlock if it
            // were still held.
            auto& registry = HandlerRegistry::Get();
            std::lock_guard guard(registry.lock);
            auto it = registry.live.find(me->target);
            // A missing handler or a different serial means the target is gone: the event counts
            // as handled and is dropped.
            if (it == registry.live.end() || it->second != me->serial)
                return true;
        }
        if (me->call)
            me->call();
        else
            me->target->MessageReceived(&me->message);
        return true;
    }
};

// Built once and never deleted. It is moved to the application object's thread, because Qt
// delivers posted events in the thread the receiver belongs to; without an application object it
// stays in the thread that created it.
Dispatcher* TheDispatcher()
{
    static Dispatcher* dispatcher = [] {
        auto* d = new Dispatcher;
        if (QCoreApplication::instance())
            d->moveToThread(QCoreApplication::instance()->thread());
        return d;
    }();
    return dispatcher;
}

} // namespace

Handler::Handler()
{
    TheDispatcher(); // created on the GUI thread, before any worker posts
    auto& registry = HandlerRegistry::Get();
    std::lock_guard guard(registry.lock);
    registry.live[this] = registry.nextSerial++;
}

namespace {
std::atomic<HandlerDestroyedHook> gHandlerDestroyedHook{nullptr};
}

// There is one hook at a time: a new one replaces the last, and nullptr turns it off. The release
// store pairs with the acquire load in ~Handler.
void SetHandlerDestroyedHook(HandlerDestroyedHook hook)
{
    gHandlerDestroyedHook.store(hook, std::memory_order_release);
}

// The hook runs before the lock is taken and while the handler is still registered. Parts of a
// derived class are already destroyed by then, so the hook should use the pointer as an identity
// only.
Handler::~Handler()
{
    if (HandlerDestroyedHook hook = gHandlerDestroyedHook.load(std::memory_order_acquire))
        hook(this);
    auto& registry = HandlerRegistry::Get();
    std::lock_guard guard(registry.lock);
    registry.live.erase(this);
}

namespace {
// The serial of a live handler, 0 when it is gone.
uint64_t SerialOf(Handler* target)
{
    if (!target)
        return 0;
    auto& registry = HandlerRegistry::Get();
    std::lock_guard guard(registry.lock);
    auto it = registry.live.find(target);
    return it == registry.live.end() ? 0 : it->second;
}
} // namespace

// The message is copied into the event, so the caller's may change or go away at once. Qt owns the
// event after postEvent and deletes it. Nothing is posted for a null or destroyed target.
void PostMessage(Handler* target, const Message& message)
{
    if (uint64_t serial = SerialOf(target))
        QCoreApplication::postEvent(TheDispatcher(), new MessageEvent(target, serial, message));
}

void PostCall(Handler* target, std::function<void()> call)
{
    // An empty function would make Dispatcher fall through to MessageReceived with an empty
    // message.
    if (!call)
        return;
    if (uint64_t serial = SerialOf(target)) {
        auto* event = new MessageEvent(target, serial, Message());
        event->call = std::move(call);
        QCoreApplication::postEvent(TheDispatcher(), event);
    }
}
