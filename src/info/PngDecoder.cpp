/*
 * Decodes non-interlaced grey and true-colour PNG files of 8 or 16 bits per sample on two threads.
 * Decode reads the chunks, checks their CRCs and inflates the image data into a ring of whole
 * rows, while RowLoop takes the rows out, sums them, undoes their filters and writes the pixels.
 * The Pipe's byte counters, guarded by its lock, tell either side how far it may go, and Stop
 * releases both. The row thread must be joined before its results are read. Files outside this
 * subset give NotHandled, so that another reader can try them.
 */
#include "info/PngDecoder.h"
#include "platform/UniqueFd.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <condition_variable>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace png {
namespace {

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr size_t kReadBlock = 1 << 20;
// The inflated rows waiting for the second thread, at most this many bytes.
constexpr size_t kRingBytes = 8 << 20;
// Inflate at most this much before handing it over, so both threads keep busy.
constexpr size_t kHandOver = 256 << 10;
// With at most 8 bytes per pixel this keeps a row within 128 MiB and lets the size products below
// fit into 64 bits.
constexpr uint32_t kMaxDimension = 1u << 24;

enum ColorType : uint8_t { kGrey = 0, kRgb = 2, kGreyAlpha = 4, kRgba = 6 };

uint32_t BigEndian32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The array of five takes a four-letter literal with its terminator; only the four letters are
// read.
uint32_t ChunkType(const char (&name)[5])
{
    return BigEndian32(reinterpret_cast<const uint8_t*>(name));
}

// Buffered reads of a file descriptor.
class Reader {
public:
    explicit Reader(int fd) : fFd(fd), fBuffer(kReadBlock) {}

    // Up to `max` bytes now available (at least one, unless the file ended or failed).
    const uint8_t* Take(size_t max, size_t* got)
    {
        // The result points into the buffer and holds only until the next Take, which may refill
        // it. It can be shorter than `max`, so callers loop.
        if (fPos == fEnd && !Fill()) {
            *got = 0;
            return nullptr;
        }
        *got = std::min(max, fEnd - fPos);
        const uint8_t* p = fBuffer.data() + fPos;
        fPos += *got;
        return p;
    }

    bool Read(void* to, size_t n)
    {
        auto* out = static_cast<uint8_t*>(to);
        while (n > 0) {
            // A field may straddle two buffer fills, so it is put together from as many pieces as
            // needed. False means the file ended or failed first, with `to` partly written.
            size_t got = 0;
            const uint8_t* p = Take(n, &got);
            if (!p)
                return false;
            std::memcpy(out, p, got);
            out += got;
            n -= got;
        }
        return true;
    }

private:
    bool Fill()
    {
        for (;;) {
            const ssize_t n = ::read(fFd, fBuffer.data(), fBuffer.size());
            // A signal may interrupt the read before any data came; that is not an error. End of
            // file and real errors both return false.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            fPos = 0;
            fEnd = size_t(n);
            return true;
        }
    }

    int fFd;
    std::vector<uint8_t> fBuffer;
    size_t fPos = 0;
    size_t fEnd = 0;
};

struct Header {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t depth = 0;
    uint8_t colorType = 0;
    size_t channels = 0;
    size_t pixelBytes = 0; // bytes of one pixel in a row (the filters' distance)
    size_t rowBytes = 0;   // one row without its filter byte
};

// The rows travel from the inflating thread to the row thread through a ring of
// whole rows; `produced` and `consumed` count bytes since the start.
struct Pipe {
    // Its size is a multiple of the row stride, so a row never wraps around the end and can be
    // read in one piece.
    std::vector<uint8_t> ring;
    std::mutex lock;
    std::condition_variable changed;
    // The counts only grow, and produced - consumed is the number of bytes waiting. A position in
    // the ring is the count modulo the ring's size.
    uint64_t produced = 0; // under lock
    uint64_t consumed = 0; // under lock
    bool stop = false;     // under lock
    // Set by the row thread when the rows it got are bad (an unknown filter).
    bool badRows = false;
    // This sum and badRows need no lock: the row thread alone writes them, and Decode reads them
    // only after joining it.
    uint32_t adler = 1; // of every byte the row thread consumed

    void Stop()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            stop = true;
        }
        changed.notify_all();
    }
    // `counter` must be one of this pipe's two counts. Changing it under the lock keeps a waiter
    // from missing the change between its test and its sleep.
    void Set(uint64_t& counter, uint64_t value)
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            counter = value;
        }
        changed.notify_all();
    }
    // Waits until `counter` is at least `want` and gives its value then (when
    // `seen` is not null); false when the pipe stopped first.
    bool WaitFor(const uint64_t& counter, uint64_t want, uint64_t* seen = nullptr)
    {
        std::unique_lock<std::mutex> hold(lock);
        // Tested under the lock on each wake-up, so spurious wake-ups do no harm. A stop wins even
        // when the count has been reached too.
        changed.wait(hold, [&] { return stop || counter >= want; });
        if (seen)
            *seen = counter;
        return !stop;
    }
};

// Picks whichever of left (a), above (b) and upper left (c) is nearest to a + b - c. For 10, 20
// and 15 the estimate is 15, the distances are 5, 5 and 0, and c is taken. Ties go to a, then b;
// the format fixes that order, and another would garble the picture.
uint8_t Paeth(uint8_t a, uint8_t b, uint8_t c)
{
    const int p = int(a) + int(b) - int(c);
    const int pa = std::abs(p - int(a));
    const int pb = std::abs(p - int(b));
    const int pc = std::abs(p - int(c));
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

// Undoes one row's filter: `raw` (filter byte first) into `cur`, given the row above.
bool Unfilter(const uint8_t* raw, uint8_t* cur, const uint8_t* prev, size_t n, size_t bpp)
{
    const uint8_t* in = raw + 1;
    switch (raw[0]) {
    case 0:
        std::memcpy(cur, in, n);
        return true;
    // Left neighbour: the first pixel has none, so its bytes are copied. Sums wrap modulo 256 on
    // purpose, here and in the filters below.
    case 1:
        for (size_t i = 0; i < bpp; ++i)
            cur[i] = in[i];
        for (size_t i = bpp; i < n; ++i)
            cur[i] = uint8_t(in[i] + cur[i - bpp]);
        return true;
    case 2:
        for (size_t i = 0; i < n; ++i)
            cur[i] = uint8_t(in[i] + prev[i]);
        return true;
    // Average of left and above, rounded down. The sum is taken as unsigned because it can exceed
    // a byte: 200 and 100 give 300, then 150. The first pixel counts its missing left neighbour as
    // 0.
    case 3:
        for (size_t i = 0; i < bpp; ++i)
            cur[i] = uint8_t(in[i] + (prev[i] >> 1));
        for (size_t i = bpp; i < n; ++i)
            cur[i] = uint8_t(in[i] + ((unsigned(cur[i - bpp]) + prev[i]) >> 1));
        return true;
    case 4:
        // With left and upper left both 0, Paeth always gives the byte above, so the first pixel
        // needs no call.
        for (size_t i = 0; i < bpp; ++i)
            cur[i] = uint8_t(in[i] + prev[i]);
        for (size_t i = bpp; i < n; ++i)
            cur[i] = uint8_t(in[i] + Paeth(cur[i - bpp], prev[i], prev[i - bpp]));
        return true;
    default:
        return false;
    }
}

// A 16-bit sample to 8 bits, rounded.
inline uint32_t To8(const uint8_t* p)
{
    const uint32_t v = uint32_t(p[0]) << 8 | p[1];
    // Maps 65535 to 255 and rounds to the nearest: 255 gives (65025 + 32767) / 65535 = 1, where
    // taking only the high byte would give 0.
    return (v * 255 + 32767) / 65535;
}

inline uint32_t Premultiply(uint32_t c, uint32_t a)
{
    // c * a / 255 rounded, without a division. For c = 200 and a = 128: t = 25728, t >> 8 = 100,
    // (25728 + 100) >> 8 = 100. An alpha of 255 returns c unchanged, and 0 gives 0.
    const uint32_t t = c * a + 128;
    return (t + (t >> 8)) >> 8;
}

// One unfiltered row into the image's pixels.
void WriteRow(const Header& h, const uint8_t* in, uint32_t* out)
{
    // Pixels are written as 0xAARRGGBB words. Multiplying a grey value by 0x010101 repeats it in
    // red, green and blue: 0x40 becomes 0x404040. Types without alpha get 0xff there; the others
    // are premultiplied, as the image format chosen in Decode expects.
    const uint32_t w = h.width;
    if (h.depth == 8) {
        switch (h.colorType) {
        case kGrey:
            for (uint32_t x = 0; x < w; ++x)
                out[x] = 0xff000000u | uint32_t(in[x]) * 0x010101u;
            return;
        case kRgb:
            for (uint32_t x = 0; x < w; ++x, in += 3)
                out[x] = 0xff000000u | uint32_t(in[0]) << 16 | uint32_t(in[1]) << 8 | in[2];
            return;
        case kGreyAlpha:
            for (uint32_t x = 0; x < w; ++x, in += 2) {
                const uint32_t a = in[1];
                out[x] = a << 24 | Premultiply(in[0], a) * 0x010101u;
            }
            return;
        case kRgba:
            for (uint32_t x = 0; x < w; ++x, in += 4) {
                const uint32_t a = in[3];
                out[x] = a << 24 | Premultiply(in[0], a) << 16 | Premultiply(in[1], a) << 8 | Premultiply(in[2], a);
            }
            return;
        }
        return;
    }
    switch (h.colorType) {
    case kGrey:
        for (uint32_t x = 0; x < w; ++x, in += 2)
            out[x] = 0xff000000u | To8(in) * 0x010101u;
        return;
    case kRgb:
        for (uint32_t x = 0; x < w; ++x, in += 6)
            out[x] = 0xff000000u | To8(in) << 16 | To8(in + 2) << 8 | To8(in + 4);
        return;
    case kGreyAlpha:
        for (uint32_t x = 0; x < w; ++x, in += 4) {
            const uint32_t a = To8(in + 2);
            out[x] = a << 24 | Premultiply(To8(in), a) * 0x010101u;
        }
        return;
    case kRgba:
        for (uint32_t x = 0; x < w; ++x, in += 8) {
            const uint32_t a = To8(in + 6);
            out[x] = a << 24 | Premultiply(To8(in), a) << 16 | Premultiply(To8(in + 2), a) << 8
                | Premultiply(To8(in + 4), a);
        }
        return;
    }
}

// The row thread: takes rows off the ring, checks them into the Adler-32 sum,
// undoes their filters and writes their pixels.
void RowLoop(const Header& h, Pipe& pipe, QImage& image)
{
    const size_t stride = h.rowBytes + 1;
    const size_t ringRows = pipe.ring.size() / stride;
    // Two rows, zeroed because the first row's filter must see a row of zeros above it.
    std::vector<uint8_t> rows(2 * h.rowBytes, 0);
    uint8_t* prev = rows.data();
    uint8_t* cur = rows.data() + h.rowBytes;
    for (uint32_t y = 0; y < h.height; ++y) {
        // The count at which row y is complete, filter byte included: with a stride of 301, row 2
        // needs 903 bytes.
        const uint64_t end = uint64_t(y + 1) * stride;
        if (!pipe.WaitFor(pipe.produced, end))
            return;
        const uint8_t* raw = pipe.ring.data() + (y % ringRows) * stride;
        // The checksum covers the filter bytes as well, so it is taken over the raw row while that
        // is still in the ring.
        pipe.adler = uint32_t(adler32_z(pipe.adler, raw, stride));
        if (!Unfilter(raw, cur, prev, h.rowBytes, h.pixelBytes)) {
            pipe.badRows = true;
            // Wakes the inflating thread, which could otherwise wait forever for room that nobody
            // frees.
            pipe.Stop();
            return;
        }
        // The raw row is not needed after this, so its space is handed back before the pixels are
        // written. Doing it before Unfilter would let the other thread overwrite the row while it
        // is being read.
        pipe.Set(pipe.consumed, end);
        WriteRow(h, cur, reinterpret_cast<uint32_t*>(image.scanLine(int(y))));
        // The row just decoded becomes the row above the next one; the older buffer is reused.
        std::swap(prev, cur);
    }
}

// Expects the 13 data bytes of the IHDR chunk. False stands for a header that is invalid or
// describes a kind of image not decoded here.
bool ParseHeader(const uint8_t* d, Header* h)
{
    h->width = BigEndian32(d);
    h->height = BigEndian32(d + 4);
    h->depth = d[8];
    h->colorType = d[9];
    const uint8_t compression = d[10], filter = d[11], interlace = d[12];
    if (h->width == 0 || h->height == 0 || h->width > kMaxDimension || h->height > kMaxDimension)
        return false;
    if (compression != 0 || filter != 0 || interlace != 0 || (h->depth != 8 && h->depth != 16))
        return false;
    // Palette images end up in the default case, as do unknown colour types.
    switch (h->colorType) {
    case kGrey: h->channels = 1; break;
    case kRgb: h->channels = 3; break;
    case kGreyAlpha: h->channels = 2; break;
    case kRgba: h->channels = 4; break;
    default: return false;
    }
    // 16-bit RGBA has 4 channels of 2 bytes, so 8 bytes per pixel; a row 100 pixels wide then has
    // 800 bytes.
    h->pixelBytes = h->channels * (h->depth / 8);
    h->rowBytes = size_t(h->width) * h->pixelBytes;
    return true;
}

class Inflater {
public:
    // Negative window bits ask zlib for raw deflate data. Decode handles the wrapper's header and
    // checksum itself, so that the summing can run on the row thread.
    Inflater() { fOk = inflateInit2(&fStream, -MAX_WBITS) == Z_OK; }
    ~Inflater()
    {
        if (fOk)
            inflateEnd(&fStream);
    }
    // zlib's inner state points back to its z_stream, so a copy would not work.
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    bool ok() const { return fOk; }
    z_stream* operator->() { return &fStream; }
    z_stream* get() { return &fStream; }

private:
    z_stream fStream{};
    bool fOk = false;
};

} // namespace

// Returns Decoded with *image set, NotHandled for a file that this decoder cannot finish, or
// Failed. Failed sets *error for an image too large or short of memory, but not for a cancel.
// *image is left untouched unless decoding succeeds.
Result Decode(const std::string& path, QImage* image, QString* error, const CancelToken* cancel, qint64 maxBytes)
{
    auto cancelled = [cancel] { return cancel && cancel->Cancelled(); };
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid())
        return Result::NotHandled;
    Reader in(fd.Get());
    // Signature (8), chunk length and type (8), IHDR data (13) and its CRC (4): the data starts at
    // offset 16 and the CRC at 29.
    uint8_t start[8 + 8 + 13 + 4];
    if (!in.Read(start, sizeof start) || std::memcmp(start, kSignature, 8) != 0)
        return Result::NotHandled;
    if (BigEndian32(start + 8) != 13 || BigEndian32(start + 12) != ChunkType("IHDR"))
        return Result::NotHandled;
    if (uint32_t(crc32_z(0, start + 12, 4 + 13)) != BigEndian32(start + 29))
        return Result::NotHandled;
    Header h;
    if (!ParseHeader(start + 16, &h))
        return Result::NotHandled;

    const bool alpha = h.colorType == kGreyAlpha || h.colorType == kRgba;
    // Counts four bytes per finished pixel and runs before the ring and the image are allocated,
    // so a huge header costs no memory.
    if (qint64(h.width) * qint64(h.height) * 4 > maxBytes) {
        *error = QString("The image is too large (%1 x %2).").arg(h.width).arg(h.height);
        return Result::Failed;
    }

    const size_t stride = h.rowBytes + 1;
    const uint64_t total = uint64_t(stride) * h.height;
    Pipe pipe;
    // As many whole rows as fit into kRingBytes, but no more than the image has and at least two.
    // 8-bit RGBA 1000 pixels wide has a stride of 4001, so 8388608 / 4001 gives 2096 rows. Very
    // wide rows may exceed the limit because of the minimum.
    const size_t ringRows = std::max<size_t>(2, std::min<size_t>(h.height, kRingBytes / stride));
    pipe.ring.resize(ringRows * stride);
    const uint64_t ringSize = pipe.ring.size();

    Inflater z;
    if (!z.ok())
        return Result::NotHandled;

    // The zlib wrapper around the deflate data: two header bytes, four of Adler-32 after.
    uint8_t wrapper[6];
    // Counted byte by byte, since the wrapper's header and checksum may be split over several
    // reads or IDAT chunks.
    size_t wrapperHead = 0, wrapperTail = 0;
    bool streamEnded = false, sawData = false;
    uint64_t produced = 0; // the inflating thread's own count
    QImage pixels;
    // The row thread uses h, pipe and pixels by reference. Once it runs, each return below
    // therefore goes through abandon or finishRows, which join it before those locals go away.
    Crew rows; // the row stage, once the first data chunk has come
    bool rowsRunning = false;
    // After a complete stream all rows are in the ring and the thread ends by itself; stopping it
    // then would lose the last ones. Otherwise it may be waiting for rows that never come and must
    // be stopped before the join.
    auto finishRows = [&] {
        if (rowsRunning) {
            if (!streamEnded)
                pipe.Stop();
            rows.Join();
            rowsRunning = false;
        }
    };
    auto abandon = [&](Result result) {
        pipe.Stop();
        finishRows();
        return result;
    };

    // One chunk per turn: length and type, data, CRC. IEND ends the loop.
    for (;;) {
        uint8_t head[8];
        if (!in.Read(head, 8))
            return abandon(Result::NotHandled);
        const uint32_t length = BigEndian32(head);
        const uint32_t type = BigEndian32(head + 4);
        if (length > 0x7fffffffu)
            return abandon(Result::NotHandled);
        // The CRC covers the type and the data but not the length.
        uLong crc = crc32_z(0, head + 4, 4);

        if (type == ChunkType("IDAT")) {
            // The image is allocated and the thread started only now, so a file rejected for an
            // earlier chunk costs neither.
            if (!sawData) {
                sawData = true;
                pixels = QImage(int(h.width), int(h.height), alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
                if (pixels.isNull()) {
                    *error = QString("Not enough memory for the image (%1 x %2).").arg(h.width).arg(h.height);
                    return Result::Failed;
                }
                rowsRunning = rows.Run([&](const CancelToken&) { RowLoop(h, pipe, pixels); });
                if (!rowsRunning)
                    return Result::NotHandled; // no thread for the rows: the image reader decodes it
            }
            uint32_t left = length;
            // The chunk is fed in pieces as the reader's buffer holds them, which also makes a
            // cancel take effect within a long chunk.
            while (left > 0) {
                if (cancelled())
                    return abandon(Result::Failed);
                size_t got = 0;
                const uint8_t* data = in.Take(left, &got);
                if (!data)
                    return abandon(Result::NotHandled);
                left -= uint32_t(got);
                crc = crc32_z(crc, data, got);
                while (got > 0 && wrapperHead < 2) {
                    wrapper[wrapperHead++] = *data++;
                    --got;
                    // Accepts only the deflate method, no preset dictionary, and a header
                    // divisible by 31: 0x78 0x9c is 30876 = 31 * 996.
                    if (wrapperHead == 2
                        && ((wrapper[0] & 0x0f) != 8 || (wrapper[1] & 0x20) != 0 || (wrapper[0] << 8 | wrapper[1]) % 31 != 0))
                        return abandon(Result::NotHandled);
                }
                if (streamEnded) {
                    while (got > 0 && wrapperTail < 4) {
                        wrapper[2 + wrapperTail++] = *data++;
                        --got;
                    }
                    continue; // bytes past the stream's end are ignored
                }
                z->next_in = const_cast<Bytef*>(data);
                z->avail_in = uInt(got);
                while (z->avail_in > 0 && !streamEnded) {
                    uint8_t scratch[1];
                    uint64_t room = 0;
                    if (produced < total) {
                        // Room on the ring: not over what the row thread still reads, nor past its end.
                        uint64_t consumed = 0;
                        // Waits for at least one free byte. With a ring of 1000 bytes and 1500
                        // produced, consumed must reach 501. The ring holds two rows or more, so
                        // when it is full it contains a complete row the other thread can free.
                        if (!pipe.WaitFor(pipe.consumed, produced + 1 > ringSize ? produced + 1 - ringSize : 0,
                                &consumed))
                            return abandon(Result::NotHandled);
                        // The smallest of free space, distance to the ring's end, bytes still due
                        // and one hand-over. With a ring of 1000, 1500 produced and 900 consumed,
                        // 400 are free and 500 remain to the end, so 400 are offered.
                        room = std::min<uint64_t>({ringSize - (produced - consumed), ringSize - produced % ringSize,
                            total - produced, kHandOver});
                        z->next_out = pipe.ring.data() + produced % ringSize;
                    } else {
                        // Every row is in: only the stream's end may follow.
                        room = sizeof scratch;
                        z->next_out = scratch;
                    }
                    z->avail_out = uInt(room);
                    const uInt inBefore = z->avail_in;
                    const int status = inflate(z.get(), Z_NO_FLUSH);
                    // Z_BUF_ERROR only means that this call could not move on; the progress test
                    // below decides whether that is fatal.
                    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
                        return abandon(Result::NotHandled);
                    const uint64_t made = room - z->avail_out;
                    // Without this test, a call that neither takes input nor gives output would
                    // repeat forever.
                    if (made == 0 && z->avail_in == inBefore && status != Z_STREAM_END)
                        return abandon(Result::NotHandled); // no progress
                    if (produced >= total) {
                        if (made > 0)
                            return abandon(Result::NotHandled); // more data than rows
                    } else if (made > 0) {
                        produced += made;
                        // Published only after inflate has written the bytes, so the row thread
                        // never reads space that is not filled yet.
                        pipe.Set(pipe.produced, produced);
                    }
                    if (status == Z_STREAM_END) {
                        streamEnded = true;
                        if (produced != total)
                            return abandon(Result::NotHandled); // fewer rows than the header says
                    }
                }
                if (streamEnded) {
                    // What inflate left over starts with the Adler-32 bytes; those missing here
                    // are picked up from later data by the streamEnded branch above.
                    const size_t rest = z->avail_in;
                    const uint8_t* tail = z->next_in;
                    for (size_t i = 0; i < rest && wrapperTail < 4; ++i)
                        wrapper[2 + wrapperTail++] = tail[i];
                }
            }
        } else {
            // Chunks this decoder leaves to the general reader: transparency, EXIF
            // orientation, and any critical chunk but the palette (allowed as a
            // suggestion for true-colour images).
            const bool critical = (head[4] & 0x20) == 0;
            if (type == ChunkType("tRNS") || type == ChunkType("eXIf")
                || (critical && type != ChunkType("IEND") && type != ChunkType("PLTE")))
                return abandon(Result::NotHandled);
            uint32_t left = length;
            // The contents are not used, but they have to be read to reach the next chunk and to
            // check the CRC.
            while (left > 0) {
                size_t got = 0;
                const uint8_t* data = in.Take(left, &got);
                if (!data)
                    return abandon(Result::NotHandled);
                crc = crc32_z(crc, data, got);
                left -= uint32_t(got);
            }
        }
        uint8_t stored[4];
        if (!in.Read(stored, 4) || uint32_t(crc) != BigEndian32(stored))
            return abandon(Result::NotHandled);
        if (type == ChunkType("IEND"))
            break;
    }
    // From here the row thread is finished, so badRows, adler and the pixels can be read without
    // the lock.
    finishRows();
    if (!streamEnded || wrapperTail != 4 || pipe.badRows)
        return Result::NotHandled;
    // The file stores the sum of the unpacked bytes with the highest byte first. A mismatch means
    // damaged data even though each chunk's CRC was right.
    if (pipe.adler != BigEndian32(wrapper + 2))
        return Result::NotHandled;
    // A cancel during the last rows is still honoured, and the finished picture is dropped.
    if (cancelled())
        return Result::Failed;
    *image = std::move(pixels);
    return Result::Decoded;
}

} // namespace png
