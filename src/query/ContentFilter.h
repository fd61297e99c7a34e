// Keeps the files that contain a text: reads a regular file in windows of
// kWindowBytes and finds the exact bytes anywhere in it, also across the edge of
// two windows (the last bytes of one window are searched again with the next).
#pragma once
#include "platform/Worker.h"

#include <cstddef>
#include <memory>
#include <string>
#include <sys/types.h>

// Large enough that most files are read in one call.
constexpr size_t kContentWindowBytes = 256 * 1024;

enum class ContentMatch { Found, NotFound, Unreadable };

// One text looked for in file after file, with a read buffer of its own, so
// that a file costs its reads and nothing else (no allocation). The search
// looks with memchr for the byte of the text that is rarest in files (by a
// fixed table of how common each byte is) and compares the whole text only
// where that byte is. One searcher serves one thread at a time.
class ContentSearcher {
public:
    explicit ContentSearcher(std::string text);
    ContentSearcher(const ContentSearcher&) = delete;
    ContentSearcher& operator=(const ContentSearcher&) = delete;

    // Reads the open descriptor from where it is. `stop` (may be null) ends the
    // reading early: NotFound. An empty text is found in every readable file.
    ContentMatch Descriptor(int fd, const CancelToken* stop = nullptr);
    // Reads the next bytes of a file into `into` (at most `bytes`): what read(2) returns.
    using ReadFn = ssize_t (*)(void* context, char* into, size_t bytes);
    // Searches a file of which `start` was read already (a whole read: more
    // may follow) and whose further bytes `read` gives.
    ContentMatch Continue(const char* start, size_t size, ReadFn read, void* context, const CancelToken* stop);
    // Where the text first begins in [begin, end), or null.
    const char* Find(const char* begin, const char* end) const;

    const std::string& Text() const { return fText; }

private:
    std::string fText;
    size_t fRare = 0; // the place in the text memchr looks for
    size_t fCarry = 0; // bytes of one window searched again with the next
    std::unique_ptr<char[]> fBuffer;
};

// Opens `path` without following a link and without blocking (FIFOs, devices and
// folders are never read: they give NotFound). An empty text is found in every
// readable file.
// `stop` (may be null) ends the reading early: NotFound.
ContentMatch FileContains(const std::string& path, const std::string& text, const CancelToken* stop = nullptr);
// The same on an open descriptor, from its start.
ContentMatch DescriptorContains(int fd, const std::string& text, const CancelToken* stop = nullptr);
