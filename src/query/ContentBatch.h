// Searches the files of one folder for a text several at a time, through an
// io_uring of its own: each file is opened into a slot of the ring's own table
// of descriptors and its first bytes read by linked requests, one system call
// for the lot (a slot's file is closed when the slot is opened again, or with
// the ring). The searching threads then never meet on the process's table of
// descriptors, whose lock is what threads that open and close many files wait
// on. Where the kernel gives no io_uring (or forbids it), Usable() is false
// and the caller opens the files itself. One batch serves one thread.
#pragma once
#include "query/ContentFilter.h"

#include <cstddef>
#include <memory>

class ContentBatch {
public:
    static constexpr unsigned kFiles = 32;               // files searched at once
    static constexpr size_t kFirstRead = 16 * 1024;     // read of each at once

    explicit ContentBatch(ContentSearcher& searcher);
    ~ContentBatch();
    ContentBatch(const ContentBatch&) = delete;
    ContentBatch& operator=(const ContentBatch&) = delete;

    bool Usable() const { return fRing != nullptr; }

    // Searches the regular files `leaves[0..count)` (count at most kFiles) of
    // the folder open as `folder`; results[i] for each. A file that is gone or
    // is a link gives NotFound; one that cannot be opened or read, Unreadable.
    // Never blocks on a FIFO or device put in a file's place.
    void Search(int folder, const char* const* leaves, size_t count, ContentMatch* results,
        const CancelToken* stop);

private:
    struct Ring;
    ContentMatch SearchAlone(int folder, const char* leaf, const CancelToken* stop);
    ContentSearcher& fSearcher;
    std::unique_ptr<Ring> fRing;
    std::unique_ptr<char[]> fBuffers; // kFiles reads of kFirstRead
};
