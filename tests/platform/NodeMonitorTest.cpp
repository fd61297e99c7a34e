// The node monitor against the real kernel: entries created, removed, renamed and
// moved in watched folders, status changes, queue overflow, folders that vanish,
// and handlers that stop watching or are destroyed while messages are on their way.
#include "platform/Entry.h"
#include "platform/NodeMonitor.h"
#include "MonitorSupport.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <new>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace platformtest;
using testsupport::MakeFolder;
using testsupport::MakeTempFolder;
using testsupport::WriteFile;

namespace {

// Looks at the entry itself and not at the target of a link. Gives 0 when the path is missing, so
// the number has to be read before an entry is removed or renamed.
ino_t Inode(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

dev_t Device(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

// Opens, writes and closes on each call, so the kernel reports a close after every write. The file
// must exist already. A failed ASSERT leaves only this helper: the test is marked as failed but
// runs on.
void Append(const std::string& path, const std::string& text)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
    ::close(fd);
}

// An existing target would be replaced without an error, so tests use names that are free. As in
// Append, a failure here does not stop the calling test.
void Rename(const std::string& from, const std::string& to)
{
    ASSERT_EQ(::rename(from.c_str(), to.c_str()), 0) << from << " -> " << to;
}

// A handler that counts its messages and destroys itself on the first one; a
// call after that would go through the vtable of Handler and abort the test.
class SelfDestroyer : public Handler {
public:
    explicit SelfDestroyer(int* count) : fCount(count) {}
    void MessageReceived(Message*) override
    {
        ++*fCount;
        // Works only for an object built with placement new, since no delete may follow. It has to
        // be the last statement: the members are gone after it.
        this->~SelfDestroyer();
    }

private:
    int* fCount;
};

// Counts its messages.
class Counter : public Handler {
public:
    explicit Counter(int* count) : fCount(count) {}
    void MessageReceived(Message*) override { ++*fCount; }

private:
    int* fCount;
};

class NodeMonitorTest : public ::testing::Test {
protected:
    // A new folder for each test, so that entries made by one test are not reported to the next.
    void SetUp() override { dir = MakeTempFolder("watched"); }
    std::string dir;
};

} // namespace

TEST_F(NodeMonitorTest, CreatedEntriesCarryFolderNodeNameAndPath)
{
    Recorder r;
    ASSERT_EQ(watch_node(dir, B_WATCH_DIRECTORY, &r), B_OK);
    // A blank, a folder, bytes that are not UTF-8 and a leading dash: every name has to come back
    // byte for byte.
    const std::vector<std::string> names = {"a b", "sub", "bad\xff\xfe name", "-dash"};
    WriteFile(JoinPath(dir, names[0]), "x");
    MakeFolder(JoinPath(dir, names[1]));
    WriteFile(JoinPath(dir, names[2]), "");
    WriteFile(JoinPath(dir, names[3]), "");
    // Waits for at least the expected number, so a surplus message cannot turn into a timeout; the
    // exact number is checked at the end.
    ASSERT_TRUE(WaitUntil([&] { return r.With(B_ENTRY_CREATED).size() >= names.size(); }));

    for (const auto& name : names) {
        SCOPED_TRACE(name);
        // The pointer leads into the recorder's list and holds only until the next message is
        // recorded. No event loop runs between here and its last use.
        const Message* m = r.Find(B_ENTRY_CREATED, "name", name);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->what, B_NODE_MONITOR);
        EXPECT_EQ(Int64(*m, "device"), int64_t(Device(dir)));
        EXPECT_EQ(Int64(*m, "directory"), int64_t(Inode(dir)));
        EXPECT_EQ(Int64(*m, "node"), int64_t(Inode(JoinPath(dir, name))));
        EXPECT_EQ(m->GetString("path"), JoinPath(dir, name));
    }
    // The look-ups by name stop at the first match, so only the count shows an entry that was told
    // twice.
    EXPECT_EQ(r.With(B_ENTRY_CREATED).size(), names.size());
}

TEST_F(NodeMonitorTest, RemovedEntriesCarryNameAndTheNodeSeenAtCreation)
{
    // Made before the watch starts, so the monitor gets no creation event for it.
    WriteFile(JoinPath(dir, "old"), "listed before the watch");
    Recorder r;
    ASSERT_EQ(watch_node(dir, B_WATCH_DIRECTORY, &r), B_OK);
    const std::string fresh = JoinPath(dir, "fresh");
    WriteFile(fresh, "made while watched");
    // Kernel events name an entry but carry no inode number, so the monitor has to see the file
    // while it exists. Removing it before this message arrived could leave the node unknown.
    ASSERT_TRUE(WaitUntil([&] { return r.Has(B_ENTRY_CREATED, "name", "fresh"); }));
    // Read now, because after the removal the helper would give 0.
    const ino_t freshNode = Inode(fresh);

    ASSERT_EQ(::unlink(fresh.c_str()), 0);
    ASSERT_EQ(::unlink(JoinPath(dir, "old").c_str()), 0);
    ASSERT_TRUE(WaitUntil([&] { return r.With(B_ENTRY_REMOVED).size() >= 2; }));

    const Message* m = r.Find(B_ENTRY_REMOVED, "name", "fresh");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(Int64(*m, "node"), int64_t(freshNode));
    EXPECT_EQ(Int64(*m, "directory"), int64_t(Inode(dir)));
    EXPECT_EQ(Int64(*m, "device"), int64_t(Device(dir)));
    EXPECT_EQ(m->GetString("path"), fresh);
    // The node of an entry the monitor never saw cannot be known after its
    // removal; name and path still say which row it was.
    m = r.Find(B_ENTRY_REMOVED, "name", "old");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetString("path"), JoinPath(dir, "old"));
}

TEST_F(NodeMonitorTest, RenameInsideTheFolderIsOneMove)
{
    WriteFile(JoinPath(dir, "a"), "x");
    Recorder r;
    ASSERT_EQ(watch_node(dir, B_WATCH_DIRECTORY, &r), B_OK);
    Rename(JoinPath(dir, "a"), JoinPath(dir, "b"));
    // Made after the rename, so its event is queued behind it: once it is told, a missing move is
    // an error and not a delay. The other tests use sentinels in the same way.
    WriteFile(JoinPath(dir, "sentinel"), "");
    ASSERT_TRUE(WaitUntil([&] { return r.Has(B_ENTRY_CREATED, "name", "sentinel"); }));

    ASSERT_EQ(r.With(B_ENTRY_MOVED).size(), 1u);
    // A copy, because With returns a temporary list and a reference into it would dangle after
    // this line.
    const Message m = r.With(B_ENTRY_MOVED)[0];
    EXPECT_EQ(Int64(m, "from directory"), int64_t(Inode(dir)));
    EXPECT_EQ(Int64(m, "to directory"), int64_t(Inode(dir)));
    // A rename keeps the inode, so the number can be read under the new name.
    EXPECT_EQ(Int64(m, "node"), int64_t(Inode(JoinPath(dir, "b"))));
    EXPECT_EQ(Int64(m, "device"), int64_t(Device(dir)));
    EXPECT_EQ(m.GetString("name"), "b");
    EXPECT_EQ(m.GetString("from name"), "a");
    EXPECT_EQ(m.GetString("path"), JoinPath(dir, "b"));
    EXPECT_EQ(m.GetString("from path"), JoinPath(dir, "a"));
    EXPECT_TRUE(r.With(B_ENTRY_REMOVED).empty());
    EXPECT_EQ(r.With(B_ENTRY_CREATED).size(), 1u); // the sentinel only
}

TEST_F(NodeMonitorTest, MoveBetweenWatchedFoldersReachesEveryWatcherOnce)
{
    const std::string from = JoinPath(dir, "from"), to = JoinPath(dir, "to");
    MakeFolder(from);
    MakeFolder(to);
    WriteFile(JoinPath(from, "x"), "data");
    // The kernel reports such a move as two events, one for each folder. Two of the recorders see
    // one side only, the third sees both, and each must get a single complete message.
    Recorder onlyFrom, onlyTo, both;
    ASSERT_EQ(watch_node(from, B_WATCH_DIRECTORY, &onlyFrom), B_OK);
    ASSERT_EQ(watch_node(to, B_WATCH_DIRECTORY, &onlyTo), B_OK);
    ASSERT_EQ(watch_node(from, B_WATCH_DIRECTORY, &both), B_OK);
    ASSERT_EQ(watch_node(to, B_WATCH_DIRECTORY, &both), B_OK);

    Rename(JoinPath(from, "x"), JoinPath(to, "y"));
    WriteFile(JoinPath(to, "sentinel"), "");
    // The sentinel is made in the target folder, so the recorder that watches only the source does
    // not hear of it; there the move itself is awaited.
    ASSERT_TRUE(WaitUntil([&] {
        return onlyTo.Has(B_ENTRY_CREATED, "name", "sentinel") && both.Has(B_ENTRY_CREATED, "name", "sentinel")
            && !onlyFrom.With(B_ENTRY_MOVED).empty();
    }));

    for (Recorder* r : {&onlyFrom, &onlyTo, &both}) {
        ASSERT_EQ(r->With(B_ENTRY_MOVED).size(), 1u);
        const Message m = r->With(B_ENTRY_MOVED)[0];
        EXPECT_EQ(Int64(m, "from directory"), int64_t(Inode(from)));
        EXPECT_EQ(Int64(m, "to directory"), int64_t(Inode(to)));
        EXPECT_EQ(Int64(m, "node"), int64_t(Inode(JoinPath(to, "y"))));
        EXPECT_EQ(m.GetString("name"), "y");
        EXPECT_EQ(m.GetString("from name"), "x");
        EXPECT_EQ(m.GetString("path"), JoinPath(to, "y"));
        EXPECT_TRUE(r->With(B_ENTRY_REMOVED).empty());
    }
    // The file was in the source folder before the watch and the sentinel went elsewhere, so
    // nothing was created there.
    EXPECT_TRUE(onlyFrom.With(B_ENTRY_CREATED).empty());
}

TEST_F(NodeMonitorTest, MovesAcrossTheWatchedBorderAreCreationsAndRemovals)
{
    const std::string watched = JoinPath(dir, "watched"), outside = JoinPath(dir, "outside");
    MakeFolder(watched);
    MakeFolder(outside);
    WriteFile(JoinPath(outside, "in"), "comes in");
    Recorder r;
    ASSERT_EQ(watch_node(watched, B_WATCH_DIRECTORY, &r), B_OK);
    WriteFile(JoinPath(watched, "out"), "goes out");
    ASSERT_TRUE(WaitUntil([&] { return r.Has(B_ENTRY_CREATED, "name", "out"); }));
    // Read before the file leaves; afterwards the old path has no inode to compare with.
    const ino_t outNode = Inode(JoinPath(watched, "out"));

    // The watched folder sees only half of each rename, an arrival and then a departure. They
    // belong to different files and must not be joined into one move.
    Rename(JoinPath(outside, "in"), JoinPath(watched, "in"));
    Rename(JoinPath(watched, "out"), JoinPath(outside, "out"));
    ASSERT_TRUE(WaitUntil([&] { return r.Has(B_ENTRY_CREATED, "name", "in") && r.Has(B_ENTRY_REMOVED, "name", "out"); }));

    // Not checked for null, because the wait above ended only when both messages were there.
    const Message* in = r.Find(B_ENTRY_CREATED, "name", "in");
    EXPECT_EQ(Int64(*in, "node"), int64_t(Inode(JoinPath(watched, "in"))));
    EXPECT_EQ(Int64(*in, "directory"), int64_t(Inode(watched)));
    EXPECT_EQ(in->GetString("path"), JoinPath(watched, "in"));
    const Message* out = r.Find(B_ENTRY_REMOVED, "name", "out");
    EXPECT_EQ(Int64(*out, "node"), int64_t(outNode));
    EXPECT_EQ(out->GetString("path"), JoinPath(watched, "out"));
    EXPECT_TRUE(r.With(B_ENTRY_MOVED).empty());
}

TEST_F(NodeMonitorTest, StatChangesOfEntriesComeOncePerBatch)
{
    const std::string file = JoinPath(dir, "f");
    WriteFile(file, "");
    Recorder r;
    ASSERT_EQ(watch_node(dir, B_WATCH_DIRECTORY, &r), B_OK);
    // The same node watched twice by one handler (folder and file) is still told once.
    ASSERT_EQ(watch_node(file, B_WATCH_STAT, &r), B_OK);
    // Fifty rounds of open, write and close, all done before this test runs the event loop again,
    // have to come down to one message.
    constexpr int kWrites = 50;
    for (int i = 0; i < kWrites; ++i)
        Append(file, "more ");
    WriteFile(JoinPath(dir, "sentinel"), "");
    ASSERT_TRUE(WaitUntil([&] { return r.Has(B_ENTRY_CREATED, "name", "sentinel"); }));

    int changesOfFile = 0;
    // Counted by node, since other entries in the folder, such as the sentinel, may have status
    // changes of their own.
    for (const auto& m : r.With(B_STAT_CHANGED))
        if (Int64(m, "node") == int64_t(Inode(file)))
            ++changesOfFile;
    EXPECT_EQ(changesOfFile, 1);
    // Valid only until the messages are cleared below.
    const Message* m = r.Find(B_STAT_CHANGED, "name", "f");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetString("path"), file);

    // A change of the permissions alone is a status change too.
    r.messages.clear();
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    ASSERT_TRUE(WaitUntil([&] { return r.Has(B_STAT_CHANGED, "path", file); }));
}

// The pace clock of the monitor, stepped by hand while a test runs.
class SteppedPaceClock {
public:
    // Starts at the steady clock's time: paces measured before stay as they were.
    SteppedPaceClock()
    {
        // Set before the clock is installed, so a reader never meets the zero it starts with.
        sNow = std::chrono::steady_clock::now().time_since_epoch().count();
        SetPaceClock(&Now);
    }
    // Runs also when an ASSERT leaves the test early, so the tests after it are not left with a
    // clock that stands still.
    ~SteppedPaceClock() { SetPaceClock(nullptr); }
    // Converts to the ticks of the steady clock: with ticks of a nanosecond, one millisecond adds
    // 1,000,000.
    void Advance(int ms) { sNow += std::chrono::steady_clock::duration(std::chrono::milliseconds(ms)).count(); }

private:
    // Handed over without an object, so it can use only static state. For that reason two of these
    // clocks at once would share one time.
    static std::chrono::steady_clock::time_point Now()
    {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(sNow.load()));
    }
    // Atomic, so the time may be read on one thread while the test moves it on another.
    static inline std::atomic<std::chrono::steady_clock::rep> sNow{0};
};

TEST_F(NodeMonitorTest, FileBeingWrittenIsToldAtItsPaceAndAtItsEnd)
{
    // A file being written: its first change is told, the next ones wait until the
    // pace is over and come once, and closing it comes at once. A sentinel made
    // after the writes is told after them: once it arrived, a change not told
    // yet is being held back.
    SteppedPaceClock clock;
    const std::string file = JoinPath(dir, "growing");
    WriteFile(file, "");
    Recorder r;
    ASSERT_EQ(watch_node(dir, B_WATCH_DIRECTORY, &r), B_OK);
    // Counts the messages about the growing file alone; those about the sentinels have other
    // nodes.
    auto changes = [&] {
        size_t n = 0;
        for (const auto& m : r.With(B_STAT_CHANGED))
            n += Int64(m, "node") == int64_t(Inode(file)) ? 1 : 0;
        return n;
    };
    int sentinels = 0;
    // Takes a new name on each call. The recorder keeps its old messages, so a repeated name would
    // be found at once and the barrier would wait for nothing.
    auto barrier = [&] {
        const std::string name = "sentinel" + std::to_string(++sentinels);
        WriteFile(JoinPath(dir, name), "");
        return WaitUntil([&] { return r.Has(B_ENTRY_CREATED, "name", name); });
    };
    // Kept open through all the writes, because a close is told at once and would spoil the
    // pacing. Append closes each time and cannot be used here.
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ASSERT_TRUE(WaitUntil([&] { return changes() == 1; }));

    // These writes bring the file to four bytes. The stepped clock has not moved since the first
    // message, so all of them fall within its pace.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(::write(fd, "x", 1), 1);
    ASSERT_TRUE(barrier());
    EXPECT_EQ(changes(), 1u) << "a write within the pace was told at once";
    // One millisecond short of the pace: the fifth write still has to wait.
    clock.Advance(kWritePaceMs - 1);
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ASSERT_TRUE(barrier());
    EXPECT_EQ(changes(), 1u) << "a write was told before the pace was over";
    // The pace is over: the writes held back are told, once, though nothing follows them.
    clock.Advance(1);
    // No write follows the last step of the clock, so the monitor must come back to the held
    // change by itself.
    ASSERT_TRUE(WaitUntil([&] { return changes() == 2; }));
    // Lets a surplus message arrive before the count is checked again.
    ASSERT_TRUE(barrier());
    EXPECT_EQ(changes(), 2u);
    const Message* last = nullptr;
    for (const auto& m : r.messages)
        if (m.GetInt32("opcode", -1) == B_STAT_CHANGED)
            last = &m;
    ASSERT_NE(last, nullptr);
    // The first write, the three held back and the one before the last step make 1 + 3 + 1 = 5
    // bytes. The late message gives the size after all of them, not the size at the first write it
    // held back.
    EXPECT_EQ(Int64(*last, "size"), 5);

    // Closing the file is told within the pace.
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
    // The clock has stood still since the second message, so only the close can bring the third.
    ASSERT_TRUE(WaitUntil([&] { return changes() == 3; }));
}

TEST_F(NodeMonitorTest, StatWatchOnAFileReportsOnlyThatFile)
{
    const std::string file = JoinPath(dir, "f");
    WriteFile(file, "");
    // The second recorder watches the whole folder and shows when an event has passed that the
    // first must not get.
    Recorder fileWatcher, sentinel;
    ASSERT_EQ(watch_node(file, B_WATCH_STAT, &fileWatcher), B_OK);
    ASSERT_EQ(watch_node(dir, B_WATCH_DIRECTORY, &sentinel), B_OK);
    Append(file, "grown");
    ASSERT_TRUE(WaitUntil([&] { return !fileWatcher.With(B_STAT_CHANGED).empty(); }));
    const Message m = fileWatcher.With(B_STAT_CHANGED)[0];
    EXPECT_EQ(Int64(m, "node"), int64_t(Inode(file)));
    EXPECT_EQ(Int64(m, "device"), int64_t(Device(file)));
    EXPECT_EQ(m.GetString("path"), file);

    // Drops the messages about the append, so that anything found below came later.
    fileWatcher.messages.clear();
    WriteFile(JoinPath(dir, "sibling"), "");
    ASSERT_TRUE(WaitUntil([&] { return sentinel.Has(B_ENTRY_CREATED, "name", "sibling"); }));
    // Silence proves something only now that the folder's watcher has been told of the sibling.
    EXPECT_TRUE(fileWatcher.messages.empty());
}

TEST_F(NodeMonitorTest, QueueOverflowTellsEveryFolderWatcher)
{
    // Overflow the kernel queue for real: more events than it holds, queued
    // while the event loop does not run.
    int limit = 0;
    // The limit stays 0 when the file cannot be read, and the test is skipped as well.
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
    constexpr int kMaxLimitWeOverflow = 100000;
    if (limit <= 0 || limit > kMaxLimitWeOverflow)
        GTEST_SKIP() << "inotify queue limit " << limit << " too large to overflow in a test";
    // In a folder of its own, so the flood in the watched folder does not concern this file.
    const std::string other = MakeTempFolder("other");
    const std::string file = JoinPath(other, "f");
    WriteFile(file, "");
    Recorder folderWatcher, fileWatcher;
    ASSERT_EQ(watch_node(dir, B_WATCH_DIRECTORY, &folderWatcher), B_OK);
    ASSERT_EQ(watch_node(file, B_WATCH_STAT, &fileWatcher), B_OK);
    // A batch job still at work (events of the tests before) would read the
    // queue while it fills.
    ASSERT_TRUE(WaitUntil(NodeMonitorIdle));
    // Each new folder queues an event under a name of its own, so the kernel cannot merge them.
    // With a limit of 16,384 this makes 16,484 folders, a hundred more than fit, provided nothing
    // reads the queue meanwhile.
    for (int i = 0; i < limit + 100; ++i)
        ASSERT_EQ(::mkdir(JoinPath(dir, "d" + std::to_string(i)).c_str(), 0755), 0);
    ASSERT_TRUE(WaitUntil([&] { return !folderWatcher.With(B_EVENTS_DROPPED).empty(); }));
    EXPECT_EQ(folderWatcher.With(B_EVENTS_DROPPED)[0].GetString("path"), dir);
    // The notice is for watchers of folders, whose listing may now be incomplete; a status watch
    // on a single file gets none.
    EXPECT_TRUE(fileWatcher.With(B_EVENTS_DROPPED).empty());

    // The watch goes on after the overflow.
    WriteFile(JoinPath(dir, "after"), "");
    ASSERT_TRUE(WaitUntil([&] { return folderWatcher.Has(B_ENTRY_CREATED, "name", "after"); }));
}

TEST_F(NodeMonitorTest, WatchedFolderDeletedOrMovedAwayIsGone)
{
    const std::string deleted = JoinPath(dir, "deleted"), moved = JoinPath(dir, "moved");
    MakeFolder(deleted);
    MakeFolder(moved);
    Recorder r1, r2;
    ASSERT_EQ(watch_node(deleted, B_WATCH_DIRECTORY, &r1), B_OK);
    ASSERT_EQ(watch_node(moved, B_WATCH_DIRECTORY, &r2), B_OK);
    ASSERT_EQ(::rmdir(deleted.c_str()), 0);
    // A kernel watch follows the inode and not the path, so it would go on reporting under the new
    // name. The monitor has to end it itself.
    Rename(moved, moved + " away");
    ASSERT_TRUE(WaitUntil([&] { return !r1.With(B_WATCHED_FOLDER_GONE).empty() && !r2.With(B_WATCHED_FOLDER_GONE).empty(); }));
    EXPECT_EQ(r1.With(B_WATCHED_FOLDER_GONE)[0].GetString("path"), deleted);
    // The path under which the folder was watched, not its new one, so the watcher can tell which
    // folder it lost.
    EXPECT_EQ(r2.With(B_WATCHED_FOLDER_GONE)[0].GetString("path"), moved);

    // The watch of the moved folder ended with it.
    r2.messages.clear();
    Recorder sentinel;
    // The same inode, watched again under its new name by another handler: events for it must
    // reach this one and not the old one.
    ASSERT_EQ(watch_node(moved + " away", B_WATCH_DIRECTORY, &sentinel), B_OK);
    WriteFile(JoinPath(moved + " away", "late"), "");
    ASSERT_TRUE(WaitUntil([&] { return sentinel.Has(B_ENTRY_CREATED, "name", "late"); }));
    EXPECT_TRUE(r2.messages.empty());
}

TEST_F(NodeMonitorTest, StoppedWatchesTellNothingMore)
{
    const std::string second = MakeTempFolder("second");
    // One recorder gives up both folders, one gives up only the first, and the third keeps both to
    // show when the events have passed.
    Recorder stopped, partly, sentinel;
    ASSERT_EQ(watch_node(dir, B_WATCH_DIRECTORY, &stopped), B_OK);
    ASSERT_EQ(watch_node(second, B_WATCH_DIRECTORY, &stopped), B_OK);
    ASSERT_EQ(watch_node(dir, B_WATCH_DIRECTORY, &partly), B_OK);
    ASSERT_EQ(watch_node(second, B_WATCH_DIRECTORY, &partly), B_OK);
    ASSERT_EQ(watch_node(dir, B_WATCH_DIRECTORY, &sentinel), B_OK);
    ASSERT_EQ(watch_node(second, B_WATCH_DIRECTORY, &sentinel), B_OK);

    // The event loop does not run between this write and the stops, so the stops must also hold
    // back what is already queued.
    WriteFile(JoinPath(dir, "queued"), ""); // already in the kernel queue when stopping
    EXPECT_EQ(stop_watching(&stopped), B_OK);
    EXPECT_EQ(stop_watching(dir, &partly), B_OK);
    EXPECT_EQ(stop_watching(dir, &partly), B_BAD_VALUE); // no longer watched
    WriteFile(JoinPath(dir, "one"), "");
    WriteFile(JoinPath(second, "two"), "");
    ASSERT_TRUE(WaitUntil([&] {
        return sentinel.Has(B_ENTRY_CREATED, "name", "one") && sentinel.Has(B_ENTRY_CREATED, "name", "two");
    }));
    EXPECT_TRUE(stopped.messages.empty());
    // Without this check the loop below would pass on an empty list.
    ASSERT_FALSE(partly.messages.empty());
    // Neither "queued" nor "one" may show up here, since both lie in the folder that was given up.
    for (const auto& m : partly.messages)
        EXPECT_EQ(m.GetString("path"), JoinPath(second, "two"));
}

TEST_F(NodeMonitorTest, HandlersThatStopOrAreDestroyedWhileMessagesArePendingGetNoMore)
{
    // Each handler below is first in line and reacts to the first of several
    // queued messages; the sentinel, last in line, sees them all.
    int selfDestroyed = 0, victimCount = 0, reusedCount = 0;
    // Raw storage, because these handlers end in the middle of the test: one by its own hand, one
    // through another handler, one before the loop runs.
    alignas(SelfDestroyer) unsigned char selfBuffer[sizeof(SelfDestroyer)];
    alignas(Counter) unsigned char victimBuffer[sizeof(Counter)];
    alignas(Counter) unsigned char earlyBuffer[sizeof(Counter)];

    Recorder stopper;
    stopper.onMessage = [](Recorder* self, const Message&) { stop_watching(self); };
    auto* selfDestroyer = new (selfBuffer) SelfDestroyer(&selfDestroyed);
    Recorder killer;
    Counter* victim = nullptr;
    // Called for every message the killer gets, so the pointer is cleared after the first to avoid
    // destroying the victim twice. It is captured by reference because the victim is built only
    // afterwards.
    killer.onMessage = [&](Recorder*, const Message&) {
        if (victim) {
            victim->~Counter();
            victim = nullptr;
        }
    };
    victim = new (victimBuffer) Counter(&victimCount);
    // Destroyed before the loop runs, with its messages in the kernel queue; a
    // newcomer at the same address must not get them.
    auto* early = new (earlyBuffer) Counter(&reusedCount);
    Recorder sentinel;
    // The order matters: the killer has to be served before the victim, and the sentinel after all
    // the others.
    for (Handler* h : std::initializer_list<Handler*>{&stopper, selfDestroyer, &killer, victim, early, &sentinel})
        ASSERT_EQ(watch_node(dir, B_WATCH_DIRECTORY, h), B_OK);

    constexpr int kFiles = 5;
    for (int i = 0; i < kFiles; ++i)
        WriteFile(JoinPath(dir, "f" + std::to_string(i)), "");
    early->~Counter();
    int newcomerCount = 0;
    // The address alone no longer tells who is meant: the watch belonged to the handler before,
    // and this one has asked for nothing.
    auto* newcomer = new (earlyBuffer) Counter(&newcomerCount);
    ASSERT_EQ(static_cast<void*>(newcomer), static_cast<void*>(earlyBuffer));

    ASSERT_TRUE(WaitUntil([&] { return sentinel.With(B_ENTRY_CREATED).size() >= size_t(kFiles); }));
    // The handler stopped its watch while handling the first of five messages, so the other four
    // must be dropped although they were on their way.
    EXPECT_EQ(stopper.messages.size(), 1u);
    EXPECT_EQ(selfDestroyed, 1);
    // Zero and not one: the victim was destroyed during the killer's turn with the first message,
    // before its own turn came.
    EXPECT_EQ(victimCount, 0);
    EXPECT_EQ(newcomerCount, 0);
    EXPECT_EQ(reusedCount, 0);
    // The only one of the hand-built handlers still alive at this point.
    newcomer->~Counter();
}

TEST_F(NodeMonitorTest, BurstOfCreationsArrivesComplete)
{
    Recorder r;
    ASSERT_EQ(watch_node(dir, B_WATCH_DIRECTORY, &r), B_OK);
    constexpr int kFiles = 5000; // two events each, below the kernel's default queue
    std::set<std::string> expected;
    for (int i = 0; i < kFiles; ++i) {
        std::string name = "burst-" + std::to_string(i);
        WriteFile(JoinPath(dir, name), "");
        expected.insert(name);
    }
    // Allows 20 seconds instead of the usual five, because thousands of files have to be told.
    ASSERT_TRUE(WaitUntil([&] { return r.With(B_ENTRY_CREATED).size() >= size_t(kFiles); }, 20000));
    std::set<std::string> got;
    for (const auto& m : r.With(B_ENTRY_CREATED))
        got.insert(m.GetString("name"));
    // Comparing sets shows missing or wrong names whatever the order, but hides doubles; the count
    // below catches those.
    EXPECT_EQ(got, expected);
    EXPECT_EQ(r.With(B_ENTRY_CREATED).size(), size_t(kFiles));
    EXPECT_TRUE(r.With(B_EVENTS_DROPPED).empty());
}

TEST_F(NodeMonitorTest, WatchRequestsThatCannotBeMet)
{
    Recorder r;
    const std::string file = JoinPath(dir, "file");
    WriteFile(file, "");
    EXPECT_EQ(watch_node(JoinPath(dir, "missing"), B_WATCH_DIRECTORY, &r), B_ENTRY_NOT_FOUND);
    EXPECT_EQ(watch_node(file, B_WATCH_DIRECTORY, &r), B_NOT_A_DIRECTORY);
    EXPECT_EQ(watch_node(dir, B_WATCH_DIRECTORY, nullptr), B_BAD_VALUE);
    // An empty path goes only with a watch for mounts, which belongs to no single folder.
    EXPECT_EQ(watch_node("", B_WATCH_STAT, &r), B_BAD_VALUE);
    // None of the refused requests may leave a watch behind, so there is nothing to stop for this
    // folder. Stopping everything for a handler succeeds even when it watches nothing.
    EXPECT_EQ(stop_watching(dir, &r), B_BAD_VALUE);
    EXPECT_EQ(stop_watching(&r), B_OK);
}
