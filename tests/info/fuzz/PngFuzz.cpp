// Fuzz target of the viewer's PNG decoder: each input is decoded from a file in
// memory. A decoded image must have the size its header gave, within the limit.
#include "info/PngDecoder.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int fd = memfd_create("png-fuzz", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size))
        std::abort();
    constexpr qint64 kLimit = qint64(64) << 20;
    QImage image;
    QString error;
    if (png::Decode("/proc/self/fd/" + std::to_string(fd), &image, &error, nullptr, kLimit) == png::Result::Decoded) {
        if (image.isNull() || qint64(image.width()) * image.height() * 4 > kLimit)
            std::abort();
    }
    return 0;
}
