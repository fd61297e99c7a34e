// Computes the occupied space of a folder tree on a worker thread (links are not
// followed, other volumes are counted, every node once) and reports the total in
// bytes on the thread of a context object.
#pragma once
#include <QObject>

#include <cstdint>
#include <functional>
#include <string>

class FolderSizer {
public:
    // `done` runs on the context's thread, unless the context is gone by then.
    static void Start(const std::string& path, QObject* context, std::function<void(int64_t bytes)> done);
    // The same, synchronously (for workers and tests).
    static int64_t Compute(const std::string& path);
};
