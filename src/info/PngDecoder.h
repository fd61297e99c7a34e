// A PNG decoder for the viewer's common case: non-interlaced greyscale, RGB,
// greyscale with alpha and RGBA images of 8 or 16 bits per sample, decoded
// straight into the format the view paints (RGB32, or premultiplied ARGB32 for
// images with alpha) in one pass. Inflating runs on the calling thread while a
// crew helper checks the zlib stream's checksum, undoes the row filters and
// writes the pixels, so the two halves of the work overlap. Chunk checksums and
// the stream's Adler-32 are verified.
//
// Anything else (palettes, fewer than 8 bits, interlacing, transparency chunks,
// EXIF orientation, a file that is not a PNG) and any damaged or truncated file
// is left to QImageReader, which reports it in its own words: the result then
// says NotHandled.
#pragma once
#include "platform/Worker.h"

#include <QImage>
#include <QString>

#include <string>

namespace png {

enum class Result { Decoded, NotHandled, Failed };

// Decodes the PNG at `path` into `image`. `cancel` (may be null) stops the
// decode soon after it is set (the result is then Failed). Images of more than
// `maxBytes` of decoded pixels, or that do not fit in memory, are refused (Failed).
Result Decode(const std::string& path, QImage* image, QString* error, const CancelToken* cancel, qint64 maxBytes);

} // namespace png
