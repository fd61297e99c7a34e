/*
 * Holds, for the whole process, one decompressed stream or the access points of one gzip stream,
 * filed under the path and state of its file. A caller takes the file's identity, fills a Buffer
 * and hands it over with Keep or KeepIndex; a later Find or FindIndex gives it back when path and
 * identity both match. One mutex guards the record, while its contents are shared, so a reader
 * goes on using what it got after the record was replaced or forgotten.
 */
#include "archive/KeptTarStream.h"

#include "archive/GzipIndex.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
using Clock = std::chrono::steady_clock;
#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23; // Linux 5.14
#endif

struct Kept {
    std::mutex lock;
    std::string path;
    KeptTarStream::Identity identity;
    std::shared_ptr<const KeptTarStream::Buffer> stream;
    std::shared_ptr<const GzipIndex> index;
    // Set on each keep and each hit; a miss leaves it alone. The clock is steady, so a change of
    // the system time neither expires a stream nor prolongs its stay.
    Clock::time_point lastUse;

    // Lets go of a stream unused for too long (lock held).
    void Expire()
    {
        if ((stream || index) && Clock::now() - lastUse > std::chrono::seconds(KeptTarStream::kIdleSeconds)) {
            stream.reset();
            index.reset();
            path.clear();
        }
    }
};

Kept& TheKept()
{
    // Reached through a pointer that is not deleted, so no destructor runs at exit under a worker
    // still in a look-up.
    static Kept* const kept = new Kept; // used by workers until the process ends
    return *kept;
}

std::optional<KeptTarStream::Identity> FromStat(const struct stat& st)
{
    if (!S_ISREG(st.st_mode))
        return std::nullopt;
    KeptTarStream::Identity id;
    id.device = st.st_dev;
    id.node = st.st_ino;
    id.size = st.st_size;
    id.modified = st.st_mtim;
    id.changed = st.st_ctim;
    return id;
}

bool SameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}
} // namespace

bool KeptTarStream::Identity::operator==(const Identity& other) const
{
    // The change time catches a file rewritten at the same size whose modification time was then
    // set back.
    return device == other.device && node == other.node && size == other.size && SameTime(modified, other.modified)
        && SameTime(changed, other.changed);
}

std::optional<KeptTarStream::Identity> KeptTarStream::IdentityOf(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 ? FromStat(st) : std::nullopt;
}

std::optional<KeptTarStream::Identity> KeptTarStream::IdentityOf(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? FromStat(st) : std::nullopt;
}

KeptTarStream::Buffer::Buffer(size_t bound) : fBound(bound)
{
    if (bound == 0)
        return;
    void* area = ::mmap(nullptr, bound, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (area == MAP_FAILED)
        fBound = 0; // keeps nothing
    else
        fData = static_cast<char*>(area);
}

void KeptTarStream::Buffer::Reserve(size_t bytes)
{
    // Memory is taken ahead of the writing a few megabytes at a time, in one
    // call each: a stream of a hundred megabytes otherwise costs tens of
    // thousands of page faults. (Huge pages are not asked for: their
    // compaction can stall for longer than the faults take.)
    constexpr size_t kStep = 4 << 20;
    if (!fData || bytes <= fReserved)
        return;
    // With nothing reserved, a request for 100 bytes readies 4 MiB, or the whole bound if that is
    // smaller; later calls for up to 4 MiB return at once.
    const size_t upTo = std::min(fBound, std::max(bytes, fReserved + kStep));
    // A failure other than EINVAL still counts as done: the pages come by ordinary faults when
    // written, and the same range is not tried again.
    if (::madvise(fData + fReserved, upTo - fReserved, kPopulateWrite) == 0 || errno != EINVAL)
        fReserved = upTo;
    else
        fReserved = fBound; // an older kernel: the faults it is
}

KeptTarStream::Buffer::~Buffer()
{
    if (fData)
        ::munmap(fData, fBound);
}

void KeptTarStream::Buffer::Prepare(size_t bytes, const std::atomic<bool>& stop) const
{
    constexpr size_t kStep = 2 << 20;
    char* const from = fData + fSize;
    const size_t most = std::min(bytes, fBound - fSize);
    for (size_t at = 0; fData && at < most && !stop.load(std::memory_order_relaxed); at += kStep)
        if (::madvise(from + at, std::min(kStep, most - at), kPopulateWrite) != 0)
            return;
}

bool KeptTarStream::Buffer::Append(const void* bytes, size_t size)
{
    // Written as a subtraction, which cannot wrap because fSize stays within fBound; after a
    // failed mapping both are 0 and any non-empty piece is refused.
    if (size > fBound - fSize)
        return false;
    Reserve(fSize + size);
    std::memcpy(fData + fSize, bytes, size);
    fSize += size;
    return true;
}

namespace {
std::atomic<size_t> gLimit{SIZE_MAX};
}

size_t KeptTarStream::Bound()
{
    constexpr size_t kMost = size_t(256) << 20;
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    // A sixteenth of the memory: 2 GiB gives 128 MiB, while 4 GiB and more give the full 256 MiB.
    // When the system does not tell, 64 MiB is taken.
    const size_t bound = pages <= 0 || pageSize <= 0 ? kMost / 4 : std::min(kMost, size_t(pages) * size_t(pageSize) / 16);
    return std::min(bound, gLimit.load(std::memory_order_relaxed));
}

void KeptTarStream::LimitBound(size_t bytes)
{
    gLimit.store(bytes, std::memory_order_relaxed);
}

void KeptTarStream::Keep(const std::string& path, const Identity& identity, std::shared_ptr<const Buffer> stream)
{
    Kept& kept = TheKept();
    // Declared before the guard and so destroyed after it: unmapping a large stream does not hold
    // up other threads at the lock.
    std::shared_ptr<const Buffer> old;
    std::shared_ptr<const GzipIndex> oldIndex;
    std::lock_guard guard(kept.lock);
    old = std::move(kept.stream); // freed once the lock is let go (and its last user is done)
    // The index goes as well, so at most one of the two is set and the shared path and identity
    // describe it.
    oldIndex = std::move(kept.index);
    kept.path = path;
    kept.identity = identity;
    kept.stream = std::move(stream);
    kept.lastUse = Clock::now();
}

std::shared_ptr<const KeptTarStream::Buffer> KeptTarStream::Find(const std::string& path, const Identity& identity)
{
    Kept& kept = TheKept();
    std::lock_guard guard(kept.lock);
    kept.Expire();
    if (!kept.stream || kept.path != path || !(kept.identity == identity))
        return nullptr;
    kept.lastUse = Clock::now();
    return kept.stream;
}

void KeptTarStream::KeepIndex(const std::string& path, const Identity& identity, std::shared_ptr<const GzipIndex> index)
{
    Kept& kept = TheKept();
    std::shared_ptr<const Buffer> old;
    std::shared_ptr<const GzipIndex> oldIndex;
    std::lock_guard guard(kept.lock);
    old = std::move(kept.stream);
    oldIndex = std::move(kept.index);
    kept.path = path;
    kept.identity = identity;
    kept.index = std::move(index);
    kept.lastUse = Clock::now();
}

std::shared_ptr<const GzipIndex> KeptTarStream::FindIndex(const std::string& path, const Identity& identity)
{
    Kept& kept = TheKept();
    std::lock_guard guard(kept.lock);
    kept.Expire();
    if (!kept.index || kept.path != path || !(kept.identity == identity))
        return nullptr;
    kept.lastUse = Clock::now();
    return kept.index;
}

void KeptTarStream::Forget()
{
    Kept& kept = TheKept();
    std::shared_ptr<const Buffer> old;
    std::shared_ptr<const GzipIndex> oldIndex;
    std::lock_guard guard(kept.lock);
    old = std::move(kept.stream);
    oldIndex = std::move(kept.index);
    // With both pointers null no look-up can match, so the old identity may stay.
    kept.path.clear();
}
