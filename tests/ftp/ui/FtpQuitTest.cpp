// Closing the main window ends every FTP pane's session: QUIT reaches the server
// (the scripted server's transcript), and a server that never answers it holds
// the closing up only briefly.
#include "app/VantorWindow.h"
#include "ftp/FtpPeers.h"
#include "ftp/FtpSession.h"
#include "panes/DirPane.h"
#include "panes/DirView.h"
#include "platform/MessageCodes.h"
#include "support/AlertRecorder.h"
#include "support/Fixture.h"
#include "support/PaneTestUtil.h"
#include "support/TempHome.h"

#include <QElapsedTimer>
#include <QTest>

#include <memory>
#include <unistd.h>

using namespace testsupport;

// Connects a pane of a complete main window to a scripted server, closes the window and reads the
// transcript for QUIT. It runs twice, with a server that answers QUIT and with one that stays
// silent; server, session file and window are new each time.
class FtpQuitTest : public QObject {
    Q_OBJECT

private slots:
    void closingTheWindowSaysQuit()
    {
        for (bool answers : {true, false}) {
            ftptest::ScriptedServer server(ftptest::ScriptedServer::OneFileThenEnd(answers));
            if (!Exists(ftp::SessionFolder()))
                MakeFolder(ftp::SessionFolder());
            WriteFile(ftp::SessionFolder() + "/quit.ftp", "Host=127.0.0.1\nPort=" + std::to_string(server.Port()) +
                    "\nUser=u\nPass=p\nRemoteDir=\nLocalDir=\n");
            AlertRecorder alerts;
            auto window = std::make_unique<VantorWindow>(QRect(10, 40, 900, 600), "Pantrel");
            window->Start();
            DirView* list = window->PaneAt(0)->GetDirView();
            QVERIFY(WaitForListing(list));
            // The message below names a session but no pane, so the pane's list is given the focus
            // first.
            list->setFocus();
            Message connect(ID_FTP_CONNECT);
            connect.AddString("session", "quit.ftp");
            window->MessageReceived(&connect);
            // An alert ends the wait too, and the next line then shows its text.
            QVERIFY(WaitWhile([&] { return list->FindItem("only.txt") < 0 && alerts.Count() == 0; }));
            QCOMPARE(alerts.Texts(), std::vector<std::string>{});
            QElapsedTimer timer;
            timer.start();
            window->close();
            QVERIFY(timer.elapsed() < 10000); // bounded, far below the 60 s time-out
            const std::vector<std::string> sent = server.Transcript();
            QVERIFY(!sent.empty());
            // QUIT must have arrived in the silent round as well; only its answer is missing
            // there.
            QCOMPARE(sent.back(), std::string("QUIT"));
            // Destroyed only after the checks, so the QUIT seen above came from close() and not
            // from the destructor.
            window.reset();
        }
    }
};

PANTREL_QTEST_MAIN(FtpQuitTest)
#include "FtpQuitTest.moc"
