// The search form and the results pane: what the form asks and refuses, a
// search streaming its results to the main window, and a pane showing them
// (predicate as header, rows by full path, Up back to the folder shown before).
#include "app/VantorWindow.h"
#include "panes/DirPane.h"
#include "panes/DirView.h"
#include "panes/QueryResultsSource.h"
#include "platform/MessageCodes.h"
#include "query/QueryForm.h"
#include "query/QueryViews.h"
#include "query/QueryWindow.h"
#include "support/AlertRecorder.h"
#include "support/Fixture.h"
#include "support/PaneTestUtil.h"
#include "support/TempHome.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <algorithm>
#include <memory>
#include <set>

using namespace testsupport;

namespace {
// Runs the query window and the main window from outside and checks the messages and rows that
// come of it. One test lets a real search walk a temporary folder and collects what it posts in a
// recording owner; another hands hand-built messages to a VantorWindow and reads its first pane.
// RefPaths and Results are the two ends of the same format: a "QueryString", a "QueryId", repeated
// "ref" entries and a "Start" or "Final" flag. Searches and listings go on after the call that
// starts them, so the tests wait before they compare. Alerts are gathered in fAlerts for the tests
// to read.
std::set<std::string> RefPaths(const std::vector<Message>& messages)
{
    std::set<std::string> paths;
    for (const auto& m : messages) {
        entry_ref ref;
        // Asks for index 0, 1, 2 and so on until FindRef fails, so a message without refs adds
        // nothing. The set drops order and repeats: a path that comes in two messages counts once.
        for (int i = 0; m.FindRef("ref", &ref, i); ++i)
            paths.insert(ref.path);
    }
    return paths;
}

// Builds one message of a search. An empty path list gives a message without any "ref", and a null
// flag gives a middle batch, neither "Start" nor "Final".
Message Results(int64_t id, const std::string& predicate, const std::vector<std::string>& paths, const char* flag)
{
    Message m(ID_QUERY_RESULTS);
    m.AddString("QueryString", predicate);
    m.AddInt64("QueryId", id);
    for (const auto& p : paths) {
        entry_ref ref;
        RefForPath(p, &ref);
        m.AddRef("ref", ref);
    }
    if (flag)
        m.AddBool(flag, true);
    return m;
}
} // namespace

class QueryWindowTest : public QObject {
    Q_OBJECT
    AlertRecorder fAlerts;

private slots:
    // Qt Test calls this before each test function, so the exact comparison of alert texts below
    // never sees those of an earlier test.
    void init() { fAlerts.Clear(); }

    void formDefaultsAndAlerts()
    {
        RecordingWindow owner;
        auto* w = new QueryWindow(QRect(0, 0, 1000, 700), &owner);
        QCOMPARE(w->windowTitle(), QString("Pantrel"));
        QVERIFY(w->QueryButton()->isDefault());
        QCOMPARE(w->General()->NameMenu()->currentText(), QString("contains"));
        QCOMPARE(w->Advanced()->SizeOperators()->currentText(), QString(" < "));
        QCOMPARE(w->Advanced()->SizeUnits()->currentText(), QString("Kilobytes"));
        QCOMPARE(w->Advanced()->AgeUnits()->currentText(), QString("Days"));
        // focusWidget() gives the child that last asked for the focus within the window, so the
        // check does not need the window to be the active one.
        QCOMPARE(w->focusWidget(), static_cast<QWidget*>(w->General()->NameField()));
        // At most one date criterion.
        w->Advanced()->DateBetween()->setChecked(true);
        // Both directions are tried: each box, when checked, has to clear the other.
        w->Advanced()->NotOlderThan()->setChecked(true);
        QVERIFY(!w->Advanced()->DateBetween()->isChecked());
        w->Advanced()->DateBetween()->setChecked(true);
        QVERIFY(!w->Advanced()->NotOlderThan()->isChecked());
        // Leaves both date boxes off again. A date still checked would be a criterion, and the
        // refusal expected below would not come.
        w->Advanced()->DateBetween()->setChecked(false);
        // Every field of the Advanced page lies within the shown page.
        w->findChild<QTabWidget*>("tab_view")->setCurrentWidget(w->Advanced());
        for (const QWidget* field : w->Advanced()->findChildren<QWidget*>()) {
            // Translates the field's corner into window coordinates, so that it can be compared
            // with the window's own rectangle.
            const QRect shown = QRect(field->mapTo(w, QPoint(0, 0)), field->size());
            QVERIFY2(w->Advanced()->rect().contains(field->geometry()) && w->rect().contains(shown),
                qPrintable(field->objectName()));
        }
        // Only "Find Text:" is no criterion.
        w->General()->FindText()->setChecked(true);
        w->General()->TextField()->setText("needle");
        QTest::mouseClick(w->QueryButton(), Qt::LeftButton);
        QCOMPARE(fAlerts.Texts(), std::vector<std::string>{kNoCriterionText});
        QVERIFY(!w->Searching());
        // A refused search posts nothing at all, not even the "Start" message.
        QVERIFY(owner.messages.empty());
        QTest::mouseClick(w->findChild<QPushButton*>("Help"), Qt::LeftButton);
        QCOMPARE(fAlerts.Texts().back(), std::string(kNoQueryHelpText));
        w->close();
    }

    void aSearchStreamsItsResultsToTheOwner()
    {
        const std::string root = MakeTempFolder("found");
        MakeFolder(root + "/report");
        // Together with the folder itself this makes 1201 matches, enough that the rows are
        // expected to come in more than one message.
        for (int i = 0; i < 1200; ++i)
            MakeFile(root + "/report/r" + std::to_string(i) + "-report.txt");
        // The word "report" is in the content but not in the name, so the first search must leave
        // this file out; the second one finds it by its text.
        WriteFile(root + "/other", "report inside");
        RecordingWindow owner;
        auto* w = new QueryWindow(QRect(0, 0, 1000, 700), &owner);
        w->SetSearchRoots({root});
        w->General()->NameField()->setText("report");
        QTest::mouseClick(w->QueryButton(), Qt::LeftButton);
        // The click returns while the search is still going on, and until it ends the same button
        // serves as "Stop".
        QVERIFY(w->Searching());
        QCOMPARE(w->QueryButton()->text(), QString("Stop"));
        // Keeps the event loop running while it waits, for 20 seconds at most.
        QTRY_VERIFY_WITH_TIMEOUT(!w->Searching(), 20000);
        QCOMPARE(w->QueryButton()->text(), QString("Query"));
        QVERIFY(owner.messages.size() >= 3); // start, at least two batches of rows, final
        bool flag = false;
        QVERIFY(owner.messages.front().FindBool("Start", &flag) && flag);
        QVERIFY(owner.messages.back().FindBool("Final", &flag) && flag);
        // The folder is expected as well as the files in it, since its own name matches.
        std::set<std::string> expected{root + "/report"};
        for (int i = 0; i < 1200; ++i)
            expected.insert(root + "/report/r" + std::to_string(i) + "-report.txt");
        QCOMPARE(RefPaths(owner.messages), expected);
        for (const auto& m : owner.messages)
            QCOMPARE(m.GetString("QueryString"), std::string(R"(name=="*report*")"));
        // With the text filter only files that hold it are kept.
        owner.messages.clear();
        // Of the names under the root only "other" contains "er"; "report" has "re" but not "er".
        w->General()->NameField()->setText("er");
        w->General()->FindText()->setChecked(true);
        w->General()->TextField()->setText("inside");
        QTest::mouseClick(w->QueryButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!w->Searching(), 20000);
        // The messages were cleared before this search, or the 1201 paths of the first one would
        // still be in the set.
        QCOMPARE(RefPaths(owner.messages), std::set<std::string>{root + "/other"});
        w->close();
    }

    void theFocusedPaneShowsTheResultsAndUpReturns()
    {
        const std::string home = MakeTempFolder("home");
        // The variables do not follow the file names: a is "b-file" and b is "a-folder". Sorted
        // rows therefore read b, a, c below.
        const std::string a = home + "/b-file", b = home + "/a-folder", c = home + "/c-file";
        MakeFile(a, 10);
        MakeFolder(b);
        MakeFile(c, 20);
        VantorWindow window(QRect(10, 40, 1000, 700), "Pantrel v0.71");
        window.Start();
        DirView* list = window.PaneAt(0)->GetDirView();
        QVERIFY(WaitForListing(list));
        // This is the folder Up has to come back to, so its listing must be finished before the
        // first query message arrives.
        list->SetPath(home.c_str());
        QVERIFY(WaitForListing(list));

        Message start = Results(7, "name==\"*x*\"", {}, "Start");
        window.MessageReceived(&start);
        // Right after "Start" the pane may have switched already or may still be busy switching;
        // either is accepted.
        QVERIFY(list->Source().Kind() == PT_DIRVIEW_QUERY || list->IsListing());
        // The rows arrive as c, a and then b with the last message, so the sorted order checked
        // below cannot come from the order of arrival.
        Message batch1 = Results(7, "name==\"*x*\"", {c, a}, nullptr);
        window.MessageReceived(&batch1);
        Message batch2 = Results(7, "name==\"*x*\"", {b}, "Final");
        window.MessageReceived(&batch2);
        QVERIFY(WaitForListing(list));
        QCOMPARE(list->Source().Kind(), PT_DIRVIEW_QUERY);
        QCOMPARE(list->Source().HeaderText(), QString("name==\"*x*\""));
        // No ".." row; folders first, then files, each by name.
        QCOMPARE(RowNames(list), (std::vector<std::string>{b, a, c}));
        // A batch of a search no pane shows any more changes nothing.
        Message stale = Results(3, "old", {a}, nullptr);
        // The pane shows query 7 and this batch carries id 3, so its row must not be added to the
        // three.
        window.MessageReceived(&stale);
        QCOMPARE(list->CountItems(), 3);

        // A second query replaces the first; Up still returns to the folder before both.
        Message second = Results(8, "size<=1", {}, "Start");
        // Query 8 ends without a single row, so the rows of query 7 have to be gone and the count
        // is 0.
        window.MessageReceived(&second);
        Message done = Results(8, "size<=1", {}, "Final");
        window.MessageReceived(&done);
        QVERIFY(WaitForListing(list));
        QCOMPARE(list->Source().HeaderText(), QString("size<=1"));
        QCOMPARE(list->CountItems(), 0);
        // One step up leads to the folder, not to the results of query 7.
        list->NavigateUp();
        QVERIFY(WaitForListing(list));
        QCOMPARE(list->Source().Kind(), PT_DIRVIEW_LOCAL);
        QCOMPARE(list->GetPath(), home);

        // All the results in one message: "ref" repeated and "QueryString" only.
        Message whole(ID_QUERY_RESULTS);
        for (const std::string& path : {c, b}) {
            entry_ref ref;
            RefForPath(path, &ref);
            whole.AddRef("ref", ref);
        }
        whole.AddString("QueryString", "size>0");
        window.MessageReceived(&whole);
        QVERIFY(WaitForListing(list));
        QCOMPARE(list->Source().Kind(), PT_DIRVIEW_QUERY);
        QCOMPARE(list->Source().HeaderText(), QString("size>0"));
        QCOMPARE(RowNames(list), (std::vector<std::string>{b, c}));
        list->NavigateUp();
        QVERIFY(WaitForListing(list));
        QCOMPARE(list->GetPath(), home);
    }
};

// Makes the application object and runs the private slots as tests. The .moc file is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(QueryWindowTest)
#include "QueryWindowTest.moc"
