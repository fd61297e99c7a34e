/*
 * Searches a file for a byte string one window at a time, so memory use does not grow with the
 * file. FileContains opens the path and lets only regular files through to DescriptorContains; a
 * search that is stopped reports NotFound.
 */
#include "query/ContentFilter.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

ContentMatch DescriptorContains(int fd, const std::string& text, const std::atomic<bool>* stop)
{
    // carry: the last text.size() - 1 bytes of the previous window, so that a
    // match across two windows is found; a text longer than a window still works.
    const size_t carry = text.empty() ? 0 : text.size() - 1;
    std::vector<char> buffer(carry + kContentWindowBytes);
    size_t kept = 0;
    off_t position = 0;
    for (;;) {
        if (stop && stop->load(std::memory_order_relaxed))
            return ContentMatch::NotFound;
        ssize_t n = pread(fd, buffer.data() + kept, kContentWindowBytes, position);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return ContentMatch::Unreadable;
        }
        // Tested after the read, so that an empty text matches only what can be read.
        if (text.empty())
            return ContentMatch::Found;
        const size_t have = kept + size_t(n);
        if (have >= text.size() && memmem(buffer.data(), have, text.data(), text.size()))
            return ContentMatch::Found;
        if (size_t(n) < kContentWindowBytes)
            return ContentMatch::NotFound;
        position += n;
        kept = std::min(carry, have);
        // For a text of 5 bytes the last 4 move to the front, and the next read lands behind them.
        memmove(buffer.data(), buffer.data() + have - kept, kept);
    }
}

ContentMatch FileContains(const std::string& path, const std::string& text, const std::atomic<bool>* stop)
{
    // O_NOFOLLOW makes a symbolic link fail with ELOOP, which counts as no match, and O_NONBLOCK
    // keeps the open from hanging on a FIFO before fstat can rule it out.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == ELOOP ? ContentMatch::NotFound : ContentMatch::Unreadable;
    struct stat st;
    ContentMatch result = ContentMatch::NotFound;
    if (fstat(fd, &st) != 0)
        result = ContentMatch::Unreadable;
    else if (S_ISREG(st.st_mode))
        result = DescriptorContains(fd, text, stop);
    close(fd);
    return result;
}
