/*
 * Collects the devices behind a transfer's folders and compares two such sets; an unknown set
 * never counts as being on other disks.
 */
#include "fileops/TransferDisks.h"

#include "platform/Entry.h"

#include <string>
#include <sys/stat.h>

std::optional<std::set<dev_t>> TransferDisks(const TransferRequest& request)
{
    if (request.endpoint)
        return std::nullopt;
    // A set, so that many entries of one folder cost a single stat.
    std::set<std::string> folders;
    for (const entry_ref& ref : request.entries)
        folders.insert(ParentPath(ref.path));
    if (!request.archive.empty())
        folders.insert(ParentPath(request.archive));
    if (!request.destination.empty())
        folders.insert(request.destination);
    std::set<dev_t> devices;
    for (const std::string& folder : folders) {
        struct stat st;
        if (::stat(folder.c_str(), &st) == 0)
            devices.insert(st.st_dev);
    }
    if (devices.empty())
        return std::nullopt;
    return devices;
}

bool OnOtherDisks(const std::optional<std::set<dev_t>>& a, const std::optional<std::set<dev_t>>& b)
{
    if (!a || !b || a->empty() || b->empty())
        return false;
    // One shared device is enough: {1, 2} and {2, 3} give false.
    for (dev_t device : *a)
        if (b->count(device))
            return false;
    return true;
}
