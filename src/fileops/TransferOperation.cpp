#include "fileops/TransferOperation.h"

#include "fileops/LocalTransfer.h"
#include "platform/MessageCodes.h"

#include <map>
#include <mutex>

namespace {
struct Registry {
    Registry()
    {
        for (TransferKind kind : {TransferKind::Copy, TransferKind::Move, TransferKind::Link, TransferKind::Delete}) {
            factories[kind] = [kind](const Message& request, const std::string& destination) {
                return MakeLocalOperation(kind, request, destination);
            };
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

std::optional<TransferKind> TransferKindOf(const Message& request)
{
    const bool hasRefs = request.HasField("refs");
    switch (request.what) {
    case B_SIMPLE_DATA:
        if (request.HasField("Session"))
            return TransferKind::Upload;
        if (!hasRefs)
            return std::nullopt;
        return TransferKindFromText(request.GetString("TypeOfCopy"));
    case ID_XFER_DELETE:
        return hasRefs ? std::optional(TransferKind::Delete) : std::nullopt;
    case ID_XFER_PACK:
        return hasRefs ? std::optional(TransferKind::Pack) : std::nullopt;
    case ID_XFER_UNPACK:
        return TransferKind::Unpack;
    case ID_XFER_DOWNLOAD:
        return TransferKind::Download;
    case ID_XFER_CHECKSUM:
        return hasRefs ? std::optional(TransferKind::Checksum) : std::nullopt;
    case ID_XFER_VERIFY:
        return TransferKind::Verify;
    case ID_XFER_RENAME:
        return TransferKind::Rename;
    case ID_XFER_COMPARE:
        return TransferKind::Compare;
    case ID_XFER_SYNC:
        return TransferKind::Synchronise;
    case ID_XFER_SPLIT:
        return hasRefs ? std::optional(TransferKind::Split) : std::nullopt;
    case ID_XFER_JOIN:
        return hasRefs ? std::optional(TransferKind::Join) : std::nullopt;
    default:
        return std::nullopt;
    }
}

TransferKind TransferKindFromText(const std::string& typeOfCopy)
{
    if (typeOfCopy == "Move")
        return TransferKind::Move;
    if (typeOfCopy == "Link")
        return TransferKind::Link;
    return TransferKind::Copy;
}

std::vector<entry_ref> RequestRefs(const Message& request)
{
    std::vector<entry_ref> refs;
    entry_ref ref;
    for (int i = 0; request.FindRef("refs", &ref, i); ++i)
        refs.push_back(ref);
    return refs;
}

void TransferOperations::Register(TransferKind kind, Factory factory)
{
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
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

std::unique_ptr<TransferOperation> TransferOperations::Make(
    TransferKind kind, const Message& request, const std::string& destination)
{
    Factory factory;
    {
        Registry& registry = TheRegistry();
        std::lock_guard guard(registry.lock);
        auto it = registry.factories.find(kind);
        if (it == registry.factories.end())
            return nullptr;
        factory = it->second;
    }
    return factory(request, destination); // outside the lock: a factory may look things up
}
