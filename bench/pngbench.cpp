// pngbench: the viewer's PNG decoder (png::Decode) against libspng on one file,
// for weighing the hand-written decoder. The two take turns RUNS times, the
// order swapped every round, each decoding the whole file from the page cache
// into memory the view can paint: png::Decode into RGB32 (ARGB32, premultiplied,
// with alpha), libspng into RGBA8888 (8 bits per sample; its own fastest way to
// 8 bits). Each result is checked before the next decode: the size, and the
// pixels of both decoders compared on a grid of samples (within 1 of 255 per
// channel). Prints the medians and the spread of both in milliseconds.
//   pngbench FILE [RUNS]
#include "info/PngDecoder.h"

#include <QElapsedTimer>
#include <QImage>

#include <spng.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
// libspng's decode of `path` into `image` (RGBA8888); false with `error` set on failure.
bool SpngDecode(const std::string& path, QImage* image, std::string* error)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        *error = "cannot open";
        return false;
    }
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_file(ctx, file);
    spng_set_image_limits(ctx, 1 << 20, 1 << 20);
    spng_set_chunk_limits(ctx, 64 << 20, 64 << 20);
    struct spng_ihdr ihdr;
    size_t size = 0;
    int status = spng_get_ihdr(ctx, &ihdr);
    if (status == 0)
        status = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
    if (status == 0) {
        *image = QImage(int(ihdr.width), int(ihdr.height), QImage::Format_RGBA8888);
        if (image->isNull() || size_t(image->sizeInBytes()) != size)
            status = SPNG_EOVERFLOW;
    }
    if (status == 0)
        status = spng_decode_image(ctx, image->bits(), size, SPNG_FMT_RGBA8, 0);
    if (status != 0)
        *error = spng_strerror(status);
    spng_ctx_free(ctx);
    std::fclose(file);
    return status == 0;
}

// Whether the two images agree on a grid of samples (within 1 per channel).
bool Agree(const QImage& ours, const QImage& theirs)
{
    if (ours.size() != theirs.size())
        return false;
    for (int y = 0; y < ours.height(); y += std::max(1, ours.height() / 97)) {
        for (int x = 0; x < ours.width(); x += std::max(1, ours.width() / 89)) {
            const QColor a = ours.pixelColor(x, y), b = theirs.pixelColor(x, y);
            if (std::abs(a.red() - b.red()) > 1 || std::abs(a.green() - b.green()) > 1
                || std::abs(a.blue() - b.blue()) > 1)
                return false;
        }
    }
    return true;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: pngbench FILE [RUNS]\n");
        return 2;
    }
    const std::string path = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    std::vector<double> ours, theirs;
    QImage reference;
    auto runOurs = [&] {
        QImage image;
        QString error;
        QElapsedTimer t;
        t.start();
        const png::Result result = png::Decode(path, &image, &error, nullptr, qint64(4) << 30);
        const double ms = t.nsecsElapsed() / 1e6;
        if (result != png::Result::Decoded) {
            std::fprintf(stderr, "png::Decode did not decode %s: %s\n", path.c_str(), qPrintable(error));
            std::exit(1);
        }
        if (reference.isNull())
            reference = image;
        else if (image != reference) {
            std::fprintf(stderr, "png::Decode gave another image the second time\n");
            std::exit(1);
        }
        return ms;
    };
    auto runTheirs = [&] {
        QImage image;
        std::string error;
        QElapsedTimer t;
        t.start();
        const bool decoded = SpngDecode(path, &image, &error);
        const double ms = t.nsecsElapsed() / 1e6;
        if (!decoded) {
            std::fprintf(stderr, "libspng did not decode %s: %s\n", path.c_str(), error.c_str());
            std::exit(1);
        }
        if (!Agree(reference, image)) {
            std::fprintf(stderr, "libspng's pixels differ from png::Decode's\n");
            std::exit(1);
        }
        return ms;
    };
    runOurs(); // warm: the file in the page cache, the reference image
    runTheirs();
    for (int i = 0; i < runs; ++i) {
        if (i % 2 == 0) {
            ours.push_back(runOurs());
            theirs.push_back(runTheirs());
        } else {
            theirs.push_back(runTheirs());
            ours.push_back(runOurs());
        }
    }
    std::printf("image %dx%d\n", reference.width(), reference.height());
    std::printf("pantrel_ms %.1f (%.1f-%.1f)\n", Median(ours), *std::min_element(ours.begin(), ours.end()),
        *std::max_element(ours.begin(), ours.end()));
    std::printf("libspng_ms %.1f (%.1f-%.1f)\n", Median(theirs), *std::min_element(theirs.begin(), theirs.end()),
        *std::max_element(theirs.begin(), theirs.end()));
    std::printf("ratio pantrel/libspng: %.2f\n", Median(ours) / Median(theirs));
    return 0;
}
