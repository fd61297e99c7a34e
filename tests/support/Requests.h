// Transfer requests as the lists build them, for tests: one "refs" entry reference
// per path (in order) and the "From" folder.
#pragma once
#include "platform/Entry.h"
#include "platform/Message.h"

#include <string>
#include <vector>

namespace testsupport {
inline Message RefsRequest(uint32_t what, const std::vector<std::string>& paths, const std::string& from)
{
    Message request(what);
    for (const auto& path : paths) {
        entry_ref ref;
        RefForPath(path, &ref);
        request.AddRef("refs", ref);
    }
    request.AddString("From", from);
    return request;
}
} // namespace testsupport
