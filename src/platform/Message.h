// Messages: a 32-bit code with named, typed, repeatable fields, and the handlers
// that receive them. "Deliver at once" is a direct MessageReceived call; posting
// queues the message for the GUI thread and is safe from any thread.
#pragma once
#include "platform/Entry.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// Four-character codes, first character in the most significant byte.
constexpr uint32_t FourCC(char a, char b, char c, char d)
{
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) | uint32_t(uint8_t(d));
}

constexpr uint32_t B_SIMPLE_DATA = FourCC('D', 'A', 'T', 'A');
constexpr uint32_t B_QUIT_REQUESTED = FourCC('_', 'Q', 'R', 'Q');
constexpr uint32_t B_REFS_RECEIVED = FourCC('_', 'R', 'R', 'C');
constexpr uint32_t B_NODE_MONITOR = FourCC('N', 'D', 'M', 'N');

class Message {
public:
    using Value = std::variant<std::string, int32_t, int64_t, float, bool, void*, entry_ref>;

    Message() = default;
    explicit Message(uint32_t what) : what(what) {}

    uint32_t what = 0;

    void AddString(const std::string& name, const std::string& value) { Add(name, value); }
    void AddInt32(const std::string& name, int32_t value) { Add(name, value); }
    void AddInt64(const std::string& name, int64_t value) { Add(name, value); }
    void AddFloat(const std::string& name, float value) { Add(name, value); }
    void AddBool(const std::string& name, bool value) { Add(name, value); }
    void AddPointer(const std::string& name, void* value) { Add(name, value); }
    void AddRef(const std::string& name, const entry_ref& value) { Add(name, value); }

    // Each Find returns false (and leaves `out` alone) when the field is absent,
    // has another type, or has fewer than index + 1 values.
    bool FindString(const std::string& name, std::string* out, int index = 0) const { return Find(name, out, index); }
    bool FindInt32(const std::string& name, int32_t* out, int index = 0) const { return Find(name, out, index); }
    bool FindInt64(const std::string& name, int64_t* out, int index = 0) const { return Find(name, out, index); }
    bool FindFloat(const std::string& name, float* out, int index = 0) const { return Find(name, out, index); }
    bool FindBool(const std::string& name, bool* out, int index = 0) const { return Find(name, out, index); }
    bool FindPointer(const std::string& name, void** out, int index = 0) const { return Find(name, out, index); }
    bool FindRef(const std::string& name, entry_ref* out, int index = 0) const { return Find(name, out, index); }

    // Convenience: the string value or `fallback`.
    std::string GetString(const std::string& name, const std::string& fallback = {}) const;
    int32_t GetInt32(const std::string& name, int32_t fallback = 0) const;

    int CountValues(const std::string& name) const;
    bool HasField(const std::string& name) const { return FieldNamed(name) != nullptr; }
    void RemoveField(const std::string& name);
    void ReplaceString(const std::string& name, const std::string& value);

    // How many fields the look-ups of the calling thread have compared by name
    // so far (for tests: a look-up by index costs the fields before the one
    // named, never the values before the one asked for).
    static uint64_t FieldsComparedOnThisThread();

private:
    // One field: its name and its values in the order they were added. The
    // first value lives in the field itself, so a message of single values
    // costs one array.
    struct Field {
        std::string name;
        Value first;
        std::vector<Value> more;
    };
    const Field* FieldNamed(const std::string& name) const;
    void Add(const std::string& name, Value value);
    // The value number `index` of the field `name`, or null.
    const Value* ValueAt(const std::string& name, int index) const;
    template <typename T>
    bool Find(const std::string& name, T* out, int index) const
    {
        const Value* value = ValueAt(name, index);
        const T* v = value ? std::get_if<T>(value) : nullptr;
        if (!v)
            return false;
        *out = *v;
        return true;
    }

    // The fields in the order they were first added. Making and copying a
    // message of a dozen single fields costs one allocation or two; the value
    // number i of a repeated field is found without walking its others.
    std::vector<Field> fFields;
};

// Anything that receives messages. Handlers must be created and destroyed on the
// GUI thread; posted messages to a handler that is gone are dropped.
class Handler {
public:
    Handler();
    virtual ~Handler();
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;

    virtual void MessageReceived(Message* message) = 0;
};

// Queues `message` for `target` on the GUI thread. Safe to call from any thread.
void PostMessage(Handler* target, const Message& message);
// Queues `call` to run on the GUI thread on behalf of `target`: it runs only if
// `target` still exists then (like a posted message), else it is dropped.
void PostCall(Handler* target, std::function<void()> call);

// Called with every handler while it is being destroyed (the node monitor forgets
// the handler's watches there, so it never calls a handler that is gone). One hook
// for the process; it runs for every handler destroyed, so it must be cheap.
using HandlerDestroyedHook = void (*)(Handler* handler);
void SetHandlerDestroyedHook(HandlerDestroyedHook hook);
