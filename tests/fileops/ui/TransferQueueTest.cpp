// The transfer queue against real copies: a transfer that would start while
// another runs offers "Queue"; queued transfers wait, listed with their
// totals, run one after another in the queue's order, a paused one is passed
// over until resumed, and a removed one never runs.
#include "fileops/CopyWin.h"
#include "fileops/TransferQueue.h"
#include "settings/zstring.h"
#include "support/AlertRecorder.h"
#include "support/Fixture.h"
#include "support/MountNamespace.h"
#include "support/Requests.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <sys/mount.h>

using namespace testsupport;

namespace {
const QRect kFrame(100, 100, 640, 480);
constexpr int kTimeoutMs = 20000;

CopyWin* Copy(const std::string& from, const std::string& name, const std::string& to)
{
    return new CopyWin(kFrame, "Copy", Into(to, RefsRequest(TransferKind::Copy, {from + "/" + name}, from)));
}
} // namespace

class TransferQueueTest : public QObject {
    Q_OBJECT
    AlertRecorder fAlerts;

private slots:
    void initTestCase() { TransferQueue::SetOffered(true); }

    void queuedTransfersRunInTurn()
    {
        TransferQueue& queue = TransferQueue::Shared();
        const std::string src = MakeTempFolder("src");
        MakeFile(src + "/a", 1 << 20);
        MakeFile(src + "/b", 3000);
        MakeFile(src + "/c", 5000);
        MakeFile(src + "/d", 10);
        const std::string toA = MakeTempFolder("toA"), toB = MakeTempFolder("toB"), toC = MakeTempFolder("toC"),
                          toD = MakeTempFolder("toD");
        std::vector<CopyWin*> started;
        connect(&queue, &TransferQueue::started, this, [&started](CopyWin* w) { started.push_back(w); });

        // A runs, held by its own Pause so that it is still running meanwhile.
        QPointer<CopyWin> a = Copy(src, "a", toA);
        a->Job()->SetPaused(true);
        QTRY_COMPARE_WITH_TIMEOUT(a->Job()->CurrentState(), TransferJob::State::Paused, kTimeoutMs);
        QVERIFY(!a->QueueButton()->isVisibleTo(a)); // nothing ran before it

        // B and C would start meanwhile: they offer the queue, and take it.
        QPointer<CopyWin> b = Copy(src, "b", toB);
        QTRY_VERIFY_WITH_TIMEOUT(b->QueueButton()->isVisible(), kTimeoutMs);
        QVERIFY(b->StartNowButton()->isVisible());
        QVERIFY(!b->HasWorkThread());
        QTest::mouseClick(b->QueueButton(), Qt::LeftButton);
        QPointer<CopyWin> c = Copy(src, "c", toC);
        QTRY_VERIFY_WITH_TIMEOUT(c->QueueButton()->isVisible(), kTimeoutMs);
        QTest::mouseClick(c->QueueButton(), Qt::LeftButton);
        QVERIFY(b->isHidden() && c->isHidden());
        CopyWin* const bWindow = b;
        CopyWin* const cWindow = c;
        QCOMPARE(queue.Count(), 2);
        QCOMPARE(queue.At(0), b.data());
        // Their totals: one entry each, and its size once read.
        QTreeWidget* list = queue.List();
        QCOMPARE(list->topLevelItem(0)->text(TransferQueue::kEntriesColumn), QString("1"));
        QTRY_COMPARE_WITH_TIMEOUT(list->topLevelItem(1)->text(TransferQueue::kSizeColumn), QString::fromStdString(pt::GetSizeString(5000)), kTimeoutMs);
        QCOMPARE(list->topLevelItem(0)->text(TransferQueue::kSizeColumn), QString::fromStdString(pt::GetSizeString(3000)));

        // C goes first, then is paused: B runs when A ends, C waits.
        queue.MoveUp(1);
        QCOMPARE(queue.At(0), c.data());
        queue.SetHeld(0, true);
        QCOMPARE(list->topLevelItem(0)->text(TransferQueue::kStateColumn), QString("Paused"));
        a->Job()->SetPaused(false);
        QTRY_VERIFY_WITH_TIMEOUT(a.isNull(), kTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(b.isNull(), kTimeoutMs);
        QCOMPARE(started.size(), size_t(1));
        QVERIFY(started[0] == bWindow);
        QCOMPARE(ReadFile(toB + "/b").size(), size_t(3000));
        QCOMPARE(queue.Count(), 1);
        QVERIFY(!c.isNull() && !c->HasWorkThread());
        QCOMPARE(ListNames(toC), std::vector<std::string>{});

        // Nothing runs now (C waits paused in the queue): D starts at once.
        QPointer<CopyWin> d = Copy(src, "d", toD);
        QTRY_VERIFY_WITH_TIMEOUT(d.isNull(), kTimeoutMs);
        QCOMPARE(ListNames(toD), std::vector<std::string>{"d"});

        // F is queued while E runs, and removed: it never runs.
        QPointer<CopyWin> e = Copy(src, "d", toA);
        e->Job()->SetPaused(true);
        QTRY_COMPARE_WITH_TIMEOUT(e->Job()->CurrentState(), TransferJob::State::Paused, kTimeoutMs);
        QPointer<CopyWin> f = Copy(src, "d", toC);
        QTRY_VERIFY_WITH_TIMEOUT(f->QueueButton()->isVisible(), kTimeoutMs);
        QTest::mouseClick(f->QueueButton(), Qt::LeftButton);
        QCOMPARE(queue.Count(), 2);
        queue.Remove(1);
        QTRY_VERIFY_WITH_TIMEOUT(f.isNull(), kTimeoutMs);
        QCOMPARE(queue.Count(), 1);
        e->Job()->SetPaused(false);
        QTRY_VERIFY_WITH_TIMEOUT(e.isNull(), kTimeoutMs);

        // Resumed, C runs last; the removed one never did.
        queue.SetHeld(0, false);
        QTRY_VERIFY_WITH_TIMEOUT(c.isNull(), kTimeoutMs);
        QCOMPARE(started.size(), size_t(2));
        QVERIFY(started[1] == cWindow);
        QCOMPARE(ListNames(toC), std::vector<std::string>{"c"});
        QCOMPARE(queue.Count(), 0);
        QVERIFY(fAlerts.Texts().empty());
    }

    // A queued transfer whose folders are all on another disk (a tmpfs of a
    // private mount namespace) runs beside the running one; one that shares its
    // disk waits, and the one behind it does not pass it.
    void aTransferOnOtherDisksRunsBeside()
    {
        if (!InMountNamespaceChild()) {
            RunInMountNamespace("TransferQueueTest", "aTransferOnOtherDisksRunsBeside", 120000);
            return;
        }
        const std::string disk = MakeTempFolder("disk");
        if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0)
            QSKIP("no tmpfs can be mounted here");
        TransferQueue& queue = TransferQueue::Shared();
        const std::string src = MakeTempFolder("src");
        const std::string toA = MakeTempFolder("toA"), toSame = MakeTempFolder("toSame");
        MakeFolder(disk + "/src");
        MakeFolder(disk + "/to");
        MakeFile(src + "/a", 100);
        MakeFile(src + "/s", 100);
        MakeFile(disk + "/src/o", 100);
        std::vector<CopyWin*> started;
        connect(&queue, &TransferQueue::started, this, [&started](CopyWin* w) { started.push_back(w); });

        QPointer<CopyWin> a = Copy(src, "a", toA);
        a->Job()->SetPaused(true);
        QTRY_COMPARE_WITH_TIMEOUT(a->Job()->CurrentState(), TransferJob::State::Paused, kTimeoutMs);
        QPointer<CopyWin> same = Copy(src, "s", toSame);
        QTRY_VERIFY_WITH_TIMEOUT(same->QueueButton()->isVisible(), kTimeoutMs);
        QTest::mouseClick(same->QueueButton(), Qt::LeftButton);
        QPointer<CopyWin> other = Copy(disk + "/src", "o", disk + "/to");
        QTRY_VERIFY_WITH_TIMEOUT(other->QueueButton()->isVisible(), kTimeoutMs);
        QTest::mouseClick(other->QueueButton(), Qt::LeftButton);
        CopyWin* const otherWindow = other;
        QCOMPARE(queue.Count(), 2);
        QVERIFY(started.empty()); // the same-disk one is next: nothing passes it

        queue.MoveUp(1);
        QTRY_VERIFY_WITH_TIMEOUT(other.isNull(), kTimeoutMs);
        QCOMPARE(started.size(), size_t(1));
        QVERIFY(started[0] == otherWindow);
        QCOMPARE(ListNames(disk + "/to"), std::vector<std::string>{"o"});
        QVERIFY(!a.isNull());
        QVERIFY(!same.isNull() && !same->HasWorkThread());
        QCOMPARE(ListNames(toSame), std::vector<std::string>{});

        a->Job()->SetPaused(false);
        QTRY_VERIFY_WITH_TIMEOUT(same.isNull(), kTimeoutMs);
        QCOMPARE(ListNames(toSame), std::vector<std::string>{"s"});
        QCOMPARE(queue.Count(), 0);
        umount2(disk.c_str(), MNT_DETACH);
    }
};

PANTREL_QTEST_MAIN(TransferQueueTest)
#include "TransferQueueTest.moc"
