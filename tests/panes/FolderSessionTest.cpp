// A folder session lists and follows what its source shows without any widget:
// the rows, what it tells a list through its signals, and the footer's totals.
#include "panes/FolderSession.h"
#include "panes/LocalFolderSource.h"
#include "panes/QueryResultsSource.h"
#include "platform/NodeMonitor.h"
#include "support/AlertRecorder.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <QSignalSpy>
#include <QTest>

#include <cstdio>
#include <optional>
#include <unistd.h>

using namespace testsupport;
using Names = std::vector<std::string>;

namespace {
Names RowNames(const FolderSession& session)
{
    Names names;
    for (int i = 0; i < session.Model()->CountItems(); ++i)
        names.push_back(session.Model()->ItemAt(i)->GetEntryName());
    return names;
}

// What a session told, as a list hears it.
struct Heard {
    int started = 0, shown = 0, nothing = 0, changing = 0, changed = 0;
    std::optional<ListingResult> end;

    explicit Heard(FolderSession& session)
    {
        QObject::connect(&session, &FolderSession::listingStarted, [this](bool) { ++started; end.reset(); });
        QObject::connect(&session, &FolderSession::sourceShown, [this] { ++shown; });
        QObject::connect(&session, &FolderSession::nothingToShow, [this] { ++nothing; });
        QObject::connect(&session, &FolderSession::listingEnded, [this](ListingResult r, status_t) { end = r; });
        QObject::connect(&session, &FolderSession::rowsChanging, [this] { ++changing; });
        QObject::connect(&session, &FolderSession::rowsChanged, [this](bool) { ++changed; });
    }
    // Waits for the listing to end either way.
    bool Settled(const FolderSession& session, int nothingBefore)
    {
        return QTest::qWaitFor([&] { return !session.IsListing() && (end || nothing > nothingBefore); }, 20000);
    }
};

std::unique_ptr<ListSource> Folder(const std::string& path)
{
    return std::make_unique<LocalFolderSource>(path);
}
} // namespace

class FolderSessionTest : public QObject {
    Q_OBJECT
    AlertRecorder fAlerts;

private slots:
    void listingEndsWithItsResult_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<int>("status"); // B_OK: complete
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("a folder") << "folder" << true << int(B_OK) << QStringList{"..", "sub", "a", "b"};
        // Nothing to show: the session keeps the folder it showed and its rows.
        QTest::newRow("no such folder") << "missing" << false << int(B_OK) << QStringList{"..", "x"};
        // Opens (".." leads up) but cannot be read.
        QTest::newRow("a file") << "folder/a" << true << int(B_NOT_A_DIRECTORY) << QStringList{".."};
    }

    void listingEndsWithItsResult()
    {
        QFETCH(QString, target);
        QFETCH(bool, opens);
        QFETCH(int, status);
        QFETCH(QStringList, rows);
        const std::string root = MakeTempFolder();
        MakeFolder(root + "/before");
        MakeFile(root + "/before/x");
        MakeFolder(root + "/folder");
        MakeFolder(root + "/folder/sub");
        MakeFile(root + "/folder/b", 2048);
        MakeFile(root + "/folder/a", 1024);
        FolderSession session(Folder(root + "/before"));
        Heard heard(session);
        session.Relist();
        QVERIFY(heard.Settled(session, 0));
        QVERIFY(heard.end && heard.end->IsComplete());

        const std::string path = root + "/" + target.toStdString();
        session.Show(Folder(path));
        QCOMPARE(&session.NewestSource() != &session.Source(), true);
        QVERIFY(heard.Settled(session, 0));
        QCOMPARE(heard.nothing, opens ? 0 : 1);
        QCOMPARE(heard.shown, opens ? 2 : 1);
        QCOMPARE(heard.end.has_value(), opens);
        if (opens)
            QCOMPARE(heard.end->Status(), status_t(status));
        QCOMPARE(session.Source().Path(), opens ? path : root + "/before");
        Names expected;
        for (const QString& row : rows)
            expected.push_back(row.toStdString());
        QCOMPARE(RowNames(session), expected);
        QVERIFY(session.Model()->IsSorted());
        // The session shows no alert: telling the user is the list's part.
        QCOMPARE(fAlerts.Count(), size_t(0));
    }

    void followsTheFolderWithoutReadingItAgain()
    {
        const std::string root = MakeTempFolder(), dir = root + "/shown";
        MakeFolder(dir);
        MakeFile(dir + "/a", 1024);
        MakeFile(dir + "/b", 2048);
        FolderSession session(Folder(dir));
        Heard heard(session);
        session.Relist();
        QVERIFY(heard.Settled(session, 0));
        QVERIFY(session.Live());
        QCOMPARE(session.AllFiles().count, int64_t(2));

        // The totals follow the rows taken out and put in.
        std::remove((dir + "/a").c_str());
        QTRY_COMPARE(RowNames(session), (Names{"..", "b"}));
        QCOMPARE(session.AllFiles().count, int64_t(1));
        QCOMPARE(session.AllFiles().Bytes(), uint64_t(2048));
        MakeFile(dir + "/c", 4096);
        MakeFolder(dir + "/d");
        std::rename((dir + "/b").c_str(), (dir + "/e").c_str());
        QTRY_COMPARE(RowNames(session), (Names{"..", "d", "c", "e"}));
        QVERIFY(session.Model()->IsSorted());
        QCOMPARE(session.AllFiles().count, int64_t(2));
        QCOMPARE(session.AllFiles().Bytes(), uint64_t(6144));
        QCOMPARE(heard.started, 1); // not listed again
        QVERIFY(heard.changed > 0);
        QCOMPARE(heard.changing, heard.changed);

        // The folder itself goes: the nearest folder still there is shown.
        std::remove((dir + "/c").c_str());
        std::remove((dir + "/e").c_str());
        ::rmdir((dir + "/d").c_str());
        QCOMPARE(::rmdir(dir.c_str()), 0);
        QTRY_COMPARE(session.Source().Path(), root);
        QVERIFY(heard.Settled(session, 0));
        QCOMPARE(RowNames(session), (Names{".."}));
    }

    void changesMadeDuringTheListingShowAfterIt()
    {
        // The folder is watched before it is read: an entry made once the first
        // rows came is in no batch of the listing, only in the changes that
        // wait for its end.
        const std::string dir = MakeTempFolder();
        for (int i = 0; i < 5000; ++i)
            MakeFile(dir + "/f" + std::to_string(i));
        FolderSession session(Folder(dir));
        Heard heard(session);
        bool madeDuringListing = false;
        connect(&session, &FolderSession::rowsListed, &session, [&](bool) {
            if (!madeDuringListing && session.IsListing()) {
                MakeFile(dir + "/late", 5);
                madeDuringListing = true;
            }
        });
        session.Relist();
        QVERIFY(heard.Settled(session, 0));
        QVERIFY(madeDuringListing);
        QTRY_COMPARE(session.Model()->CountItems(), 5002);
        QVERIFY(session.Model()->IsSorted());
        QCOMPARE(heard.started, 1);
    }

    void aFolderLeftIsNotFollowed()
    {
        const std::string first = MakeTempFolder(), second = MakeTempFolder();
        FolderSession session(Folder(first));
        Heard heard(session);
        session.Relist();
        QVERIFY(heard.Settled(session, 0));
        session.Show(Folder(second));
        QVERIFY(heard.Settled(session, 0));
        // A change of the folder shown, made after one of the folder left, has
        // come once it shows: the other one never does.
        MakeFile(first + "/left-behind");
        MakeFile(second + "/here");
        QTRY_COMPARE(RowNames(session), (Names{"..", "here"}));
        QVERIFY(NodeMonitorIdle());
        QCoreApplication::processEvents();
        QCOMPARE(RowNames(session), (Names{"..", "here"}));
    }

    void onlyAFolderOffersLiveUpdates()
    {
        const std::string dir = MakeTempFolder();
        MakeFile(dir + "/found");
        FolderSession session(std::make_unique<QueryResultsSource>("name==found", dir, Names{dir + "/found"}));
        Heard heard(session);
        session.Relist();
        QVERIFY(heard.Settled(session, 0));
        QCOMPARE(RowNames(session), Names{dir + "/found"});
        QVERIFY(!session.Live());
        session.Show(Folder(dir));
        QVERIFY(heard.Settled(session, 0));
        QVERIFY(session.Live());
    }
};

PANTREL_QTEST_MAIN(FolderSessionTest)
#include "FolderSessionTest.moc"
