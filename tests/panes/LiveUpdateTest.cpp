// Lists follow changes on disk made by anyone, without re-reading the folder.
#include "PaneFixture.h"
#include "panes/RowIndex.h"
#include "platform/Directories.h"
#include "platform/NodeMonitor.h"
#include "settings/Common.h"
#include "support/AlertRecorder.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;
using Names = std::vector<std::string>;

namespace {
std::string Numbered(int i)
{
    char text[16];
    std::snprintf(text, sizeof text, "%05d", i);
    return text;
}

// Hands every message it receives to a function.
class CallOnMessage : public Handler {
public:
    explicit CallOnMessage(std::function<void(const Message&)> call) : fCall(std::move(call)) {}
    void MessageReceived(Message* message) override { fCall(*message); }

private:
    std::function<void(const Message&)> fCall;
};

// The rows a list of `dir` shows by name: "..", then its entries (all files of
// lower-case names here) in order.
Names FolderRows(const std::string& dir)
{
    Names names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    names.insert(names.begin(), "..");
    return names;
}
} // namespace

class LiveUpdateTest : public QObject {
    Q_OBJECT
    AlertRecorder fAlerts;

private slots:
    void createdRemovedRenamedInSortedPlace()
    {
        std::string dir = MakeTempFolder();
        for (const char* n : {"b", "d", "f"})
            MakeFile(dir + "/" + n);
        MakeFolder(dir + "/sub");
        PaneFixture f(dir);
        DirView* l = f.List();
        MakeFile(dir + "/c", 10);
        MakeFolder(dir + "/a-folder");
        QTRY_COMPARE(RowNames(l), (Names{"..", "a-folder", "sub", "b", "c", "d", "f"}));
        QCOMPARE(l->RowBackground(5), QColor(245, 245, 245)); // "alternation follows the rows"

        // Replaced by a copy (created twice under one name): one row.
        WriteFile(dir + "/c.tmp", "new content");
        std::rename((dir + "/c.tmp").c_str(), (dir + "/c").c_str());
        QTRY_COMPARE(l->ItemAt(l->FindItem("c"))->GetSize(), int64_t(11));
        QCOMPARE(RowNames(l), (Names{"..", "a-folder", "sub", "b", "c", "d", "f"}));

        // A new name keeps the mark and moves the row to its sorted place.
        l->Mark(l->FindItem("b"), l->FindItem("b"));
        std::rename((dir + "/b").c_str(), (dir + "/e").c_str());
        QTRY_COMPARE(RowNames(l), (Names{"..", "a-folder", "sub", "c", "d", "e", "f"}));
        QVERIFY(l->ItemAt(l->FindItem("e"))->IsMarked());

        // Deleting the selected row selects the one that follows it.
        l->Select(l->FindItem("d"));
        std::remove((dir + "/d").c_str());
        QTRY_COMPARE(l->FindItem("d"), -1);
        QCOMPARE(l->ItemAt(l->CurrentSelection())->GetEntryName(), std::string("e"));
        l->Select(l->CountItems() - 1);
        std::remove((dir + "/f").c_str());
        QTRY_COMPARE(l->FindItem("f"), -1);
        QCOMPARE(l->CurrentSelection(), l->CountItems() - 1);

        // Moving a marked file out removes it from the marked set.
        std::string elsewhere = MakeTempFolder();
        std::rename((dir + "/e").c_str(), (elsewhere + "/e").c_str());
        QTRY_COMPARE(l->FindItem("e"), -1);
        QVERIFY(l->MarkedRows().empty());

        // Made and moved on into another shown folder before this list heard of
        // it: a row there, none here.
        PaneFixture other(elsewhere);
        QTRY_VERIFY(NodeMonitorIdle());
        MakeFile(dir + "/passing");
        std::rename((dir + "/passing").c_str(), (elsewhere + "/passing").c_str());
        QTRY_VERIFY(other.List()->FindItem("passing") > 0);

        // Changes inside a sub-folder leave the listing alone: a change of the
        // folder made after them shows, and they still do not.
        MakeFile(dir + "/sub/inner");
        MakeFile(dir + "/after");
        QTRY_VERIFY(l->FindItem("after") > 0);
        QCOMPARE(l->FindItem("inner"), -1);
        QCOMPARE(l->FindItem("passing"), -1);
        QVERIFY(l->Model()->IsSorted());
    }

    void footerTotalsFollowTheChanges()
    {
        // The totals are kept along with the rows the changes take out and put
        // in, and counted again when a row is rebuilt.
        std::string dir = MakeTempFolder();
        MakeFile(dir + "/b", 1024);
        MakeFile(dir + "/d", 2048);
        MakeFolder(dir + "/sub");
        PaneFixture f(dir);
        DirView* l = f.List();
        l->Select(0); // "..": nothing selected counts
        auto totals = [l] { return l->GetFiles(); };
        QCOMPARE(totals(), std::string("0 of 3k in 0 of 2 files selected"));
        MakeFile(dir + "/c", 4096);
        MakeFolder(dir + "/sub2");
        QTRY_COMPARE(totals(), std::string("0 of 7k in 0 of 3 files selected"));
        std::remove((dir + "/b").c_str());
        QTRY_COMPARE(totals(), std::string("0 of 6k in 0 of 2 files selected"));
        std::filesystem::resize_file(dir + "/d", 5120);
        QTRY_COMPARE(totals(), std::string("0 of 9k in 0 of 2 files selected"));
        std::rename((dir + "/c").c_str(), (dir + "/a").c_str());
        MakeFile(dir + "/e", 1024);
        QTRY_COMPARE(RowNames(l), (Names{"..", "sub", "sub2", "a", "d", "e"}));
        QCOMPARE(totals(), std::string("0 of 10k in 0 of 3 files selected"));
    }

    void entryCreatedWhileABigFolderIsReadShowsUp()
    {
        std::string big = MakeTempFolder();
        for (int i = 0; i < 20000; ++i)
            MakeFile(big + "/f" + std::to_string(i));
        PaneFixture f(MakeTempFolder());
        DirView* l = f.List();
        int listings = 0;
        connect(l, &DirView::listingFinished, l, [&](int) { ++listings; });
        // The first rows come once every name was read: what is made now is not
        // in the listing, only in the changes that arrive during it. Once its
        // creation was told (to the list and to a watcher of the folder alike),
        // it grows: that change comes after it, as a rule still during the
        // listing, and the list applies both at once.
        bool createdDuringListing = false, grownDuringListing = false;
        auto made = connect(l->Model(), &QAbstractItemModel::rowsInserted, l, [&] {
            if (!createdDuringListing && l->IsListing()) {
                MakeFile(big + "/late", 5);
                createdDuringListing = true;
            }
        });
        CallOnMessage watcher([&](const Message& m) {
            if (!grownDuringListing && l->IsListing() && m.GetInt32("opcode") == B_ENTRY_CREATED
                && m.GetString("name") == "late") {
                WriteFile(big + "/late", std::string(3000, 'x'));
                grownDuringListing = true;
            }
        });
        QCOMPARE(watch_node(big, B_WATCH_DIRECTORY, &watcher), B_OK);
        l->SetPath(big.c_str());
        QVERIFY(WaitForListing(l));
        disconnect(made);
        QVERIFY(createdDuringListing);
        if (!grownDuringListing) // a listing faster than the creation's news: grown after it
            WriteFile(big + "/late", std::string(3000, 'x'));
        QTRY_VERIFY(l->FindItem("late") > 0);
        QTRY_COMPARE(l->ItemAt(l->FindItem("late"))->GetSize(), int64_t(3000));
        stop_watching(&watcher);
        QCOMPARE(l->CountItems(), 20002);
        QCOMPARE(listings, 1); // not read again
        QVERIFY(l->Model()->IsSorted());
    }

    void linksMadeWhileShownCountAsTheirTargets()
    {
        // A link to a file lists with the files, to a folder or to nothing with the folders.
        std::string dir = MakeTempFolder();
        MakeFile(dir + "/file", 3);
        MakeFolder(dir + "/folder");
        PaneFixture f(dir);
        DirView* l = f.List();
        QCOMPARE(::symlink("file", (dir + "/to-file").c_str()), 0);
        QCOMPARE(::symlink("folder", (dir + "/to-folder").c_str()), 0);
        QCOMPARE(::symlink("nothing", (dir + "/dangling").c_str()), 0);
        QTRY_COMPARE(RowNames(l), (Names{"..", "dangling", "folder", "to-folder", "file", "to-file"}));
        QCOMPARE(l->ItemAt(l->FindItem("to-file"))->GetKind(), DirListItem::Kind::Link);
    }

    void grownFileShowsItsNewSize()
    {
        std::string dir = MakeTempFolder();
        PaneFixture f(dir);
        MakeFile(dir + "/log", 5);
        QTRY_VERIFY(f.List()->FindItem("log") > 0);
        WriteFile(dir + "/log", std::string(3000, 'x'));
        QTRY_COMPARE(f.List()->ItemAt(f.List()->FindItem("log"))->GetSize(), int64_t(3000));
    }

    void burstStaysSorted()
    {
        std::string dir = MakeTempFolder();
        for (int i = 0; i < 500; i += 2)
            MakeFile(dir + "/n" + std::to_string(i));
        PaneFixture f(dir);
        f.List()->SetSortMode(1, 1); // descending
        for (int i = 1; i < 500; i += 2)
            MakeFile(dir + "/n" + std::to_string(i));
        QTRY_COMPARE(f.List()->CountItems(), 501);
        QVERIFY(f.List()->Model()->IsSorted());
        QCOMPARE(f.List()->ItemAt(0)->GetEntryName(), std::string(".."));
    }

    void replacedEntriesLeaveOneRowWithTheNewStatus()
    {
        std::string dir = MakeTempFolder(), elsewhere = MakeTempFolder();
        MakeFile(dir + "/in", 1);
        MakeFile(elsewhere + "/in", 7);
        MakeFile(dir + "/p", 2);
        MakeFile(dir + "/q", 3);
        PaneFixture f(dir);
        DirView* l = f.List();
        auto count = [l](const std::string& name) {
            const Names names = RowNames(l);
            return std::count(names.begin(), names.end(), name);
        };
        // Moved in from another folder over a shown entry of the same name.
        std::rename((elsewhere + "/in").c_str(), (dir + "/in").c_str());
        QTRY_COMPARE(l->ItemAt(l->FindItem("in"))->GetSize(), int64_t(7));
        QCOMPARE(count("in"), 1);
        // A shown entry renamed over another shown one.
        std::rename((dir + "/p").c_str(), (dir + "/q").c_str());
        QTRY_COMPARE(l->FindItem("p"), -1);
        QCOMPARE(count("q"), 1);
        QCOMPARE(l->ItemAt(l->FindItem("q"))->GetSize(), int64_t(2));
        QCOMPARE(RowNames(l), (Names{"..", "in", "q"}));
    }

    void grownFileMovesToItsSortedPlace_data()
    {
        QTest::addColumn<int>("column");
        QTest::newRow("by size") << 2;
        QTest::newRow("by date") << 3;
    }

    void grownFileMovesToItsSortedPlace()
    {
        QFETCH(int, column);
        std::string dir = MakeTempFolder();
        MakeFile(dir + "/a", 10, 1000);
        MakeFile(dir + "/b", 20, 2000);
        MakeFile(dir + "/c", 30, 3000);
        PaneFixture f(dir);
        f.List()->SetSortMode(column, 0);
        QCOMPARE(RowNames(f.List()), (Names{"..", "a", "b", "c"}));
        WriteFile(dir + "/a", std::string(40, 'x')); // bigger and newer than the others
        QTRY_COMPARE(RowNames(f.List()), (Names{"..", "b", "c", "a"}));
    }

    void hardLinksKeepTheirOwnRows()
    {
        // Two names of one node: a change names which of them it is about.
        std::string dir = MakeTempFolder();
        MakeFile(dir + "/a", 5);
        QCOMPARE(::link((dir + "/a").c_str(), (dir + "/b").c_str()), 0);
        PaneFixture f(dir);
        DirView* l = f.List();
        QCOMPARE(RowNames(l), (Names{"..", "a", "b"}));
        std::rename((dir + "/a").c_str(), (dir + "/c").c_str());
        QTRY_COMPARE(RowNames(l), (Names{"..", "b", "c"}));
        std::remove((dir + "/c").c_str());
        QTRY_COMPARE(RowNames(l), (Names{"..", "b"}));
        std::rename((dir + "/b").c_str(), (dir + "/d").c_str());
        QTRY_COMPARE(RowNames(l), (Names{"..", "d"}));
        // The removal of the older name leaves the newer one.
        QCOMPARE(::link((dir + "/d").c_str(), (dir + "/e").c_str()), 0);
        QTRY_COMPARE(RowNames(l), (Names{"..", "d", "e"}));
        std::remove((dir + "/d").c_str());
        QTRY_COMPARE(RowNames(l), (Names{"..", "e"}));
    }

    void rowIndexTellsDevicesApart()
    {
        // Two mount points in one folder: the roots of two volumes share a node number.
        DirModel model;
        std::vector<std::unique_ptr<DirListItem>> rows;
        for (dev_t device : {dev_t(41), dev_t(42)}) {
            struct stat st {};
            st.st_mode = S_IFDIR | 0755;
            st.st_dev = device;
            st.st_ino = 1;
            rows.push_back(std::make_unique<DirListItem>("mnt" + std::to_string(device), st, nullptr));
        }
        model.AddRows(rows);
        RowIndex index(&model);
        QCOMPARE(index.ByNode({41, 1})->GetEntryName(), std::string("mnt41"));
        QCOMPARE(index.ByNode({42, 1})->GetEntryName(), std::string("mnt42"));
        QVERIFY(!index.ByNode({43, 1}));
    }

    void rowIndexFindsEveryRowThroughForgetsAndLearns()
    {
        // Enough rows for long probe runs, forgotten and learnt again in a
        // scattered order: every row stays findable by name and node, and a
        // forgotten one is not found.
        DirModel model;
        std::vector<std::unique_ptr<DirListItem>> rows;
        for (int i = 0; i < 3000; ++i) {
            struct stat st {};
            st.st_mode = S_IFREG | 0644;
            st.st_dev = 7;
            st.st_ino = ino_t(1000 + i);
            rows.push_back(std::make_unique<DirListItem>("r" + std::to_string(i), st, nullptr));
        }
        model.AddRows(rows);
        RowIndex index(&model);
        auto check = [&](const std::vector<bool>& known) {
            for (int i = 0; i < model.CountItems(); ++i) {
                DirListItem* item = model.ItemAt(i);
                const int n = int(item->GetNode().node) - 1000;
                DirListItem* byName = index.ByName(item->GetEntryName());
                DirListItem* byNode = index.ByNode(item->GetNode());
                if (known[size_t(n)] ? (byName != item || byNode != item) : (byName || byNode))
                    return false;
            }
            return true;
        };
        std::vector<bool> known(3000, true);
        QVERIFY(check(known));
        for (int round = 0; round < 3; ++round) {
            for (int k = 0; k < 3000; k += 1 + round) {
                const int i = (k * 7919 + round * 31) % 3000;
                DirListItem* item = index.ByNode({7, ino_t(1000 + i)});
                if (known[size_t(i)]) {
                    QVERIFY(item);
                    index.Forget(item);
                    known[size_t(i)] = false;
                }
            }
            QVERIFY(check(known));
            for (int i = 0; i < model.CountItems(); ++i) {
                DirListItem* item = model.ItemAt(i);
                const int n = int(item->GetNode().node) - 1000;
                if (!known[size_t(n)] && n % 3 != round) {
                    index.Learn(item);
                    known[size_t(n)] = true;
                }
            }
            QVERIFY(check(known));
        }
    }

    void droppedEventsReadTheFolderAgain()
    {
        std::string dir = MakeTempFolder();
        PaneFixture f(dir);
        // Unwatched, so that only reading the folder again can show the entry.
        auto* watch = dynamic_cast<Handler*>(f.List()->Session().Live());
        QVERIFY(watch);
        stop_watching(watch);
        MakeFile(dir + "/unseen");
        QCoreApplication::processEvents();
        QCOMPARE(f.List()->FindItem("unseen"), -1);
        // As if the kernel had dropped the creation: the pane reads the folder again.
        Message dropped(B_NODE_MONITOR);
        dropped.AddInt32("opcode", B_EVENTS_DROPPED);
        watch->MessageReceived(&dropped);
        QTRY_VERIFY(f.List()->FindItem("unseen") > 0);
    }

    void burstOfCreatesDeletesAndRenamesEndsWithExactlyTheFolder()
    {
        // Another thread changes the folder while the list follows it, so the
        // changes arrive in batches of every size; fewer than the kernel queue
        // holds, so that nothing is read again.
        std::string dir = MakeTempFolder();
        for (int i = 0; i < 2000; ++i)
            MakeFile(dir + "/keep" + Numbered(i));
        PaneFixture f(dir);
        DirView* l = f.List();
        int listings = 0;
        connect(l, &DirView::listingFinished, l, [&](int) { ++listings; });
        std::atomic<bool> done{false};
        std::thread changer([&] {
            for (int i = 0; i < 3000; ++i) {
                MakeFile(dir + "/new" + Numbered(i));
                if (i % 3 == 2)
                    std::remove((dir + "/new" + Numbered(i - 1)).c_str());
                if (i % 4 == 0)
                    std::remove((dir + "/keep" + Numbered(i / 2)).c_str());
                if (i % 15 == 14)
                    std::rename((dir + "/new" + Numbered(i)).c_str(), (dir + "/moved" + Numbered(i)).c_str());
                if (i % 40 == 39) // created again after its removal
                    MakeFile(dir + "/new" + Numbered(i - 38));
            }
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done, 60000);
        changer.join();
        QTRY_COMPARE_WITH_TIMEOUT(RowNames(l), FolderRows(dir), 20000);
        QCOMPARE(listings, 0);
    }

    void overflowOfTheKernelQueueReadsTheFolderAgain()
    {
        // More changes than the kernel queue holds, made while the event loop
        // does not run: the list must end with exactly what the folder holds.
        int limit = 0;
        std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
        if (limit <= 0 || limit > 100000)
            QSKIP("the inotify queue limit is too large to overflow in a test");
        std::string dir = MakeTempFolder();
        for (int i = 0; i < 500; ++i)
            MakeFile(dir + "/keep" + Numbered(i));
        PaneFixture f(dir);
        DirView* l = f.List();
        int listings = 0;
        connect(l, &DirView::listingFinished, l, [&](int) { ++listings; });
        QTRY_VERIFY(NodeMonitorIdle()); // else a batch job at work reads the queue as it fills
        for (int i = 0; i < limit / 2 + 500; ++i) // a creation and a close each
            MakeFile(dir + "/new" + Numbered(i));
        for (int i = 0; i < 500; i += 2)
            std::remove((dir + "/keep" + Numbered(i)).c_str());
        QTRY_VERIFY_WITH_TIMEOUT(listings > 0, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(RowNames(l), FolderRows(dir), 20000);
    }

    void deletedFolderSendsThePaneUp()
    {
        std::string dir = MakeTempFolder();
        MakeFolder(dir + "/a");
        MakeFolder(dir + "/a/b");
        PaneFixture f(dir + "/a/b");
        rmdir((dir + "/a/b").c_str());
        rmdir((dir + "/a").c_str());
        QTRY_COMPARE(f.List()->GetPath(), dir);
        QVERIFY(WaitForListing(f.List()));
        QCOMPARE(RowNames(f.List()), Names{".."});
    }
};

PANTREL_QTEST_MAIN(LiveUpdateTest)
#include "LiveUpdateTest.moc"
