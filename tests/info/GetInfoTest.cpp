// The information window against real entries in the temporary home.
#include "info/AttributeView.h"
#include "info/PTGetInfo.h"
#include "platform/Attributes.h"
#include "platform/Launcher.h"
#include "support/Fixture.h"
#include "support/MountNamespace.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <QProcess>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/mount.h>
#include <unistd.h>

using namespace testsupport;

namespace {
const QRect kFrame(100, 100, 310, 400);
constexpr int kChildTimeoutMs = 120000;

bool UserXattrsWork(const std::string& folder)
{
    const std::string probe = folder + "/.probe";
    MakeFile(probe);
    const bool ok = WriteAttribute(probe, "probe", "1") == B_OK;
    ::unlink(probe.c_str());
    return ok;
}

// Waits until the window shows the entry's facts.
bool WaitForFacts(GetInfo& window)
{
    if (!window.IsGathering())
        return true;
    QSignalSpy shown(&window, &GetInfo::FactsShown);
    return shown.wait(10000);
}

// The value views in top-to-bottom order with their tops.
QList<QPair<QString, int>> Rows(const GetInfo& window)
{
    QList<QPair<QString, int>> rows;
    for (const char* name : {"size", "Created", "Modified", "kind", "version", "path", "linkto"})
        if (QLabel* value = window.Value(name))
            rows.append({name, value->y()});
    return rows;
}
} // namespace

class GetInfoTest : public QObject {
    Q_OBJECT
private slots:
    void rowsFollowTheEntry_data();
    void rowsFollowTheEntry();
    void attributesListedWithoutTheFileType();
    void folderTotalIsComputedOffTheGuiThread();
    void closingWhileMeasuringStops();
    void rootIsAVolume();
    void hungMountLeavesTheWindowFree();
};

void GetInfoTest::rowsFollowTheEntry_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("listTop");
    QTest::addColumn<QString>("kind");
    // Version and Link To rows each move the rows below and the list down by 20.
    QTest::newRow("file") << "notes.txt" << QStringList{"size", "Created", "Modified", "kind", "path"} << 160
                          << "plain text document";
    QTest::newRow("link") << "link" << QStringList{"size", "Created", "Modified", "kind", "path", "linkto"} << 180
                          << "Symbolic Link";
    QTest::newRow("version") << "app.desktop"
                             << QStringList{"size", "Created", "Modified", "kind", "version", "path"} << 180 << "";
}

void GetInfoTest::rowsFollowTheEntry()
{
    QFETCH(QString, name);
    QFETCH(QStringList, rows);
    QFETCH(int, listTop);
    QFETCH(QString, kind);
    const std::string folder = MakeTempFolder("rows");
    MakeFile(folder + "/notes.txt", 100);
    WriteFile(folder + "/notes.txt", "Some plain text.\n");
    MakeLink(folder + "/notes.txt", folder + "/link");
    WriteFile(folder + "/app.desktop", "[Desktop Entry]\nType=Application\nName=App\nX-AppImage-Version=1.2.3\n");

    GetInfo window(kFrame, folder + "/" + name.toStdString());
    // The window opens before the facts are read: the name and folder at once, the rest pending.
    QVERIFY(window.IsGathering());
    QCOMPARE(window.windowTitle(), name + " Info");
    QCOMPARE(window.Value("path")->toolTip(), QString::fromStdString(folder + "/"));
    QCOMPARE(window.Value("kind")->text(), QString(GetInfo::kPendingText));
    QCOMPARE(window.Value("size")->text(), QString(GetInfo::kPendingText));
    QVERIFY(WaitForFacts(window));
    const auto shown = Rows(window);
    QStringList names;
    for (int i = 0; i < shown.size(); ++i) {
        names << shown[i].first;
        QCOMPARE(shown[i].second, GetInfo::kFirstRowY + GetInfo::kRowHeight * i);
        // Each value has its red label beside it in the left column.
        const QMap<QString, const char*> labels{{"size", "lblSize"}, {"Created", "lblCreated"},
            {"Modified", "lblModified"}, {"kind", "lblKind"}, {"version", "lblVersion"}, {"path", "lblPath"},
            {"linkto", "lbllinkto"}};
        QLabel* label = window.Label(labels.value(shown[i].first));
        QVERIFY2(label, qPrintable(shown[i].first));
        QCOMPARE(label->y(), shown[i].second);
    }
    QCOMPARE(names, rows);
    QCOMPARE(window.Attributes()->y(), listTop);
    QCOMPARE(window.Label("lblAttributes")->y(), listTop - 5);
    QCOMPARE(window.height(), listTop - 10 + 230);
    QCOMPARE(window.width(), 300);
    QCOMPARE(window.windowTitle(), name + " Info");
    QCOMPARE(window.Value("path")->toolTip(), QString::fromStdString(folder + "/"));
    if (!kind.isEmpty())
        QCOMPARE(window.Value("kind")->text().toLower(), kind.toLower());
    if (name == "link")
        QCOMPARE(window.Value("linkto")->toolTip(), QString::fromStdString(folder + "/notes.txt"));
    if (name == "app.desktop")
        QCOMPARE(window.Value("version")->text(), QString("1.2.3"));
}

void GetInfoTest::attributesListedWithoutTheFileType()
{
    const std::string folder = MakeTempFolder("attrs");
    if (!UserXattrsWork(folder))
        QSKIP("the temporary folder's file system has no user attributes");
    const std::string file = folder + "/photo.png";
    WriteFile(file, "not really");
    QCOMPARE(WriteAttribute(file, kTypeAttribute, "image/png"), B_OK);
    QCOMPARE(WriteAttribute(file, "rating", "-5"), B_OK);
    QCOMPARE(WriteAttribute(file, "author", "Ada"), B_OK);
    QCOMPARE(WriteAttribute(file, "thumb", std::string("\x89PNG\x00\x01", 6)), B_OK);

    GetInfo window(kFrame, file);
    QCOMPARE(window.Attributes()->CountItems(), 0); // read by the job
    QVERIFY(WaitForFacts(window));
    // The stored type is the kind, not a row.
    QCOMPARE(window.Value("kind")->text(), QString("PNG image"));
    AttributeView* list = window.Attributes();
    QMap<QString, QString> rows;
    for (int i = 0; i < list->CountItems(); ++i)
        rows[list->NameAt(i)] = list->ValueAt(i);
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows["rating"], QString("-5"));
    QCOMPARE(rows["author"], QString("Ada"));
    QCOMPARE(rows["thumb"], QString("B_RAW_TYPE"));

    // Sorting by a column orders the rows.
    list->sortByColumn(0, Qt::AscendingOrder);
    QCOMPARE(list->NameAt(0), QString("author"));
    QCOMPARE(list->NameAt(2), QString("thumb"));
}

void GetInfoTest::folderTotalIsComputedOffTheGuiThread()
{
    const std::string folder = MakeTempFolder("two");
    MakeFile(folder + "/a", 100);
    MakeFile(folder + "/b", 100);
    GetInfo window(kFrame, folder);
    QSignalSpy shown(&window, &GetInfo::SizeShown);
    QVERIFY(WaitForFacts(window));
    // The constructor returned before the total was known.
    QCOMPARE(window.Value("size")->text(), QString(GetInfo::kComputingText));
    QVERIFY(window.IsMeasuring());
    QVERIFY(shown.wait(10000));
    QCOMPARE(window.Value("size")->text(), QString("200 Bytes (2 files)"));
    QCOMPARE(window.Value("kind")->text(), QString("Folder"));
}

void GetInfoTest::closingWhileMeasuringStops()
{
    // A deep tree; closing at once cancels the measurement, whose late result is dropped.
    const std::string folder = MakeTempFolder("deep");
    std::string path = folder;
    for (int i = 0; i < 200; ++i) {
        path += "/d";
        MakeFolder(path);
        MakeFile(path + "/f", 1);
    }
    QPointer<GetInfo> window = OpenGetInfoWindow(kFrame, folder);
    QVERIFY(window);
    window->close(); // deleted on close
    QTRY_VERIFY(window.isNull());

    // Escape and Ctrl+W close it as the close box does.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        QPointer<GetInfo> info = OpenGetInfoWindow(kFrame, folder);
        info->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(info));
        QTest::keySequence(info, keys);
        QTRY_VERIFY2(info.isNull(), qPrintable(keys.toString()));
    }
}

void GetInfoTest::rootIsAVolume()
{
    GetInfo window(kFrame, "/");
    QVERIFY(WaitForFacts(window));
    QCOMPARE(window.Value("kind")->text(), QString("Volume"));
    QCOMPARE(window.Value("path")->text(), QString("/"));
    QVERIFY(window.Value("size")->text().contains(" used -- "));
    QVERIFY(window.Value("size")->text().endsWith(" free)"));
    QCOMPARE(window.windowTitle(), QString("/ Info"));
    QVERIFY(!window.IsMeasuring());
}

// An entry on a mount whose file system never answers (a FUSE mount without a
// server): the window opens and stays responsive, a window closed meanwhile takes
// no late result, and the facts arrive once the file system gives up. The program
// runs itself again under `unshare -rm` for this, so the mount stays private.
void GetInfoTest::hungMountLeavesTheWindowFree()
{
    if (!InMountNamespaceChild())
        return RunInMountNamespace("GetInfoTest", "hungMountLeavesTheWindowFree", kChildTimeoutMs);
    const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0)
        QSKIP(qPrintable(QString("cannot open /dev/fuse: ") + std::strerror(errno)));
    const std::string mountPoint = MakeTempFolder("hung");
    // Nobody ever reads the device: every call on the mount waits for its server.
    const std::string options = "fd=" + std::to_string(fuse) + ",rootmode=40000,user_id=0,group_id=0";
    if (::mount("pantrel-hung", mountPoint.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        const int error = errno;
        ::close(fuse);
        QSKIP(qPrintable(QString("cannot mount a FUSE file system: ") + std::strerror(error)));
    }
    const std::string entry = mountPoint + "/photo.png";

    QPointer<GetInfo> closed = OpenGetInfoWindow(kFrame, entry);
    QVERIFY(closed);
    QVERIFY(closed->IsGathering());
    closed->close();
    QTRY_VERIFY(closed.isNull());

    GetInfo window(kFrame, entry);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.IsGathering());
    QCOMPARE(window.windowTitle(), QString("photo.png Info"));
    QCOMPARE(window.Value("kind")->text(), QString(GetInfo::kPendingText));
    QVERIFY(!window.grab().isNull());

    // The file system goes away: the calls waiting on it fail and the facts arrive.
    ::close(fuse);
    QVERIFY(WaitForFacts(window));
    QVERIFY(!window.Facts().exists);
    QCOMPARE(window.Value("kind")->text(), QString("Generic File"));
    QCoreApplication::sendPostedEvents(); // the closed window's result, dropped
    ::umount2(mountPoint.c_str(), MNT_DETACH);
}

PANTREL_QTEST_MAIN(GetInfoTest)
#include "GetInfoTest.moc"
