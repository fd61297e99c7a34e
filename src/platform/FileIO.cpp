#include "platform/FileIO.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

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

bool ReadWholeFile(const std::string& path, std::string* out)
{
    out->clear();
    return ReadBoundedFile(path, std::string::npos, out);
}

bool ReadBoundedFile(const std::string& path, size_t most, std::string* out, int openFlags)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | openFlags);
    if (fd < 0)
        return false;
    std::string text;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int err = errno;
            ::close(fd);
            if (n < 0) {
                errno = err;
                return false;
            }
            break;
        }
        text.append(buf, size_t(n));
        if (text.size() > most) {
            ::close(fd);
            errno = EFBIG;
            return false;
        }
    }
    *out = std::move(text);
    return true;
}
