// Uploads and downloads in the transfer window against a real FTP server
// (pyftpdlib on 127.0.0.1): F5 in a connected pane downloads into the other
// pane's folder, F5 in a local pane (and a drop) uploads into the server's
// directory; files and folders arrive whole, failures are reported by name and
// Stop ends a transfer the server stalls (the scripted server).
#include "app/AppWindows.h"
#include "fileops/CopyWin.h"
#include "ftp/FtpConnect.h"
#include "ftp/FtpPeers.h"
#include "ftp/FtpSession.h"
#include "ftp/FtpSource.h"
#include "ftp/FtpTransferOperation.h"
#include "panes/PaneFixture.h"
#include "platform/gui/FileClipboard.h"
#include "support/AlertRecorder.h"
#include "support/Fixture.h"
#include "support/PaneTestUtil.h"
#include "support/Requests.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include <filesystem>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;

namespace {
using Pane = PaneFixture;
namespace fs = std::filesystem;

// Connect() takes the same `name`, so the two calls belong together: this one first, then
// Connect(). `remoteDir` is the directory the connected pane lists, and therefore the one an
// upload into that pane lands in. It is a path as the server sees it: "/get" is the folder fRoot +
// "/get" on disk. The values are written as they come, one per line.
void WriteSession(const std::string& name, uint16_t port, const std::string& password, const std::string& remoteDir)
{
    // Several tests save a session, so the folder may already be there from an earlier one.
    if (!Exists(ftp::SessionFolder()))
        MakeFolder(ftp::SessionFolder());
    WriteFile(ftp::SessionFolder() + "/" + name + ".ftp", "Host=127.0.0.1\nPort=" + std::to_string(port) +
            "\nUser=user\nPass=" + password + "\nRemoteDir=" + remoteDir + "\nLocalDir=\n");
}

// Every file below `root` (relative path -> content), folders as "path/".
std::map<std::string, std::string> Tree(const std::string& root)
{
    // The map is sorted by path, so two trees compare equal whatever order the directory iteration
    // yields. The iterator does not descend into linked folders.
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Paths are taken relative to `root` so that trees under different roots can be compared:
        // "/x/tree/sub/b.txt" below "/x" becomes "tree/sub/b.txt".
        const std::string rel = fs::relative(entry.path(), root).string();
        // The trailing slash keeps an empty folder apart from an empty file: both have "" as
        // content, but their keys are "void/" and "void". It also makes empty folders count in a
        // comparison.
        if (entry.is_directory())
            tree[rel + "/"] = "";
        else
            tree[rel] = ReadFile(entry.path().string());
    }
    return tree;
}

// Collects the transfer windows that exist at this moment, hidden ones included. A window stays in
// the set until its object is destroyed, which is why callers compare a set taken before an action
// with one taken after it.
std::set<CopyWin*> TransferWindows()
{
    std::set<CopyWin*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<CopyWin*>(widget))
            windows.insert(window);
    return windows;
}

// Delivers the request the window recorded last (a key's transfer request) to
// `target`, as the main window hands it to the next pane, and returns the
// transfer window it opened.
QPointer<CopyWin> Deliver(Pane& from, DirView* target)
{
    // A null result means either that no request was recorded or that `target` opened no window.
    // Tests that expect a refusal therefore look at the alerts as well.
    if (from.window.messages.empty())
        return nullptr;
    // The request is copied before the list is cleared, since clearing destroys the element.
    // Clearing also lets a later key press in the same pane be checked with messages.size() == 1.
    Message request = from.window.messages.back();
    from.window.messages.clear();
    const std::set<CopyWin*> before = TransferWindows();
    // The call is direct, not posted, so a window opened by the handler already exists when the
    // sets are compared below.
    target->MessageReceived(&request);
    for (CopyWin* window : TransferWindows())
        if (!before.count(window))
            return window;
    return nullptr;
}

// A download request of the server at `port` ("user"/"secret" unless given).
Message DownloadRequest(uint16_t port, const std::string& folder, const char* field, const std::string& name,
    const std::string& user = "user", const std::string& password = "secret")
{
    // `field` says what `name` is: the callers pass "FtpFile" for a single file and "FtpDir" for a
    // whole folder. `folder` is the remote directory that contains it.
    Message request(ID_XFER_DOWNLOAD);
    request.AddString("Host", "127.0.0.1");
    request.AddString("User", user);
    request.AddString("Password", password);
    request.AddString("FtpPath", folder);
    request.AddString(field, name);
    request.AddInt32("Port", port);
    return request;
}

// A QPointer turns null when its object is destroyed, so "closed" here means deleted, not merely
// hidden. The pointer is taken by reference, and the lambda looks at it anew on each check. The
// result is false when the time runs out first.
bool WaitClosed(const QPointer<CopyWin>& window, int timeoutMs = 60000)
{
    return WaitWhile([&] { return !window.isNull(); }, timeoutMs);
}

// A pane connected to the session `name`.
void Connect(Pane& p, const std::string& name, AlertRecorder& alerts)
{
    int connected = 0;
    ConnectFtpList(p.List(), name + ".ftp", [&connected](const ftp::FtpSession&) { ++connected; });
    // The wait ends on an alert too. A refused connection then shows up at once, with its text
    // printed by the comparison below, and not as a bare timeout.
    QVERIFY(WaitWhile([&] { return connected == 0 && alerts.Count() == 0; }));
    QCOMPARE(alerts.Texts(), std::vector<std::string>{});
}
} // namespace

// The tests share one server that serves fRoot, and each works in a subfolder of its own there, so
// files left by one test don't disturb the next. Tests that need a different server, with scripted
// replies or a connection limit, start one locally. Most tests follow one path: prepare both sides
// on disk, start a transfer by key, drop, paste or directly built window, wait until the window is
// gone, then compare the disk and the recorded alerts.
class FtpTransferTest : public QObject {
    Q_OBJECT
    std::string fRoot;
    // Held by pointer because the server can only be built once initTestCase() has made the folder
    // it serves.
    std::unique_ptr<ftptest::PyFtpServer> fServer;

private slots:
    // Qt Test runs this once before the other slots and runs none of the tests if it fails. The
    // folder must exist before the server is given it, and port 0 means the server did not start,
    // in which case Error() supplies the message.
    void initTestCase()
    {
        RegisterFtpOperations();
        AppWindows::Install();
        fRoot = MakeTempFolder("served");
        fServer = std::make_unique<ftptest::PyFtpServer>(fRoot);
        QVERIFY2(fServer->Port() != 0, fServer->Error().c_str());
    }
    // Ends the server while the application object still exists, after the last test has run.
    void cleanupTestCase() { fServer.reset(); }

    void f5DownloadsFilesAndFoldersIntoTheNextPane()
    {
        const std::string pub = fRoot + "/get";
        MakeFolder(pub);
        // The entries cover the edges of a transfer: a name with a space, a length of exactly 3 *
        // 8192 = 24576 bytes, a file with no bytes, a file two levels down and a folder with
        // nothing in it.
        MakeFile(pub + "/my file.txt", 10);
        MakeFile(pub + "/exact.bin", 3 * 8192);
        MakeFile(pub + "/empty.txt", 0);
        MakeFolder(pub + "/tree");
        MakeFile(pub + "/tree/a.bin", 200000);
        MakeFolder(pub + "/tree/sub");
        MakeFile(pub + "/tree/sub/b.txt", 5);
        MakeFolder(pub + "/tree/void");
        WriteSession("get", fServer->Port(), "secret", "/get");
        const std::string local = MakeTempFolder("down");
        // This is the only local name that the server's folder holds too, so a single overwrite
        // question comes up.
        WriteFile(local + "/exact.bin", "old content"); // replaced after the question
        AlertRecorder alerts;
        Pane ftpPane(MakeTempFolder("ftplocal"));
        Pane localPane(local);
        Connect(ftpPane, "get", alerts);
        DirView* list = ftpPane.List();
        list->Mark(1, list->CountItems() - 1); // all but ".."
        // The key only records a request in the pane's window. Nothing is transferred until
        // Deliver() hands that request to the other pane.
        QTest::keyClick(list, Qt::Key_F5);
        QCOMPARE(ftpPane.window.messages.size(), size_t(1));
        QCOMPARE(ftpPane.window.messages[0].what, uint32_t(ID_XFER_DOWNLOAD));
        // The request carries the login itself, so the local pane that receives it needs no
        // session of its own.
        QCOMPARE(ftpPane.window.messages[0].GetString("Password"), std::string("secret"));
        QCOMPARE(ftpPane.window.messages[0].GetInt32("Connections", 0), 4); // the setting's default

        QPointer<CopyWin> window = Deliver(ftpPane, localPane.List());
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QString("Download"));
        // The question's window exists from the start and is merely not shown yet, so the wait
        // below has to test IsShown() and not just the pointer.
        QVERIFY(window->OverwriteWindow());
        QVERIFY(WaitWhile([&] { return window && !(window->OverwriteWindow() && window->OverwriteWindow()->IsShown()); }));
        // The wait above also ends when the transfer window goes away. This check tells that apart
        // from the question being shown.
        QVERIFY(window);
        QTest::mouseClick(window->OverwriteWindow()->ButtonFor(ID_OVER_OVERWRITE), Qt::LeftButton);
        QVERIFY(WaitClosed(window));
        QCOMPARE(alerts.Texts(), std::vector<std::string>{});

        // The whole local folder is compared, not just the expected names. A leftover temporary, a
        // missing empty folder or the old content of exact.bin would each make the two maps
        // differ.
        std::map<std::string, std::string> expected = Tree(pub);
        QCOMPARE(Tree(local), expected);
        QVERIFY(fs::is_directory(local + "/tree/void"));
    }

    void f5UploadsFilesAndFoldersAndTheListShowsThem()
    {
        const std::string put = fRoot + "/put";
        MakeFolder(put);
        const std::string local = MakeTempFolder("up");
        MakeFile(local + "/one two.txt", 7);
        // The wait for " kB/s" below only succeeds if a file is still running when the progress is
        // looked at. These 10,485,763 bytes give it that time.
        MakeFile(local + "/big.bin", 10 * 1024 * 1024 + 3);
        MakeFolder(local + "/folder");
        MakeFile(local + "/folder/x.txt", 8192);
        MakeFolder(local + "/folder/deeper");
        MakeFile(local + "/folder/deeper/y", 1);
        MakeFolder(local + "/folder/none");
        WriteSession("put", fServer->Port(), "secret", "/put");
        AlertRecorder alerts;
        Pane localPane(local);
        Pane ftpPane(MakeTempFolder("ftplocal"));
        Connect(ftpPane, "put", alerts);
        // The server's directory starts out empty, so the row "big.bin" found at the end can only
        // come from a listing made after the upload.
        QCOMPARE(RowNames(ftpPane.List()), std::vector<std::string>{".."});
        DirView* list = localPane.List();
        list->Mark(1, list->CountItems() - 1);
        QTest::keyClick(list, Qt::Key_F5);
        QPointer<CopyWin> window = Deliver(localPane, ftpPane.List());
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QString("Upload"));
        // The endpoint is tested here because the next line dereferences it.
        QVERIFY(window->Request().kind == TransferKind::Upload && window->Request().endpoint);
        QCOMPARE(window->Request().endpoint->session, std::string("put"));
        // The rate of the current file is shown while it runs.
        QVERIFY(WaitWhile([&] { return window && !window->FileBar()->Trailing().contains(" kB/s"); }));
        QVERIFY(WaitClosed(window));
        QCOMPARE(alerts.Texts(), std::vector<std::string>{});
        // Compared on disk after the window is gone, so the upload is complete by then. Both roots
        // are local folders, since the server serves fRoot.
        QCOMPARE(Tree(put), Tree(local));
        // The pane lists the server's directory again.
        QVERIFY(WaitWhile([&] { return ftpPane.List()->FindItem("big.bin") < 0; }));
        QVERIFY(ftpPane.List()->FindItem("folder") >= 0);

        // Moving onto the server is refused; nothing is sent.
        list->Select(list->FindItem("one two.txt"));
        QTest::keyClick(list, Qt::Key_F6);
        // The null result alone would also fit a key that recorded nothing. The single alert shows
        // that the request did arrive and was refused.
        QVERIFY(!Deliver(localPane, ftpPane.List()));
        QCOMPARE(alerts.Count(), size_t(1));
        QVERIFY(Exists(local + "/one two.txt"));
    }

    // Rows of another server (F5 in a connected pane) and members of an archive
    // (F5 in an archive) are refused by a connected pane with an alert; its own rows
    // handed back to it are ignored. Nothing reaches the server.
    void serverToServerAndUnpackingAreRefused()
    {
        // Both sessions name the same host and port and differ only in session name and directory.
        // The rows of one are still refused by the other.
        const std::string from = fRoot + "/from", to = fRoot + "/to";
        MakeFolder(from);
        MakeFile(from + "/f.txt", 5);
        MakeFolder(to);
        WriteSession("from", fServer->Port(), "secret", "/from");
        WriteSession("to", fServer->Port(), "secret", "/to");
        const std::string archives = MakeTempFolder("archives");
        MakeFile(archives + "/m.txt", 3);
        // QProcess::execute returns the program's exit code, or a negative value if tar could not
        // be started or crashed, so 0 also proves that tar is present.
        QCOMPARE(QProcess::execute("tar", {"-C", QString::fromStdString(archives), "-cf",
                     QString::fromStdString(archives + "/m.tar"), "m.txt"}), 0);
        AlertRecorder alerts;
        Pane one(MakeTempFolder("onelocal"));
        Pane two(MakeTempFolder("twolocal"));
        Pane archive(archives);
        Connect(one, "from", alerts);
        Connect(two, "to", alerts);
        archive.Open("m.tar");
        // The same key means something else inside an archive: with this kind of source F5 must
        // record ID_XFER_UNPACK and not a download.
        QCOMPARE(archive.List()->Source().Kind(), PT_DIRVIEW_ZIP);
        // `refused` separates the two outcomes in which no window opens: with true exactly one
        // alert is expected, with false none. The last row hands the pane's rows back to that same
        // pane.
        const struct {
            Pane* source;
            DirView* target;
            const char* row;
            uint32_t code;
            bool refused;
        } cases[] = {
            {&one, two.List(), "f.txt", ID_XFER_DOWNLOAD, true},
            {&archive, two.List(), "m.txt", ID_XFER_UNPACK, true},
            {&one, one.List(), "f.txt", ID_XFER_DOWNLOAD, false},
        };
        for (const auto& c : cases) {
            // Cleared for each case so that the counts below concern that case alone.
            alerts.Clear();
            DirView* list = c.source->List();
            list->Select(list->FindItem(c.row));
            QTest::keyClick(list, Qt::Key_F5);
            // Holds on the third case as well, although pane `one` is used twice, because
            // Deliver() empties the list each time.
            QCOMPARE(c.source->window.messages.size(), size_t(1));
            QCOMPARE(c.source->window.messages[0].what, c.code);
            QVERIFY(!Deliver(*c.source, c.target));
            if (!c.refused) {
                QCOMPARE(alerts.Count(), size_t(0));
                continue;
            }
            // Text, title and button are compared word for word, so a change to the alert has to
            // be made here too.
            QCOMPARE(alerts.Texts(),
                std::vector<std::string>{"Transferring from one Ftp server to another is not supported(Yet...we will support this."});
            QCOMPARE(alerts.Alerts()[0].title, std::string("Foo"));
            QCOMPARE(alerts.Alerts()[0].buttons, std::vector<std::string>{"OK"});
        }
        // Looks at the served folder itself, so an upload that ran without showing a window would
        // be noticed.
        QCOMPARE(ListNames(to), std::vector<std::string>{});
    }

    // A drop of local entries onto the pane is an upload too.
    void aDropUploads()
    {
        const std::string drop = fRoot + "/drop";
        MakeFolder(drop);
        const std::string local = MakeTempFolder("dropped");
        MakeFile(local + "/d.txt", 100);
        WriteSession("drop", fServer->Port(), "secret", "/drop");
        AlertRecorder alerts;
        Pane ftpPane(MakeTempFolder("ftplocal"));
        Connect(ftpPane, "drop", alerts);
        // The drag and drop events only keep a pointer to the data. It has to outlive both of
        // them, and it is deleted once the transfer window is gone.
        auto* mime = new QMimeData;
        mime->setUrls({QUrl::fromLocalFile(QString::fromStdString(local + "/d.txt"))});
        // A drop records no request for Deliver() to pass on. The pane opens the window itself, so
        // the sets before and after are compared here.
        const std::set<CopyWin*> before = TransferWindows();
        const QPoint at(10, 10);
        QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        // The events go to the viewport, which is the widget of a scroll area that receives drags.
        // The enter event comes first, as in a real drag, and sendEvent returns only after the
        // handler has run.
        QCoreApplication::sendEvent(ftpPane.List()->viewport(), &enter);
        QDropEvent event(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(ftpPane.List()->viewport(), &event);
        QVERIFY(event.isAccepted());
        QPointer<CopyWin> window;
        for (CopyWin* w : TransferWindows())
            if (!before.count(w))
                window = w;
        QVERIFY(window);
        QVERIFY(WaitClosed(window));
        delete mime;
        QCOMPARE(alerts.Texts(), std::vector<std::string>{});
        QCOMPARE(ReadFile(drop + "/d.txt"), ReadFile(local + "/d.txt"));
    }

    // Files pasted from the clipboard onto the pane are uploaded as a drop of them is.
    void aPasteUploads()
    {
        const std::string paste = fRoot + "/paste";
        MakeFolder(paste);
        const std::string local = MakeTempFolder("pasted");
        MakeFile(local + "/p.txt", 300);
        WriteSession("paste", fServer->Port(), "secret", "/paste");
        AlertRecorder alerts;
        Pane ftpPane(MakeTempFolder("ftplocal"));
        Connect(ftpPane, "paste", alerts);
        PutFilesOnClipboard({local + "/p.txt"}, false);
        ftpPane.List()->Commands().PasteFromClipboard();
        // Existence alone is not enough, since the file may be there before all its bytes are. The
        // contents are compared on each attempt, and Exists() is asked first so that a missing
        // file is not read.
        QTRY_VERIFY(Exists(paste + "/p.txt") && ReadFile(paste + "/p.txt") == ReadFile(local + "/p.txt"));
        // Problems are reported as a transfer closes, so the alerts are checked only after the
        // last window has gone.
        QTRY_VERIFY(TransferWindows().empty());
        QCOMPARE(alerts.Texts(), std::vector<std::string>{});
    }

    // A file that is gone, a folder that cannot be made and a refused login are
    // problems naming what failed; an existing local file stays as it was.
    void failuresAreReportedByName()
    {
        const std::string bad = fRoot + "/bad";
        MakeFolder(bad);
        MakeFile(bad + "/gone.txt", 10);
        MakeFile(bad + "/kept.txt", 10);
        MakeFolder(bad + "/clash");
        MakeFile(bad + "/clash/in.txt", 3);
        WriteSession("bad", fServer->Port(), "secret", "/bad");
        const std::string local = MakeTempFolder("badlocal");
        // The server's "clash" is a folder and the local one is a file, so the folder cannot be
        // made and its in.txt has nowhere to go.
        WriteFile(local + "/clash", "a file where the folder would go");
        AlertRecorder alerts;
        Pane ftpPane(MakeTempFolder("ftplocal"));
        Pane localPane(local);
        Connect(ftpPane, "bad", alerts);
        ::unlink((bad + "/gone.txt").c_str()); // listed, then gone
        DirView* list = ftpPane.List();
        list->Mark(1, list->CountItems() - 1);
        QTest::keyClick(list, Qt::Key_F5);
        QPointer<CopyWin> window = Deliver(ftpPane, localPane.List());
        QVERIFY(window);
        QVERIFY(WaitClosed(window));
        // Two entries fail but there is one alert: the problems are gathered and shown together at
        // the end. Hence both texts are searched for in the same string.
        QCOMPARE(alerts.Count(), size_t(1));
        const std::string text = alerts.Texts()[0];
        QVERIFY2(text.find("Could not download ftp://127.0.0.1:" + std::to_string(fServer->Port()) +
                     "/bad/gone.txt: the server answered 550") != std::string::npos, text.c_str());
        QVERIFY2(text.find("Could not create the folder " + local + "/clash: a file of that name exists") !=
                     std::string::npos, text.c_str());
        QCOMPARE(ReadFile(local + "/clash"), std::string("a file where the folder would go"));
        QVERIFY(!Exists(local + "/gone.txt"));
        // This file arrives although its two neighbours failed, so a problem with one entry does
        // not end the transfer of the rest.
        QCOMPARE(ReadFile(local + "/kept.txt"), ReadFile(bad + "/kept.txt"));
        QCOMPARE(ListNames(local), (std::vector<std::string>{"clash", "kept.txt"})); // no temporary left

        // A request whose password the server refuses transfers nothing and says so.
        alerts.Clear();
        // Built by hand because a pane could not be connected with a wrong password. The transfer
        // logs in with what the request holds, so the refusal happens inside the transfer.
        Message request(ID_XFER_DOWNLOAD);
        request.AddString("Host", "127.0.0.1");
        request.AddString("User", "user");
        request.AddString("Password", "wrong");
        request.AddString("FtpPath", "/bad");
        request.AddString("FtpFile", "kept.txt");
        request.AddInt32("Port", fServer->Port());
        const std::string empty = MakeTempFolder("refused");
        // Into() adds the destination that a receiving pane would otherwise supply. The window is
        // not deleted here; it goes away by itself when the transfer ends, and WaitClosed() relies
        // on that.
        QPointer<CopyWin> refused = new CopyWin(QRect(0, 0, 600, 400), "Download", Into(empty, TransferRequest::FromMessage(request).value()));
        QVERIFY(WaitClosed(refused));
        QCOMPARE(alerts.Count(), size_t(1));
        // The alert has to begin with the login failure, while the server's reply code 530 may
        // stand anywhere in it.
        QVERIFY2(alerts.Texts()[0].find("Could not log in to ftp://127.0.0.1:") == 0, alerts.Texts()[0].c_str());
        QVERIFY(alerts.Texts()[0].find("530") != std::string::npos);
        QCOMPARE(ListNames(empty), std::vector<std::string>{});
    }

    // Local entries in the way of a download or an upload that the transfer does
    // not write through or send: each is named in the closing alert.
    void linksInTheWayAreNeverFollowed()
    {
        const std::string served = fRoot + "/links";
        MakeFolder(served);
        MakeFolder(served + "/tree");
        MakeFile(served + "/tree/a.txt", 5);
        const std::string outside = MakeTempFolder("outside");
        const std::string local = MakeTempFolder("linkdown");
        // The link bears the name of the folder to be downloaded and leads to an existing folder.
        // A transfer that merely checked for a folder called "tree" would put a.txt into
        // `outside`.
        QVERIFY(::symlink(outside.c_str(), (local + "/tree").c_str()) == 0);
        AlertRecorder alerts;
        QPointer<CopyWin> window = new CopyWin(QRect(0, 0, 600, 400), "Download", Into(local, TransferRequest::FromMessage(DownloadRequest(fServer->Port(), "/links", "FtpDir", "tree")).value()));
        QVERIFY(WaitClosed(window));
        QCOMPARE(alerts.Count(), size_t(1));
        QVERIFY2(alerts.Texts()[0].find("Could not create the folder " + local +
                     "/tree: a link is in the way; nothing is written through it.") != std::string::npos,
            alerts.Texts()[0].c_str());
        QCOMPARE(ListNames(outside), std::vector<std::string>{});

        // An upload names what it skips: a link and a FIFO.
        const std::string up = MakeTempFolder("linkup");
        MakeFile(up + "/file.txt", 3);
        // The link leads to a regular file beside it, so it would be readable. It is skipped for
        // being a link, not for being broken.
        QVERIFY(::symlink("file.txt", (up + "/link").c_str()) == 0);
        // Opening a FIFO for reading normally blocks until someone writes to it. An upload that
        // opened this one would hang until WaitClosed() gave up.
        QVERIFY(::mkfifo((up + "/fifo").c_str(), 0600) == 0);
        MakeFolder(served + "/up");
        // An upload request differs from a download request: it lists local entries as "refs", and
        // the remaining fields describe the server to send them to. No session file called "s" is
        // written here, as the login is in the message.
        Message upload(B_SIMPLE_DATA);
        entry_ref ref;
        RefForPath(up, &ref);
        upload.AddRef("refs", ref);
        upload.AddString("Session", "s");
        upload.AddString("Host", "127.0.0.1");
        upload.AddString("User", "user");
        upload.AddString("Password", "secret");
        upload.AddString("FtpPath", "/links/up");
        upload.AddInt32("Port", fServer->Port());
        alerts.Clear();
        window = new CopyWin(QRect(0, 0, 600, 400), "Upload", Into("/links/up", TransferRequest::FromMessage(upload).value()));
        QVERIFY(WaitClosed(window));
        QCOMPARE(alerts.Count(), size_t(1));
        const std::string text = alerts.Texts()[0];
        QVERIFY2(text.find("Did not upload " + up + "/link: it is a symbolic link") != std::string::npos, text.c_str());
        QVERIFY2(text.find("Did not upload " + up + "/fifo: it is neither a file nor a folder") != std::string::npos,
            text.c_str());
        // The folder arrives under its own leaf name inside the target directory. The map is
        // complete, so neither the link nor the FIFO may have left an entry behind.
        QCOMPARE(Tree(served + "/up"), (std::map<std::string, std::string>{
            {LeafName(up) + "/", ""}, {LeafName(up) + "/file.txt", ReadFile(up + "/file.txt")}}));
    }

    // A local folder swapped for a link while the download waits on the
    // overwrite question: the files go on into the folder that was opened (now
    // under another name), never through the link.
    void aFolderSwappedForALinkIsNotWrittenThrough()
    {
        const std::string served = fRoot + "/swap";
        MakeFolder(served);
        MakeFolder(served + "/tree");
        WriteFile(served + "/tree/a.txt", "new a");
        WriteFile(served + "/tree/b.txt", "new b");
        const std::string outside = MakeTempFolder("swap-outside");
        const std::string local = MakeTempFolder("swap-local");
        MakeFolder(local + "/tree");
        WriteFile(local + "/tree/a.txt", "old a");

        // Answers the overwrite question without a window. Ask() is called from within the running
        // transfer, at a point where "tree" is already in use, which makes it the place to swap
        // the folder at a known moment.
        struct Swapper : OverwriteAsker {
            std::string local, outside;
            int asked = 0;
            OverwriteAnswer Ask(const OverwriteQuestion&) override
            {
                ++asked;
                // The rename has to come first, since it frees the name that the link then takes.
                // If either step fails the answer is Cancel, so the checks after the run fail
                // instead of passing on a folder that was never swapped.
                if (::rename((local + "/tree").c_str(), (local + "/moved").c_str()) != 0 ||
                    ::symlink(outside.c_str(), (local + "/tree").c_str()) != 0)
                    return OverwriteAnswer::Cancel;
                return OverwriteAnswer::Overwrite;
            }
        } swapper;
        swapper.local = local;
        swapper.outside = outside;
        // The job is given a pointer to the asker, so `swapper` has to live as long as the job
        // does.
        TransferJob job(&swapper);
        const TransferRequest request
            = Into(local, TransferRequest::FromMessage(DownloadRequest(fServer->Port(), "/swap", "FtpDir", "tree")).value());
        std::unique_ptr<TransferOperation> download = MakeFtpDownload(request);
        // The operation is run directly on this thread, without a transfer window, so its results
        // can be checked as soon as the call returns.
        download->Run(job);
        // Only a.txt exists locally, so one question is asked. b.txt is written after the swap
        // without any question, which makes it the file that would go astray if the path were
        // looked up again.
        QCOMPARE(swapper.asked, 1);
        QCOMPARE(ListNames(outside), std::vector<std::string>{});
        QCOMPARE(ReadFile(local + "/moved/a.txt"), std::string("new a"));
        QCOMPARE(ReadFile(local + "/moved/b.txt"), std::string("new b"));
        QVERIFY(job.Problems().empty());
    }

    // A server whose 150 reply names no size and that sends less than the listing
    // said: the file is not kept, and the closing alert names it.
    void aShortDownloadIsNotKept()
    {
        using Conn = ftptest::ScriptedServer::Conn;
        // The script and the client advance in step: each Expect() takes one command and each
        // Send() answers it. If the client's order of commands changes, the script has to change
        // with it.
        ftptest::ScriptedServer server([](Conn& c) {
            c.Login();
            c.Expect(); // CWD /
            c.Send("250 ok\r\n");
            // The listing promises 1,000,000 bytes, the only place where the client learns the
            // size.
            c.ListActively("-rw-r--r-- 1 u g 1000000 Jan  1 12:00 f.bin\r\n");
            std::string port = c.Expect(); // PORT
            c.Send("200 ok\r\n");
            c.Expect(); // TYPE I
            c.Send("200 ok\r\n");
            c.Expect(); // RETR /f.bin
            c.Send("150 sending\r\n");
            // "PORT " is five characters long, so substr(5) leaves the address and port list:
            // "PORT 127,0,0,1,4,1" becomes "127,0,0,1,4,1". The server then connects to the
            // client, as active mode has it.
            int data = c.ConnectTo(port.substr(5));
            c.SendData(data, std::string(500000, 'x'));
            // Closing the data connection is the normal sign of the end of a file, and the 226
            // that follows reports success. Only the size from the listing shows that 500,000
            // bytes are missing.
            close(data);
            c.Send("226 done\r\n");
        });
        const std::string local = MakeTempFolder("short");
        AlertRecorder alerts;
        QPointer<CopyWin> window = new CopyWin(QRect(0, 0, 600, 400), "Download", Into(local, TransferRequest::FromMessage(DownloadRequest(server.Port(), "/", "FtpFile", "f.bin", "u", "p")).value()));
        QVERIFY(WaitClosed(window));
        QCOMPARE(alerts.Count(), size_t(1));
        QVERIFY2(alerts.Texts()[0].find("Could not download ftp://127.0.0.1:" + std::to_string(server.Port()) +
                     "/f.bin: the transfer ended before all its bytes were moved (500000 of 1000000 bytes arrived;"
                     " nothing was kept).") != std::string::npos,
            alerts.Texts()[0].c_str());
        // An empty folder also rules out a partial file left under a temporary name.
        QCOMPARE(ListNames(local), std::vector<std::string>{});
    }

    // A folder of small files goes both ways over several connections at once:
    // four logins each way (the transfer's own and three helpers'); a server
    // that lets one connection in per address gets it over one. Either way it
    // arrives whole, the big file and the subfolder with it, and nothing is
    // reported.
    void smallFilesComeOverSeveralConnections()
    {
        // The first pass, with 0, expects the helpers' connections to be let in; the second allows
        // a single one. The login counts below follow from that.
        for (int limit : {0, 1}) {
            const std::string root = MakeTempFolder("many-served");
            MakeFolder(root + "/many");
            MakeFolder(root + "/many/sub");
            // The sizes run from 100 to 100 + 29 * 37 = 1173 bytes, so files mixed up between
            // connections would differ in length as well as in name.
            for (int i = 0; i < 30; ++i)
                MakeFile(root + "/many/f" + std::to_string(i) + ".txt", 100 + i * 37);
            for (int i = 0; i < 10; ++i)
                MakeFile(root + "/many/sub/g" + std::to_string(i), 5000);
            MakeFile(root + "/many/big.bin", 3 * 1024 * 1024);
            // Each pass starts its own server, because the limit is fixed when the server is
            // built. The fresh log also starts the count at zero.
            ftptest::PyFtpServer::Options options;
            options.loginLog = MakeTempFolder("logins") + "/log";
            options.maxConnections = limit;
            ftptest::PyFtpServer server(root, options);
            QVERIFY2(server.Port() != 0, server.Error().c_str());
            const std::string local = MakeTempFolder("many-local");
            AlertRecorder alerts;
            QPointer<CopyWin> window = new CopyWin(QRect(0, 0, 600, 400), "Download",
                Into(local, TransferRequest::FromMessage(DownloadRequest(server.Port(), "/", "FtpDir", "many")).value()));
            QVERIFY(WaitClosed(window));
            QCOMPARE(alerts.Texts(), std::vector<std::string>{});
            QVERIFY(Tree(local + "/many") == Tree(root + "/many"));
            std::string logins = ReadFile(options.loginLog);
            // The log has one line per login, so counting line ends counts connections. The L
            // suffix matches the type std::count returns, since QCOMPARE wants both sides to be of
            // one type.
            QCOMPARE(std::count(logins.begin(), logins.end(), '\n'), limit == 1 ? 1L : 4L);

            // And back up, into a new folder of the server.
            MakeFolder(root + "/back");
            // What was just downloaded is sent back, so the comparison below covers the full round
            // trip.
            Message upload(B_SIMPLE_DATA);
            entry_ref ref;
            RefForPath(local + "/many", &ref);
            upload.AddRef("refs", ref);
            upload.AddString("Session", "s");
            upload.AddString("Host", "127.0.0.1");
            upload.AddString("User", "user");
            upload.AddString("Password", "secret");
            upload.AddString("FtpPath", "/back");
            upload.AddInt32("Port", server.Port());
            window = new CopyWin(QRect(0, 0, 600, 400), "Upload", Into("/back", TransferRequest::FromMessage(upload).value()));
            QVERIFY(WaitClosed(window));
            QCOMPARE(alerts.Texts(), std::vector<std::string>{});
            QVERIFY(Tree(root + "/back/many") == Tree(local + "/many"));
            logins = ReadFile(options.loginLog);
            // The log is not emptied between the two directions, so the totals add up: 4 + 4 = 8
            // logins with helpers, 1 + 1 = 2 without.
            QCOMPARE(std::count(logins.begin(), logins.end(), '\n'), limit == 1 ? 2L : 8L);
        }
    }

    // A local file shorter than the remote one: the question offers "Resume"
    // beside "Overwrite" (a file that is not shorter is asked without it), and
    // resuming ends with the source's bytes; a file whose end differs from the
    // source's bytes there is left as it was, and the problem says why.
    void downloadsResumeAFileThatWasCut()
    {
        const std::string pub = fRoot + "/resume";
        MakeFolder(pub);
        MakeFile(pub + "/cut.bin", 2 * 1024 * 1024 + 5);
        MakeFile(pub + "/other.bin", 300000);
        const std::string whole = ReadFile(pub + "/cut.bin");
        // One row is one run: `held` is the local file beforehand, `offered` whether Resume must
        // be visible, `answer` the ID of the button to click. A null `problem` means that no alert
        // may appear.
        struct Case {
            const char* name;
            std::string held;
            bool offered;
            int32_t answer;
            std::string after;   // the local file afterwards
            const char* problem;
        };
        // Has the length of a properly cut file, but the byte at index 899990, the tenth from its
        // end, has its lowest bit flipped. Only a comparison of the file's tail with the source
        // can tell the two apart.
        std::string differs = whole.substr(0, 900000);
        differs[899990] ^= 1;
        // In order: 900,000 good bytes of 2,097,157 are completed; the altered file is left as it
        // is; a file four bytes longer than the source gets no Resume and is skipped; one byte of
        // 300,000 could be resumed but is overwritten.
        const Case cases[] = {
            {"cut.bin", whole.substr(0, 900000), true, ID_OVER_RESUME, whole, nullptr},
            {"cut.bin", differs, true, ID_OVER_RESUME, differs, "the shorter file does not end as the other does"},
            {"cut.bin", whole + "more", false, ID_OVER_SKIP, whole + "more", nullptr},
            {"other.bin", "x", true, ID_OVER_OVERWRITE, ReadFile(pub + "/other.bin"), nullptr},
        };
        for (const Case& c : cases) {
            const std::string local = MakeTempFolder("resumed");
            WriteFile(local + "/" + c.name, c.held);
            AlertRecorder alerts;
            QPointer<CopyWin> window = new CopyWin(QRect(0, 0, 600, 400), "Download",
                Into(local, TransferRequest::FromMessage(DownloadRequest(fServer->Port(), "/resume", "FtpFile", c.name)).value()));
            QVERIFY(WaitWhile([&] { return window && !(window->OverwriteWindow() && window->OverwriteWindow()->IsShown()); }));
            QVERIFY(window);
            // The button exists even when resuming is not possible and is then merely hidden, so
            // its visibility is compared rather than its presence.
            QCOMPARE(window->OverwriteWindow()->ButtonFor(ID_OVER_RESUME)->isVisible(), c.offered);
            QTest::mouseClick(window->OverwriteWindow()->ButtonFor(c.answer), Qt::LeftButton);
            QVERIFY(WaitClosed(window));
            QVERIFY(ReadFile(local + "/" + c.name) == c.after);
            // The file must be alone in its folder after each answer, so no temporary may remain
            // from a resume that was given up.
            QCOMPARE(ListNames(local), std::vector<std::string>{c.name});
            if (c.problem) {
                QCOMPARE(alerts.Count(), size_t(1));
                QVERIFY2(alerts.Texts()[0].find(c.problem) != std::string::npos, alerts.Texts()[0].c_str());
            } else {
                QCOMPARE(alerts.Texts(), std::vector<std::string>{});
            }
        }
    }

    // Stop ends a download whose server went silent half-way, at once: no file,
    // no temporary, no problem (stopped is not failed).
    void stopEndsAStalledDownload()
    {
        using Conn = ftptest::ScriptedServer::Conn;
        // Declared before the server so that it is still there for as long as the server's
        // handler, which holds a reference to it, can run.
        int data = -1;
        ftptest::ScriptedServer server([&data](Conn& c) {
            c.Login();
            c.Expect(); // CWD /
            c.Send("250 ok\r\n");
            c.ListActively("-rw-r--r-- 1 u g 100000 Jan  1 12:00 f.bin\r\n");
            std::string port = c.Expect(); // PORT
            c.Send("200 ok\r\n");
            c.Expect(); // TYPE I
            c.Send("200 ok\r\n");
            c.Expect(); // RETR /f.bin
            c.Send("150 sending\r\n");
            data = c.ConnectTo(port.substr(5));
            c.SendData(data, std::string(1000, 'x'));
            // The data connection stays open during this call. Closing it earlier would tell the
            // client that the file had ended, and the download would finish as too short instead
            // of stalling.
            c.Drain(); // and nothing more, until the client goes
            close(data);
        });
        Message request(ID_XFER_DOWNLOAD);
        request.AddString("Host", "127.0.0.1");
        request.AddString("User", "u");
        request.AddString("Password", "p");
        request.AddString("FtpPath", "/");
        request.AddString("FtpFile", "f.bin");
        request.AddInt32("Port", server.Port());
        const std::string local = MakeTempFolder("stalled");
        AlertRecorder alerts;
        QPointer<CopyWin> window = new CopyWin(QRect(0, 0, 600, 400), "Download", Into(local, TransferRequest::FromMessage(request).value()));
        // Waits until the 1000 bytes sent have been counted, so that Stop arrives in the middle of
        // the file and not during login or listing. Both the wait and the check below allow for
        // the window having gone.
        QVERIFY(WaitWhile([&] { return window && window->Job()->Progress().fileDone < 1000; }));
        QVERIFY(window && window->StopButton()->isVisible());
        QTest::mouseClick(window->StopButton(), Qt::LeftButton);
        // Five seconds replace the usual minute: a Stop that only took effect after a long network
        // timeout would fail here.
        QVERIFY(WaitClosed(window, 5000));
        QCOMPARE(alerts.Texts(), std::vector<std::string>{});
        QCOMPARE(ListNames(local), std::vector<std::string>{});
        // The transcript shows that the stall was reached as planned: the last command recorded is
        // the RETR that the server never completes.
        const std::vector<std::string> sent = server.Transcript();
        QVERIFY(!sent.empty());
        QCOMPARE(sent.back(), std::string("RETR /f.bin"));
    }
};

// The class is declared in a source file, so the moc output has to be included after it; without
// that its Q_OBJECT members would have no definition.
PANTREL_QTEST_MAIN(FtpTransferTest)
#include "FtpTransferTest.moc"
