// The compact row storage: names inline or stored, the slot pool, and what a
// 56-byte row keeps of an entry or of the texts an FTP or archive listing gives.
#include "panes/DirListItem.h"
#include "panes/DirModel.h"
#include "panes/RowStore.h"
#include "platform/MimeTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <malloc.h>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace {
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

std::string Text(size_t length, char first)
{
    std::string s(length, 'x');
    for (size_t i = 0; i < length; ++i)
        s[i] = char(first + i % 23);
    return s;
}

struct stat Status(mode_t mode, dev_t device, ino_t node, off_t size = 0, time_t mtime = 1700000000)
{
    struct stat st {};
    st.st_mode = mode;
    st.st_dev = device;
    st.st_ino = node;
    st.st_size = size;
    st.st_mtime = mtime;
    return st;
}
} // namespace

// Every length on both sides of the inline limit and of the pooled store, assigned
// over every other: the text, its length and the NUL after it survive.
TEST(RowName, KeepsEveryLengthAcrossReassignments)
{
    const std::vector<size_t> lengths{0, 1, 14, 15, 16, 17, 40, 255, 256, 257, 5000};
    for (size_t from : lengths) {
        for (size_t to : lengths) {
            RowName name(Text(from, 'a'));
            ASSERT_EQ(name.View(), Text(from, 'a')) << from;
            const std::string next = Text(to, 'A');
            name.Assign(next);
            EXPECT_EQ(name.View(), next) << from << " -> " << to;
            EXPECT_EQ(name.Length(), to);
            EXPECT_EQ(std::strlen(name.CStr()), to) << from << " -> " << to;
            EXPECT_EQ(name.String(), next);
        }
    }
}

// A name given its own text, or a part of it, again.
TEST(RowName, AssignsFromItself)
{
    for (size_t length : {size_t(10), size_t(15), size_t(30)}) {
        RowName name(Text(length, 'a'));
        name.Assign(name.View());
        EXPECT_EQ(name.View(), Text(length, 'a'));
        name.Assign(name.View().substr(1));
        EXPECT_EQ(name.View(), Text(length, 'a').substr(1)) << length;
        name.Assign(name.View().substr(0, 3));
        EXPECT_EQ(name.View(), Text(length, 'a').substr(1, 3)) << length;
    }
}

// Slots are distinct, aligned and reused; slabs that empty go back to the system.
TEST(SlotPool, ReusesSlotsAndReturnsEmptySlabs)
{
    auto* pool = new SlotPool(56); // pools live as long as the process
    const size_t perSlab = (SlotPool::kSlabBytes - 64) / 56;
    std::vector<void*> taken;
    for (size_t i = 0; i < 5 * perSlab; ++i) {
        void* slot = pool->Allocate();
        ASSERT_EQ(uintptr_t(slot) % 8, 0u);
        std::memset(slot, int(i), 56);
        taken.push_back(slot);
    }
    EXPECT_EQ(std::set<void*>(taken.begin(), taken.end()).size(), taken.size());
    EXPECT_GE(pool->SlabBytes(), 5 * SlotPool::kSlabBytes);
    EXPECT_LE(pool->SlabBytes(), 6 * SlotPool::kSlabBytes); // and a thread's few spare slots

    void* freed = taken[7];
    pool->Free(freed);
    EXPECT_EQ(pool->Allocate(), freed);

    for (void* slot : taken)
        pool->Free(slot);
    EXPECT_LE(pool->SlabBytes(), 2 * SlotPool::kSlabBytes); // this thread keeps a few slots
    pool->FlushThisThread();
    EXPECT_EQ(pool->SlabBytes(), SlotPool::kSlabBytes); // one kept for the next list
    EXPECT_NE(pool->Allocate(), nullptr);
}

// Rows built on several threads and freed on another, as the lister and the GUI do.
TEST(SlotPool, ServesSeveralThreads)
{
    auto* pool = new SlotPool(24);
    constexpr int kThreads = 6, kEach = 20000;
    std::vector<std::vector<void*>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                auto* slot = static_cast<uint64_t*>(pool->Allocate());
                slot[0] = slot[1] = slot[2] = uint64_t(t) << 32 | uint64_t(i);
                made[size_t(t)].push_back(slot);
            }
        });
    for (auto& thread : threads)
        thread.join();
    std::set<void*> all;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; ++i) {
            auto* slot = static_cast<uint64_t*>(made[size_t(t)][size_t(i)]);
            ASSERT_EQ(slot[2], uint64_t(t) << 32 | uint64_t(i)); // nobody else wrote it
            all.insert(slot);
        }
    EXPECT_EQ(all.size(), size_t(kThreads * kEach));
    std::thread freer([&] {
        for (void* slot : all)
            pool->Free(slot);
    });
    freer.join(); // its spare slots went back as it ended
    EXPECT_EQ(pool->SlabBytes(), SlotPool::kSlabBytes);
}

// What a row of an entry keeps: the node (devices beyond 32 bits too), the mode,
// size and time; folders and links count as folders or files as before.
TEST(DirListItem, KeepsTheEntryItWasBuiltFrom)
{
    struct Case {
        mode_t mode;
        dev_t device;
        bool targetIsFile;
        DirListItem::Kind kind;
        bool isDir;
        int64_t size;
    };
    const dev_t wide = (dev_t(1) << 40) | 7;
    const Case cases[] = {
        {S_IFREG | 0644, 2049, false, DirListItem::Kind::File, false, 5000},
        {S_IFDIR | 0755, 0xFFFFFFFFu, false, DirListItem::Kind::Directory, true, 0},
        {S_IFLNK | 0777, wide, true, DirListItem::Kind::Link, false, 0},
        {S_IFLNK | 0777, wide + 1, false, DirListItem::Kind::Link, true, 0},
        {S_IFIFO | 0600, 41, false, DirListItem::Kind::Other, true, 0},
    };
    ino_t node = 100;
    for (const Case& c : cases) {
        const struct stat st = Status(c.mode, c.device, ++node, 5000);
        const struct stat target = Status(S_IFREG | 0644, c.device, 9);
        DirListItem row("entry-with-a-longer-name", st, c.targetIsFile ? &target : nullptr);
        EXPECT_EQ(row.GetNode(), (node_ref{c.device, node})) << c.mode;
        EXPECT_TRUE(row.HasEntry());
        EXPECT_EQ(row.GetMode(), uint32_t(c.mode));
        EXPECT_EQ(row.GetKind(), c.kind);
        EXPECT_EQ(row.IsDir(), c.isDir) << c.mode;
        EXPECT_EQ(row.GetSize(), c.size);
        EXPECT_EQ(row.GetMTime(), 1700000000);
        EXPECT_EQ(row.GetEntryName(), "entry-with-a-longer-name");
    }
}

// FTP and archive rows: no node, their own texts; the ".." row shows "--".
TEST(DirListItem, TextRowsShowTheirTexts)
{
    DirListItem file("notes.txt", "2048", "Jan 5 2024", "-rw-r--r--");
    EXPECT_FALSE(file.HasEntry());
    EXPECT_EQ(file.GetNode(), node_ref{});
    EXPECT_EQ(file.GetSize(), 2048);
    EXPECT_EQ(file.DateText("%D"), "Jan 5 2024");
    EXPECT_EQ(file.GetPermissions(), "-rw-r--r--");
    EXPECT_EQ(file.ShownType(), nullptr);

    // Sizes of 2 GiB and more are whole (archive members, FTP files); a size
    // the source does not know shows "--" and counts nothing.
    const struct {
        const char* text;
        int64_t size;
        const char* shown;
    } sizes[] = {
        {"3221225472", 3221225472, "3145728 K"},
        {"5368709124", 5368709124, "5242880 K"},
        {"18446744073709551615", INT64_MAX, "9007199254740991 K"},
        {"--", 0, "--"},
        {"", 0, "--"},
    };
    for (const auto& s : sizes) {
        DirListItem row("member", s.text, "Jan 5 2024", "---------");
        EXPECT_EQ(row.GetSize(), s.size) << s.text;
        EXPECT_EQ(row.SizeText(), s.shown) << s.text;
    }

    DirListItem folder("sub", "4096", "Jan 6 2024", "drwxr-xr-x");
    EXPECT_TRUE(folder.IsDir());
    EXPECT_EQ(folder.GetSize(), 0);
    EXPECT_EQ(folder.SizeText(), "[Directory]");

    DirListItem parent;
    EXPECT_TRUE(parent.IsParent());
    EXPECT_TRUE(parent.IsDir());
    EXPECT_EQ(parent.GetEntryName(), "..");
    EXPECT_EQ(parent.SizeText(), "--");
    EXPECT_EQ(parent.DateText("%D"), "--");
    EXPECT_EQ(parent.GetPermissions(), "--");

    // Read from the disk after all, the row shows the entry.
    const struct stat st = Status(S_IFREG | 0600, 5, 77, 10);
    file.Update("notes.txt", &st, nullptr);
    EXPECT_TRUE(file.HasEntry());
    EXPECT_EQ(file.GetPermissions(), "rw-------");
    EXPECT_EQ(file.SizeText(), "10 Bytes");
}

// A folder's shown total: in its Size cell only (sorting sees 0), gone when the
// row is read again; files show their own size whatever is set.
TEST(DirListItem, ShownFolderSizeStaysOutOfSorting)
{
    const struct stat dirSt = Status(S_IFDIR | 0755, 5, 10);
    DirListItem folder("folder", dirSt, nullptr);
    EXPECT_EQ(folder.SizeText(), "[Directory]");
    folder.SetShownDirSize(0);
    EXPECT_EQ(folder.SizeText(), "0 K");
    folder.SetShownDirSize(3 * 1024 * 1024);
    EXPECT_EQ(folder.SizeText(), "3072 K");
    EXPECT_EQ(folder.GetSize(), 0);
    folder.Update("folder", &dirSt, nullptr);
    EXPECT_EQ(folder.SizeText(), "[Directory]");

    const struct stat fileSt = Status(S_IFREG | 0644, 5, 11, 100);
    DirListItem file("file", fileSt, nullptr);
    file.SetShownDirSize(999999);
    EXPECT_EQ(file.SizeText(), "100 Bytes");
    EXPECT_EQ(file.GetSize(), 100);
}

// The identified type outlives a rename of the same file, not a new file.
TEST(DirListItem, IdentifiedTypeFollowsTheNode)
{
    const FileType identified{"application/x-made-up", "", "", ""};
    const struct stat st = Status(S_IFREG | 0644, 5, 20);
    DirListItem row("data.txt", st, nullptr);
    EXPECT_NE(row.ShownType(), &identified);
    row.SetIdentifiedType(&identified);
    EXPECT_EQ(row.ShownType(), &identified);

    row.Update("renamed.bin", &st, nullptr);
    EXPECT_EQ(row.ShownType(), &identified);
    row.Update("renamed.bin", nullptr, nullptr); // gone for a moment
    EXPECT_EQ(row.ShownType(), &identified);
    EXPECT_EQ(row.GetPermissions(), "n/a");

    const struct stat other = Status(S_IFREG | 0644, 5, 21);
    row.Update("renamed.bin", &other, nullptr);
    EXPECT_NE(row.ShownType(), &identified);
    EXPECT_EQ(row.ShownType(), TypeForFileName("renamed.bin"));
}

// Rows come from the row pool and go back to it.
TEST(DirListItem, RowsLiveInTheRowPool)
{
    const size_t before = rowstore::Rows().SlabBytes();
    std::vector<std::unique_ptr<DirListItem>> rows;
    const struct stat st = Status(S_IFREG | 0644, 5, 1);
    for (int i = 0; i < 20000; ++i)
        rows.push_back(std::make_unique<DirListItem>("f" + std::to_string(i), st, nullptr));
    EXPECT_GE(rowstore::Rows().SlabBytes(), before + 20000 * 56 - SlotPool::kSlabBytes);
    EXPECT_LE(rowstore::Rows().SlabBytes(), before + 20000 * 56 + 2 * SlotPool::kSlabBytes);
    rows.clear();
    rowstore::Rows().FlushThisThread();
    EXPECT_LE(rowstore::Rows().SlabBytes(), std::max(before, SlotPool::kSlabBytes));
}

// Once a list model exists, a large buffer freed does not move later large ones
// into the heaps (where, freed, they would stay resident).
TEST(RowStore, LargeBuffersStayInMappingsOfTheirOwn)
{
    if (kAddressSanitizer)
        GTEST_SKIP() << "the address sanitizer's allocator replaces glibc's heaps: mallinfo2() reports nothing";
    rowstore::UseCompactHeap();
    constexpr size_t kFreed = 30 << 20, kLater = 24 << 20;
    char* volatile freed = static_cast<char*>(std::malloc(kFreed));
    std::memset(freed, 1, kFreed);
    std::free(freed); // glibc by itself now takes up to 30 MiB from the heap
    const size_t mappedBefore = mallinfo2().hblkhd;
    char* volatile later = static_cast<char*>(std::malloc(kLater));
    std::memset(later, 1, kLater);
    EXPECT_GE(mallinfo2().hblkhd, mappedBefore + kLater);
    std::free(later);
}

// A big list emptied gives its rows' memory back (a worker frees them).
TEST(RowStore, ClearingABigListFreesItsRows)
{
    rowstore::Rows().FlushThisThread();
    const size_t before = rowstore::Rows().SlabBytes();
    DirModel model;
    std::vector<std::unique_ptr<DirListItem>> rows;
    const struct stat st = Status(S_IFREG | 0644, 5, 1);
    for (size_t i = 0; i < 2 * DirModel::kFreeOnWorker; ++i)
        rows.push_back(std::make_unique<DirListItem>("file" + std::to_string(i), st, nullptr));
    model.AddRows(rows);
    ASSERT_EQ(model.CountItems(), int(2 * DirModel::kFreeOnWorker));
    ASSERT_GE(rowstore::Rows().SlabBytes(), before + 4 * SlotPool::kSlabBytes);
    model.Clear();
    EXPECT_EQ(model.CountItems(), 0);
    // What the worker keeps in hand is at most a slab's worth.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (rowstore::Rows().SlabBytes() > before + 2 * SlotPool::kSlabBytes && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_LE(rowstore::Rows().SlabBytes(), before + 2 * SlotPool::kSlabBytes);
}
