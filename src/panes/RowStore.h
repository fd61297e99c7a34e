// Compact storage for the rows of the lists: a big folder has a million of them,
// so a row avoids the general heap's per-object header and rounding.
// - SlotPool hands out slots of one size from large aligned slabs (freed slots are
//   reused, an empty slab goes back to the system). It is thread-safe: rows are
//   built on worker threads and freed on the GUI thread. Each thread keeps a few
//   dozen slots of its own, so the pool's lock is taken once per many slots.
// - RowName keeps a name of up to 15 bytes inside itself and a longer one in the
//   shared name store (slots of a few sizes), so most names cost nothing beyond
//   their row.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

class SlotPool {
public:
    // Slots of `slotSize` bytes (a multiple of 8, at most kMaxSlot).
    explicit SlotPool(size_t slotSize);
    ~SlotPool() = delete; // pools live as long as the process
    SlotPool(const SlotPool&) = delete;
    SlotPool& operator=(const SlotPool&) = delete;

    static constexpr size_t kSlabBytes = 256 * 1024;
    static constexpr size_t kMaxSlot = 1024;

    // A slot of the pool's size, 8-byte aligned; throws std::bad_alloc when the
    // system has no memory left.
    void* Allocate();
    // Gives back a slot this pool handed out (on any thread).
    void Free(void* slot);
    // Gives the calling thread's spare slots back to the slabs (a thread does so
    // when it ends).
    void FlushThisThread();

    // Bytes of the slabs held, for tests and benchmarks.
    size_t SlabBytes() const;
    size_t SlotSize() const { return fSlotSize; }

    // The slots a thread keeps, and how many go to or come from the slabs at once.
    static constexpr int kCacheSlots = 64;
    static constexpr int kCacheBatch = 32;
    struct Cache;

private:
    struct Slab;
    Slab* NewSlab();
    void Link(Slab* slab);
    void Unlink(Slab* slab);
    void* TakeLocked();
    void PutLocked(void* slot);
    Cache* ThisThreadCache();

    const size_t fSlotSize;
    const uint32_t fCapacity; // slots per slab
    mutable std::mutex fLock;
    Slab* fPartial = nullptr; // slabs with a free slot, most recently freed into first
    size_t fSlabs = 0;
    int fCacheIndex; // the pool's place in each thread's caches; -1: none
};

// A byte string (a file name or, in query views, a path): short ones inline, longer
// ones in the shared name store. Always NUL-terminated.
class RowName {
public:
    RowName() { fBytes[kInline] = kInline; }
    explicit RowName(std::string_view text) : RowName() { Assign(text); }
    ~RowName() { Release(); }
    RowName(const RowName&) = delete;
    RowName& operator=(const RowName&) = delete;

    void Assign(std::string_view text);
    std::string_view View() const { return {CStr(), Length()}; }
    const char* CStr() const
    {
        if (IsInline())
            return reinterpret_cast<const char*>(fBytes);
        const char* text;
        std::memcpy(&text, fBytes, sizeof text);
        return text;
    }
    size_t Length() const
    {
        if (IsInline())
            return kInline - fBytes[kInline];
        uint32_t length;
        std::memcpy(&length, fBytes + sizeof(char*), sizeof length);
        return length;
    }
    std::string String() const { return std::string(View()); }

    // Names up to this many bytes stay inside the object.
    static constexpr uint8_t kInline = 15;

private:
    static constexpr uint8_t kStoredTag = 0xFF;
    bool IsInline() const { return fBytes[kInline] != kStoredTag; }
    void Release();

    // Inline: the bytes, a NUL, and in the last byte kInline minus the length (so
    // a name of kInline bytes ends in the NUL that byte then is). Stored: the
    // text's address, its length (32 bits), and kStoredTag in the last byte.
    alignas(8) unsigned char fBytes[kInline + 1];
};
static_assert(sizeof(RowName) == 16);

namespace rowstore {
// The pool of the rows of directory lists (DirListItem).
SlotPool& Rows();
// Storage for `bytes` bytes of name text (the NUL included), and its release.
char* AllocateText(size_t bytes);
void FreeText(char* text, size_t bytes);
// Sets the process's heap to keep buffers of 256 KiB and more in mappings of their
// own and to give free memory at the end of a heap back at once; called when the
// first list model is made (later calls do nothing). glibc otherwise raises both
// limits after each large buffer it frees: the temporary arrays of a big listing
// then grow inside the worker threads' heaps and stay resident, tens of megabytes
// at a million rows, which nothing gives back.
void UseCompactHeap();
} // namespace rowstore
