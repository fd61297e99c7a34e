// Which disks a transfer uses: the file systems of the folders its local
// entries are in and of its destination folder, so that the transfer queue can
// let a second transfer run beside one that uses none of them.
#pragma once
#include "fileops/TransferRequest.h"

#include <optional>
#include <set>
#include <sys/types.h>

// The devices of the request's source folders and destination (stat of each;
// folders that cannot be read are left out). Nothing when none can be read or
// when one side is on a server (its disk is not known here). Reads the disk:
// never on the GUI thread.
std::optional<std::set<dev_t>> TransferDisks(const TransferRequest& request);

// Whether two transfers use no disk in common; false when either's disks are not known.
bool OnOtherDisks(const std::optional<std::set<dev_t>>& a, const std::optional<std::set<dev_t>>& b);
