// The decompressed stream of the compressed tar listed last, kept in memory so
// that unpacking that archive (F5 right after Enter) and listing it again (a
// folder inside it opened) read the stream from memory instead of
// decompressing the file once more. One stream is kept at a time, at most
// Bound() bytes; of a longer gzip stream, its access points are kept instead
// (GzipIndex), from which its spans decompress side by side. Either belongs
// to the file as it was
// when listed (its device, node, size and change times) and is never used for
// a file that differs in any of them. A stream unused for kIdleSeconds is
// given back at the next look-up or keep.
//
// Thread-safe: listings and unpackings run on workers.
#pragma once
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

class GzipIndex;

class KeptTarStream {
public:
    // What tells one state of a file from another.
    struct Identity {
        dev_t device = 0;
        ino_t node = 0;
        off_t size = 0;
        timespec modified{}, changed{};
        bool operator==(const Identity& other) const;
    };
    static std::optional<Identity> IdentityOf(int fd);
    static std::optional<Identity> IdentityOf(const std::string& path);

    // Bytes of decompressed stream, growing up to a bound fixed when it is
    // made (address space reserved at once, memory taken as it is written).
    class Buffer {
    public:
        explicit Buffer(size_t bound);
        ~Buffer();
        Buffer(const Buffer&) = delete;
        Buffer& operator=(const Buffer&) = delete;
        // False (and nothing appended) when the bytes would pass the bound.
        bool Append(const void* bytes, size_t size);
        const char* Data() const { return fData; }
        size_t Size() const { return fSize; }
        // Makes the memory for the first `bytes` ready ahead of writing.
        void Reserve(size_t bytes);
        // The same for the `bytes` after what is written, on another thread
        // than the one that writes them, until `stop` (which Append and
        // Reserve must not be called beside).
        void Prepare(size_t bytes, const std::atomic<bool>& stop) const;
        // For writing in place (after Reserve): where the next bytes go, how
        // many fit, and that `size` more were written there.
        char* End() { return fData + fSize; }
        size_t Room() const { return fBound - fSize; }
        void Grew(size_t size) { fSize += std::min(size, Room()); }

    private:
        char* fData = nullptr;
        size_t fSize = 0;
        size_t fBound = 0;
        size_t fReserved = 0; // made ready so far
    };

    // The longest stream kept: 256 MiB, less on a machine with under 4 GiB
    // (or what LimitBound set, when that is less).
    static size_t Bound();
    // Keeps streams of at most `bytes` from now on (tests use it to reach the
    // access points with small files).
    static void LimitBound(size_t bytes);
    static constexpr int kIdleSeconds = 300;

    // Keeps `stream` as `path`'s (replacing whatever was kept).
    static void Keep(const std::string& path, const Identity& identity, std::shared_ptr<const Buffer> stream);
    // The stream kept for `path` in the state `identity`, or null.
    static std::shared_ptr<const Buffer> Find(const std::string& path, const Identity& identity);
    // Keeps the access points of `path`'s gzip stream (replacing whatever was kept).
    static void KeepIndex(const std::string& path, const Identity& identity, std::shared_ptr<const GzipIndex> index);
    static std::shared_ptr<const GzipIndex> FindIndex(const std::string& path, const Identity& identity);
    // Gives back whatever is kept.
    static void Forget();
};
