#include "panes/RowStore.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>
#include <stdexcept>
#include <sys/mman.h>

// A slab is kSlabBytes long and aligned to kSlabBytes, so a slot finds its slab by
// masking its address. The slab's bookkeeping sits in front of its slots; slots are
// carved from the untouched end first (pages are touched only as rows arrive), and
// freed slots are kept in a list threaded through them.
struct SlotPool::Slab {
    Slab* prev;
    Slab* next;
    void* freeList;
    uint32_t used;   // slots handed out and not freed
    uint32_t carved; // slots taken from the untouched end so far
    bool linked;     // in the pool's list of slabs with a free slot
};

// A thread's spare slots of one pool.
struct SlotPool::Cache {
    SlotPool* pool = nullptr;
    int count = 0;
    void* slots[kCacheSlots];
};

namespace {
constexpr size_t kSlotsOffset = 64; // the slab header, rounded to a cache line
static_assert(sizeof(void*) == 8);

// Pools get a place in every thread's caches, up to this many (the rows and the
// name store take 33); later pools go to their slabs every time.
constexpr int kMaxCachedPools = 48;
std::atomic<int> gCachedPools{0};

// The caches of one thread; what they hold goes back to the pools when it ends.
struct ThreadCaches {
    SlotPool::Cache caches[kMaxCachedPools];
    ~ThreadCaches()
    {
        for (SlotPool::Cache& cache : caches)
            if (cache.pool)
                cache.pool->FlushThisThread();
    }
};
thread_local ThreadCaches tCaches;

char* SlotsOf(void* slab)
{
    return static_cast<char*>(slab) + kSlotsOffset;
}
} // namespace

SlotPool::SlotPool(size_t slotSize)
    : fSlotSize(slotSize), fCapacity(uint32_t((kSlabBytes - kSlotsOffset) / slotSize))
{
    const int index = gCachedPools.fetch_add(1);
    fCacheIndex = index < kMaxCachedPools ? index : -1;
    static_assert(sizeof(Slab) <= kSlotsOffset);
    if (slotSize < sizeof(void*) || slotSize % 8 != 0 || slotSize > kMaxSlot)
        std::abort(); // a programming error: no pool of such slots is ever made
}

SlotPool::Slab* SlotPool::NewSlab()
{
    // Map twice the size and keep the aligned middle.
    void* raw = ::mmap(nullptr, 2 * kSlabBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    const uintptr_t start = uintptr_t(raw);
    const uintptr_t aligned = (start + kSlabBytes - 1) & ~uintptr_t(kSlabBytes - 1);
    if (aligned > start)
        ::munmap(raw, aligned - start);
    if (const uintptr_t end = start + 2 * kSlabBytes, tail = aligned + kSlabBytes; end > tail)
        ::munmap(reinterpret_cast<void*>(tail), end - tail);
    auto* slab = new (reinterpret_cast<void*>(aligned)) Slab{nullptr, nullptr, nullptr, 0, 0, false};
    ++fSlabs;
    return slab;
}

void SlotPool::Link(Slab* slab)
{
    slab->prev = nullptr;
    slab->next = fPartial;
    if (fPartial)
        fPartial->prev = slab;
    fPartial = slab;
    slab->linked = true;
}

void SlotPool::Unlink(Slab* slab)
{
    if (slab->prev)
        slab->prev->next = slab->next;
    else
        fPartial = slab->next;
    if (slab->next)
        slab->next->prev = slab->prev;
    slab->prev = slab->next = nullptr;
    slab->linked = false;
}

SlotPool::Cache* SlotPool::ThisThreadCache()
{
    if (fCacheIndex < 0)
        return nullptr;
    Cache* cache = &tCaches.caches[fCacheIndex];
    cache->pool = this;
    return cache;
}

void* SlotPool::Allocate()
{
    Cache* cache = ThisThreadCache();
    if (!cache) {
        std::lock_guard lock(fLock);
        return TakeLocked();
    }
    if (cache->count == 0) {
        std::lock_guard lock(fLock);
        while (cache->count < kCacheBatch)
            cache->slots[cache->count++] = TakeLocked();
    }
    return cache->slots[--cache->count];
}

void SlotPool::Free(void* slot)
{
    if (!slot)
        return;
    Cache* cache = ThisThreadCache();
    if (!cache) {
        std::lock_guard lock(fLock);
        PutLocked(slot);
        return;
    }
    if (cache->count == kCacheSlots) {
        // The oldest half goes back; the newest, still warm, stay.
        std::lock_guard lock(fLock);
        for (int i = 0; i < kCacheBatch; ++i)
            PutLocked(cache->slots[i]);
        std::copy(cache->slots + kCacheBatch, cache->slots + kCacheSlots, cache->slots);
        cache->count -= kCacheBatch;
    }
    cache->slots[cache->count++] = slot;
}

void SlotPool::FlushThisThread()
{
    Cache* cache = ThisThreadCache();
    if (!cache || cache->count == 0)
        return;
    std::lock_guard lock(fLock);
    while (cache->count > 0)
        PutLocked(cache->slots[--cache->count]);
}

void* SlotPool::TakeLocked()
{
    if (!fPartial)
        Link(NewSlab());
    Slab* slab = fPartial;
    void* slot;
    if (slab->freeList) {
        slot = slab->freeList;
        slab->freeList = *static_cast<void**>(slot);
    } else {
        slot = SlotsOf(slab) + size_t(slab->carved) * fSlotSize;
        ++slab->carved;
    }
    ++slab->used;
    if (!slab->freeList && slab->carved == fCapacity)
        Unlink(slab); // full
    return slot;
}

void SlotPool::PutLocked(void* slot)
{
    auto* slab = reinterpret_cast<Slab*>(uintptr_t(slot) & ~uintptr_t(kSlabBytes - 1));
    *static_cast<void**>(slot) = slab->freeList;
    slab->freeList = slot;
    --slab->used;
    if (!slab->linked)
        Link(slab);
    // An empty slab goes back to the system unless it is the only one with room,
    // so that a list emptied and filled again does not map and unmap each time.
    if (slab->used == 0 && (slab->prev || slab->next)) {
        Unlink(slab);
        ::munmap(slab, kSlabBytes);
        --fSlabs;
    }
}

size_t SlotPool::SlabBytes() const
{
    std::lock_guard lock(fLock);
    return fSlabs * kSlabBytes;
}

// ---------------------------------------------------------------- names

namespace {
// Texts up to kMaxPooledText bytes are kept in slots of 8-byte steps; longer ones
// (paths in query views) come from the general heap.
constexpr size_t kTextStep = 8;
constexpr size_t kMaxPooledText = 256;
constexpr size_t kTextClasses = kMaxPooledText / kTextStep;

SlotPool& TextPool(size_t bytes)
{
    static const std::array<SlotPool*, kTextClasses> pools = [] {
        std::array<SlotPool*, kTextClasses> made{};
        for (size_t i = 0; i < kTextClasses; ++i)
            made[i] = new SlotPool((i + 1) * kTextStep);
        return made;
    }();
    return *pools[(bytes + kTextStep - 1) / kTextStep - 1];
}
} // namespace

namespace rowstore {
SlotPool& Rows()
{
    // Sized by DirListItem's own operator new, which checks the size it is asked for.
    static SlotPool* const pool = new SlotPool(56);
    return *pool;
}

char* AllocateText(size_t bytes)
{
    if (bytes > kMaxPooledText) {
        void* text = std::malloc(bytes);
        if (!text)
            throw std::bad_alloc();
        return static_cast<char*>(text);
    }
    return static_cast<char*>(TextPool(bytes).Allocate());
}

void FreeText(char* text, size_t bytes)
{
    if (bytes > kMaxPooledText)
        std::free(text);
    else
        TextPool(bytes).Free(text);
}

void UseCompactHeap()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
        ::mallopt(M_TRIM_THRESHOLD, 512 * 1024);
    });
}
} // namespace rowstore

// ---------------------------------------------------------------- RowName

void RowName::Release()
{
    if (!IsInline())
        rowstore::FreeText(const_cast<char*>(CStr()), Length() + 1);
    fBytes[0] = 0;
    fBytes[kInline] = kInline;
}

void RowName::Assign(std::string_view text)
{
    if (!IsInline() && text.size() == Length()) {
        // Same length: the stored slot fits (text may even be this name itself).
        std::memmove(const_cast<char*>(CStr()), text.data(), text.size());
        return;
    }
    if (text.size() <= kInline) {
        char copy[kInline];
        if (!text.empty())
            std::memcpy(copy, text.data(), text.size()); // text may point into this name
        Release();
        if (!text.empty())
            std::memcpy(fBytes, copy, text.size());
        fBytes[text.size()] = 0;
        fBytes[kInline] = uint8_t(kInline - text.size());
        return;
    }
    if (text.size() >= UINT32_MAX)
        throw std::length_error("name too long");
    char* stored = rowstore::AllocateText(text.size() + 1);
    std::memcpy(stored, text.data(), text.size());
    stored[text.size()] = 0;
    Release();
    const uint32_t length = uint32_t(text.size());
    std::memcpy(fBytes, &stored, sizeof stored);
    std::memcpy(fBytes + sizeof(char*), &length, sizeof length);
    fBytes[kInline] = kStoredTag;
}
