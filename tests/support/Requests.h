// Transfer requests as the lists build them, for tests: one entry per path (in
// order), the folder they come from and the destination.
#pragma once
#include "fileops/TransferRequest.h"
#include "platform/Entry.h"

#include <string>
#include <vector>

namespace testsupport {
inline TransferRequest RefsRequest(TransferKind kind, const std::vector<std::string>& paths, const std::string& from,
    const std::string& destination = {})
{
    TransferRequest request;
    request.kind = kind;
    for (const auto& path : paths) {
        entry_ref ref;
        RefForPath(path, &ref);
        request.entries.push_back(ref);
    }
    request.source = from;
    request.destination = destination;
    return request;
}
} // namespace testsupport

namespace testsupport {
// `request` with its destination set, for the transfer window.
inline TransferRequest Into(const std::string& destination, TransferRequest request)
{
    request.destination = destination;
    return request;
}
} // namespace testsupport
