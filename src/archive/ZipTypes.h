// What the packer and the extractor share: the progress callback and the record
// of something that went wrong with one path or member.
#pragma once
#include "archive/ArchiveResult.h"
#include "platform/TreeWriter.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

// Progress callback of the packer and the extractor: (overall percent, file
// percent, path or member name, callback data). An overall percent of -1 means
// the third argument is an error text and the file percent is 0. A result of 0
// stops the current file or member.
using ZipCallbackFn = int (*)(int, int, char*, void*);

// Percent of `done` in `total`, the fraction dropped; 100 when the total is 0.
inline int ZipPercent(long long done, long long total)
{
    if (total <= 0 || done >= total)
        return 100;
    return done <= 0 ? 0 : int(done * 100 / total);
}


// What becomes of a member whose target exists already as a file or a link:
// the tree writer's ExistingTarget (Replace, Keep, Stop).
// Asked of each such member, on the thread that unpacks and before the member
// is written: the existing entry's path, the member's name, size and
// modification time. Without one, members replace what is there.
using ExistingTargetFn = std::function<ExistingTarget(const std::string& existingPath, const std::string& member,
                                                      uint64_t size, std::time_t mtime)>;
