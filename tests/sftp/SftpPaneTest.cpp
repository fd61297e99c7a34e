// A pane showing a folder of a real sshd: connecting from a session file, the
// server's attributes and links in the rows, open, Up, rename, new folder and
// delete on the server, a download request the transfer carries out, the host
// key question, a password from the keyring, and the way back to the local folder.
#include "fileops/TransferJob.h"
#include "ftp/CredentialStore.h"
#include "ftp/FtpConnect.h"
#include "ftp/FtpSession.h"
#include "panes/DirPane.h"
#include "panes/DirView.h"
#include "panes/PaneFixture.h"
#include "sftp/SftpConnect.h"
#include "sftp/SftpQuestions.h"
#include "sftp/SftpSource.h"
#include "sftp/SftpTransferOperation.h"
#include "sftp/SshdPeer.h"
#include "support/AlertRecorder.h"
#include "support/Fixture.h"
#include "support/PaneTestUtil.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {
using Pane = PaneFixture;

// Writes the session file that Connect() later names. An empty `user` stands for the account
// running the tests, the one account the peer's sshd lets in. The port has to be passed each time,
// as the peer takes a free one when it starts.
void WriteSession(const std::string& name, uint16_t port, const std::string& remoteDir, const std::string& user = "")
{
    if (!Exists(ftp::SessionFolder()))
        MakeFolder(ftp::SessionFolder());
    WriteFile(ftp::SessionFolder() + "/" + name + ".ftp", "Host=127.0.0.1\nPort=" + std::to_string(port) + "\nUser=" +
            (user.empty() ? sftptest::SshdPeer::User() : user) + "\nRemoteDir=" + remoteDir + "\nLocalDir=\nProtocol=SFTP\n");
}

// The question window of `name` open now, if any.
template <class Window>
Window* OpenQuestion(const char* name)
{
    // topLevelWidgets() also holds windows that are hidden, so a question already answered must
    // not count as open. Callers poll this inside WaitWhile(), where null means that the window
    // has not come up yet.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible())
            if (auto* window = qobject_cast<Window*>(w))
                return window;
    return nullptr;
}

// Finds the button by its exact label, so a reworded button in the question window fails the test
// here rather than leaving the connect waiting for an answer.
void ClickButton(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text) {
            // The click answers the question and may close the box, so neither the box nor its
            // list of buttons is touched afterwards.
            b->click();
            return;
        }
    QFAIL(qPrintable("no button " + text));
}
} // namespace

// All tests share one sshd, one served folder and one throw-away ~/.ssh, built in initTestCase().
// What a test changes there reaches the next one, except known_hosts, which init() writes afresh
// before each test. Panes, alerts and session files are made by each test for itself.
class SftpPaneTest : public QObject {
    Q_OBJECT
    std::string fRoot, fLocal, fSsh;
    // Started once for the whole class and reset in cleanupTestCase(), which stops sshd while the
    // test application still runs.
    std::unique_ptr<sftptest::SshdPeer> fServer;

    // Starts the connect and comes back without waiting for its end. The callback sets
    // `*connected` on success, and a failure shows up as an alert, so callers wait for either. The
    // flag must live as long as the callback can still come.
    void Connect(Pane& p, const std::string& session, AlertRecorder& alerts, bool* connected)
    {
        ConnectFtpList(p.List(), session + ".ftp", [connected](const ftp::FtpSession&) { *connected = true; });
    }

private slots:
    void initTestCase()
    {
        ::unsetenv("SSH_AUTH_SOCK");
        // Tests connect through ConnectFtpList(), the entry shared with FTP sessions; the hook has
        // to be in place before the first session with Protocol=SFTP is opened.
        SetSftpConnectHook(&ConnectSftpList);
        fSsh = std::string(std::getenv("HOME")) + "/.ssh"; // the throw-away home's
        fs::create_directories(fSsh);
        // The key gets one of the default names ssh looks for, since the session files have no
        // line that names a key.
        QVERIFY(sftptest::MakeKey(fSsh + "/id_ed25519"));
        // Only the public half goes to the server. The empty password turns password logins off,
        // so the key is the one way in.
        fServer = std::make_unique<sftptest::SshdPeer>(sftptest::SshdPeer::Options{{fSsh + "/id_ed25519.pub"}, ""});
        QVERIFY2(fServer->Started(), fServer->Error().c_str());
        fRoot = MakeTempFolder("served");
        MakeFolder(fRoot + "/pub");
        // Ten bytes, and mode 0640 on the next line: the row must later show size 10 and
        // "rw-r-----".
        WriteFile(fRoot + "/pub/my file.txt", "0123456789");
        ::chmod((fRoot + "/pub/my file.txt").c_str(), 0640);
        MakeFolder(fRoot + "/pub/sub");
        // One link that leads to a real folder, then one that points at itself and so can never be
        // resolved. Both targets are relative to the folder the link is in.
        fs::create_symlink("sub", fRoot + "/pub/tosub");
        fs::create_symlink("loop", fRoot + "/pub/loop");
        fLocal = MakeTempFolder("local");
        WriteFile(fLocal + "/here.txt", "h");
    }
    void cleanupTestCase() { fServer.reset(); }
    // Runs before every test function. The host key test deletes this file and then fills it with
    // a wrong key, and the keyring test writes another server's line, so without this the tests
    // would depend on their order.
    void init() { WriteFile(fSsh + "/known_hosts", fServer->KnownHostsLine()); }

    void connectsListsOpensAndGoesUp()
    {
        // One pane goes through its whole life here: connect, list, follow links, build transfers,
        // disconnect. The steps build on each other; the download request made in the middle is
        // used again after the disconnect.
        WriteSession("srv", fServer->Port(), fRoot + "/pub");
        AlertRecorder alerts;
        Pane p(fLocal);
        bool connected = false;
        Connect(p, "srv", alerts, &connected);
        // Ends on success or on the first alert, so a refused login does not run into the time
        // limit. The comparison below then prints the alert's text.
        QVERIFY(WaitWhile([&] { return !connected && alerts.Count() == 0; }));
        QCOMPARE(alerts.Texts(), std::vector<std::string>{});
        QCOMPARE(p.List()->Source().Kind(), PT_DIRVIEW_FTP);
        const QString url = QString::fromStdString("sftp://" + sftptest::SshdPeer::User() + "@127.0.0.1:" +
            std::to_string(fServer->Port()) + fRoot + "/pub");
        QCOMPARE(p.List()->HeaderText(), url);
        // GetPath() keeps naming the local folder while the rows are the server's. That is the
        // folder Disconnect has to bring back.
        QCOMPARE(p.List()->GetPath(), fLocal);
        // Links are listed among the folders, ahead of the file, and that holds for "loop" too
        // although it leads nowhere.
        QCOMPARE(RowNames(p.List()), (std::vector<std::string>{"..", "loop", "sub", "tosub", "my file.txt"}));
        // The server's own attributes, and links as links with where they lead.
        const DirListItem* file = p.List()->ItemAt(p.List()->FindItem("my file.txt"));
        QCOMPARE(file->GetSize(), int64_t(10));
        QCOMPARE(file->GetPermissions(), std::string("rw-r-----"));
        // The served folder lies on this machine's disk, so stat() on the same file gives the time
        // the server must have reported.
        struct stat st {};
        QCOMPARE(::stat((fRoot + "/pub/my file.txt").c_str(), &st), 0);
        QCOMPARE(file->GetMTime(), int64_t(st.st_mtime));
        const DirListItem* link = p.List()->ItemAt(p.List()->FindItem("tosub"));
        QCOMPARE(link->GetKind(), DirListItem::Kind::Link);
        QCOMPARE(p.List()->Source().ExtraText(*link), QString("link to sub"));
        // The pane's remote children: the Disconnect button and the status lines.
        QVERIFY(p.pane->findChild<QPushButton*>("ButtonDisconnect"));
        auto* status = p.pane->findChild<QPlainTextEdit*>("StatusWindow");
        QVERIFY(status);
        // The log lines may reach the window later than the connected callback, hence a wait and
        // not a plain check.
        QVERIFY(WaitWhile([&] { return !status->toPlainText().contains("Logged in as"); }));

        // A link that leads nowhere is told, not opened.
        p.List()->Select(p.List()->FindItem("loop"));
        // The alert comes once the server has been asked about the link, so the test waits for it
        // before reading its text.
        p.List()->Invoke();
        QVERIFY(WaitWhile([&] { return alerts.Count() == 0; }));
        QVERIFY(alerts.Texts()[0].find("leads nowhere") != std::string::npos);
        alerts.Clear();

        // The header keeps the name of the link and does not change to ".../sub", so Up returns to
        // the folder the link is in. The folder behind it is empty, which leaves only the ".."
        // row.
        p.Open("tosub");
        QCOMPARE(p.List()->HeaderText(), url + "/tosub");
        QCOMPARE(RowNames(p.List()), (std::vector<std::string>{".."}));
        p.List()->NavigateUp();
        WaitForListing(p.List());
        QCOMPARE(p.List()->HeaderText(), url);
        // Going up selects the row of the folder just left, again under the link's name.
        QCOMPARE(p.Selected(), std::string("tosub"));

        // The rows' download request names the pane's login; the transfer carries it out.
        std::vector<const DirListItem*> rows{p.List()->ItemAt(p.List()->FindItem("my file.txt"))};
        TransferRequest request;
        QVERIFY(p.List()->Source().BuildRequest(rows, TransferKind::Download, &request));
        QVERIFY(IsSftpRequest(request));
        // The request carries no password: it refers to the login the pane holds open, which is
        // why it stops working once the pane disconnects.
        QVERIFY(request.endpoint->password.empty());
        const std::string into = MakeTempFolder("into");
        request.destination = into;
        TransferJob job;
        MakeSftpDownload(request)->Run(job);
        QVERIFY(job.Problems().empty());
        QCOMPARE(ReadFile(into + "/my file.txt"), std::string("0123456789"));

        // Local files copied onto the pane make an upload into its folder; moves are refused.
        TransferRequest drop;
        entry_ref ref;
        QCOMPARE(RefForPath(fLocal + "/here.txt", &ref), B_OK);
        drop.entries.push_back(ref);
        // Receive() copies nothing itself. It answers with a request and a destination, and the
        // test then plays the part of the transfer window and runs the upload.
        const TransferAnswer answer = p.List()->Source().Receive(drop, nullptr);
        QCOMPARE(int(answer.action), int(TransferAnswer::Action::Transfer));
        QVERIFY(answer.request && IsSftpRequest(*answer.request) && answer.request->endpoint->password.empty());
        TransferJob upload;
        // The answer is const, so a copy takes the destination before it is run.
        TransferRequest carried = *answer.request;
        carried.destination = answer.destination;
        MakeSftpUpload(carried)->Run(upload);
        QVERIFY(upload.Problems().empty());
        QCOMPARE(ReadFile(fRoot + "/pub/here.txt"), std::string("h"));
        ::unlink((fRoot + "/pub/here.txt").c_str());
        // The same drop with only the kind changed, so the refusal can come from nothing but the
        // move. The local file must still be there afterwards.
        TransferRequest move = drop;
        move.kind = TransferKind::Move;
        QCOMPARE(int(p.List()->Source().Receive(move, nullptr).action), int(TransferAnswer::Action::Refused));
        QVERIFY(Exists(fLocal + "/here.txt"));
        alerts.Clear();

        // Disconnect: back to the exact local folder.
        QVERIFY(DisconnectFtpList(p.List()));
        WaitForListing(p.List());
        QCOMPARE(p.List()->Source().Kind(), PT_DIRVIEW_LOCAL);
        QCOMPARE(p.List()->GetPath(), fLocal);
        QVERIFY(!p.pane->findChild<QPushButton*>("ButtonDisconnect"));
        // A request of the pane that went finds its login no more.
        TransferJob late;
        // `request` was built while the pane was connected. Run now, it has to end with exactly
        // one problem and not with a transfer.
        MakeSftpDownload(request)->Run(late);
        QCOMPARE(late.Problems().size(), size_t(1));
    }

    void renameNewFolderAndDeleteActOnTheServer()
    {
        // The folder is served from this disk, so each step is checked twice: in the pane's rows,
        // which change after the server has answered, and directly on the file system.
        const std::string work = MakeTempFolder("work");
        WriteFile(work + "/a.txt", "a");
        WriteFile(work + "/taken.txt", "t");
        WriteFile(work + "/plain.txt", "p");
        MakeFolder(work + "/full");
        MakeFolder(work + "/full/deep");
        WriteFile(work + "/full/deep/x.txt", "x");
        // "kept" holds a file so that deleting it raises the second question, which this test
        // answers with Cancel.
        MakeFolder(work + "/kept");
        WriteFile(work + "/kept/z.txt", "z");
        const std::string outside = MakeTempFolder("outside");
        WriteFile(outside + "/keep.txt", "k");
        // A link inside the folder to be deleted, leading out of it. A delete that followed links
        // would empty `outside` as well.
        fs::create_directory_symlink(outside, work + "/full/away");
        WriteSession("work", fServer->Port(), work);
        AlertRecorder alerts;
        Pane p(fLocal);
        bool connected = false;
        Connect(p, "work", alerts, &connected);
        QVERIFY(WaitWhile([&] { return !connected && alerts.Count() == 0; }));

        // The new name comes first, then the row. The call returns before the row changes, so the
        // wait looks for the new name.
        QVERIFY(p.List()->Rename("b c.txt", p.List()->FindItem("a.txt")));
        QVERIFY(WaitWhile([&] { return p.List()->FindItem("b c.txt") < 0; }));
        QVERIFY(Exists(work + "/b c.txt") && !Exists(work + "/a.txt"));
        // A rename onto a name that is taken is refused and told; nothing is replaced.
        QVERIFY(p.List()->Rename("taken.txt", p.List()->FindItem("plain.txt")));
        QVERIFY(WaitWhile([&] { return alerts.Count() == 0; }));
        QVERIFY(alerts.Texts()[0].find("exists") != std::string::npos);
        QCOMPARE(ReadFile(work + "/taken.txt"), std::string("t"));
        alerts.Clear();

        QVERIFY(p.List()->Commands().MkDir("made"));
        QVERIFY(WaitWhile([&] { return p.List()->FindItem("made") < 0; }));
        QVERIFY(fs::is_directory(work + "/made"));

        // Each pair is a row and the answer to the question about a folder that is not empty; ""
        // means that this question must not be expected. So plain.txt waits for one alert, while
        // full and kept wait for two.
        for (const auto& [row, second] : {std::pair{"plain.txt", ""}, std::pair{"full", "Delete"}, std::pair{"kept", "Cancel"}}) {
            alerts.Clear();
            // Answers are queued before Trash() runs, in the order in which the questions will
            // come.
            alerts.Answer("Delete");
            if (*second)
                alerts.Answer(second);
            p.List()->Select(p.List()->FindItem(row));
            p.List()->Commands().Trash();
            const size_t questions = *second ? 2 : 1;
            QVERIFY(WaitWhile([&] { return alerts.Count() < questions; }));
            if (*second)
                QVERIFY(alerts.Texts()[1].find("The directory is not empty are you sure you want to delete it?") == 0);
        }
        // The alerts only show that the questions were answered; the removal on the server may
        // still be under way, so the test waits for the disk.
        QVERIFY(WaitWhile([&] { return Exists(work + "/plain.txt") || Exists(work + "/full"); }));
        QVERIFY(Exists(work + "/kept/z.txt"));
        QCOMPARE(ReadFile(outside + "/keep.txt"), std::string("k")); // the link went, not what it leads to
        // The rows follow the disk with a delay of their own, so they get a separate wait.
        QVERIFY(WaitWhile([&] { return p.List()->FindItem("full") >= 0 || p.List()->FindItem("plain.txt") >= 0; }));
    }

    // An unknown key: the question shows its fingerprint; "Accept once" connects
    // without writing known_hosts, "Cancel" leaves the pane on its folder. A
    // changed key is refused with the warning, never asked about.
    void theHostKeyIsAskedAboutOrRefused()
    {
        WriteSession("hk", fServer->Port(), fRoot);
        // Both rounds start without a known_hosts file, so the key is unknown each time. Neither
        // answer may create the file, which is checked after each round.
        for (const char* answer : {"Cancel", "Accept once"}) {
            ::unlink((fSsh + "/known_hosts").c_str());
            AlertRecorder alerts;
            Pane p(fLocal);
            bool connected = false;
            Connect(p, "hk", alerts, &connected);
            QMessageBox* box = nullptr;
            // The condition also stores the window it finds, so `box` is set as soon as the wait
            // succeeds.
            QVERIFY(WaitWhile([&] { return !(box = OpenQuestion<QMessageBox>(SftpQuestions::kHostKeyName)); }));
            QVERIFY(box->text().contains(QString::fromStdString(fServer->Fingerprint())));
            ClickButton(box, answer);
            QVERIFY(WaitWhile([&] { return !connected && alerts.Count() == 0; }));
            QVERIFY(!Exists(fSsh + "/known_hosts"));
            if (std::string(answer) == "Cancel") {
                QCOMPARE(alerts.Count(), size_t(1));
                WaitForListing(p.List());
                QCOMPARE(p.List()->Source().Kind(), PT_DIRVIEW_LOCAL);
                QCOMPARE(p.List()->GetPath(), fLocal);
            } else {
                QVERIFY(connected);
                QCOMPARE(alerts.Count(), size_t(0));
            }
        }

        const std::string other = MakeTempFolder("other") + "/key";
        QVERIFY(sftptest::MakeKey(other));
        std::string line = ReadFile(other + ".pub");
        WriteFile(fSsh + "/known_hosts", "[127.0.0.1]:" + std::to_string(fServer->Port()) + " " + line.substr(0, line.rfind(' ')) + "\n");
        AlertRecorder alerts;
        Pane p(fLocal);
        bool connected = false;
        Connect(p, "hk", alerts, &connected);
        QVERIFY(WaitWhile([&] { return alerts.Count() == 0; }));
        // Checked after the alert has come, when a question would already have been put if the
        // changed key led to one.
        QVERIFY(!OpenQuestion<QMessageBox>(SftpQuestions::kHostKeyName));
        QVERIFY(alerts.Texts()[0].find("WARNING: the host key") != std::string::npos);
        WaitForListing(p.List());
        QCOMPARE(p.List()->GetPath(), fLocal);
        QVERIFY(!connected);
    }

    // A password session: the password the keyring holds for the session logs
    // in without a question.
    void aPasswordComesFromTheKeyring()
    {
        if (qEnvironmentVariable("PANTREL_KEYRING") != "ready")
            QSKIP("no private keyring (run by keyring-session.sh)");
        if (!sftptest::SshdPeer::CanServePasswords())
            QSKIP("sshd checks passwords only when run as root");
        // A second sshd with no authorized keys and a password set, so that no key can log in to
        // it.
        sftptest::SshdPeer passwords(sftptest::SshdPeer::Options{{}, "kr pass"});
        QVERIFY2(passwords.Started(), passwords.Error().c_str());
        const std::string keys = fSsh + "/id_ed25519";
        fs::rename(keys, keys + ".away"); // so that the password is what logs in
        // Replaces the line init() wrote for the shared server; otherwise the host key question
        // would come before the password.
        WriteFile(fSsh + "/known_hosts", passwords.KnownHostsLine());
        WriteSession("pw", passwords.Port(), fRoot);
        // Stays empty until the callback has run. The password is stored under the session's name,
        // "pw", so the session file below has to have the same name.
        std::optional<ftp::CredentialResult> stored;
        QObject context;
        ftp::WritePassword("pw", "kr pass", &context, [&](const ftp::CredentialResult& r) { stored = r; });
        QVERIFY(WaitWhile([&] { return !stored; }));
        QCOMPARE(int(stored->status), int(ftp::CredentialStatus::Ok));
        AlertRecorder alerts;
        Pane p(fLocal);
        bool connected = false;
        Connect(p, "pw", alerts, &connected);
        // Three ways to end: connected, an alert, or the password question. The last must be among
        // them, as an open question would otherwise hold the wait until its limit.
        QVERIFY(WaitWhile([&] { return !connected && alerts.Count() == 0 && !OpenQuestion<QInputDialog>(SftpQuestions::kSecretName); }));
        // The key goes back before the checks below, because a failed QVERIFY returns at once and
        // other tests log in with this key.
        fs::rename(keys + ".away", keys);
        QVERIFY(!OpenQuestion<QInputDialog>(SftpQuestions::kSecretName));
        QCOMPARE(alerts.Texts(), std::vector<std::string>{});
        QVERIFY(connected);
    }
};

PANTREL_QTEST_MAIN(SftpPaneTest)
#include "SftpPaneTest.moc"
