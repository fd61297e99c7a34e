/*
 * Decompresses a gzip file once from start to end while noting restart points, then decompresses
 * the stretches between them in parallel. The Builder's Read() inflates block by block and keeps a
 * running CRC and the last output, which AddPoint() stores; Take() gives the points away after the
 * end. The SpanReader's helpers claim span numbers under one lock, run InflateSpan() without it
 * and leave the buffers in a map, from which Read() takes them in file order. Files are read by
 * offset, so the helpers can share one descriptor.
 */
#include "archive/GzipIndex.h"

#include "platform/Worker.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include <unistd.h>

namespace {
constexpr size_t kInBytes = 256 * 1024;
constexpr size_t kOutBytes = 256 * 1024;
// Points kept at most: past that, every other one goes (the spans double).
constexpr size_t kMostPoints = 1024;

// pread that takes EINTR; false on a failure.
ssize_t ReadAt(int fd, unsigned char* into, size_t size, uint64_t at)
{
    // The result may be shorter than asked for, and is 0 at the end of the file; callers go on
    // from the offset they really reached.
    for (;;) {
        const ssize_t n = ::pread(fd, into, size, off_t(at));
        if (n >= 0 || errno != EINTR)
            return n;
    }
}
} // namespace

// ---------------------------------------------------------------- Builder

GzipIndex::Builder::Builder(int fd)
    : fFd(fd), fIn(new unsigned char[kInBytes]), fOut(new unsigned char[kOutBytes]),
      fIndex(std::make_shared<GzipIndex>())
{
    fReady = inflateInit2(&fStream, 15 + 16) == Z_OK; // gzip only
    fFailed = !fReady;
    fCrc = crc32(0, nullptr, 0);
}

GzipIndex::Builder::~Builder()
{
    if (fReady)
        inflateEnd(&fStream);
}

// Read() calls this at a block boundary, after take(), so that fCrc and fLast reach exactly up to
// total_out.
void GzipIndex::Builder::AddPoint()
{
    std::vector<Point>& points = fIndex->fPoints;
    if (!points.empty())
        points.back().crc = fCrc; // its span ends here
    if (points.size() == kMostPoints) {
        // Every other point goes, each span left taking the one after it
        // along, and points come half as often from here on.
        std::vector<Point> fewer;
        fewer.reserve(kMostPoints / 2 + 1);
        for (size_t i = 0; i < points.size(); i += 2) {
            Point p = std::move(points[i]);
            if (i + 1 < points.size()) {
                // The length of the span being merged in, which crc32_combine needs. With 1024
                // points, i = 1022 has no point 1024 after its partner, so that span ends at
                // total_out. 512 points remain, and the first thinning takes fSpan from 4 to 8
                // MiB.
                const uint64_t nextEnd = i + 2 < points.size() ? points[i + 2].out : fStream.total_out;
                p.crc = crc32_combine(p.crc, points[i + 1].crc, z_off_t(nextEnd - points[i + 1].out));
            }
            fewer.push_back(std::move(p));
        }
        points = std::move(fewer);
        fSpan *= 2;
    }
    if (!points.empty() && fStream.total_out - points.back().out > kLongestSpan)
        fUsable = false;
    Point p;
    // The input inflate has not used yet is taken off: with 262144 bytes read and 1000 left, the
    // span begins at byte 261144. Blocks need not end on a byte boundary, so the low three bits of
    // data_type tell how many bits of the byte before still belong to the span.
    p.in = fAt - fStream.avail_in;
    p.bits = fStream.data_type & 7;
    p.out = fStream.total_out;
    p.window.assign(fLast, fLast + fLastSize);
    points.push_back(std::move(p));
    fCrc = crc32(0, nullptr, 0);
}

ptrdiff_t GzipIndex::Builder::Read(const void** out)
{
    if (fFailed)
        return -1;
    if (fEnded)
        return 0;
    fStream.next_out = fOut.get();
    fStream.avail_out = kOutBytes;
    size_t seen = 0; // of the output in fOut, taken into the CRC and the window
    // Runs after each inflate call and takes in only what that call added, since several blocks
    // can land in one output buffer.
    auto take = [&] {
        const size_t made = kOutBytes - fStream.avail_out;
        if (made == seen)
            return;
        const unsigned char* fresh = fOut.get() + seen;
        const size_t n = made - seen;
        fCrc = crc32(fCrc, fresh, uInt(n));
        if (n >= kWindow) {
            std::memcpy(fLast, fresh + n - kWindow, kWindow);
            fLastSize = kWindow;
        } else {
            // Slides the window: with 32768 bytes held and 10000 fresh ones, the newest 22768 move
            // to the front and the fresh ones follow. The two ranges can overlap, hence memmove.
            const size_t keep = std::min(fLastSize, kWindow - n);
            std::memmove(fLast, fLast + fLastSize - keep, keep);
            std::memcpy(fLast + keep, fresh, n);
            fLastSize = keep + n;
        }
        seen = made;
    };
    for (;;) {
        if (fStream.avail_in == 0) {
            const ssize_t n = ReadAt(fFd, fIn.get(), kInBytes, fAt);
            if (n <= 0) { // a failure, or the file ends before the stream
                fFailed = true;
                return -1;
            }
            fAt += uint64_t(n);
            fStream.next_in = fIn.get();
            fStream.avail_in = uInt(n);
        }
        // Z_BLOCK makes inflate return at block boundaries, the places where a point can be set.
        // Z_BUF_ERROR only means that no progress was possible, so the loop carries on.
        const int r = inflate(&fStream, Z_BLOCK);
        if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) {
            fFailed = true;
            return -1;
        }
        // Must come before AddPoint(), which stores the CRC and the window as they are now.
        take();
        if (r == Z_STREAM_END) {
            // One member with nothing after it, or it is left to libarchive.
            unsigned char more;
            // A failed read here (-1) is refused too, as only a 0 proves that the file ends.
            if (fStream.avail_in > 0 || ReadAt(fFd, &more, 1, fAt) != 0) {
                fFailed = true;
                return -1;
            }
            fEnded = true;
            std::vector<Point>& points = fIndex->fPoints;
            if (!points.empty()) {
                points.back().crc = fCrc;
                if (fStream.total_out - points.back().out > kLongestSpan)
                    fUsable = false;
            }
            fIndex->fTotalOut = fStream.total_out;
            fIndex->fTotalIn = fAt;
            *out = fOut.get();
            return ptrdiff_t(seen);
        }
        // At a block's end (bit 128), not the last block's (bit 64).
        const bool boundary = (fStream.data_type & 128) && !(fStream.data_type & 64);
        // Z_BLOCK also stops right after the gzip header, so the first point lies at output 0 with
        // an empty window, and the spans cover the output from its beginning.
        if (boundary
            && (fIndex->fPoints.empty() || fStream.total_out - fIndex->fPoints.back().out >= fSpan))
            AddPoint();
        if (fStream.avail_out == 0) {
            *out = fOut.get();
            return ptrdiff_t(kOutBytes);
        }
    }
}

std::shared_ptr<const GzipIndex> GzipIndex::Builder::Take()
{
    if (!fEnded || !fUsable || fIndex->fPoints.size() < 2)
        return nullptr; // a file of one span gains nothing
    // The index is moved out, so this may be called only once after a successful end.
    return std::move(fIndex);
}

// ---------------------------------------------------------------- spans

bool GzipIndex::InflateSpan(int fd, const GzipIndex& index, size_t span, std::vector<unsigned char>* out)
{
    const Point& p = index.fPoints[span];
    const uint64_t end = span + 1 < index.fPoints.size() ? index.fPoints[span + 1].out : index.fTotalOut;
    out->resize(size_t(end - p.out));
    z_stream s{};
    // Negative window bits mean raw deflate data: a span begins in the middle of the stream, with
    // no gzip header before it.
    if (inflateInit2(&s, -15) != Z_OK)
        return false;
    bool ok = true;
    uint64_t at = p.in;
    if (p.bits) {
        unsigned char before;
        // The span's first bits are the high ones of the byte before. With bits = 3 and the byte
        // 10110110, the shift by 5 leaves 101, which is fed to inflate ahead of the whole bytes.
        ok = at > 0 && ReadAt(fd, &before, 1, at - 1) == 1
            && inflatePrime(&s, p.bits, before >> (8 - p.bits)) == Z_OK;
    }
    // Matches in the span may point back up to 32 KiB before its start, so that output has to be
    // in place first.
    if (ok && !p.window.empty())
        ok = inflateSetDictionary(&s, p.window.data(), uInt(p.window.size())) == Z_OK;
    std::unique_ptr<unsigned char[]> in(new unsigned char[kInBytes]);
    s.next_out = out->data();
    s.avail_out = uInt(out->size());
    // Stops once the span's output is full, wherever the input then stands; the CRC below decides
    // whether it is the right data.
    while (ok && s.avail_out > 0) {
        if (s.avail_in == 0) {
            const ssize_t n = ReadAt(fd, in.get(), kInBytes, at);
            if (n <= 0) {
                ok = false;
                break;
            }
            at += uint64_t(n);
            s.next_in = in.get();
            s.avail_in = uInt(n);
        }
        const int r = inflate(&s, Z_NO_FLUSH);
        if (r == Z_STREAM_END && s.avail_out > 0)
            ok = false; // the stream ends before the span does
        else if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR)
            ok = false;
    }
    inflateEnd(&s);
    return ok && crc32(crc32(0, nullptr, 0), out->data(), uInt(out->size())) == p.crc;
}

// Owned jointly by the reader and its helpers. The lock guards the counters, the flags and the
// map; the descriptor is only used, not closed here.
struct GzipIndex::SpanReader::Shared {
    int fd = -1;
    std::shared_ptr<const GzipIndex> index;
    size_t ahead = 2;
    std::mutex lock;
    std::condition_variable changed;
    // Keyed by span number, because helpers can finish out of order.
    std::map<size_t, std::vector<unsigned char>> ready;
    size_t next = 0;     // the span to decompress next
    size_t consumed = 0; // spans handed out
    unsigned ended = 0, jobs = 0;
    bool stop = false, failed = false;
};

GzipIndex::SpanReader::SpanReader(int fd, std::shared_ptr<const GzipIndex> index, unsigned threads)
    : fShared(std::make_shared<Shared>())
{
    fShared->fd = fd;
    fShared->index = std::move(index);
    threads = std::max(1u, threads);
    fShared->ahead = threads + 2;
    fShared->jobs = threads;
    for (unsigned i = 0; i < threads; ++i) {
        const bool started = fCrew.Run([shared = fShared](const CancelToken& token) {
            std::unique_lock guard(shared->lock);
            const size_t spans = shared->index->Points().size();
            for (;;) {
                // Bounds the memory: with 4 threads ahead is 6, so after 10 spans handed out only
                // those up to number 15 may be started.
                shared->changed.wait(guard, [&] {
                    return shared->stop || shared->failed || token.Cancelled() || shared->next >= spans
                        || shared->next < shared->consumed + shared->ahead;
                });
                if (shared->stop || shared->failed || token.Cancelled() || shared->next >= spans)
                    break;
                // Claimed under the lock, so that no two helpers take the same span.
                const size_t span = shared->next++;
                guard.unlock();
                std::vector<unsigned char> out;
                const bool ok = InflateSpan(shared->fd, *shared->index, span, &out);
                guard.lock();
                if (ok)
                    shared->ready.emplace(span, std::move(out));
                else
                    shared->failed = true;
                // Wakes everyone, since the reader and the helpers wait on the same condition.
                shared->changed.notify_all();
            }
            ++shared->ended;
            shared->changed.notify_all();
        });
        if (!started) {
            // No thread for it: one helper fewer, and none at all fails the read.
            std::lock_guard guard(fShared->lock);
            // Helpers started earlier may already be running, hence the lock. Were jobs not
            // lowered, Read() could wait for an end that never comes; at 0 it equals ended at once
            // and Read() returns -1.
            --fShared->jobs;
            fShared->ahead = fShared->jobs + 2;
        }
    }
}

GzipIndex::SpanReader::~SpanReader()
{
    {
        std::lock_guard guard(fShared->lock);
        // Set under the lock, so a helper about to wait cannot miss it. One that is decompressing
        // finishes its span first.
        fShared->stop = true;
        fShared->changed.notify_all();
    }
    fCrew.Join();
}

ptrdiff_t GzipIndex::SpanReader::Read(const void** out)
{
    Shared& s = *fShared;
    const size_t spans = s.index->Points().size();
    std::unique_lock guard(s.lock);
    if (s.consumed >= spans)
        return 0;
    // Once every job has ended, what is not there never comes.
    s.changed.wait(guard, [&] { return s.failed || s.ready.count(s.consumed) > 0 || s.ended == s.jobs; });
    // A span that is ready is still handed out after another one failed; the error shows at the
    // first span that is not there.
    auto it = s.ready.find(s.consumed);
    if (it == s.ready.end())
        return -1;
    // Keeps the buffer alive for the caller until the next Read().
    fCurrent = std::move(it->second);
    s.ready.erase(it);
    ++s.consumed;
    fInputDone = s.consumed < spans ? s.index->Points()[s.consumed].in : s.index->TotalIn();
    // The higher consumed count lets a waiting helper start another span.
    s.changed.notify_all();
    *out = fCurrent.data();
    return ptrdiff_t(fCurrent.size());
}
