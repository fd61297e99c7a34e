// A folder is listed on workers and its rows reach the list already in order,
// in batches: the first rows show while the rest is read, every row comes once,
// and a listing left behind delivers nothing more.
#include "PaneFixture.h"
#include "panes/PtlFtr.h"
#include "settings/Common.h"
#include "support/AlertRecorder.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

using namespace testsupport;
using Names = std::vector<std::string>;

namespace {
// The rows' names in list order, without the ".." row.
Names RowNames(DirView* list, bool* parentFirst = nullptr)
{
    Names names;
    for (int i = 0; i < list->CountItems(); ++i) {
        const DirListItem* row = list->ItemAt(i);
        if (row->IsParent()) {
            if (parentFirst)
                *parentFirst = i == 0;
            continue;
        }
        names.push_back(row->GetEntryName());
    }
    return names;
}

// Watches one listing from the GUI thread: the longest gap between the ticks
// of a 1 ms timer, the batches that brought rows, and whether the first rows
// came while the listing was still running.
struct ListingWatch {
    QTimer probe;
    QElapsedTimer clock;
    qint64 lastTick = 0, longestGap = 0;
    int batches = 0;
    int firstCount = -1;
    bool firstWhileListing = false;

    explicit ListingWatch(DirView* list)
    {
        probe.setTimerType(Qt::PreciseTimer);
        probe.setInterval(1);
        QObject::connect(&probe, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            longestGap = std::max(longestGap, now - lastTick);
            lastTick = now;
        });
        QObject::connect(list->Model(), &QAbstractItemModel::rowsInserted, [this, list] {
            ++batches;
            if (firstCount < 0) {
                firstCount = list->CountItems();
                firstWhileListing = list->IsListing();
            }
        });
        clock.start();
        probe.start();
    }
};
} // namespace

class ListingTest : public QObject {
    Q_OBJECT
    AlertRecorder fAlerts;
    std::string fBig;
    Names fBigNames;
    std::string fMixed; // made by the first sort order, listed by all

    // 20,000 files and 200 folders, names in no order the folder keeps.
    const std::string& BigFolder()
    {
        if (fBig.empty()) {
            fBig = MakeTempFolder("big");
            for (int i = 0; i < 20000; ++i)
                MakeFile(fBig + "/f" + std::to_string((i * 7919) % 20000) + ".txt", i % 5);
            for (int i = 0; i < 200; ++i)
                MakeFolder(fBig + "/dir" + std::to_string(i));
            fBigNames = ListNames(fBig);
        }
        return fBig;
    }

private slots:
    void bigFolderComesInOrderFirstRowsEarly()
    {
        const std::string big = BigFolder();
        PaneFixture f(MakeTempFolder());
        DirView* list = f.List();
        ListingWatch watch(list);
        // The progress bar moves only once it knows how many entries come.
        std::vector<int> maxima;
        QProgressBar* progress = f.pane->Footer()->ProgressBar();
        QObject::connect(progress, &QProgressBar::valueChanged, [&](int value) {
            if (value > 0)
                maxima.push_back(progress->maximum());
        });
        list->Populate(big);
        QVERIFY(WaitForListing(list));
        QVERIFY(!maxima.empty());
        for (int max : maxima)
            QCOMPARE(max, int(fBigNames.size()) + 1);
        qInfo("%d batches; the GUI thread's longest gap: %.1f ms", watch.batches, watch.longestGap / 1e6);

        // Every entry once, folders first, each group by name byte by byte.
        bool parentFirst = false;
        const Names names = RowNames(list, &parentFirst);
        QVERIFY(parentFirst);
        QCOMPARE(int(names.size()), int(fBigNames.size()));
        Names sorted = names;
        std::sort(sorted.begin(), sorted.end());
        QVERIFY(sorted == fBigNames);
        for (size_t i = 0; i < names.size(); ++i) {
            const bool dir = names[i].rfind("dir", 0) == 0;
            QCOMPARE(dir, i < 200);
            if (i > 0 && i != 200)
                QVERIFY2(names[i - 1] < names[i], (names[i - 1] + " before " + names[i]).c_str());
        }
        QVERIFY(list->Model()->IsSorted());

        // The first rows showed before the listing completed.
        QVERIFY(watch.firstWhileListing);
        QVERIFY(watch.firstCount > 0 && watch.firstCount < list->CountItems());
        QVERIFY(watch.batches >= 2);
    }

    void everySortOrderArrivesSorted_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("caseSensitive");
        QTest::newRow("name") << 1 << int(kSortAscending) << true;
        QTest::newRow("name descending") << 1 << int(kSortDescending) << true;
        QTest::newRow("name, any case") << 1 << int(kSortAscending) << false;
        QTest::newRow("size") << 2 << int(kSortAscending) << true;
        QTest::newRow("size descending") << 2 << int(kSortDescending) << true;
        QTest::newRow("date") << 3 << int(kSortAscending) << true;
        QTest::newRow("date descending") << 3 << int(kSortDescending) << true;
        QTest::newRow("permissions") << 4 << int(kSortAscending) << true;
        QTest::newRow("permissions descending") << 4 << int(kSortDescending) << true;
    }

    void everySortOrderArrivesSorted()
    {
        QFETCH(int, column);
        QFETCH(int, mode);
        QFETCH(bool, caseSensitive);
        // Several chunks of names with sizes, dates and modes that tie and
        // differ, names alike in their first bytes and in any case, links of
        // every kind and dates before 1970.
        if (fMixed.empty()) {
            fMixed = MakeTempFolder("mixed");
            for (int i = 0; i < 1500; ++i) {
                const std::string name = (i % 3 == 0 ? "Same-prefix-" : i % 3 == 1 ? "same-prefix-" : "b")
                    + std::to_string((i * 37) % 1500);
                MakeFile(fMixed + "/" + name, (i * 13) % 50,
                    std::time_t(i % 7 == 0 ? -86400 * (i % 11) : 1000000 + (i % 97) * 60), 0400 | unsigned((i * 5) % 0400));
            }
            for (int i = 0; i < 40; ++i)
                MakeFolder(fMixed + "/Folder" + std::to_string(i), 0700 | unsigned(i % 8));
            MakeLink("Same-prefix-0", fMixed + "/link-to-file");
            MakeLink("Folder1", fMixed + "/link-to-folder");
            MakeLink("nowhere", fMixed + "/dangling");
        }
        const std::string dir = fMixed;

        PaneFixture f(MakeTempFolder());
        DirView* list = f.List();
        SetbCaseSensitiveSort(caseSensitive);
        list->SetSortMode(column, mode);
        list->Populate(dir);
        QVERIFY(WaitForListing(list));
        SetbCaseSensitiveSort(true);
        QCOMPARE(list->CountItems(), 1 + 1500 + 40 + 3);
        // Checked against the list's own order, pair by pair, and against the
        // Name rule spelt out.
        SetbCaseSensitiveSort(caseSensitive);
        const bool inOrder = list->Model()->IsSorted();
        SetbCaseSensitiveSort(true);
        QVERIFY(inOrder);
        if (column == 1) {
            for (int i = 2; i < list->CountItems(); ++i) {
                const DirListItem* a = list->ItemAt(i - 1);
                const DirListItem* b = list->ItemAt(i);
                if (a->IsDir() != b->IsDir())
                    continue;
                const int c = caseSensitive ? std::strcmp(a->NameCStr(), b->NameCStr())
                                            : strcasecmp(a->NameCStr(), b->NameCStr());
                QVERIFY(mode == kSortDescending ? c >= 0 : c <= 0);
            }
        }
    }

    void footerTotalsFollowTheRows()
    {
        const std::string dir = MakeTempFolder();
        for (int i = 0; i < 3000; ++i)
            MakeFile(dir + "/f" + std::to_string(i), 1024);
        MakeFolder(dir + "/sub");
        PaneFixture f(dir);
        DirView* list = f.List();
        auto totals = [&] {
            const std::string text = list->GetFiles();
            return text.substr(text.find(" of ") + 4);
        };
        QCOMPARE(totals(), std::string("3000k in 0 of 3000 files selected"));
        list->Mark(list->FindItem("f1"), list->FindItem("f1"));
        QCOMPARE(list->GetFiles(), std::string("1 of 3000k in 1 of 3000 files selected"));
        // A file grows on disk: the totals follow its row.
        MakeFile(dir + "/f2", 1024 * 1025);
        QTRY_COMPARE(list->ItemAt(list->FindItem("f2"))->GetSize(), int64_t(1024 * 1025));
        QCOMPARE(totals(), std::string("4024k in 1 of 3000 files selected"));
        MakeFile(dir + "/new", 1024);
        QTRY_VERIFY(list->FindItem("new") > 0);
        QCOMPARE(totals(), std::string("4025k in 1 of 3001 files selected"));
    }

    void leftListingDeliversNothing()
    {
        const std::string big = BigFolder();
        const std::string small = MakeTempFolder();
        for (const char* name : {"a", "b", "c"})
            MakeFile(small + "/" + name);
        PaneFixture f(small);
        DirView* list = f.List();
        // As soon as the first rows show, the user goes elsewhere.
        bool left = false;
        QObject::connect(list->Model(), &QAbstractItemModel::rowsInserted, list, [&] {
            if (!left && list->IsListing() && list->GetPath() == big) {
                left = true;
                QTimer::singleShot(0, list, [&] { list->Populate(small); });
            }
        });
        list->Populate(big);
        QTRY_VERIFY(left);
        QVERIFY(WaitForListing(list));
        QCOMPARE(list->GetPath(), small);
        QCOMPARE(RowNames(list), (Names{"a", "b", "c"}));
        // Listed again in full afterwards, it is whole.
        list->Populate(big);
        QVERIFY(WaitForListing(list));
        QCOMPARE(int(RowNames(list).size()), int(fBigNames.size()));
        QVERIFY(list->Model()->IsSorted());
    }
};

PANTREL_QTEST_MAIN(ListingTest)
#include "ListingTest.moc"
