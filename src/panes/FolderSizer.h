// Computes the occupied space of a folder tree as a job of the worker pool and
// reports the total in bytes on the GUI thread. The walk is the entries' own
// (VantorEntry::CopySize): links are not followed, every regular file counts
// with its size, a folder met again below itself is not entered twice.
#pragma once
#include "platform/Message.h"
#include "platform/Worker.h"

#include <cstdint>
#include <functional>
#include <string>

class FolderSizer {
public:
    // `done` runs on the GUI thread unless `target` is gone or the returned
    // token was cancelled by then (a cancelled walk ends early).
    static CancelToken Start(const std::string& path, Handler* target, std::function<void(int64_t bytes)> done);
    // The same, synchronously; stops early (with the partial sum) once `token`
    // is cancelled.
    static int64_t Compute(const std::string& path, const CancelToken& token = CancelToken());
};
