#include "archive/GzipTrailer.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A gzip file's fixed header and its trailer, and what deflate adds at most to
// data it cannot compress (5 bytes per stored block of 16 KiB and more).
constexpr size_t kHeader = 10;
constexpr size_t kTrailer = 8;
constexpr uint64_t kStoredBlock = 16384;
constexpr uint64_t kStoredBlockHeader = 5;
constexpr size_t kHeadRead = 4096;
// Flags of the header: the optional fields that follow its fixed part.
constexpr unsigned char kHeaderCrc = 2, kExtra = 4, kName = 8, kComment = 16;

// The length of the header in `head` (all of `head` where it goes beyond).
size_t HeaderLength(const unsigned char* head, size_t length)
{
    const unsigned char flags = head[3];
    size_t at = kHeader;
    if ((flags & kExtra) && at + 2 <= length)
        at += 2 + size_t(head[at] | head[at + 1] << 8);
    for (unsigned char text : {kName, kComment}) {
        if (!(flags & text) || at >= length)
            continue;
        const void* end = std::memchr(head + at, 0, length - at);
        at = end ? size_t(static_cast<const unsigned char*>(end) - head) + 1 : length;
    }
    if (flags & kHeaderCrc)
        at += 2;
    return std::min(at, length);
}
} // namespace

std::optional<uint64_t> GzipTrailerSize(const std::string& path)
{
    const UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const int fd = file.Get();
    if (!file.Valid())
        return std::nullopt;
    struct stat st;
    unsigned char trailer[4];
    unsigned char head[kHeadRead];
    ssize_t headLength = 0;
    const bool read = fstat(fd, &st) == 0 && st.st_size >= off_t(kHeader + kTrailer) &&
                      pread(fd, trailer, sizeof trailer, st.st_size - off_t(sizeof trailer)) == ssize_t(sizeof trailer) &&
                      (headLength = pread(fd, head, sizeof head, 0)) >= ssize_t(kHeader);
    if (!read)
        return std::nullopt;
    const uint64_t size = uint64_t(trailer[0]) | uint64_t(trailer[1]) << 8 | uint64_t(trailer[2]) << 16 |
                          uint64_t(trailer[3]) << 24;
    const uint64_t framing = HeaderLength(head, size_t(headLength)) + kTrailer;
    const uint64_t data = uint64_t(st.st_size) > framing ? uint64_t(st.st_size) - framing : 0;
    // The least the compressed data can hold: stored blocks of the whole size.
    const uint64_t most = size + (size / kStoredBlock + 1) * kStoredBlockHeader;
    if (most < data)
        return std::nullopt;
    return size;
}
