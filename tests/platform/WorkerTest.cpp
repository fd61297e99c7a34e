// The worker pool: jobs run off the calling thread, report through posted calls,
// are cancelled by their token and by shutdown, and a stuck job never holds up
// other jobs or a shutdown for longer than its bound.
#include "platform/ParallelMerge.h"
#include "platform/Worker.h"
#include "platform/Message.h"
#include "platform/OffGui.h"
#include "MonitorSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

using platformtest::WaitUntil;

namespace {

// A gate a job can wait at until the test opens it.
struct Gate {
    std::mutex lock;
    std::condition_variable cv;
    bool open = false;
    bool reached = false;

    void WaitHere()
    {
        std::unique_lock guard(lock);
        reached = true;
        cv.notify_all();
        cv.wait(guard, [this] { return open; });
    }
    void WaitReached()
    {
        std::unique_lock guard(lock);
        cv.wait(guard, [this] { return reached; });
    }
    void Open()
    {
        std::lock_guard guard(lock);
        open = true;
        cv.notify_all();
    }
};

struct Sink : Handler {
    void MessageReceived(Message*) override {}
};

bool OnGuiThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

} // namespace

TEST(WorkerPool, JobsRunOffTheGuiThreadAndReportOnIt)
{
    WorkerPool pool;
    Sink sink;
    std::vector<int> results;
    bool jobOnGui = true;
    for (int i = 0; i < 3; ++i) {
        pool.Run([&, i](const CancelToken&) {
            jobOnGui = jobOnGui && OnGuiThread();
            PostCall(&sink, [&results, i] {
                EXPECT_TRUE(OnGuiThread());
                results.push_back(i);
            });
        });
    }
    ASSERT_TRUE(WaitUntil([&] { return results.size() == 3; }));
    EXPECT_FALSE(jobOnGui);
}

TEST(WorkerPool, CallsPostedForAHandlerThatIsGoneAreDropped)
{
    WorkerPool pool;
    auto sink = std::make_unique<Sink>();
    Sink later;
    bool staleRan = false;
    bool laterRan = false;
    Gate gate;
    pool.Run([&, target = sink.get()](const CancelToken&) {
        gate.WaitHere();
        PostCall(target, [&] { staleRan = true; });
        PostCall(&later, [&] { laterRan = true; });
    });
    gate.WaitReached();
    sink.reset();
    gate.Open();
    ASSERT_TRUE(WaitUntil([&] { return laterRan; }));
    EXPECT_FALSE(staleRan);
}

TEST(WorkerPool, CancelDropsAQueuedJobAndStopsARunningOne)
{
    WorkerPool pool;
    // Running: the job sees its token turn.
    std::atomic<bool> begun{false};
    std::atomic<bool> stopped{false};
    CancelToken running = pool.Run([&](const CancelToken& token) {
        begun = true;
        while (!token.Cancelled())
            std::this_thread::yield();
        stopped = true;
    });
    while (!begun.load())
        std::this_thread::yield();
    running.Cancel();
    ASSERT_TRUE(WaitUntil([&] { return stopped.load(); }));

    // Queued: a job cancelled before it starts never runs. Its token is given,
    // so it is cancelled before the pool can start it.
    CancelToken early;
    early.Cancel();
    std::atomic<bool> ran{false};
    pool.Run(early, [&](const CancelToken&) { ran = true; });
    std::atomic<bool> after{false};
    pool.Run([&](const CancelToken&) { after = true; });
    ASSERT_TRUE(WaitUntil([&] { return after.load(); }));
    EXPECT_TRUE(pool.Shutdown());
    EXPECT_FALSE(ran.load());
}

TEST(WorkerPool, AStuckJobHoldsUpNeitherOtherJobsNorTheShutdownBeyondItsBound)
{
    auto gate = std::make_shared<Gate>();
    WorkerPool pool;
    // Opens the gate however the test ends, so the pool can be joined.
    std::unique_ptr<Gate, void (*)(Gate*)> release(gate.get(), [](Gate* g) { g->Open(); });
    pool.Run([gate](const CancelToken&) { gate->WaitHere(); }); // ignores its token
    gate->WaitReached();

    std::atomic<bool> otherDone{false};
    pool.Run([&](const CancelToken&) { otherDone = true; });
    ASSERT_TRUE(WaitUntil([&] { return otherDone.load(); }));

    // The shutdown gives up on the stuck job once its bound has passed.
    EXPECT_FALSE(pool.Shutdown(std::chrono::milliseconds(50)));
    EXPECT_EQ(pool.ThreadCount(), 1u);
    // After a shutdown nothing runs; the token says so.
    std::atomic<bool> ran{false};
    CancelToken refused = pool.Run([&](const CancelToken&) { ran = true; });
    EXPECT_TRUE(refused.Cancelled());

    gate->Open(); // the call returns at last: now every thread ends and is joined
    EXPECT_TRUE(pool.Shutdown(std::chrono::seconds(30)));
    EXPECT_EQ(pool.ThreadCount(), 0u);
    EXPECT_FALSE(ran.load());
}

TEST(WorkerPool, ShutdownCancelsRunningAndQueuedJobs)
{
    WorkerPool pool;
    constexpr int kJobs = 4;
    std::atomic<int> started{0};
    std::atomic<int> sawCancel{0};
    for (int i = 0; i < kJobs; ++i) {
        pool.Run([&](const CancelToken& token) {
            ++started;
            while (!token.Cancelled())
                std::this_thread::yield();
            ++sawCancel;
        });
    }
    // A job of a serial worker is stopped the same way.
    SerialWorker serial(pool);
    serial.Run([&](const CancelToken& token) {
        ++started;
        while (!token.Cancelled())
            std::this_thread::yield();
        ++sawCancel;
    });
    // Wait until every job runs, so each of them is stopped from inside.
    while (started.load() < kJobs + 1)
        std::this_thread::yield();
    EXPECT_TRUE(pool.Shutdown(std::chrono::seconds(30)));
    EXPECT_EQ(sawCancel.load(), kJobs + 1);
}

TEST(SerialWorker, RunsInOrderAndCancelDropsWhatIsQueued)
{
    WorkerPool pool;
    SerialWorker serial(pool);
    Gate gate;
    std::mutex lock;
    std::vector<int> order;
    auto record = [&](int i) {
        std::lock_guard guard(lock);
        order.push_back(i);
    };
    serial.Run([&](const CancelToken&) {
        gate.WaitHere();
        record(0);
    });
    for (int i = 1; i <= 50; ++i)
        serial.Run([&, i](const CancelToken&) { record(i); });
    gate.WaitReached();
    gate.Open();
    std::atomic<bool> last{false};
    serial.Run([&](const CancelToken&) { last = true; });
    ASSERT_TRUE(WaitUntil([&] { return last.load(); }));
    {
        std::lock_guard guard(lock);
        ASSERT_EQ(order.size(), 51u);
        for (int i = 0; i <= 50; ++i)
            EXPECT_EQ(order[size_t(i)], i);
        order.clear();
    }

    // Cancel: the running job is told, the queued ones never run, later ones do.
    Gate hold;
    std::atomic<bool> toldToStop{false};
    serial.Run([&](const CancelToken& token) {
        hold.WaitHere();
        toldToStop = token.Cancelled();
    });
    serial.Run([&](const CancelToken&) { record(1); });
    hold.WaitReached();
    serial.Cancel();
    hold.Open();
    std::atomic<bool> fresh{false};
    serial.Run([&](const CancelToken& token) { fresh = !token.Cancelled(); });
    ASSERT_TRUE(WaitUntil([&] { return fresh.load(); }));
    EXPECT_TRUE(toldToStop.load());
    std::lock_guard guard(lock);
    EXPECT_TRUE(order.empty());
}

TEST(CancelToken, EachHookRunsOnceAndNotAfterItsRegistrationWent)
{
    CancelToken token;
    std::atomic<int> first{0}, removed{0};
    CancelToken::Hook keep = token.OnCancel([&] { ++first; });
    {
        CancelToken::Hook gone = token.OnCancel([&] { ++removed; });
    }
    // Cancelled from several threads at once: the hook still runs once.
    WorkerPool pool;
    Crew crew(CancelToken(), pool);
    for (int i = 0; i < 4; ++i)
        crew.Run([&](const CancelToken&) { token.Cancel(); });
    token.Cancel();
    crew.Join();
    token.Cancel();
    EXPECT_EQ(first.load(), 1);
    EXPECT_EQ(removed.load(), 0);
    EXPECT_TRUE(token.Cancelled());
    // Registered on a cancelled token: runs at once, on this thread, once.
    int late = 0;
    CancelToken::Hook after = token.OnCancel([&] { ++late; });
    token.Cancel();
    EXPECT_EQ(late, 1);

    // A child goes with its parent, and alone without it.
    CancelToken parent;
    CancelToken child = parent.Child(), other = parent.Child();
    child.Cancel();
    EXPECT_FALSE(parent.Cancelled());
    EXPECT_FALSE(other.Cancelled());
    parent.Cancel();
    EXPECT_TRUE(other.Cancelled());
    EXPECT_TRUE(parent.Child().Cancelled());
}

TEST(CancelToken, ARegistrationEndingWhileItsHookRunsWaitsForIt)
{
    // What the hook uses lives exactly as long as its registration, as a
    // client woken by a transfer's token does.
    WorkerPool pool;
    CancelToken token;
    Gate inHook;
    std::atomic<bool> hookEnded{false};
    auto hook = std::make_unique<CancelToken::Hook>(token.OnCancel([&] {
        inHook.WaitHere();
        hookEnded = true;
    }));
    Crew canceller(CancelToken(), pool);
    canceller.Run([&](const CancelToken&) { token.Cancel(); });
    inHook.WaitReached(); // the hook runs on the canceller's thread now
    Gate removing;
    std::atomic<bool> endedFirst{false};
    Crew remover(CancelToken(), pool);
    remover.Run([&](const CancelToken&) {
        removing.Open();
        hook.reset();
        endedFirst = hookEnded.load();
    });
    {
        std::unique_lock guard(removing.lock);
        removing.cv.wait(guard, [&] { return removing.open; });
    }
    inHook.Open();
    remover.Join();
    canceller.Join();
    EXPECT_TRUE(endedFirst.load());
}

TEST(Crew, HelpersOfAJobRunBesideItOnAFullPool)
{
    // One thread at most, taken by the owner: its helpers still run, beside it
    // and beside each other (each waits until all are there).
    WorkerPool pool(1);
    constexpr int kHelpers = 3;
    std::mutex lock;
    std::condition_variable cv;
    int there = 0;
    auto meet = [&] {
        std::unique_lock guard(lock);
        ++there;
        cv.notify_all();
        cv.wait(guard, [&] { return there == kHelpers + 1; });
    };
    std::atomic<bool> done{false};
    pool.Run([&](const CancelToken& token) {
        Crew crew(token, pool);
        for (int i = 0; i < kHelpers; ++i)
            crew.Run([&](const CancelToken&) { meet(); });
        meet();
        crew.Join();
        done = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
    EXPECT_TRUE(pool.Shutdown(std::chrono::seconds(30)));
}

TEST(Crew, ShutdownCancelsAJobAndItsCrewAndJoinsThemAll)
{
    // Helpers that wait for their token, woken by its hook, as a socket wait or
    // a queue is. One more crew starts during the shutdown: it runs, cancelled.
    WorkerPool pool;
    auto waitForCancel = [](const CancelToken& token) {
        std::mutex lock;
        std::condition_variable cv;
        CancelToken::Hook wake = token.OnCancel([&] {
            std::lock_guard guard(lock);
            cv.notify_all();
        });
        std::unique_lock guard(lock);
        cv.wait(guard, [&] { return token.Cancelled(); });
    };
    constexpr int kHelpers = 4;
    std::atomic<int> helpersEnded{0};
    std::atomic<bool> lateRan{false}, lateSawCancel{false};
    Gate allStarted;
    std::atomic<int> started{0};
    pool.Run([&](const CancelToken& token) {
        Crew crew(token, pool);
        for (int i = 0; i < kHelpers; ++i)
            crew.Run([&](const CancelToken& helperToken) {
                if (++started == kHelpers)
                    allStarted.Open();
                waitForCancel(helperToken);
                ++helpersEnded;
            });
        waitForCancel(token);
        crew.Join();
        Crew late(token, pool);
        late.Run([&](const CancelToken& lateToken) {
            lateSawCancel = lateToken.Cancelled();
            lateRan = true;
        });
    });
    {
        std::unique_lock guard(allStarted.lock);
        allStarted.cv.wait(guard, [&] { return allStarted.open; });
    }
    EXPECT_TRUE(pool.Shutdown(std::chrono::seconds(30)));
    EXPECT_EQ(pool.ThreadCount(), 0u);
    EXPECT_EQ(helpersEnded.load(), kHelpers);
    EXPECT_TRUE(lateRan.load());
    EXPECT_TRUE(lateSawCancel.load());
}

// The pieces of a parallel merge give what std::merge gives, element for
// element (ties from the first array first), whatever the sizes, the number
// of pieces and how the two arrays interleave.
TEST(ParallelMerge, GivesWhatStdMergeGives)
{
    struct Item {
        int key;
        int from; // which array, and where in it
    };
    const auto less = [](const Item& x, const Item& y) { return x.key < y.key; };
    WorkerPool pool(4);
    std::mt19937 random(11);
    for (int round = 0; round < 300; ++round) {
        // Few keys make many ties; sizes include empty arrays and lone elements.
        const int spread = 1 + int(random() % 50);
        std::vector<Item> a(random() % 200), b(round % 10 == 0 ? 0 : random() % 200);
        for (size_t i = 0; i < a.size(); ++i)
            a[i] = {int(random() % spread), int(i)};
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = {int(random() % spread) + (round % 7 == 0 ? spread : 0), 1000 + int(i)};
        std::sort(a.begin(), a.end(), less);
        std::sort(b.begin(), b.end(), less);
        std::vector<Item> expected(a.size() + b.size()), got(a.size() + b.size());
        std::merge(a.begin(), a.end(), b.begin(), b.end(), expected.begin(), less);
        const size_t parts = 1 + random() % 9;
        ParallelMerge(a, b, got, less, parts, 0, pool);
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_TRUE(got[i].key == expected[i].key && got[i].from == expected[i].from)
                << "round " << round << ", " << parts << " parts, place " << i;
    }
}

TEST(RunOffGui, TheResultReachesOnlyAReceiverStillThereOfAJobNotCancelled)
{
    enum class Then { Nothing, HandlerGone, ObjectGone, Cancelled };
    struct Case {
        Then then;
        bool handlerReceiver;
        bool delivered;
    };
    const Case cases[] = {
        {Then::Nothing, true, true},       {Then::Nothing, false, true},   {Then::HandlerGone, true, false},
        {Then::ObjectGone, false, false}, {Then::Cancelled, true, false}, {Then::Cancelled, false, false},
    };
    for (const Case& c : cases) {
        auto handler = std::make_unique<Sink>();
        auto object = std::make_unique<QObject>();
        Gate gate;
        auto marker = std::make_shared<int>(0); // goes with the job, once it has posted
        std::weak_ptr<int> jobAlive = marker;
        int got = 0;
        bool onGui = false;
        auto work = [&gate, marker](const CancelToken&) {
            gate.WaitHere();
            return 42;
        };
        auto done = [&](int& result) {
            got = result;
            onGui = OnGuiThread();
        };
        marker.reset();
        const CancelToken token = c.handlerReceiver ? RunOffGui(handler.get(), std::move(work), done)
                                                    : RunOffGui(object.get(), std::move(work), done);
        gate.WaitReached();
        if (c.then == Then::HandlerGone)
            handler.reset();
        if (c.then == Then::ObjectGone)
            object.reset();
        if (c.then == Then::Cancelled)
            token.Cancel();
        gate.Open();
        ASSERT_TRUE(WaitUntil([&] { return jobAlive.expired(); }));
        // Posted after whatever the job posted, so it comes after it.
        Sink later;
        bool laterRan = false;
        PostCall(&later, [&] { laterRan = true; });
        ASSERT_TRUE(WaitUntil([&] { return laterRan; }));
        EXPECT_EQ(got, c.delivered ? 42 : 0) << int(c.then) << " " << c.handlerReceiver;
        EXPECT_EQ(onGui, c.delivered);
    }
}
