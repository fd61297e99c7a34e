// Start-up, pane layout, settings round trip and folder hand-off of the main window.
#include "platform/MessageCodes.h"
#include "app/FileManagerService.h"
#include "app/VantorWindow.h"
#include "panes/DirPane.h"
#include "panes/DirView.h"
#include "platform/Directories.h"
#include "platform/NodeMonitor.h"
#include "platform/PercentEncoding.h"
#include "settings/Common.h"
#include "platform/FileIO.h"
#include "settings/KeyMap.h"
#include "settings/KeysView.h"
#include "settings/OptionsWindow.h"
#include "support/AlertRecorder.h"
#include "support/Fixture.h"
#include "support/PaneTestUtil.h"
#include "support/TempHome.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QHeaderView>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <cstdio>
#include <memory>
#include <sstream>
#include <sys/stat.h>

using namespace testsupport;

namespace {
// Tests write this file before Start() to choose what the window restores, and read it back to see
// what was saved.
std::string PrefFile()
{
    return UserSettingsFolder() + "/Pantrel/Pantrel.pref";
}

// The names before '=', in the file's order and with repeats, so that a comparison also checks the
// order of the lines. A line without '=' is taken whole.
std::vector<std::string> Keys(const std::string& content)
{
    std::vector<std::string> keys;
    std::istringstream in(content);
    for (std::string line; std::getline(in, line);)
        keys.push_back(line.substr(0, line.find('=')));
    return keys;
}

void WaitForPanes(VantorWindow* w)
{
    // A failing QVERIFY leaves only this helper: the test is marked as failed, but its next lines
    // still run.
    for (int i = 0; i < w->CountPanes(); ++i)
        QVERIFY(WaitForListing(w->PaneAt(i)->GetDirView()));
}

// Paths given to SetPath are looked up on a worker, then listed.
void WaitForOutsidePaths(VantorWindow* w)
{
    // The lookups have to end first. Until then a pane may still show its old, finished listing,
    // and waiting for the panes alone would return too early.
    QVERIFY(WaitWhile([w] { return w->ShowingOutsidePaths(); }));
    WaitForPanes(w);
}
} // namespace

// Each test opens a real window on settings files it controls, acts on the panes or sends
// messages, and checks the panes, the alerts or the saved file. The files on disk are the state
// that tests could hand to each other, which is why init() removes them; cleanup() closes the
// window even after a failed check.
class MainWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<VantorWindow> fWindow;
    // One recorder serves the whole test object, so tests that count alerts or need none from
    // before call Clear() first.
    AlertRecorder fAlerts;

    // The returned pointer belongs to fWindow and ends with it. The new window is built before the
    // assignment drops the old one, so a test that starts twice resets fWindow first; otherwise
    // two windows would exist for a moment.
    VantorWindow* Start()
    {
        fWindow = std::make_unique<VantorWindow>(QRect(10, 40, 1000, 700), "Pantrel v0.71");
        fWindow->Start();
        WaitForPanes(fWindow.get());
        return fWindow.get();
    }

private slots:
    // QTest runs this before each test function and each data row. A file that is not there makes
    // std::remove fail, which does not matter here.
    void init()
    {
        std::remove(PrefFile().c_str());
        std::remove(KeyMap::FilePath().c_str());
    }
    void cleanup() { fWindow.reset(); }

    void windowsHaveTheProgramsIcon()
    {
        // Set once the window is on the screen, painted the first time.
        fWindow = std::make_unique<VantorWindow>(QRect(10, 40, 1000, 700), "Pantrel v0.71");
        VantorWindow* w = fWindow.get();
        // The spy has to exist before Start(), or a paint that comes early would be missed. That
        // is why this test does not use the Start() helper, which also waits for the listings.
        QSignalSpy painted(w, &VantorWindow::FirstPainted);
        w->Start();
        QVERIFY(w->isVisible() && w->CountPanes() == 2 && w->ActionFor(ID_FILE_OPEN));
        QVERIFY(WaitWhile([&painted] { return painted.isEmpty(); }));
        const QIcon icon = w->windowIcon();
        QVERIFY(!icon.isNull());
        // Drawn at the sizes a window manager asks for, without the SVG plugin too.
        for (const int size : {16, 32, 48, 256}) {
            const QImage drawn = icon.pixmap(size, size).toImage();
            QCOMPARE(drawn.size(), QSize(size, size));
            // The point looked at is in the middle, an eighth of the way down: (8, 2) at size 16
            // and (128, 32) at size 256.
            QVERIFY(drawn.pixelColor(size / 2, size / 8).alpha() > 0); // the frame is drawn, not blank
        }
        // A widget without an icon of its own takes the application's, so equal cache keys show
        // that the icon was set for the whole program.
        QCOMPARE(QWidget().windowIcon().cacheKey(), icon.cacheKey()); // the other windows' too
    }

    void firstStartWritesTheSettingsAtOnce()
    {
        VantorWindow* w = Start();
        QCOMPARE(w->windowTitle(), QString("Pantrel v0.71"));
        QCOMPARE(w->CountPanes(), 2);
        for (int i = 0; i < 2; ++i)
            QCOMPARE(w->PaneAt(i)->GetPath(), HomeFolder());
        QCOMPARE(w->GetFocusedPane(), w->PaneAt(0));
        QCOMPARE(w->PaneAt(0)->objectName(), QString("pane1"));
        QCOMPARE(w->PaneAt(1)->GetDirView()->Model()->ColumnLabel(0), QString("2"));
        const std::vector<std::string> expected = {"Left", "Top", "Width", "Height", "bCaseSensitiveSort", "NumPanes",
            "Pane0", "Pane0_Sort", "Pane0_Mode", "Pane0_Type", "Pane1", "Pane1_Sort", "Pane1_Mode", "Pane1_Type",
            "Column1", "Column2", "Column3", "Column4", "Pane0_DotNames", "Pane1_DotNames",
            // The panes' histories, empty until their first listings ended.
            "Pane0_History", "Pane0_HistoryAt", "Pane1_History", "Pane1_HistoryAt"};
        // The window is still open here, so the file can only come from the start and not from
        // saving on close.
        QCOMPARE(Keys(ReadFile(PrefFile())), expected);
    }

    void restoresPanesFromTheFile()
    {
        std::string a = MakeTempFolder(), b = MakeTempFolder();
        // Left out on purpose: the path of the middle pane, and the sort keys of the second and
        // third. The two column widths are stored once and have to reach every pane.
        WriteFile(PrefFile(), "NumPanes=3\nPane0=" + a + "\nPane0_Sort=2\nPane0_Mode=1\nPane2=" + b
                + "\nColumn1=150\nColumn3=99\n");
        VantorWindow* w = Start();
        QCOMPARE(w->CountPanes(), 3);
        QCOMPARE(w->PaneAt(0)->GetPath(), a);
        QCOMPARE(w->PaneAt(1)->GetPath(), HomeFolder()); // its key is missing
        QCOMPARE(w->PaneAt(2)->GetPath(), b);
        QCOMPARE(w->PaneAt(0)->GetSort(), 2);
        QCOMPARE(w->PaneAt(0)->GetSortMode(), 1);
        QCOMPARE(w->PaneAt(2)->GetSort(), 2); // a missing sort key keeps the last value read
        QCOMPARE(w->PaneAt(2)->GetSortMode(), 1);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(w->PaneAt(i)->ColumnWidth(1), 150);
            QCOMPARE(w->PaneAt(i)->ColumnWidth(3), 99);
        }
    }

    void atMostTenPanes()
    {
        WriteFile(PrefFile(), "NumPanes=12\n");
        VantorWindow* w = Start();
        QCOMPARE(w->CountPanes(), 10);
        // The first column's label is the pane's number, of which the tenth shows only the last
        // digit.
        QCOMPARE(w->PaneAt(9)->GetDirView()->Model()->ColumnLabel(0), QString("0"));
        // At the limit, adding a pane leaves the count as it is.
        w->AddFilePane(HomeFolder(), 0, 1, 0);
        QCOMPARE(w->CountPanes(), 10);
    }

    void panesShareTheWidth()
    {
        WriteFile(PrefFile(), "NumPanes=3\n");
        VantorWindow* w = Start();
        QWidget* area = w->centralWidget();
        // In the file's terms a frame is right minus left, one less than the pixel width: 901
        // pixels make 900, and 900 / 3 gives each pane 300. The panes start 301 apart, at 0, 301
        // and 602.
        area->resize(901, 500); // a frame 900 wide
        QCOMPARE(w->PaneAt(0)->x(), 0);
        QCOMPARE(w->PaneAt(1)->x(), 301);
        QCOMPARE(w->PaneAt(2)->x(), 602);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(w->PaneAt(i)->width() - 1, 300);
    }

    void pathsFromOutsideGoToTheFocusedPane()
    {
        VantorWindow* w = Start();
        std::string a = MakeTempFolder(), b = MakeTempFolder();
        WriteFile(a + "/zz picked.txt", "x");
        WriteFile(a + "/aa first.txt", "x");
        // Two paths in a row without waiting: the later one has to win, whichever lookup ends
        // first.
        w->SetPath(a);
        w->SetPath(b);
        WaitForOutsidePaths(w);
        QCOMPARE(w->PaneAt(0)->GetPath(), b);
        QCOMPARE(w->PaneAt(1)->GetPath(), HomeFolder());
        w->SetPath(a + "/../" + LeafName(a) + "/"); // the same folder, written another way
        WaitForOutsidePaths(w);
        QCOMPARE(w->PaneAt(0)->GetPath(), a);
        // A file: its folder, with the file selected.
        for (const std::string& shown : {b, a}) {
            // The file is asked for once while another folder is shown and once while its own
            // folder is already there; the selection has to work without a change of folder too.
            w->PaneAt(0)->SetPath(shown.c_str());
            WaitForPanes(w);
            w->SetPath(a + "/zz picked.txt");
            WaitForOutsidePaths(w);
            QCOMPARE(w->PaneAt(0)->GetPath(), a);
            DirView* list = w->PaneAt(0)->GetDirView();
            QCOMPARE(list->CurrentSelection(), list->FindItem("zz picked.txt"));
        }
        // Checked before the missing path is tried, so that the exact comparison below covers that
        // one alert alone.
        QVERIFY(fAlerts.Texts().empty());
        // Nothing there: the user is told, and the pane stays where it was.
        w->SetPath(a + "/gone");
        WaitForOutsidePaths(w);
        QCOMPARE(fAlerts.Texts(),
            std::vector<std::string>{"Pantrel cannot show " + a + "/gone: there is no such folder or file."});
        QCOMPARE(w->PaneAt(0)->GetPath(), a);
    }

    // Another program asks over a private session bus, with gdbus as its client.
    void desktopRequestsArriveOverTheSessionBus()
    {
        QProcess daemon;
        // The daemon prints its address on standard output, from where the test reads it. Each run
        // has its own bus, so the user's session is not touched.
        daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        QVERIFY(daemon.waitForStarted());
        // The second condition ends the wait if the daemon exits without printing an address.
        QVERIFY(WaitWhile([&daemon] { return !daemon.canReadLine() && daemon.state() == QProcess::Running; }));
        const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
        QVERIFY(!address.isEmpty());
        // Runs on every way out, also when a check fails. Locals are destroyed in reverse order:
        // the services declared below go first, then this guard drops the connections and ends the
        // daemon, and the QProcess goes last.
        auto stop = qScopeGuard([&daemon] {
            QDBusConnection::disconnectFromBus("pantrel-fm");
            QDBusConnection::disconnectFromBus("pantrel-fm-other");
            QDBusConnection::disconnectFromBus("pantrel-fm-none");
            daemon.kill();
            daemon.waitForFinished();
        });

        fAlerts.Clear();
        VantorWindow* w = Start();
        std::string a = MakeTempFolder(), b = MakeTempFolder();
        WriteFile(a + "/zz picked.txt", "x");
        WriteFile(a + "/aa first.txt", "x");
        MakeFolder(a + "/sub dir");
        std::vector<std::string> delivered, info;
        auto record = [&delivered](const std::vector<std::string>& paths) {
            delivered.insert(delivered.end(), paths.begin(), paths.end());
        };
        // The callbacks stand for folders, items and properties, in that order. Each also records
        // its paths, which lets the end of the test show that a refused URI reached none of them.
        FileManagerService service({
            [w, record](const std::vector<std::string>& paths) { record(paths); for (auto& p : paths) w->SetPath(p); },
            [w, record](const std::vector<std::string>& paths) { record(paths); for (auto& p : paths) w->ShowItem(p); },
            [&info, record](const std::vector<std::string>& paths) { record(paths); info = paths; },
        });
        QVERIFY(service.Register(QDBusConnection::connectToBus(address, "pantrel-fm")));
        // The name is taken: a second one does not take it over; no bus, nothing.
        FileManagerService other({});
        QVERIFY(!other.Register(QDBusConnection::connectToBus(address, "pantrel-fm-other")));
        QVERIFY(!other.Register(QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "pantrel-fm-none")));

        // The URIs become one array in gdbus's text form, so u1 and u2 are passed as ['u1', 'u2'].
        // The empty last argument is the startup id that the FileManager1 methods take.
        auto call = [&address](const char* method, const std::vector<std::string>& uris) {
            QString list;
            for (const std::string& uri : uris)
                list += (list.isEmpty() ? "'" : ", '") + QString::fromStdString(uri) + "'";
            QProcess gdbus;
            gdbus.start("gdbus", {"call", "--address", address, "--dest", FileManagerService::kService,
                                     "--object-path", FileManagerService::kObject, "--method",
                                     QString("org.freedesktop.FileManager1.") + method, "[" + list + "]", ""});
            QVERIFY(gdbus.waitForStarted());
            // The service answers on this thread: the events run while gdbus waits.
            QVERIFY(WaitWhile([&gdbus] { return gdbus.state() != QProcess::NotRunning; }));
            // Holds for the refused URIs below as well: the service answers such a call normally
            // and just delivers nothing.
            QCOMPARE(gdbus.exitCode(), 0);
        };
        const std::string fileA = "file://" + PercentEncoded(a);

        call("ShowFolders", {"file://" + PercentEncoded(b)});
        WaitForOutsidePaths(w);
        QCOMPARE(w->PaneAt(0)->GetPath(), b);

        DirView* list = w->PaneAt(0)->GetDirView();
        // The pane shows the other folder at this point, so both the change of folder and the
        // selection come from this call.
        call("ShowItems", {fileA + "/zz%20picked.txt"});
        WaitForOutsidePaths(w);
        QCOMPARE(w->PaneAt(0)->GetPath(), a);
        QCOMPARE(list->CurrentSelection(), list->FindItem("zz picked.txt"));
        // A folder item is selected in its parent's list, not opened.
        w->PaneAt(0)->SetPath(b.c_str());
        WaitForPanes(w);
        // The host "localhost" counts as this machine, the escape is decoded and the slash at the
        // end does not hide the item's name.
        call("ShowItems", {"file://localhost" + PercentEncoded(a) + "/sub%20dir/"});
        WaitForOutsidePaths(w);
        QCOMPARE(w->PaneAt(0)->GetPath(), a);
        QCOMPARE(list->CurrentSelection(), list->FindItem("sub dir"));

        call("ShowItemProperties", {fileA + "/aa%20first.txt"});
        // No wait is needed: the callback has run by the time gdbus has its answer.
        QCOMPARE(info, std::vector<std::string>{a + "/aa first.txt"});

        // Not a local file URI: nothing reaches the window.
        delivered.clear();
        // Another scheme, a web address, a file on another host and an escape cut short. The next
        // call adds a trash URI and a bare path without a scheme.
        call("ShowFolders", {"sftp://host" + a, "https://example.org/", "file://otherhost" + a, fileA + "%2"});
        call("ShowItems", {"trash:///zz", a});
        QVERIFY(delivered.empty());
        QCOMPARE(w->PaneAt(0)->GetPath(), a);
        QVERIFY(fAlerts.Texts().empty());
    }

    // The user's key map gives the menu items its keys; a refused line keeps the
    // default and is reported once.
    void keyMapFileSetsMenuShortcuts()
    {
        fAlerts.Clear();
        QDir().mkpath(QString::fromStdString(ParentPath(KeyMap::FilePath())));
        // One line for each case: a new key, an empty value that takes the key away, and a key
        // that another command already has.
        WriteFile(KeyMap::FilePath(), "Multi-Rename\u2026 = Ctrl+Shift+M\nOpen =\nRename = Ctrl+Q\n");
        VantorWindow* w = Start();
        auto key = [w](uint32_t what) { return w->ActionFor(what)->shortcut().toString(QKeySequence::PortableText); };
        QCOMPARE(key(ID_FILE_MULTIRENAME), QString("Ctrl+Shift+M"));
        QCOMPARE(key(ID_FILE_OPEN), QString());
        QCOMPARE(key(ID_FILE_RENAME), QString("Ctrl+E"));
        QCOMPARE(key(ID_FILE_GETINFO), QString("Ctrl+I"));
        QVERIFY(WaitWhile([this] { return fAlerts.Count() == 0; }));
        // Gives a second alert the chance to arrive; without it the count of one would prove
        // little.
        QCoreApplication::processEvents();
        QCOMPARE(fAlerts.Count(), size_t(1));
        QVERIFY(fAlerts.Texts()[0].find("Line 3: \"Ctrl+Q\" is already the key of \"Quit\"") != std::string::npos);
    }

    // A key changed on the Keys page of the preferences is the menu item's key as
    // soon as OK is pressed, and it is written to the key-map file.
    void keysPageChangesMenuKeysAtOnce()
    {
        fAlerts.Clear();
        std::remove(KeyMap::FilePath().c_str());
        VantorWindow* w = Start();
        Message prefs(ID_VIEW_PREFS);
        w->MessageReceived(&prefs);
        OptionsWindow* options = w->LastOptionsWindow();
        QVERIFY(options && options->KeysPage());
        KeysOptionsView* page = options->KeysPage();
        QTreeWidget* list = page->List();
        // An exact match, because other commands may contain the word as well.
        const QList<QTreeWidgetItem*> open = list->findItems("Open", Qt::MatchExactly, KeysOptionsView::kCommandColumn);
        QCOMPARE(open.size(), 1);
        // The key field edits the current row, so the row has to be chosen before the key is
        // typed.
        list->setCurrentItem(open[0]);
        QTest::keyClick(page->Field(), Qt::Key_O, Qt::ControlModifier | Qt::AltModifier);
        QCOMPARE(w->ActionFor(ID_FILE_OPEN)->shortcut(), QKeySequence("Ctrl+O")); // not before OK
        QTest::mouseClick(options->findChild<QPushButton*>("SaveOptions"), Qt::LeftButton);
        QCOMPARE(w->ActionFor(ID_FILE_OPEN)->shortcut(), QKeySequence("Ctrl+Alt+O"));
        std::string text;
        // Waits both for a readable file and for the line, as the file may be written a little
        // after the click. The exact line is checked afterwards.
        QVERIFY(WaitWhile([&text] { return !ReadWholeFile(KeyMap::FilePath(), &text) || text.find("Open = ") == std::string::npos; }));
        QVERIFY(text.find("Open = Ctrl+Alt+O\n") != std::string::npos);
        QVERIFY(fAlerts.Texts().empty());
        std::remove(KeyMap::FilePath().c_str());
    }

    void unmountedVolumesSendPanesHome()
    {
        std::string a = MakeTempFolder();
        // /proc is a file system of its own, so its device number differs from that of the
        // temporary folder and its pane must stay.
        WriteFile(PrefFile(), "NumPanes=3\nPane0=" + a + "\nPane1=/proc\nPane2=" + a + "\n");
        VantorWindow* w = Start();
        struct stat st;
        QCOMPARE(stat(a.c_str(), &st), 0);
        // Nothing is really unmounted: the message is built by hand and given to the window
        // directly, with the device number of the folder the two panes show.
        Message unmounted(B_NODE_MONITOR);
        unmounted.AddInt32("opcode", B_DEVICE_UNMOUNTED);
        unmounted.AddInt64("device", int64_t(st.st_dev));
        w->MessageReceived(&unmounted);
        WaitForPanes(w);
        QCOMPARE(w->PaneAt(0)->GetPath(), HomeFolder());
        QCOMPARE(w->PaneAt(1)->GetPath(), std::string("/proc"));
        QCOMPARE(w->PaneAt(2)->GetPath(), HomeFolder());
        // With the mount point named, only panes at or under it go home.
        std::string mount = MakeTempFolder(), beside = mount + "-beside";
        MakeFolder(mount + "/sub");
        MakeFolder(beside);
        w->PaneAt(0)->SetPath((mount + "/sub").c_str());
        w->PaneAt(2)->SetPath(beside.c_str());
        WaitForPanes(w);
        Message byPath(B_NODE_MONITOR);
        byPath.AddInt32("opcode", B_DEVICE_UNMOUNTED);
        // Both folders were made in the same way as the first and the device is the same number,
        // so only the path can tell the two panes apart.
        byPath.AddInt64("device", int64_t(st.st_dev));
        byPath.AddString("path", mount);
        w->MessageReceived(&byPath);
        WaitForPanes(w);
        QCOMPARE(w->PaneAt(0)->GetPath(), HomeFolder());
        QCOMPARE(w->PaneAt(2)->GetPath(), beside);

        Message other(B_NODE_MONITOR); // no opcode: ignored
        w->PaneAt(1)->SetPath("/proc");
        w->MessageReceived(&other);
        QCOMPARE(w->PaneAt(1)->GetPath(), std::string("/proc"));
    }

    void quitSavesAndTheNextStartRestores()
    {
        std::string a = MakeTempFolder();
        VantorWindow* w = Start();
        w->setGeometry(30, 50, 701, 501);
        w->PaneAt(1)->SetPath(a.c_str());
        WaitForPanes(w);
        w->PaneAt(1)->UseSortAndMode(3, 1);
        // Set on the first pane and read from the second after the restart, as the widths are
        // shared by the panes.
        w->PaneAt(0)->SetColumnWidth(2, 77);
        w->close();
        // The old window is gone before the next is built, so the new one can know the values only
        // from the file.
        fWindow.reset();
        w = Start();
        QCOMPARE(w->geometry(), QRect(30, 50, 701, 501));
        QCOMPARE(w->PaneAt(1)->GetPath(), a);
        QCOMPARE(w->PaneAt(1)->GetSort(), 3);
        QCOMPARE(w->PaneAt(1)->GetSortMode(), 1);
        QCOMPARE(w->PaneAt(1)->ColumnWidth(2), 77);
    }

    // Two screens side by side, the right one smaller: a frame is fitted into the
    // screen it lies on most, not into the bounds of both.
    void framesFitTheScreenTheyOpenOn_data()
    {
        QTest::addColumn<QRect>("stored");
        QTest::addColumn<QRect>("fitted");
        QTest::newRow("fits: kept") << QRect(100, 50, 1200, 900) << QRect(100, 50, 1200, 900);
        // Larger than the screen in both directions, so it gets the screen's whole area.
        QTest::newRow("larger than the left screen") << QRect(0, 0, 2354, 1364) << QRect(0, 0, 1920, 1080);
        // The width just fits, as 2000 + 1200 = 3200 is the right edge of both. The height is cut
        // from 1000 to 720, and the top then has to move from 50 to 0.
        QTest::newRow("mostly on the right, too tall for it") << QRect(2000, 50, 1200, 1000)
                                                             << QRect(2000, 0, 1200, 720);
        // Only 20 pixels of its width lie on the left screen, so the right one is chosen and the
        // frame shrinks to it.
        QTest::newRow("larger than the right screen") << QRect(1900, 0, 1600, 1000) << QRect(1920, 0, 1280, 720);
        // Moved back just far enough, with its size kept: 1920 - 600 = 1320 and 1080 - 400 = 680.
        QTest::newRow("on no screen: the primary") << QRect(9000, 9000, 600, 400) << QRect(1320, 680, 600, 400);
    }
    void framesFitTheScreenTheyOpenOn()
    {
        QFETCH(QRect, stored);
        QFETCH(QRect, fitted);
        const QRect left(0, 0, 1920, 1080), right(1920, 0, 1280, 720);
        const QRect area = VantorWindow::ScreenArea(stored, {left, right}, left);
        // FitFrame takes the width and height as the file stores them, one less than the pixel
        // count, hence the - 1.
        QCOMPARE(VantorWindow::FitFrame(stored.left(), stored.top(), stored.width() - 1, stored.height() - 1, area),
            fitted);
    }

    // Whatever the file holds, the window opens usable and on the screens; sound
    // values keep their meaning (Width is right - left).
    void badWindowFramesAreFitted_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QRect>("exact"); // empty: only fitted
        // A stored 599 by 399 is a window of 600 by 400 pixels.
        QTest::newRow("sound") << "Left=20\nTop=30\nWidth=599\nHeight=399\n" << QRect(20, 30, 600, 400);
        QTest::newRow("not a number") << "Width=abc\n" << QRect();
        QTest::newRow("zero") << "Width=0\nHeight=0\n" << QRect();
        // 4294967295 is 2^32 - 1, which becomes -1 when it is cut to 32 bits.
        QTest::newRow("wraps to -1") << "Width=4294967295\nHeight=4294967295\n" << QRect();
        QTest::newRow("huge") << "Width=100000\nHeight=100000\n" << QRect();
        QTest::newRow("largest int") << "Width=2147483647\nHeight=2147483647\n" << QRect();
        // Adding the width to such a left edge goes past the largest int, so the fitting must not
        // rely on that sum.
        QTest::newRow("off the screens")
            << "Left=2147483647\nTop=2147483647\nWidth=499\nHeight=399\n" << QRect();
    }

    void badWindowFramesAreFitted()
    {
        QFETCH(QString, content);
        QFETCH(QRect, exact);
        WriteFile(PrefFile(), content.toStdString());
        VantorWindow* w = Start();
        const QRect frame = w->geometry();
        if (!exact.isNull())
            QCOMPARE(frame, exact);
        // A null rectangle united with another gives the other, so the first screen needs no
        // special case.
        QRect screens;
        for (const QScreen* screen : QGuiApplication::screens())
            screens = screens.united(screen->availableGeometry());
        // Measured with the window manager's border and title, since these have to be on the
        // screen as well.
        const QRect outer = w->frameGeometry();
        QVERIFY2(screens.contains(outer), qPrintable(QString("%1,%2 %3x%4").arg(outer.x()).arg(outer.y())
                                                      .arg(outer.width()).arg(outer.height())));
        // On a screen smaller than the least frame, filling the screen is enough.
        QVERIFY(frame.width() >= std::min(VantorWindow::kMinFrame.width(), screens.width()));
        QVERIFY(frame.height() >= std::min(VantorWindow::kMinFrame.height(), screens.height()));
        // What is saved is the frame shown, in the file's terms.
        w->SaveSettings();
        // The default of -1 would show up if the key had not been written.
        QCOMPARE(GetPrefInt("Width", -1), frame.width() - 1);
        QCOMPARE(GetPrefInt("Left", -1), frame.left());
    }

    void aFolderThatBreaksTheFormatIsNotStored()
    {
        // The settings hold one key=value on each line, so a path with a line break would be read
        // back as two lines.
        std::string odd = MakeTempFolder() + "/new\nline";
        MakeFolder(odd);
        VantorWindow* w = Start();
        w->PaneAt(1)->SetPath(odd.c_str());
        WaitForPanes(w);
        QCOMPARE(w->PaneAt(1)->GetPath(), odd);
        w->SaveSettings();
        std::string value;
        // The key is left out altogether while the rest is still saved. After the restart the pane
        // has no path and starts in the home folder, like any pane whose key is missing.
        QVERIFY(!GetPref("Pane1", &value));
        QCOMPARE(GetPrefInt("NumPanes", 0), 2);
        fWindow.reset();
        w = Start();
        QCOMPARE(w->PaneAt(1)->GetPath(), HomeFolder());
    }

    void columnWidthsFollowAcrossPanes()
    {
        VantorWindow* w = Start();
        // Changes the header itself, as dragging a column edge does. The other pane is checked
        // without a wait, so the width has to be passed on at once.
        w->PaneAt(1)->GetDirView()->header()->resizeSection(3, 123);
        QCOMPARE(w->PaneAt(0)->ColumnWidth(3), 123);
    }

    void listsTakeTheirColoursFromADarkDesktop()
    {
        // The palette belongs to the whole application and would reach the later tests, so it is
        // kept here and put back at the end.
        const QPalette before = QApplication::palette();
        QPalette dark = before;
        dark.setColor(QPalette::Base, QColor(30, 30, 34));
        dark.setColor(QPalette::Text, QColor(220, 220, 220));
        dark.setColor(QPalette::Highlight, QColor(40, 90, 160));
        QApplication::setPalette(dark);
        struct Case {
            const char* name;
            std::string file;
            QColor background, text, bar;
        } cases[] = {
            {"no colours stored: the desktop's", "", QColor(30, 30, 34), QColor(220, 220, 220), QColor(40, 90, 160)},
            // One stored colour: the file speaks for itself, the rest are the defaults.
            {"colours stored: kept", "bgRed=10\nbgGreen=20\nbgBlue=30\n", QColor(10, 20, 30), QColor(0, 0, 0),
                QColor(200, 200, 200)},
        };
        mkdir((UserSettingsFolder() + "/Pantrel").c_str(), 0755); // there already after an earlier case
        // The palette stays dark for both cases; only the file differs. The second shows that a
        // single stored colour is enough to turn the desktop's text and bar colours off.
        for (const Case& c : cases) {
            WriteFile(PrefFile(), c.file);
            VantorWindow* w = Start();
            const DirView* list = w->PaneAt(0)->GetDirView();
            QCOMPARE(list->ViewColor(), c.background);
            QCOMPARE(list->StyleForRow(0).text, c.text);
            QCOMPARE(list->StyleForRow(0).selectionBar, c.bar);
            QCOMPARE(list->StyleForRow(0).selectedText, QColor(255, 0, 0)); // marked text stays red
            // PANTREL_SCREENSHOTS=DIR keeps a picture of the window to look at.
            if (const char* shots = std::getenv("PANTREL_SCREENSHOTS"); shots && c.file.empty())
                w->grab().save(QString(shots) + "/dark-desktop.png");
            // Closes the window before the next file is written, so that each window starts from
            // its own case's file.
            fWindow.reset();
        }
        // A light desktop keeps the settings' defaults.
        QApplication::setPalette(before);
        // The last case stored a background colour, which would hide the default looked for here.
        std::remove(PrefFile().c_str());
        QCOMPARE(Start()->PaneAt(0)->GetDirView()->ViewColor(), QColor(255, 255, 255));
    }
};

// The test class is declared in this source file, so the code moc generates for it is included
// below; without that the class would have no meta-object and the program would not link.
PANTREL_QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
