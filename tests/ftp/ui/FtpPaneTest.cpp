// A pane showing a directory of a real FTP server (pyftpdlib on 127.0.0.1): the
// connection from a session file, folders opened and left, the ".." row, a refused
// login, and the way back to the local folder.
#include "ftp/FtpPeers.h"
#include "ftp/FtpConnect.h"
#include "ftp/FtpSession.h"
#include "ftp/FtpSource.h"
#include "ftp/clsFTP.h"
#include "panes/DirPane.h"
#include "panes/DirView.h"
#include "panes/EditControl.h"
#include "panes/PaneFixture.h"
#include "panes/Place.h"
#include "panes/PtlHdr.h"
#include "support/AlertRecorder.h"
#include "support/Fixture.h"
#include "support/PaneTestUtil.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QInputDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QElapsedTimer>
#include <QtTest>

#include <filesystem>
#include <future>
#include <memory>
#include <unistd.h>

using namespace testsupport;

namespace {
using Pane = PaneFixture;

// Writes the file directly, since SaveSessionFile would leave "Pass=" empty. An empty `remoteDir`
// names no start folder, and a second call with the same name replaces the file.
void WriteSession(const std::string& name, uint16_t port, const std::string& password, const std::string& remoteDir)
{
    if (!Exists(ftp::SessionFolder()))
        MakeFolder(ftp::SessionFolder());
    // The password in the file (as older files hold it) keeps the credential store out.
    WriteFile(ftp::SessionFolder() + "/" + name + ".ftp", "Host=127.0.0.1\nPort=" + std::to_string(port) +
            "\nUser=user\nPass=" + password + "\nRemoteDir=" + remoteDir + "\nLocalDir=\n");
}

std::vector<std::string> Rows(DirView* list)
{
    return RowNames(list);
}
} // namespace

class FtpPaneTest : public QObject {
    Q_OBJECT
    std::string fRoot, fLocal;
    // A pointer, because the server needs fRoot, which exists only once initTestCase has made it.
    std::unique_ptr<ftptest::PyFtpServer> fServer;

private slots:
    void initTestCase()
    {
        // "/pub" holds a file with a blank in its name and a folder with a folder in it, so the
        // tests can go two levels down and back up to "/".
        fRoot = MakeTempFolder("served");
        MakeFile(fRoot + "/top.txt", 3);
        MakeFolder(fRoot + "/pub");
        MakeFile(fRoot + "/pub/my file.txt", 10);
        MakeFolder(fRoot + "/pub/sub");
        MakeFolder(fRoot + "/pub/sub/inner");
        fLocal = MakeTempFolder("local");
        MakeFile(fLocal + "/here.txt", 1);
        fServer = std::make_unique<ftptest::PyFtpServer>(fRoot);
        // Port 0 means that the server did not start. A failure here makes Qt Test skip all test
        // functions, so they need not check again.
        QVERIFY2(fServer->Port() != 0, fServer->Error().c_str());
    }
    void cleanupTestCase() { fServer.reset(); }

    // FTP over TLS: a self-signed certificate is asked about once, with its
    // fingerprint; "Accept and remember" stores it in the session, so the next
    // connection is not asked. The listing comes through TLS (vsftpd refuses
    // anything else).
    void tlsCertificateIsAskedAndRemembered()
    {
        const std::string base = MakeTempFolder("tls");
        const ftptest::TestCertificate cert = ftptest::MakeTestCertificate(base);
        QVERIFY2(cert.error.empty(), cert.error.c_str());
        const std::string root = base + "/root";
        MakeFolder(root);
        MakeFile(root + "/secure.txt", 7);
        ftptest::VsftpdServer server(base, root, &cert);
        QVERIFY2(server.Port() != 0, server.Error().c_str());
        if (!Exists(ftp::SessionFolder()))
            MakeFolder(ftp::SessionFolder());
        // A password in the file keeps the credential store out (anonymous needs none).
        WriteFile(ftp::SessionFolder() + "/tls.ftp", "Host=127.0.0.1\nPort=" + std::to_string(server.Port()) +
                "\nUser=anonymous\nPass=unused\nProtocol=FTP over TLS\n");
        AlertRecorder alerts;
        alerts.Answer("Accept and remember");
        for (int round = 0; round < 2; ++round) {
            Pane p(fLocal);
            int connected = 0;
            ConnectFtpList(p.List(), "tls.ftp", [&connected](const ftp::FtpSession&) { ++connected; });
            QVERIFY(WaitWhile([&] { return connected == 0 && alerts.Count() < 2; }));
            QCOMPARE(connected, 1);
            WaitForListing(p.List());
            // vsftpd run as the test's user shows its real folder, not "/".
            QCOMPARE(Rows(p.List()), (std::vector<std::string>{"..", "secure.txt"}));
            QCOMPARE(alerts.Count(), size_t(1)); // the first round's question only
            QCOMPARE(alerts.Alerts()[0].title, std::string("Certificate"));
            QVERIFY(alerts.Texts()[0].find(cert.fingerprint) != std::string::npos);
            ftp::FtpSession s;
            QVERIFY(ftp::LoadSessionFile("tls.ftp", &s));
            QCOMPARE(s.certificate, cert.fingerprint);
            DisconnectFtpList(p.List());
            WaitForListing(p.List());
        }
    }

    // An SFTP session goes to the SFTP connect hook, as read from its file; without
    // a hook the user is told. A protocol that is not known connects to nothing.
    void sftpSessionsGoToTheirHook()
    {
        if (!Exists(ftp::SessionFolder()))
            MakeFolder(ftp::SessionFolder());
        WriteFile(ftp::SessionFolder() + "/ssh.ftp", "Host=h.example\nUser=anna\nProtocol=SFTP\n");
        WriteFile(ftp::SessionFolder() + "/odd.ftp", "Host=h.example\nUser=anna\nProtocol=gopher\n");
        AlertRecorder alerts;
        Pane p(fLocal);
        ConnectFtpList(p.List(), "ssh.ftp");
        QCOMPARE(alerts.Count(), size_t(1));
        QVERIFY(alerts.Texts()[0].find("SFTP") != std::string::npos);
        std::vector<std::string> handed;
        SetSftpConnectHook([&](DirView* list, const ftp::FtpSession& s, std::function<void(const ftp::FtpSession&)>) {
            QCOMPARE(list, p.List());
            handed.push_back(s.name + " " + s.host + " " + s.user);
        });
        ConnectFtpList(p.List(), "ssh.ftp");
        ConnectFtpList(p.List(), "odd.ftp");
        SetSftpConnectHook({});
        QCOMPARE(handed, std::vector<std::string>{"ssh h.example anna"});
        QCOMPARE(alerts.Count(), size_t(2));
        QVERIFY(alerts.Texts()[1].find("\"gopher\"") != std::string::npos);
        QCOMPARE(p.List()->Source().Kind(), PT_DIRVIEW_LOCAL);
    }

    // The history of a list through a server: its directories are gone back
    // and forward to on the same connection, without a question, with the row
    // selected there; leaving the server for a local place asks first, and a
    // server place is connected to again at its directory.
    void historyThroughServerDirectories()
    {
        WriteSession("hist", fServer->Port(), "secret", "/");
        SetServerPlaceOpener([](DirView* list, const Place& place) { ConnectFtpList(list, place.session, {}, place.path); });
        AlertRecorder alerts;
        Pane p(fLocal);
        int connected = 0;
        ConnectFtpList(p.List(), "hist.ftp", [&connected](const ftp::FtpSession&) { ++connected; });
        QVERIFY(WaitWhile([&] { return connected == 0 && alerts.Count() == 0; }));
        WaitForListing(p.List());
        p.Open("pub");
        p.Open("sub");
        QCOMPARE(p.List()->HeaderText(), QString("ftp: /pub/sub"));
        const auto* connection = static_cast<const FtpSource&>(p.List()->Source()).Connection().get();

        auto step = [&](bool back) {
            QVERIFY(back ? p.List()->GoBack() : p.List()->GoForward());
            QVERIFY(WaitWhile([&] { return p.List()->IsListing(); }));
        };
        step(true);
        QCOMPARE(p.List()->HeaderText(), QString("ftp: /pub"));
        QCOMPARE(p.Selected(), std::string("sub"));
        step(true);
        QCOMPARE(p.List()->HeaderText(), QString("ftp: /"));
        QCOMPARE(p.Selected(), std::string("pub"));
        QCOMPARE(static_cast<const FtpSource&>(p.List()->Source()).Connection().get(), connection);
        QCOMPARE(alerts.Count(), size_t(0));

        // Back to the local folder: "Cancel" stays, "Disconnect" leaves.
        alerts.Answer("Cancel");
        p.List()->GoBack();
        WaitForListing(p.List());
        QCOMPARE(alerts.Count(), size_t(1));
        QCOMPARE(p.List()->Source().Kind(), PT_DIRVIEW_FTP);
        alerts.Answer("Disconnect");
        step(true);
        QCOMPARE(alerts.Count(), size_t(2));
        QCOMPARE(p.List()->Source().Kind(), PT_DIRVIEW_LOCAL);
        QCOMPARE(p.List()->GetPath(), fLocal);

        // "/pub" from the history: connected again there, then back to its "/"
        // on that connection.
        QVERIFY(p.List()->GoToHistory(2));
        QVERIFY(WaitWhile([&] { return p.List()->Source().Kind() != PT_DIRVIEW_FTP || p.List()->IsListing(); }));
        QCOMPARE(p.List()->HeaderText(), QString("ftp: /pub"));
        QCOMPARE(p.Selected(), std::string("sub"));
        step(true);
        QCOMPARE(p.List()->HeaderText(), QString("ftp: /"));
        QCOMPARE(p.Selected(), std::string("pub"));
        QCOMPARE(alerts.Count(), size_t(2));
        SetServerPlaceOpener({});
        DisconnectFtpList(p.List());
        WaitForListing(p.List());
    }

    void connectsListsOpensAndGoesUp()
    {
        WriteSession("srv", fServer->Port(), "secret", "/pub");
        AlertRecorder alerts;
        Pane p(fLocal);
        p.pane->DoTree(); // goes when the pane connects
        QVERIFY(p.pane->IsTree());
        int connected = 0;
        ConnectFtpList(p.List(), "srv.ftp", [&connected](const ftp::FtpSession& s) {
            QCOMPARE(s.name, std::string("srv"));
            ++connected;
        });
        QVERIFY(WaitWhile([&] { return connected == 0 && alerts.Count() == 0; }));
        QCOMPARE(alerts.Texts(), std::vector<std::string>{});
        QCOMPARE(p.List()->Source().Kind(), PT_DIRVIEW_FTP);
        QVERIFY(!p.pane->IsTree());
        QVERIFY(p.List()->geometry().left() < p.pane->width() / 3); // and the list the tree's place
        QCOMPARE(p.List()->HeaderText(), QString("ftp: /pub"));
        QCOMPARE(p.List()->GetPath(), fLocal); // what the settings keep for the pane
        QCOMPARE(Rows(p.List()), (std::vector<std::string>{"..", "sub", "my file.txt"}));

        // A file on the server is not opened in an editor.
        p.List()->Select(p.List()->FindItem("my file.txt"));
        QTest::keyClick(p.List(), Qt::Key_F4);
        QCOMPARE(alerts.Texts(), std::vector<std::string>{"Sorry can't view a file on an FTP server."});
        QCOMPARE(alerts.Alerts()[0].title, std::string("Foo"));
        alerts.Clear();

        p.Open("sub");
        QCOMPARE(p.List()->HeaderText(), QString("ftp: /pub/sub"));
        QCOMPARE(Rows(p.List()), (std::vector<std::string>{"..", "inner"}));

        p.List()->NavigateUp();
        WaitForListing(p.List());
        QCOMPARE(p.List()->HeaderText(), QString("ftp: /pub"));
        QCOMPARE(p.Selected(), std::string("sub"));

        p.List()->NavigateUp();
        WaitForListing(p.List());
        QCOMPARE(p.List()->HeaderText(), QString("ftp: /"));
        QCOMPARE(Rows(p.List()), (std::vector<std::string>{"pub", "top.txt"})); // no ".." at "/"
        p.List()->NavigateUp(); // nothing above "/"
        WaitForListing(p.List());
        QCOMPARE(p.List()->HeaderText(), QString("ftp: /"));

        // The status lines of the session never show the password.
        const auto& source = static_cast<const FtpSource&>(p.List()->Source());
        const std::vector<std::string> lines = source.Connection()->StatusLines();
        QVERIFY(std::any_of(lines.begin(), lines.end(),
            [](const std::string& line) { return line.find("PASS ******") != std::string::npos; }));
        for (const std::string& line : lines)
            QVERIFY2(line.find("secret") == std::string::npos, line.c_str());

        // The pane shows the log and a "Disconnect" button, which returns to the local folder.
        QVERIFY(p.pane->StatusLog());
        QVERIFY(WaitWhile([&] { return !p.pane->StatusLog()->toPlainText().contains("MLSD"); })); // the server offers MLST
        QVERIFY(p.pane->StatusLog()->toPlainText().contains("PASS ******"));
        // The server offers EPSV: the listings go passive, no EPRT or PORT.
        QVERIFY(p.pane->StatusLog()->toPlainText().contains("EPSV"));
        QVERIFY(!p.pane->StatusLog()->toPlainText().contains("EPRT |") &&
            !p.pane->StatusLog()->toPlainText().contains("PORT 127,"));
        QVERIFY(!p.pane->StatusLog()->toPlainText().contains("secret"));
        QVERIFY(!p.pane->StatusLog()->toPlainText().contains("\n\n")); // one line per line, none blank
        QVERIFY(p.pane->DisconnectButton() && p.pane->DisconnectButton()->isVisible());
        QTest::mouseClick(p.pane->DisconnectButton(), Qt::LeftButton);
        WaitForListing(p.List());
        QVERIFY(!p.pane->StatusLog() && !p.pane->DisconnectButton());
        QCOMPARE(p.List()->Source().Kind(), PT_DIRVIEW_LOCAL);
        QCOMPARE(p.List()->GetPath(), fLocal);
        QVERIFY(p.List()->FindItem("here.txt") >= 0);
        QVERIFY(!DisconnectFtpList(p.List()));
        QCOMPARE(alerts.Count(), size_t(0));
    }

    void renameNewFolderAndDeleteActOnTheServer()
    {
        const std::string work = fRoot + "/work";
        MakeFolder(work);
        MakeFile(work + "/a.txt", 4);
        MakeFile(work + "/plain.txt", 1);
        MakeFolder(work + "/full");
        MakeFolder(work + "/full/deep");
        MakeFile(work + "/full/deep/x.txt", 2);
        MakeFile(work + "/full/y.txt", 2);
        MakeFolder(work + "/kept");
        MakeFile(work + "/kept/z.txt", 2);
        WriteSession("work", fServer->Port(), "secret", "/work");
        AlertRecorder alerts;
        Pane p(fLocal);
        ConnectFtpList(p.List(), "work.ftp");
        QVERIFY(WaitWhile([&] { return p.List()->FindItem("a.txt") < 0 && alerts.Count() == 0; }));
        QCOMPARE(p.List()->HeaderText(), QString("ftp: /work"));

        QVERIFY(p.List()->Rename("b c.txt", p.List()->FindItem("a.txt")));
        QVERIFY(WaitWhile([&] { return p.List()->FindItem("b c.txt") < 0; }));
        QVERIFY(Exists(work + "/b c.txt") && !Exists(work + "/a.txt"));

        QVERIFY(p.List()->Commands().MkDir("made"));
        QVERIFY(WaitWhile([&] { return p.List()->FindItem("made") < 0; }));
        QVERIFY(std::filesystem::is_directory(work + "/made"));

        // New Folder selects the folder it made and opens the rename field on it.
        p.List()->Commands().DoNewFolder();
        QVERIFY(WaitWhile([&] { return !p.List()->IsRenaming(); }));
        QCOMPARE(p.Selected(), std::string("New Folder"));
        QVERIFY(std::filesystem::is_directory(work + "/New Folder"));
        auto* field = p.List()->findChild<EditControl*>("rename");
        QVERIFY(field && field->isVisible());
        QTest::keyClicks(field, "Named");
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(WaitWhile([&] { return p.List()->FindItem("Named") < 0; }));
        QVERIFY(std::filesystem::is_directory(work + "/Named") && !Exists(work + "/New Folder"));

        // 511 lists the server's directory again.
        MakeFile(work + "/late.txt", 1);
        Message relist(ID_FTP_REFRESH);
        p.pane->MessageReceived(&relist);
        QVERIFY(WaitWhile([&] { return p.List()->FindItem("late.txt") < 0; }));

        // A file goes at once; a folder that is not empty after the second question,
        // with everything in it; "Cancel" keeps it whole.
        for (const auto& [row, second] : {std::pair{"plain.txt", ""}, std::pair{"full", "Delete"}, std::pair{"kept", "Cancel"}}) {
            alerts.Clear();
            alerts.Answer("Delete");
            if (*second)
                alerts.Answer(second);
            p.List()->Select(p.List()->FindItem(row));
            p.List()->Commands().Trash();
            const size_t questions = *second ? 2 : 1;
            QVERIFY(WaitWhile([&] { return alerts.Count() < questions; }));
            if (*second) {
                QVERIFY(alerts.Texts()[1].find("The directory is not empty are you sure you want to delete it?") == 0);
                QCOMPARE(alerts.Alerts()[1].title, std::string("Sir?"));
                QCOMPARE(alerts.Alerts()[1].buttons, (std::vector<std::string>{"Cancel", "Delete"}));
            }
        }
        QVERIFY(WaitWhile([&] { return Exists(work + "/plain.txt") || Exists(work + "/full"); }));
        QVERIFY(Exists(work + "/kept/z.txt"));
        QVERIFY(WaitWhile([&] { return p.List()->FindItem("full") >= 0 || p.List()->FindItem("plain.txt") >= 0; }));
        QVERIFY(p.List()->FindItem("kept") >= 0);
    }

    // A refused login and a server that hangs up: the alert, the header saying why
    // while it is up, then the pane on its folder again.
    void aFailedLoginLeavesThePaneOnItsFolder()
    {
        ftptest::ScriptedServer hangsUp([](ftptest::ScriptedServer::Conn& c) { c.Close(); });
        const struct {
            uint16_t port;
            const char* password;
            const char* alert;
            const char* header;
        } cases[] = {
            {fServer->Port(), "wrong",
                "The username or password supplied is incorrect.\nCheck your settings and try to reconnect.",
                "ftp: Bad username or password."},
            {hangsUp.Port(), "p", "Failed to connect to ftp server.\nPlease check your internet connection",
                "ftp: Failed to connect."},
        };
        for (const auto& c : cases) {
            WriteSession("bad", c.port, c.password, "");
            AlertRecorder alerts;
            Pane p(fLocal);
            QString headerDuringAlert;
            alerts.OnAlert([&](const AlertRecord&) { headerDuringAlert = p.pane->Header()->Text(); });
            ConnectFtpList(p.List(), "bad.ftp");
            QVERIFY(WaitWhile([&] { return alerts.Count() == 0; }));
            QCOMPARE(alerts.Alerts()[0].title, std::string("Connect Failed"));
            QCOMPARE(alerts.Texts()[0], std::string(c.alert));
            QCOMPARE(headerDuringAlert, QString(c.header));
            WaitForListing(p.List());
            QCOMPARE(p.List()->Source().Kind(), PT_DIRVIEW_LOCAL);
            QCOMPARE(p.List()->GetPath(), fLocal);
            QCOMPARE(p.pane->Header()->Text(), DisplayName(fLocal));
            QVERIFY(!p.pane->DisconnectButton() && !p.pane->StatusLog());
            QVERIFY(p.List()->FindItem("here.txt") >= 0);
        }
    }

    // The pane shows at once that it connects, follows the stages of the login in
    // its header and status log, and Disconnect gives up a server that does not
    // answer at once rather than after the time-out.
    void connectingShowsAtOnceAndDisconnectGivesUp()
    {
        const struct {
            bool logsIn; // then stalls at PWD, else at the greeting
            const char* header;
            const char* logged;
        } cases[] = {
            {false, "ftp: Connecting...", ""},
            {true, "ftp: Connected!", "USER user"},
        };
        for (const auto& c : cases) {
            std::atomic<bool> ended{false}, clientClosed{false};
            ftptest::ScriptedServer server([&](ftptest::ScriptedServer::Conn& conn) {
                if (c.logsIn)
                    conn.Login();
                conn.Drain();
                clientClosed = conn.ClientClosed();
                ended = true;
            });
            WriteSession("stall", server.Port(), "p", "");
            AlertRecorder alerts;
            Pane p(fLocal);
            ConnectFtpList(p.List(), "stall.ftp");
            QCOMPARE(p.pane->Header()->Text(), QString("Setting up Host information"));
            // No local rows under the server's header, nor commands acting on the folder.
            QCOMPARE(p.List()->CountItems(), 0);
            p.List()->Commands().DoNewFolder();
            QVERIFY(!Exists(fLocal + "/New Folder"));
            p.pane->DoTree();
            QVERIFY(!p.pane->IsTree());
            QVERIFY(p.pane->DisconnectButton() && p.pane->DisconnectButton()->isVisible());
            QVERIFY(p.pane->StatusLog() && p.pane->StatusLog()->isVisible());
            QVERIFY(WaitWhile([&] { return p.pane->Header()->Text() != c.header; }));
            QVERIFY(WaitWhile([&] { return !p.pane->StatusLog()->toPlainText().contains(c.logged); }));
            QTest::mouseClick(p.pane->DisconnectButton(), Qt::LeftButton);
            QVERIFY(!p.pane->DisconnectButton() && !p.pane->StatusLog());
            WaitForListing(p.List());
            QCOMPARE(p.List()->Source().Kind(), PT_DIRVIEW_LOCAL);
            QCOMPARE(p.pane->Header()->Text(), DisplayName(fLocal));
            QVERIFY(p.List()->FindItem("here.txt") >= 0);
            // The client let go of the server, before the server's own wait (20 s)
            // or the client's time-out (60 s) ran out.
            QVERIFY(WaitWhile([&] { return !ended; }, 60000));
            QVERIFY(clientClosed);
            QCOMPARE(alerts.Count(), size_t(0)); // given up is not failed
        }
    }
    // A connected pane sent to another folder asks first: Cancel keeps the server,
    // Disconnect shows the folder asked for.
    void leavingTheServerAsksFirst()
    {
        WriteSession("leave", fServer->Port(), "secret", "/pub");
        const std::string elsewhere = MakeTempFolder("elsewhere");
        MakeFile(elsewhere + "/there.txt", 1);
        AlertRecorder alerts;
        Pane p(fLocal);
        ConnectFtpList(p.List(), "leave.ftp");
        QVERIFY(WaitWhile([&] { return p.List()->FindItem("sub") < 0 && alerts.Count() == 0; }));
        for (const char* answer : {"Cancel", "Disconnect"}) {
            alerts.Clear();
            alerts.Answer(answer);
            p.pane->SetPath(elsewhere.c_str());
            WaitForListing(p.List());
            QCOMPARE(alerts.Count(), size_t(1));
            QCOMPARE(alerts.Alerts()[0].title, std::string("Sir?"));
            QCOMPARE(alerts.Texts()[0], std::string("Do you really want to disconnect from the ftp server?"));
            QCOMPARE(alerts.Alerts()[0].buttons, (std::vector<std::string>{"Cancel", "Disconnect"}));
        }
        QCOMPARE(p.List()->Source().Kind(), PT_DIRVIEW_LOCAL);
        QCOMPARE(p.List()->GetPath(), elsewhere);
        QVERIFY(p.List()->FindItem("there.txt") >= 0);
        QVERIFY(!p.pane->DisconnectButton());
    }

    // Disconnecting says QUIT (the exact commands the scripted server received), and
    // closing the main window's panes waits for it only briefly when the server is silent.
    void disconnectingSaysQuit()
    {
        for (bool answers : {true, false}) {
            ftptest::ScriptedServer server(ftptest::ScriptedServer::OneFileThenEnd(answers));
            WriteSession("scripted", server.Port(), "p", "");
            AlertRecorder alerts;
            Pane p(fLocal);
            ConnectFtpList(p.List(), "scripted.ftp");
            QVERIFY(WaitWhile([&] { return p.List()->FindItem("only.txt") < 0 && alerts.Count() == 0; }));
            if (answers) {
                QTest::mouseClick(p.pane->DisconnectButton(), Qt::LeftButton);
            } else {
                QElapsedTimer timer;
                timer.start();
                DisconnectFtpLists({p.List()}, std::chrono::milliseconds(3000));
                QVERIFY(timer.elapsed() < 10000); // bounded, far below the 60 s time-out
                QVERIFY(WaitForFtpGoodbyes(std::chrono::milliseconds(10000)));
            }
            WaitForListing(p.List());
            QCOMPARE(p.List()->Source().Kind(), PT_DIRVIEW_LOCAL);
            const std::vector<std::string> sent = server.Transcript();
            QCOMPARE(sent.size(), size_t(8));
            QCOMPARE(sent[4].rfind("PORT 127,0,0,1,", 0), size_t(0));
            QCOMPARE((std::vector<std::string>{sent[0], sent[1], sent[2], sent[3], sent[5], sent[6], sent[7]}),
                (std::vector<std::string>{"USER user", "PASS p", "FEAT", "PWD", "TYPE A", "LIST", "QUIT"}));
        }
    }
    // What a hostile listing can make the pane hold is bounded on the worker: a
    // line of megabytes gives no row (drawing it stalled the window), a listing
    // that never ends fails with the reason and leaves the pane on its folder.
    void hostileListingsAreBounded()
    {
        using Conn = ftptest::ScriptedServer::Conn;
        struct Case {
            const char* what;
            std::string listing;
            std::vector<std::string> rows; // empty: the listing fails
        };
        const Case cases[] = {
            {"a line of 16 MiB", "-rw-r--r-- 1 u g 3 Jan  1 12:00 " + std::string(16 << 20, 'n') + "\r\n" +
                    "-rw-r--r-- 1 u g 3 Jan  1 12:00 only.txt\r\n", {"only.txt"}},
            {"a listing without end", std::string(clsFTP::kMaxInMemory + (1 << 20), 'x'), {}},
        };
        for (const Case& k : cases) {
            ftptest::ScriptedServer server([&k](Conn& c) {
                c.Login();
                c.Expect(); // PWD
                c.Send("257 \"/\" is here\r\n");
                c.ListActively(k.listing);
                c.Close();
            });
            WriteSession("hostile", server.Port(), "p", "");
            AlertRecorder alerts;
            Pane p(fLocal);
            ConnectFtpList(p.List(), "hostile.ftp");
            QVERIFY2(WaitWhile([&] { return p.List()->Source().Kind() != PT_DIRVIEW_FTP && alerts.Count() == 0; }), k.what);
            WaitForListing(p.List());
            if (!k.rows.empty()) {
                QCOMPARE(alerts.Texts(), std::vector<std::string>{});
                QCOMPARE(Rows(p.List()), k.rows);
                const auto lines = static_cast<const FtpSource&>(p.List()->Source()).Connection()->StatusLines();
                QVERIFY(std::count(lines.begin(), lines.end(), "1 line of the listing longer than 8 KiB left out.") == 1);
                continue;
            }
            QCOMPARE(alerts.Texts(), std::vector<std::string>{"Could not get a directory listing\n\n"
                "the server sent more than 64 MiB, more than a listing may hold"});
            QCOMPARE(p.List()->Source().Kind(), PT_DIRVIEW_LOCAL);
            QVERIFY(p.List()->FindItem("here.txt") >= 0);
        }
    }

    // A listing that fails after the server went away gives the reason, never the
    // reply of an earlier exchange.
    void aServerThatDiedIsReportedAsSuch()
    {
        using Conn = ftptest::ScriptedServer::Conn;
        auto server = std::make_unique<ftptest::ScriptedServer>([](Conn& c) {
            c.Login();
            c.Expect(); // PWD
            c.Send("257 \"/\" is here\r\n");
            c.ListActively("drwxr-xr-x 1 u g 0 Jan  1 12:00 pub\r\n");
            c.Close();
        });
        WriteSession("dies", server->Port(), "p", "");
        AlertRecorder alerts;
        Pane p(fLocal);
        ConnectFtpList(p.List(), "dies.ftp");
        QVERIFY(WaitWhile([&] { return p.List()->FindItem("pub") < 0 && alerts.Count() == 0; }));
        server.reset(); // and nothing listens on its port any more
        p.Open("pub");
        QVERIFY(WaitWhile([&] { return alerts.Count() == 0; }));
        QCOMPARE(alerts.Texts(), std::vector<std::string>{"Could not get a directory listing\n\n"
            "the server could not be reached"});
        QCOMPARE(p.List()->HeaderText(), QString("ftp: /"));
    }

    // A server that asks for a password (331) the session does not hold has the
    // user asked for it instead of failing.
    void aPasswordTheServerAsksForIsAskedFor()
    {
        ftp::FtpSession session;
        session.name = "nopass";
        session.host = "127.0.0.1";
        session.portText = std::to_string(fServer->Port());
        session.user = "user";
        auto connection = std::make_shared<FtpConnection>(session);
        int asked = 0;
        connection->SetPasswordAsker([&asked] { ++asked; });
        AlertRecorder alerts;
        Pane p(fLocal);
        p.List()->Show(std::make_unique<FtpSource>(connection, fLocal, std::string(), p.List()));
        QVERIFY(WaitWhile([&] { return asked == 0 && alerts.Count() == 0; }));
        QCOMPARE(asked, 1);
        QCOMPARE(alerts.Texts(), std::vector<std::string>{});
    }

    // Connecting a session whose password no store holds: the store's absence is
    // asked about first; left empty, the server's 331 asks again, and the password
    // given then connects.
    void aMissingPasswordIsAskedForTwiceOver()
    {
        // No store can be reached from this process (nothing else in it uses one).
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/pantrel-no-bus");
        WriteSession("ask", fServer->Port(), "", "/pub");
        AlertRecorder alerts;
        Pane p(fLocal);
        int connected = 0;
        ConnectFtpList(p.List(), "ask.ftp", [&connected](const ftp::FtpSession&) { ++connected; });
        for (const auto& [asks, answer] : {std::pair{"is not in a credential store", ""},
                 std::pair{"The server asks for a password, and none is stored for ask.", "secret"}}) {
            QInputDialog* dialog = nullptr;
            QVERIFY2(WaitWhile([&, asks = asks] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* d = qobject_cast<QInputDialog*>(w); d && d->isVisible() &&
                        d->labelText().contains(QString::fromUtf8(asks)))
                        dialog = d;
                return !dialog && alerts.Count() == 0;
            }), asks);
            QVERIFY2(dialog, (alerts.Count() ? alerts.Texts()[0] : std::string(asks)).c_str());
            dialog->setTextValue(QString::fromUtf8(answer));
            dialog->accept();
        }
        QVERIFY(WaitWhile([&] { return connected == 0 && alerts.Count() == 0; }));
        QCOMPARE(alerts.Texts(), std::vector<std::string>{});
        QCOMPARE(p.List()->HeaderText(), QString("ftp: /pub"));
    }

    // A connection to a server that never greets ends at once when cancelled, with
    // nothing to tell.
    void cancelEndsAConnectionThatWaits()
    {
        std::promise<void> reached, cancelled;
        std::future<void> done = cancelled.get_future();
        ftptest::ScriptedServer server([&](ftptest::ScriptedServer::Conn&) {
            reached.set_value();
            done.wait();
        });
        ftp::FtpSession session;
        session.name = "silent";
        session.host = "127.0.0.1";
        session.portText = std::to_string(server.Port());
        session.user = "u";
        session.password = "p";
        auto connection = std::make_shared<FtpConnection>(session);
        AlertRecorder alerts;
        Pane p(fLocal);
        p.List()->Show(std::make_unique<FtpSource>(connection, fLocal, std::string(), p.List()));
        reached.get_future().wait();
        connection->Cancel();
        QVERIFY(WaitForListing(p.List()));
        cancelled.set_value();
        QCOMPARE(alerts.Texts(), std::vector<std::string>{});
        QCOMPARE(p.List()->Source().Kind(), PT_DIRVIEW_LOCAL);
    }

    // Server paths: "pub" opened from "/" is "/pub" (a server may take "//pub"
    // for another folder), and going up ends at "/".
    void serverPathsJoinAndSplit()
    {
        const std::pair<std::pair<const char*, const char*>, const char*> joins[] = {
            {{"/", "pub"}, "/pub"}, {{"/pub", "sub"}, "/pub/sub"}};
        for (const auto& [in, out] : joins)
            QCOMPARE(FtpJoin(in.first, in.second), std::string(out));
        const std::pair<const char*, const char*> parents[] = {{"/pub/sub", "/pub"}, {"/pub", "/"}, {"/", "/"}};
        for (const auto& [in, out] : parents)
            QCOMPARE(FtpParentDir(in), std::string(out));
    }
};

PANTREL_QTEST_MAIN(FtpPaneTest)
#include "FtpPaneTest.moc"
