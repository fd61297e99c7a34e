// Listing, row order, sorting, settings and notifications of the directory list
// and its pane, on real fixture folders.
#include "platform/MessageCodes.h"
#include "panes/DirPane.h"
#include "panes/DirView.h"
#include "panes/PtlFtr.h"
#include "panes/PtlHdr.h"
#include "panes/QueryResultsSource.h"
#include "platform/Directories.h"
#include "settings/Common.h"
#include "support/AlertRecorder.h"
#include "support/Fixture.h"
#include "support/PaneTestUtil.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QHeaderView>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>

#include <QLineEdit>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;

namespace {
using Names = std::vector<std::string>;

// init() deletes this file before each test function, so a preference stored here by one test does
// not reach the next.
std::string PrefFile()
{
    return UserSettingsFolder() + "/Pantrel/Pantrel.pref";
}
} // namespace

// QTest runs init() before and cleanup() after each test function, and again for each data row, so
// tests share no window, pane or alert count. A test makes its own pane with MakePane(), after
// setting the preferences the pane is to start with.
class DirViewTest : public QObject {
    Q_OBJECT

    RecordingWindow* fWindow = nullptr;
    // Null until MakePane() runs. List() dereferences it without a check, so a test makes its pane
    // before it touches the list.
    DirPane* fPane = nullptr;
    AlertRecorder* fAlerts = nullptr;

    // Fetched from the current pane at each call, because MakePane() replaces the pane and a
    // pointer kept from before would belong to the deleted one.
    DirView* List() { return fPane->GetDirView(); }

    // Replaces any earlier pane; on a test's first call fPane is null and the delete does nothing.
    // The size of 600 by 400 gives the geometry checks known numbers, and the wait means that
    // callers find the first listing finished.
    DirPane* MakePane(const std::string& path)
    {
        delete fPane;
        fPane = new DirPane(path.c_str(), "pane1", "1", fWindow);
        fPane->setGeometry(0, 0, 600, 400);
        fPane->show();
        // QVERIFY returns without a value, so it cannot stand in a method that returns a pointer.
        // qFatal ends the whole test program instead of failing one test.
        if (!WaitForListing(List()))
            qFatal("listing did not finish");
        return fPane;
    }

    // Lists another folder in the existing pane, where MakePane() would build a new one. A failing
    // QVERIFY leaves only this helper: the test counts as failed, but its caller goes on with the
    // next statement.
    void Show(const std::string& path)
    {
        List()->SetPath(path.c_str());
        QVERIFY(WaitForListing(List()));
    }

private slots:
    void init()
    {
        std::remove(PrefFile().c_str());
        SetbCaseSensitiveSort(true);
        fWindow = new RecordingWindow;
        fWindow->resize(800, 600);
        fWindow->show();
        fAlerts = new AlertRecorder;
    }

    // Runs even after a failed check. The pane is deleted ahead of the window it was made for,
    // since a Qt parent deletes the children it still has and fPane would then point to a deleted
    // object.
    void cleanup()
    {
        delete fPane;
        // The next test's MakePane() begins by deleting fPane, so a stale pointer here would be
        // deleted twice. The other two pointers are overwritten by init() before they are used
        // again.
        fPane = nullptr;
        delete fWindow;
        delete fAlerts;
    }

    // By bytes, 'Z' (0x5A) is below 'd' (0x64) and 'B' (0x42) below 'a' (0x61), so Zed comes
    // before dir and B before a. Without case, d comes before z and B falls between a and c. In
    // both rows ".." leads and the folders come before the files.
    void rowOrderAndNameSorting_data()
    {
        QTest::addColumn<bool>("caseSensitive");
        QTest::addColumn<Names>("expected");
        // ".hidden" sorts by its bytes: '.' is below the letters in both rules.
        QTest::newRow("case-sensitive") << true << Names{"..", "Zed", "dir", ".hidden", "B", "a", "c"};
        QTest::newRow("case-insensitive") << false << Names{"..", "dir", "Zed", ".hidden", "a", "B", "c"};
    }

    void rowOrderAndNameSorting()
    {
        QFETCH(bool, caseSensitive);
        QFETCH(Names, expected);
        SetPref("bCaseSensitiveSort", caseSensitive ? "1" : "0");
        std::string dir = MakeTempFolder();
        // Made in an order that matches neither expected result, so a list that kept the order of
        // creation would fail.
        for (const char* f : {"c", "a", "B", ".hidden"})
            MakeFile(dir + "/" + f);
        MakeFolder(dir + "/dir");
        MakeFolder(dir + "/Zed");
        MakePane(dir);
        QCOMPARE(RowNames(List()), expected);
        QCOMPARE(List()->CurrentSelection(), 0);
        QCOMPARE(List()->GetPath(), dir);
    }

    // The rows form groups that no sort mixes: "..", then folders with the link to a folder, then
    // files with the link to a file. The files have sizes 10, 5000 and 2000 and times 3000, 1000
    // and 2000, so largest first and oldest first can both be told in advance.
    void sortingKeepsGroups()
    {
        std::string dir = MakeTempFolder();
        MakeFile(dir + "/small", 10, 3000);
        MakeFile(dir + "/big", 5000, 1000);
        MakeFile(dir + "/mid", 2000, 2000);
        MakeFolder(dir + "/sub");
        MakeLink("big", dir + "/tofile");
        MakeLink("sub", dir + "/todir");
        MakePane(dir);
        QCOMPARE(RowNames(List()), (Names{"..", "sub", "todir", "big", "mid", "small", "tofile"}));
        QCOMPARE(List()->ItemAt(List()->FindItem("tofile"))->SizeText(), std::string("[Link]"));

        List()->SetSortMode(2, kSortDescending); // Size, largest first
        QCOMPARE(RowNames(List()), (Names{"..", "sub", "todir", "big", "mid", "small", "tofile"}));
        List()->SetSortMode(3, kSortAscending); // Date, from the times read with the listing
        Names byDate = RowNames(List());
        // Rows 0 to 2 are ".." and the folder group, and row 6 is tofile. Only the three files
        // between them were given times, so only they are compared.
        QCOMPARE(Names(byDate.begin() + 3, byDate.begin() + 6), (Names{"big", "mid", "small"}));

        // Clicking a title sorts by it; clicking it again reverses; ".." stays first.
        QHeaderView* header = List()->header();
        // Five pixels into the Name title. The list is sorted by column 3 at this point, so the
        // first click changes the column and starts ascending, and the second finds the same
        // column and reverses it.
        const int x = header->sectionViewportPosition(1) + 5;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
        QCOMPARE(List()->GetSort(), 1);
        QCOMPARE(List()->GetSortMode(), int(kSortAscending));
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
        QCOMPARE(List()->GetSortMode(), int(kSortDescending));
        // Descending reverses the names inside each group but not the groups: todir comes before
        // sub, yet both stay above the files.
        QCOMPARE(RowNames(List()), (Names{"..", "todir", "sub", "tofile", "small", "mid", "big"}));
        // A request for no sorting becomes ascending.
        fPane->UseSortAndMode(1, kSortNone);
        QCOMPARE(List()->GetSortMode(), int(kSortAscending));
    }

    void texts()
    {
        std::string dir = MakeTempFolder();
        MakeFile(dir + "/a1024", 1024, 0, 0644);
        MakeFile(dir + "/b1025", 1025, 0, 0640);
        MakeFile(dir + "/c0", 0, 0, 0);
        SetPref("DateFormat", "%Y-%m-%d");
        SetMTime(dir + "/a1024", 921412800); // 1999-03-14 12:00 UTC
        MakePane(dir);
        auto row = [&](const char* n) { return List()->ItemAt(List()->FindItem(n)); };
        // 1024 is the largest size here still given in bytes. One byte more switches to K, and
        // 1025 / 1024 is cut to 1.
        QCOMPARE(row("a1024")->SizeText(), std::string("1024 Bytes"));
        QCOMPARE(row("b1025")->SizeText(), std::string("1 K"));
        QCOMPARE(row("c0")->SizeText(), std::string("0 Bytes"));
        QCOMPARE(row("a1024")->GetPermissions(), std::string("rw-r--r--"));
        QCOMPARE(row("b1025")->GetPermissions(), std::string("rw-r-----"));
        // Mode 0 forbids opening the file, but reading its size and mode needs only access to the
        // folder, so the row is still complete.
        QCOMPARE(row("c0")->GetPermissions(), std::string("---------"));
        // Only year and month are compared: the local day may differ from the UTC day, but no time
        // zone moves the 14th into another month.
        QCOMPARE(row("a1024")->DateText("%Y-%m-%d").substr(0, 7), std::string("1999-03"));
        QCOMPARE(row("..")->SizeText(), std::string("--"));
        // The sizes add up to 1024 + 1025 + 0 = 2049 bytes, shown as 2k. The ".." row is not among
        // the 3 files.
        QCOMPARE(QString::fromStdString(List()->GetFiles()), QString("0 of 2k in 0 of 3 files selected"));
        List()->Select(List()->FindItem("b1025"));
        QCOMPARE(QString::fromStdString(List()->GetFiles()), QString("1 of 2k in 1 of 3 files selected"));
        QCOMPARE(fPane->Footer()->Text(), QString("1 of 2k in 1 of 3 files selected"));
    }

    void unfocusedFooterCountsOnlyWhatItShows()
    {
        std::string dir = MakeTempFolder();
        MakeFile(dir + "/a", 2048);
        MakeFile(dir + "/b", 1024);
        MakePane(dir);
        // A second widget in the same window can take the focus while the window stays active. The
        // window is its parent and deletes it in cleanup().
        auto* elsewhere = new QLineEdit(fWindow);
        elsewhere->show();
        fWindow->activateWindow();
        List()->setFocus();
        QTRY_VERIFY(List()->hasFocus());
        List()->Select(List()->FindItem("a"));
        QCOMPARE(fPane->Footer()->Text(), QString("2 of 3k in 1 of 2 files selected"));
        // The pane loses the focus: its selected row is no longer shown, nor counted.
        elsewhere->setFocus();
        QTRY_VERIFY(!List()->hasFocus());
        QCOMPARE(List()->CurrentSelection(), -1);
        QCOMPARE(fPane->Footer()->Text(), QString("0 of 3k in 0 of 2 files selected"));
        // A row chosen while unfocused is remembered, not shown: not counted either.
        List()->Select(List()->FindItem("b"), false);
        QCOMPARE(fPane->Footer()->Text(), QString("0 of 3k in 0 of 2 files selected"));
        // Back in focus, the remembered row shows and counts.
        List()->setFocus();
        QTRY_VERIFY(List()->hasFocus());
        QCOMPARE(fPane->Footer()->Text(), QString("1 of 3k in 1 of 2 files selected"));
    }

    void awkwardNamesKeepTheirBytes()
    {
        std::string dir = MakeTempFolder();
        // In turn: a line break, bytes that are not valid UTF-8, the plain characters that spell
        // those bytes escaped, a leading dash as in a command option, and a name of 255 bytes, the
        // usual limit for one entry on Linux.
        const std::string newline = "two\nlines", invalid = "bad\xff\xfe", lookalike = "bad\\xFF\\xFE",
                          dash = "-rf", longName(255, 'n');
        for (const auto& n : {newline, invalid, lookalike, dash, longName})
            MakeFile(dir + "/" + n, 1);
        MakePane(dir);
        QCOMPARE(List()->CountItems(), 6);
        for (const auto& n : {newline, invalid, lookalike, dash, longName}) {
            const int row = List()->FindItem(n);
            // Row 0 is "..", so a file that was found has a row above 0.
            QVERIFY2(row > 0, n.c_str());
            QVERIFY(Exists(dir + "/" + List()->ItemAt(row)->GetEntryName()));
        }
        // Shown escaped, never as a look-alike of its neighbour.
        const QString shownInvalid = List()->ItemAt(List()->FindItem(invalid))->NameText();
        const QString shownLookalike = List()->ItemAt(List()->FindItem(lookalike))->NameText();
        // This text is exactly the real name of the look-alike file, so that file has to be shown
        // in some other way for the two rows to differ.
        QCOMPARE(shownInvalid, QString("bad\\xFF\\xFE"));
        QVERIFY(shownInvalid != shownLookalike);
        QVERIFY(!List()->ItemAt(List()->FindItem(newline))->NameText().contains('\n'));
    }

    void rootHasNoParentRowAndEmptyFolderHasOnlyIt()
    {
        MakePane("/");
        QVERIFY(List()->CountItems() > 0);
        QVERIFY(List()->ItemAt(0)->GetEntryName() != "..");
        std::string empty = MakeTempFolder();
        Show(empty);
        QCOMPARE(RowNames(List()), Names{".."});
        QCOMPARE(List()->CurrentSelection(), 0);
        QCOMPARE(fPane->Footer()->Text(), QString("0 of 0k in 0 of 0 files selected"));
        QCOMPARE(fPane->Header()->Text(), QString::fromStdString(empty));
    }

    void queryResultsAreASourceOfTheirOwn()
    {
        // Another kind of list through the same list: rows, header, opening and Up
        // come from its source.
        std::string home = MakeTempFolder(), found = MakeTempFolder();
        MakeFolder(found + "/hits");
        MakeFile(found + "/hits/inside");
        MakeFile(found + "/note.txt", 3);
        MakePane(home);
        // The paths are given with the file first and one that does not exist. The list puts the
        // folder first, drops the missing path and names each row by its full path.
        List()->Show(std::make_unique<QueryResultsSource>(
            "name = *t*", home, std::vector<std::string>{found + "/note.txt", found + "/hits", found + "/gone"}));
        QVERIFY(WaitForListing(List()));
        QCOMPARE(List()->Source().Kind(), PT_DIRVIEW_QUERY);
        QCOMPARE(RowNames(List()), (Names{found + "/hits", found + "/note.txt"})); // "gone" does not exist
        QCOMPARE(fPane->Header()->Text(), QString("name = *t*"));
        QCOMPARE(List()->GetPath(), home);
        std::string target;
        List()->Select(List()->FindItem(found + "/note.txt"));
        QCOMPARE(List()->GetSelected(&target), PT_FILE);
        QCOMPARE(target, found + "/note.txt");
        // Enter on a folder result shows that folder; Up from results returns home.
        List()->Select(List()->FindItem(found + "/hits"));
        List()->Invoke();
        QVERIFY(WaitForListing(List()));
        QCOMPARE(List()->GetPath(), found + "/hits");
        QCOMPARE(RowNames(List()), (Names{"..", "inside"}));
        List()->Show(std::make_unique<QueryResultsSource>("q", home, std::vector<std::string>{found + "/note.txt"}));
        QVERIFY(WaitForListing(List()));
        List()->NavigateUp();
        QVERIFY(WaitForListing(List()));
        QCOMPARE(List()->Source().Kind(), PT_DIRVIEW_LOCAL);
        QCOMPARE(List()->GetPath(), home);
        QCOMPARE(fPane->Header()->Text(), QString::fromStdString(home));
    }

    void missingFolderKeepsTheListing()
    {
        std::string dir = MakeTempFolder();
        MakeFile(dir + "/keep");
        MakePane(dir);
        // Attached after MakePane(), so the pane's own first listing is not counted. The one
        // signal expected carries -1, the value for a folder that could not be shown.
        QSignalSpy finished(List(), &DirView::listingFinished);
        List()->SetPath((dir + "/nothing-here").c_str());
        QVERIFY(WaitForListing(List()));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toInt(), -1);
        QCOMPARE(RowNames(List()), (Names{"..", "keep"}));
        QCOMPARE(List()->GetPath(), dir);
        QCOMPARE(fAlerts->Count(), size_t(0));
        // At start-up the home folder is listed instead.
        MakePane(dir + "/nothing-here");
        QCOMPARE(List()->GetPath(), HomeFolder());
    }

    void unreadableFoldersSayWhy()
    {
        std::string dir = MakeTempFolder();
        MakeFile(dir + "/plain");
        MakePane(dir);
        Show(dir + "/plain");
        QCOMPARE(RowNames(List()), Names{".."});
        QCOMPARE(List()->GetPath(), dir + "/plain");
        QCOMPARE(fAlerts->Count(), size_t(1));
        QCOMPARE(fAlerts->Alerts()[0].title, std::string("foo"));
        QCOMPARE(fAlerts->Alerts()[0].text,
            "The directory, " + dir + "/plain, is not valid.\nThe volume may not be mounted.");

        fAlerts->Clear();
        // Root may read a folder whatever its mode, so a locked folder would list normally. In
        // that case the error is handed to CheckError() directly, and both branches must lead to
        // the same alert.
        if (geteuid() != 0) {
            MakeFolder(dir + "/locked", 0);
            Show(dir + "/locked");
            QCOMPARE(RowNames(List()), Names{".."});
        } else {
            List()->CheckError(B_PERMISSION_DENIED, (dir + "/locked").c_str());
        }
        QCOMPARE(fAlerts->Count(), size_t(1));
        QCOMPARE(fAlerts->Alerts()[0].text, "You do not have permission to read the folder " + dir + "/locked.");
    }

    // The odd rows are 10 darker in each channel, computed in 8 bits: 255 - 10 = 245, while 5 - 10
    // = -5 wraps to 251.
    void alternateColours_data()
    {
        QTest::addColumn<int>("view");
        QTest::addColumn<int>("odd");
        QTest::newRow("white") << 255 << 245;
        QTest::newRow("wraps below 10") << 5 << 251;
    }

    void alternateColours()
    {
        QFETCH(int, view);
        QFETCH(int, odd);
        SetPrefColor("bg", rgb_color{uint8_t(view), uint8_t(view), uint8_t(view), 255});
        MakePane(MakeTempFolder());
        QCOMPARE(List()->RowBackground(0), QColor(view, view, view));
        QCOMPARE(List()->RowBackground(1), QColor(odd, odd, odd));
        SetPref("bAlternateColors", "0");
        // The existing view picks up the changed preference only when it is told to read it; both
        // kinds of row then share one colour.
        List()->GetPreferences();
        QCOMPARE(List()->RowBackground(1), QColor(view, view, view));
    }

    void columnWidths()
    {
        MakePane(MakeTempFolder());
        // Index 5 has no width to report, which gives -1. Setting one there must leave the other
        // columns as they were.
        QCOMPARE(List()->ColumnWidth(5), -1);
        List()->SetColumnWidth(5, 50);
        QCOMPARE(List()->ColumnWidth(1), 108);
        List()->SetColumnWidth(2, 90); // set by the program: not reported
        QVERIFY(fWindow->messages.empty());
        List()->header()->resizeSection(2, 83); // as a user drag does
        QCOMPARE(fWindow->messages.size(), size_t(1));
        QCOMPARE(fWindow->messages[0].what, ID_COLUMN_RESIZED);
        QCOMPARE(fWindow->messages[0].GetString("ColumnIndex"), std::string("2"));
        QCOMPARE(fWindow->messages[0].GetString("ColumnWidth"), std::string("83"));
    }

    void headerFooterAndFocus()
    {
        SetPref("ShowFooter", "0");
        MakePane(MakeTempFolder());
        QVERIFY(!fPane->Footer()->isVisible());
        // QRect::bottom() is the last row inside the rectangle, top + height - 1, so a list
        // reaching the edge of a pane 400 high ends at 399.
        QCOMPARE(List()->geometry().bottom(), fPane->height() - 1); // reaches the bottom
        SetPref("ShowFooter", "1");
        SetPref("ShowHeader", "0");
        MakePane(MakeTempFolder());
        QVERIFY(!fPane->Header()->isVisible());
        QCOMPARE(List()->geometry().top(), 0);
        SetPref("ShowHeader", "1");
        MakePane(MakeTempFolder());
        // The header takes the rows 0 to 22 and the list starts right below it.
        QCOMPARE(List()->geometry().top(), 23);

        // A click on the header focuses the list and the header takes the focus colour.
        fWindow->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(fWindow));
        QTest::mouseClick(fPane->Header(), Qt::LeftButton);
        QTRY_VERIFY(List()->hasFocus());
        QCOMPARE(fPane->Header()->LowColor(), QColor(200, 200, 200));
        List()->clearFocus();
        QTRY_COMPARE(fPane->Header()->LowColor(), QColor(216, 216, 216));
        QTest::mouseClick(fPane->Footer(), Qt::LeftButton);
        QTRY_VERIFY(List()->hasFocus());
    }

    void progressBarFollowsTheListing()
    {
        std::string dir = MakeTempFolder();
        for (int i = 0; i < 3000; ++i)
            MakeFile(dir + "/f" + std::to_string(i));
        // The pane first shows an empty folder, so the progress handler is connected before the
        // long listing begins.
        MakePane(MakeTempFolder());
        int shownMax = 0;
        bool seen = false;
        QObject::connect(fPane->Footer()->ProgressBar(), &QProgressBar::valueChanged, [&](int) {
            seen = seen || fPane->Footer()->ProgressShown();
            shownMax = fPane->Footer()->ProgressBar()->maximum();
        });
        Show(dir);
        QVERIFY(seen);
        // 3000 files and the ".." row.
        QCOMPARE(shownMax, 3001);
        QVERIFY(!fPane->Footer()->ProgressShown());
        QCOMPARE(List()->CountItems(), 3001);

        SetPref("ShowProgressBar", "0");
        List()->GetPreferences();
        seen = false;
        // Lists the same 3001 rows again, so a bar that stays hidden is due to the preference and
        // not to a short listing.
        List()->Refresh();
        QVERIFY(WaitForListing(List()));
        QVERIFY(!seen);
    }
};

PANTREL_QTEST_MAIN(DirViewTest)
#include "DirViewTest.moc"
