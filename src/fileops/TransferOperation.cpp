/*
 * Keeps one process-wide table from transfer kind to factory and builds operations from it, with a
 * mutex guarding its use once it is constructed.
 */
#include "fileops/TransferOperation.h"

#include "fileops/LocalTransfer.h"

#include <map>
#include <mutex>

namespace {
struct Registry {
    // Needs no lock: it runs while the static in TheRegistry is initialised, and other threads
    // wait for that.
    Registry()
    {
        for (TransferKind kind : {TransferKind::Copy, TransferKind::Move, TransferKind::Link, TransferKind::Delete}) {
            factories[kind] = [](const TransferRequest& request) { return MakeLocalOperation(request); };
        }
    }
    std::mutex lock;
    std::map<TransferKind, TransferOperations::Factory> factories; // guarded by lock
};

Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}
} // namespace

void TransferOperations::Register(TransferKind kind, Factory factory)
{
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    // An empty factory is erased, not stored, so IsAvailable can go by the key alone and Make
    // never calls an empty function.
    if (factory)
        registry.factories[kind] = std::move(factory);
    else
        registry.factories.erase(kind);
}

bool TransferOperations::IsAvailable(TransferKind kind)
{
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    return registry.factories.count(kind) != 0;
}

std::unique_ptr<TransferOperation> TransferOperations::Make(const TransferRequest& request)
{
    Factory factory;
    {
        Registry& registry = TheRegistry();
        std::lock_guard guard(registry.lock);
        auto it = registry.factories.find(request.kind);
        if (it == registry.factories.end())
            return nullptr;
        // A copy, so Register may replace the entry while this factory runs.
        factory = it->second;
    }
    return factory(request); // outside the lock: a factory may look things up
}
