/*
 * Moves whole buffers between files and memory, carrying on after interrupted calls and short
 * transfers. Both file readers share ReadToEnd, which collects into a local string and hands it
 * over at end of file. Failures return false with the reason in errno.
 */
#include "platform/FileIO.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A write may take only part of the data, so the loop advances by what was accepted. On failure,
// some bytes may already be written.
bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

namespace {
// Reads what is left of `fd` into `out` (set only on success); false with
// errno EFBIG once more than `most` bytes came.
bool ReadToEnd(const UniqueFd& fd, size_t most, std::string* out)
{
    std::string text;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        text.append(buf, size_t(n));
        // Exactly `most` bytes are still accepted; the check follows the append, so the local
        // string can exceed the limit by up to one buffer.
        if (text.size() > most) {
            errno = EFBIG;
            return false;
        }
    }
    *out = std::move(text);
    return true;
}
} // namespace

bool ReadWholeFile(const std::string& path, std::string* out)
{
    out->clear();
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return fd.Valid() && ReadToEnd(fd, std::string::npos, out);
}

bool ReadBoundedFile(const std::string& path, size_t most, std::string* out, int openFlags)
{
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | openFlags));
    if (!fd.Valid())
        return false;
    struct stat st {};
    // Examines the open descriptor rather than the path, so the answer concerns the very file that
    // is read. The size may still grow afterwards, which is why ReadToEnd counts again.
    const bool statted = ::fstat(fd.Get(), &st) == 0;
    if (!statted || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > most) {
        errno = !statted ? errno : !S_ISREG(st.st_mode) ? EINVAL : EFBIG;
        return false;
    }
    return ReadToEnd(fd, most, out);
}

// "a\r\n\nb\n" gives "a", "" and "b": blank lines are kept, but a final line break adds no empty
// line.
std::vector<std::string> TextLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}
