// Places in a gzip file where its decompression can begin besides its start
// (access points, as zlib's zran example makes them): at a deflate block
// boundary every kSpan bytes of output or so, each with the 32 KiB of output
// before it and the CRC-32 of the output up to the next. The listing of a gzip
// tar too long to keep in memory makes them as it decompresses the file once
// (Builder); the unpacking then decompresses the spans between them on several
// threads at once (SpanReader), each span checked against its CRC.
//
// Only a file of one gzip member, with nothing after it, gets points. At most
// 1024 are kept (past that, every other one goes and the spans double); a span
// longer than kLongestSpan (a block that decompresses to that much, or a file
// of more than 64 GiB) leaves the file without them, so that what the spans
// hold in memory stays bounded.
#pragma once
#include "platform/Worker.h"

#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class GzipIndex {
public:
    static constexpr uint64_t kSpan = 4 << 20;
    static constexpr uint64_t kLongestSpan = 64 << 20;
    static constexpr size_t kWindow = 32768;

    struct Point {
        uint64_t in = 0;  // the first compressed byte of the span (whole bytes)
        int bits = 0;     // bits of the byte before `in` that the span begins with
        uint64_t out = 0; // the first decompressed byte of the span
        uint32_t crc = 0; // of the span's output
        std::vector<unsigned char> window; // the output before `out` (up to kWindow)
    };
    const std::vector<Point>& Points() const { return fPoints; }
    uint64_t TotalOut() const { return fTotalOut; }
    uint64_t TotalIn() const { return fTotalIn; }

    // Decompresses a file from its start, handing out the output in turn and
    // noting the points on the way.
    class Builder {
    public:
        explicit Builder(int fd);
        ~Builder();
        Builder(const Builder&) = delete;
        Builder& operator=(const Builder&) = delete;
        // The next output: its size, 0 at the end of the member, -1 when the
        // file is damaged (or is not one gzip member alone).
        ptrdiff_t Read(const void** out);
        // The points, once Read() returned 0 (null otherwise, or when the file
        // got none).
        std::shared_ptr<const GzipIndex> Take();

    private:
        void AddPoint();
        int fFd;
        z_stream fStream{};
        bool fReady = false, fEnded = false, fFailed = false, fUsable = true;
        uint64_t fAt = 0; // of the file, read so far
        std::unique_ptr<unsigned char[]> fIn, fOut;
        unsigned char fLast[kWindow]; // the last output
        size_t fLastSize = 0;
        uint32_t fCrc = 0; // of the span being made
        uint64_t fSpan = kSpan; // output between points, doubled when they are thinned
        std::shared_ptr<GzipIndex> fIndex;
    };

    // Decompresses the spans of a file on a crew of a few helpers, a bounded
    // number ahead of the reader, and hands them out in order. The helpers
    // always run (see Crew), so a reader that is itself a pool job never waits
    // for spans that a busy pool would not start.
    class SpanReader {
    public:
        SpanReader(int fd, std::shared_ptr<const GzipIndex> index, unsigned threads);
        ~SpanReader(); // stops the threads and waits for them
        SpanReader(const SpanReader&) = delete;
        SpanReader& operator=(const SpanReader&) = delete;
        // The next span's output: its size, 0 after the last, -1 when a span
        // could not be decompressed or is not what the listing saw.
        ptrdiff_t Read(const void** out);
        // The compressed bytes behind what was handed out so far.
        uint64_t InputDone() const { return fInputDone; }

    private:
        struct Shared;
        std::shared_ptr<Shared> fShared;
        std::vector<unsigned char> fCurrent;
        uint64_t fInputDone = 0;
        Crew fCrew; // last: its helpers use what is above
    };

    // Decompresses one span into `out` (sized to it); false when it fails or
    // its CRC differs.
    static bool InflateSpan(int fd, const GzipIndex& index, size_t span, std::vector<unsigned char>* out);

private:
    std::vector<Point> fPoints;
    uint64_t fTotalOut = 0, fTotalIn = 0;
};
