// The sessions window and the session editor against real session files in the
// temporary home and the credential store of the run: a private gnome-keyring
// (PANTREL_KEYRING=ready, see ../sessions/keyring-session.sh) or none reachable
// (PANTREL_KEYRING=none). Cases that need the other kind of run skip.
#include "ftp/ConWin.h"
#include "ftp/CredentialStore.h"
#include "ftp/FtpSession.h"
#include "ftp/FtpWin.h"
#include "platform/MessageCodes.h"
#include "support/AlertRecorder.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QLabel>
#include <QtTest>

#include <filesystem>
#include <optional>

using namespace testsupport;

namespace {
// Stands in for the main window: records the sessions it is asked to connect.
class RecordingHandler : public Handler {
public:
    // Keeps the "session" string of each ID_FTP_CONNECT message and ignores messages of other
    // kinds, so a test that finds the list empty knows that no connection was asked for.
    void MessageReceived(Message* message) override
    {
        if (message->what == ID_FTP_CONNECT)
            sessions.push_back(message->GetString("session"));
    }
    // In order of arrival, one entry per message. The tests expect file names here, such as
    // "home.ftp" for the row shown as "home".
    std::vector<std::string> sessions;
};

// Takes the file name with its ending: the row "home" is PathOf("home.ftp").
std::string PathOf(const std::string& fileName)
{
    return ftp::SessionFolder() + "/" + fileName;
}

// An unset variable gives "", which is neither "ready" nor "none": the cases that need a certain
// store then skip, and the STORE_ANY cases run.
std::string Mode()
{
    const char* mode = std::getenv("PANTREL_KEYRING");
    return mode ? mode : "";
}

// QSKIP returns from the function it stands in, so these macros belong in the test function
// itself, before it makes files or windows. In a helper they would leave the helper alone and the
// case would go on.
#define NEEDS_KEYRING()                                                                                                \
    if (Mode() != "ready")                                                                                             \
    QSKIP(qPrintable("needs the private keyring of keyring-session.sh: " + QString(std::getenv("PANTREL_KEYRING_WHY"))))
#define NEEDS_NO_STORE()                                                                                               \
    if (Mode() != "none")                                                                                              \
    QSKIP("needs a run with no store reachable")
// Cases that never reach the store run once, in the keyring run (also when its
// keyring could not start).
#define STORE_ANY()                                                                                                    \
    if (Mode() == "none")                                                                                              \
    QSKIP("run in the keyring run")

// Turns a store call that answers through a callback into a plain function call: start gets a
// context object and a callback, and the event loop runs here until the callback has filled in the
// result or 60 seconds have passed.
ftp::CredentialResult StoreCall(const std::function<void(QObject*, ftp::CredentialCallback)>& start)
{
    // Empty means no answer yet, which a default CredentialResult could not tell apart from a real
    // answer.
    std::optional<ftp::CredentialResult> result;
    QObject context;
    start(&context, [&result](const ftp::CredentialResult& r) { result = r; });
    QDeadlineTimer deadline(60000);
    // The limit of 100 ms per round lets the deadline be looked at again. If the callback already
    // ran inside start, the loop is skipped.
    while (!result && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    // A timeout comes back as a default result, with no sign of its own.
    return result.value_or(ftp::CredentialResult{});
}

// Asks the store directly and not through a window, so a test sees what was really kept. The name
// is that of the session, without ".ftp". The whole result is returned because some cases check
// the status and others the password.
ftp::CredentialResult StoredPassword(const std::string& name)
{
    return StoreCall([&](QObject* c, ftp::CredentialCallback done) { ftp::ReadPassword(name, c, done); });
}

// When the status is not Ok, QCOMPARE marks the test as failed but returns from this helper alone;
// the calling case still runs on. The same holds for the checks in SelectRow, Press and
// SaveSession.
void StorePassword(const std::string& name, const std::string& password)
{
    const auto r = StoreCall([&](QObject* c, ftp::CredentialCallback done) { ftp::WritePassword(name, password, c, done); });
    QCOMPARE(int(r.status), int(ftp::CredentialStatus::Ok));
}

QStringList Rows(ConWin* win)
{
    QStringList rows;
    for (int i = 0; i < win->List()->count(); ++i)
        rows << win->List()->item(i)->text();
    // Sorted so that comparisons do not depend on the order in which the window adds its rows. A
    // test of the display order therefore cannot use this helper.
    rows.sort();
    return rows;
}

// Matches the whole text, so "home" does not pick "home2".
void SelectRow(ConWin* win, const QString& text)
{
    const auto found = win->List()->findItems(text, Qt::MatchExactly);
    // Returns before first() would be called on an empty list.
    QVERIFY(!found.isEmpty());
    win->List()->setCurrentItem(found.first());
}

// Finds the button by its object name, not its label, and sends it a real mouse click, so the
// window's own signal connections are tested too.
void Press(QWidget* window, const char* button)
{
    auto* b = window->findChild<QPushButton*>(button);
    QVERIFY2(b, button);
    QTest::mouseClick(b, Qt::LeftButton);
}

// Finds editors among the application's top-level windows, since the sessions window opens them
// itself and hands out no pointer. Hidden ones are left out, so an editor that has closed but is
// not yet deleted does not count.
std::vector<FtpWin*> Editors()
{
    std::vector<FtpWin*> editors;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* e = qobject_cast<FtpWin*>(w); e && e->isVisible())
            editors.push_back(e);
    return editors;
}

// Writes the file through the program's own code and stores no password. The port, the protocol
// and the folders keep the defaults of FtpSession.
void SaveSession(const std::string& name, const std::string& host = "h.example")
{
    ftp::FtpSession s;
    s.name = name;
    s.host = host;
    s.user = "anna";
    QVERIFY(ftp::SaveSessionFile(s));
}

void Fill(FtpWin* e, const QString& session, const QString& host, const QString& port, const QString& user,
    const QString& password = {})
{
    e->SessionField()->setText(session);
    e->HostField()->setText(host);
    e->PortField()->setText(port);
    e->UserField()->setText(user);
    // The default argument is a null QString and leaves the password field untouched; an empty but
    // non-null string such as "" would be written into it.
    if (!password.isNull())
        e->PasswordField()->setText(password);
}

// Stands for the frame of the window that opens the dialogs. QRect includes its last pixel, so it
// reaches from (100, 100) to (899, 699) and its centre is (499, 399) after rounding down.
const QRect kOwnerFrame(100, 100, 800, 600);

// Centred, give or take the pixel that an odd size leaves over.
bool CentredOn(const QWidget* window, const QRect& frame)
{
    // The sum of both distances: one pixel off in x and one in y gives 2 and passes, while two in
    // x and one in y gives 3 and fails.
    return (window->geometry().center() - frame.center()).manhattanLength() <= 2;
}
} // namespace

// QtTest calls init before and cleanup after each case, and for each row of a case with data. The
// cases make windows with new and mostly leave them to close themselves; cleanup deletes those
// still there.
class SessionWindowsTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        // Each case starts with an empty folder, which the checks on Rows and ListNames rely on.
        // The credential store is not emptied here, so a password stored by one case can still be
        // there in a later one; cases must set the entries they read.
        std::filesystem::remove_all(ftp::SessionFolder());
        MakeFolder(ftp::SessionFolder(), 0700);
    }
    void cleanup()
    {
        // Windows left over, for example by a case that failed halfway, would otherwise be found
        // by Editors() in the next case. topLevelWidgets returns a list of its own, so deleting a
        // window does not disturb the loop over it.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<ConWin*>(w) || qobject_cast<FtpWin*>(w))
                delete w;
    }

    void listsSessionFilesAndSelectsTheFirst()
    {
        STORE_ANY();
        // The ending must be exactly ".ftp" in lower case, so three of the five are left out. From
        // "my.site.ftp" just the last part is cut, which gives "my.site".
        for (const char* name : {"a.ftp", "b.FTP", "c.ftp.bak", "d", "my.site.ftp"})
            WriteFile(PathOf(name), "Host=h\n");
        AlertRecorder alerts;
        RecordingHandler owner;
        auto* win = new ConWin(kOwnerFrame, &owner);
        QCOMPARE(win->windowTitle(), QString("Ftp Sessions"));
        QCOMPARE(win->height(), ConWin::kHeight);
        // The width may grow beyond kWidth to fit the button labels in the font in use, while the
        // height is fixed.
        QVERIFY(win->width() >= ConWin::kWidth);
        for (const QPushButton* button : win->findChildren<QPushButton*>()) // every label shows whole
            QVERIFY2(button->width() >= button->sizeHint().width(), qPrintable(button->text()));
        QVERIFY(CentredOn(win, kOwnerFrame));
        QCOMPARE(Rows(win), (QStringList{"a", "my.site"}));
        QCOMPARE(win->focusWidget(), win->List());
        QCOMPARE(win->List()->currentRow(), 0);
        // Being current and being selected are separate states in a Qt list, so both are checked;
        // the commands need the selection.
        QVERIFY(win->List()->currentItem()->isSelected());
        QCOMPARE(alerts.Count(), size_t(0));
    }

    void listFollowsTheFolderEvenWhenItWasMissing()
    {
        STORE_ANY();
        std::filesystem::remove_all(ftp::SessionFolder());
        // Made before the window, so that an alert raised in the constructor is recorded too.
        AlertRecorder alerts;
        RecordingHandler owner;
        auto* win = new ConWin(kOwnerFrame, &owner);
        QCOMPARE(win->List()->count(), 0);
        SaveSession("home");
        // The window learns of the change through the event loop, so the check is repeated until
        // it holds or times out. Saving also has to create the missing folder, which the window
        // must then start to follow.
        QTRY_COMPARE(Rows(win), QStringList{"home"});
        SaveSession("my.site");
        QTRY_COMPARE(Rows(win), (QStringList{"home", "my.site"}));
        QVERIFY(ftp::RemoveSessionFile("home"));
        QTRY_COMPARE(Rows(win), QStringList{"my.site"});
        QCOMPARE(alerts.Count(), size_t(0)); // no "Node Monitoring disabled"
    }

    void connectSendsTheSessionFileAndCloses_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("button") << "button";
        QTest::newRow("double-click") << "double-click";
        QTest::newRow("Enter") << "Enter";
    }
    void connectSendsTheSessionFileAndCloses()
    {
        STORE_ANY();
        QFETCH(QString, how);
        SaveSession("away");
        SaveSession("home");
        RecordingHandler owner;
        // The window deletes itself after connecting; QPointer turns null then, where a plain
        // pointer would dangle.
        QPointer<ConWin> win = new ConWin(kOwnerFrame, &owner);
        SelectRow(win, "home");
        if (how == "button") {
            Press(win, "bConnect");
        } else if (how == "double-click") {
            QListWidget* list = win->List();
            // visualItemRect gives viewport coordinates, so the mouse events must go to the
            // viewport and not to the list itself.
            const QRect cell = list->visualItemRect(list->currentItem());
            // A user's double-click: a press and release, then the double-click.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cell.center());
        } else {
            QTest::keyClick(win->List(), Qt::Key_Return);
        }
        QTRY_VERIFY(win.isNull());
        // Comparing the whole vector also catches a session sent twice, which a double-click could
        // cause if its first click counted as well.
        QCOMPARE(owner.sessions, std::vector<std::string>{"home.ftp"});
    }

    void commandsWithoutASelectionAskForOne_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("Connect") << "bConnect";
        QTest::newRow("Edit") << "bEdit";
        QTest::newRow("Delete") << "bDelete";
    }
    void commandsWithoutASelectionAskForOne()
    {
        STORE_ANY();
        QFETCH(QString, button);
        SaveSession("home");
        AlertRecorder alerts;
        RecordingHandler owner;
        QPointer<ConWin> win = new ConWin(kOwnerFrame, &owner);
        // Clears the selection but leaves the current row as it was, so a command that went by the
        // current row would act on "home" and fail this test.
        win->List()->clearSelection();
        Press(win, button.toUtf8().constData());
        QCOMPARE(alerts.Texts(), std::vector<std::string>{"Please select a session first."});
        QCOMPARE(alerts.Alerts()[0].title, std::string("Hey"));
        // Lets anything queued by the click run before the checks that nothing happened.
        QCoreApplication::processEvents();
        QVERIFY(!win.isNull());
        QVERIFY(owner.sessions.empty());
        QVERIFY(Editors().empty());
        QVERIFY(Exists(PathOf("home.ftp")));
    }

    void deleteAsksAndRemovesFileAndPassword()
    {
        NEEDS_KEYRING();
        SaveSession("home");
        SaveSession("keep");
        StorePassword("home", "pw-home");
        // The second password shows that deleting "home" leaves the entries of other sessions
        // alone.
        StorePassword("keep", "pw-keep");
        AlertRecorder alerts;
        RecordingHandler owner;
        auto* win = new ConWin(kOwnerFrame, &owner);

        SelectRow(win, "home");
        // The answer has to be set before the click, because the question is asked while the click
        // is being handled.
        alerts.Answer("Cancel");
        Press(win, "bDelete");
        QCOMPARE(alerts.Texts(), std::vector<std::string>{"Are you sure you want to delete the session: home?"});
        QCOMPARE(alerts.Alerts()[0].buttons, (std::vector<std::string>{"Cancel", "Delete"}));
        QVERIFY(Exists(PathOf("home.ftp")));

        alerts.Answer("Delete");
        Press(win, "bDelete");
        QVERIFY(!Exists(PathOf("home.ftp")));
        QTRY_COMPARE(Rows(win), QStringList{"keep"});
        // The file is gone as soon as the click returns, but the store removes its entry later, so
        // this asks again until the entry is not found. Each try is a full store call.
        QTRY_COMPARE(int(StoredPassword("home").status), int(ftp::CredentialStatus::NotFound));
        QCOMPARE(StoredPassword("keep").password, std::string("pw-keep"));
        // One question for each press of Delete; the removal itself raised no alert.
        QCOMPARE(alerts.Count(), size_t(2));
    }

    void newEditorIsEmptyButThePort()
    {
        STORE_ANY();
        auto* win = new ConWin(kOwnerFrame, nullptr);
        Press(win, "bNew");
        QCOMPARE(Editors().size(), size_t(1));
        FtpWin* e = Editors().front();
        QCOMPARE(e->windowTitle(), QString("Ftp Connection"));
        QCOMPARE(e->height(), FtpWin::kHeight);
        QVERIFY(e->width() >= FtpWin::kWidth);
        for (const QLabel* label : e->findChildren<QLabel*>()) // every label shows whole
            QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
        // The editor is centred on the sessions window that opened it, not on the owner's frame.
        QVERIFY(CentredOn(e, win->geometry()));
        QCOMPARE(e->PortField()->text(), QString("21"));
        for (QLineEdit* field : {e->SessionField(), e->HostField(), e->UserField(), e->PasswordField(),
                 e->RemoteDirField(), e->LocalDirField()})
            QVERIFY2(field->text().isEmpty(), qPrintable(field->objectName()));
        QCOMPARE(e->PasswordField()->echoMode(), QLineEdit::Password);
        QCOMPARE(e->focusWidget(), e->SessionField());
        QVERIFY(e->OkButton()->isDefault());
    }

    // A session made with "New Connection" is the selected row once saved: Enter connects it.
    void aNewSessionIsSelectedOnceSaved()
    {
        STORE_ANY();
        SaveSession("older");
        AlertRecorder alerts; // the store may tell that it kept no password
        RecordingHandler owner;
        QPointer<ConWin> win = new ConWin(kOwnerFrame, &owner);
        Press(win, "bNew");
        QCOMPARE(Editors().size(), size_t(1));
        QPointer<FtpWin> e = Editors().front();
        Fill(e, "fresh", "h.example", "21", "anna");
        QTest::mouseClick(e->OkButton(), Qt::LeftButton);
        QTRY_VERIFY(e.isNull());
        // The row comes from following the folder, so it can appear after the editor has closed.
        // The test waits for the row first and for its selection next.
        QTRY_COMPARE(Rows(win), (QStringList{"fresh", "older"}));
        QTRY_VERIFY(win->List()->currentItem() && win->List()->currentItem()->isSelected());
        QCOMPARE(win->List()->currentItem()->text(), QString("fresh"));
        QTest::keyClick(win->List(), Qt::Key_Return);
        QTRY_VERIFY(win.isNull());
        QCOMPARE(owner.sessions, std::vector<std::string>{"fresh.ftp"});
        // The number of alerts is not checked, because a message about the password may or may not
        // come; what must not come is the request to select a session.
        for (const std::string& text : alerts.Texts())
            QVERIFY2(text != "Please select a session first.", text.c_str());
    }

    void saveRefusesMissingAndUnsafeFields_data()
    {
        // Each row gives four field values, the one alert expected and the object name of the
        // field that gets the focus. An empty focus means that the focus is not checked.
        QTest::addColumn<QString>("session");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("alert");
        QTest::addColumn<QString>("focus");
        // With several fields missing, just the first is reported, in the order name, host, port,
        // user.
        QTest::newRow("all empty") << "" << "" << "" << ""
                                   << "You must assign a session name to this connection." << "text1";
        QTest::newRow("no host") << "s" << "" << "21" << "u" << "You must assign a host to this connection." << "text2";
        QTest::newRow("no port") << "s" << "h" << "" << "u" << "You must assign a port to this connection." << "text3";
        QTest::newRow("no user") << "s" << "h" << "21" << ""
                                 << "You must assign a user name to this connection." << "text4";
        // Joined to the folder, this name would give "../evil.ftp", a file beside the session
        // folder; the test looks for it there at the end.
        QTest::newRow("name leaves the folder") << "../evil" << "h" << "21" << "u"
                                                << "A session name cannot contain \"/\"." << "";
        QTest::newRow("name dot-dot") << ".." << "h" << "21" << "u" << "A session cannot be named \".\" or \"..\"."
                                      << "";
        // A session file holds one "Key=value" per line, so this host would add a "User=x" line of
        // its own.
        QTest::newRow("host with a line break") << "s" << "h\nUser=x" << "21" << "u"
                                                << "The host cannot contain control characters." << "";
    }
    void saveRefusesMissingAndUnsafeFields()
    {
        STORE_ANY();
        QFETCH(QString, session);
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, user);
        QFETCH(QString, alert);
        QFETCH(QString, focus);
        AlertRecorder alerts;
        QPointer<FtpWin> e = new FtpWin(kOwnerFrame);
        Fill(e, session, host, port, user);
        QTest::mouseClick(e->OkButton(), Qt::LeftButton);
        QCOMPARE(alerts.Texts(), std::vector<std::string>{alert.toStdString()});
        QCOMPARE(alerts.Alerts()[0].title, std::string("Info"));
        if (!focus.isEmpty())
            QCOMPARE(e->focusWidget()->objectName(), focus);
        QCoreApplication::processEvents();
        QVERIFY(!e.isNull()); // stays open
        // A refused save must leave no file at all, not even a partly written one.
        QVERIFY(ListNames(ftp::SessionFolder()).empty());
        QVERIFY(!Exists(ftp::SessionFolder() + "/../evil.ftp"));
    }

    void saveWritesTheFileAndStoresThePassword()
    {
        NEEDS_KEYRING();
        AlertRecorder alerts;
        // Opened before the save, so that the last check shows an open list picking up the new
        // file.
        auto* list = new ConWin(kOwnerFrame, nullptr);
        QPointer<FtpWin> e = new FtpWin(kOwnerFrame);
        // The last two bytes are one non-ASCII letter in UTF-8. The same bytes must come back from
        // the store, which also covers the space.
        Fill(e, "my.site", "ftp.example.org", "2121", "anna", "pa ss\xc3\xa9");
        e->RemoteDirField()->setText("/pub");
        QTest::mouseClick(e->OkButton(), Qt::LeftButton);
        QTRY_VERIFY(e.isNull()); // closed once the store answered
        QCOMPARE(alerts.Count(), size_t(0));
        // "Pass=" stays empty in the file, since the password goes to the store alone. Fields left
        // blank are still written as empty lines.
        QCOMPARE(ReadFile(PathOf("my.site.ftp")),
            std::string("Host=ftp.example.org\nPort=2121\nUser=anna\nPass=\nRemoteDir=/pub\nLocalDir=\nProtocol=FTP\nCertificate=\n"));
        QCOMPARE(StoredPassword("my.site").password, std::string("pa ss\xc3\xa9"));
        QTRY_COMPARE(Rows(list), QStringList{"my.site"}); // the open sessions window follows
    }

    void editShowsTheStoredSessionAndKeepsItsPassword()
    {
        NEEDS_KEYRING();
        ftp::FtpSession s;
        s.name = "home";
        s.host = "h.example";
        s.portText = "2121";
        s.user = "anna";
        s.remoteDir = "/pub";
        s.localDir = "/tmp";
        QVERIFY(ftp::SaveSessionFile(s));
        StorePassword("home", "stored-pw");
        AlertRecorder alerts;
        auto* win = new ConWin(kOwnerFrame, nullptr);
        SelectRow(win, "home");
        Press(win, "bEdit");
        QCOMPARE(Editors().size(), size_t(1));
        QPointer<FtpWin> e = Editors().front();
        // The password comes from the store after the window has opened. Checking its field, or
        // saving, before that answer would test a half-filled editor.
        QTRY_VERIFY(!e->WaitingForStore());
        QCOMPARE(e->SessionField()->text(), QString("home"));
        QCOMPARE(e->HostField()->text(), QString("h.example"));
        QCOMPARE(e->PortField()->text(), QString("2121"));
        QCOMPARE(e->UserField()->text(), QString("anna"));
        QCOMPARE(e->RemoteDirField()->text(), QString("/pub"));
        QCOMPARE(e->LocalDirField()->text(), QString("/tmp"));
        QCOMPARE(e->PasswordField()->text(), QString("stored-pw"));

        // Renaming writes a new file beside the old one, password and all.
        e->SessionField()->setText("home2");
        QTest::mouseClick(e->OkButton(), Qt::LeftButton);
        QTRY_VERIFY(e.isNull());
        // No retry is needed here: the editor closes after the store has answered, so the password
        // is already in place.
        QCOMPARE(StoredPassword("home2").password, std::string("stored-pw"));
        QCOMPARE(StoredPassword("home").password, std::string("stored-pw"));
        QTRY_COMPARE(Rows(win), (QStringList{"home", "home2"}));
        QCOMPARE(alerts.Count(), size_t(0));
    }

    // The protocol: chosen in the editor (the usual port follows), shown and
    // changed for the selected row in the sessions window, an unknown one shown
    // with the rest of the file and repaired by saving.
    void theProtocolIsChosenInBothWindows()
    {
        STORE_ANY();
        AlertRecorder alerts;
        QPointer<FtpWin> e = new FtpWin(kOwnerFrame);
        Fill(e, "sftp site", "h.example", "21", "anna");
        // Index 2 is SFTP and index 1 is FTP over TLS. Fill has put in port 21, and the choice of
        // SFTP changes it to 22.
        e->ProtocolField()->setCurrentIndex(2);
        QCOMPARE(e->ProtocolField()->currentText(), QString("SFTP"));
        QCOMPARE(e->PortField()->text(), QString("22"));
        QTest::mouseClick(e->OkButton(), Qt::LeftButton);
        QTRY_VERIFY(e.isNull());
        ftp::FtpSession s;
        QVERIFY(ftp::LoadSessionFile("sftp site.ftp", &s));
        QCOMPARE(int(s.protocol), int(ftp::Protocol::Sftp));
        QCOMPARE(s.portText, std::string("22"));

        // A file without a "Protocol" line counts as FTP, as the check on this row shows below.
        WriteFile(PathOf("plain.ftp"), "Host=h\nUser=u\n");
        WriteFile(PathOf("odd.ftp"), "Host=odd.example\nUser=u\nProtocol=gopher\n");
        auto* win = new ConWin(kOwnerFrame, nullptr);
        SelectRow(win, "sftp site");
        QCOMPARE(win->ProtocolChoice()->currentText(), QString("SFTP"));
        SelectRow(win, "plain");
        QCOMPARE(win->ProtocolChoice()->currentText(), QString("FTP"));
        QVERIFY(win->ProtocolChoice()->isEnabled());
        win->ProtocolChoice()->setCurrentIndex(1);
        // Changing the index from code does not emit activated, which Qt keeps for a choice made
        // by the user, so the test emits it by hand.
        emit win->ProtocolChoice()->activated(1);
        // The new protocol is added as a line of its own; the lines already there stay as they
        // were, and no missing ones such as "Port" are filled in.
        QCOMPARE(ReadFile(PathOf("plain.ftp")), std::string("Host=h\nUser=u\nProtocol=FTP over TLS\n"));
        QCOMPARE(alerts.Count(), size_t(0));

        e = new FtpWin(kOwnerFrame, "odd.ftp");
        // The alert comes from the constructor. The recorder has been running since the start of
        // the case and stood at 0 until here.
        QCOMPARE(alerts.Count(), size_t(1));
        QVERIFY(alerts.Texts()[0].find("\"gopher\"") != std::string::npos);
        QCOMPARE(e->HostField()->text(), QString("odd.example"));
        e->ProtocolField()->setCurrentIndex(1);
        QTest::mouseClick(e->OkButton(), Qt::LeftButton);
        QTRY_VERIFY(e.isNull());
        QVERIFY(ftp::LoadSessionFile("odd.ftp", &s));
        QCOMPARE(int(s.protocol), int(ftp::Protocol::FtpTls));
        win->close();
    }

    void aPasswordLeftInTheFileMovesToTheStore()
    {
        NEEDS_KEYRING();
        WriteFile(PathOf("old.ftp"), "Host=h\nPort=21\nUser=u\nPass=legacy-pw\nRemoteDir=\nLocalDir=\n");
        QPointer<FtpWin> e = new FtpWin(kOwnerFrame, "old.ftp");
        // Checked without waiting for the store, because this password comes from the file itself.
        QCOMPARE(e->PasswordField()->text(), QString("legacy-pw"));
        QTest::mouseClick(e->OkButton(), Qt::LeftButton);
        QTRY_VERIFY(e.isNull());
        // Saving empties "Pass=" and adds the "Protocol" and "Certificate" lines that the older
        // file did not have.
        QCOMPARE(ReadFile(PathOf("old.ftp")), std::string("Host=h\nPort=21\nUser=u\nPass=\nRemoteDir=\nLocalDir=\nProtocol=FTP\nCertificate=\n"));
        QCOMPARE(StoredPassword("old").password, std::string("legacy-pw"));
    }

    void withoutAStoreThePasswordIsNotSavedAndTheUserIsTold()
    {
        NEEDS_NO_STORE();
        AlertRecorder alerts;
        QPointer<FtpWin> e = new FtpWin(kOwnerFrame);
        Fill(e, "home", "h", "21", "u", "not-kept");
        QTest::mouseClick(e->OkButton(), Qt::LeftButton);
        QTRY_VERIFY(e.isNull());
        QCOMPARE(alerts.Count(), size_t(1));
        // A result of 0 from find means that the text starts with these words.
        QVERIFY(alerts.Texts()[0].find("The password of home was not saved") == 0);
        QVERIFY(alerts.Texts()[0].find("It will be asked for when connecting.") != std::string::npos);
        // The session itself is saved although the password was refused; just the password is
        // lost.
        QCOMPARE(ReadFile(PathOf("home.ftp")), std::string("Host=h\nPort=21\nUser=u\nPass=\nRemoteDir=\nLocalDir=\nProtocol=FTP\nCertificate=\n"));

        // Editing it again: the password cannot be read, and saving says nothing of it.
        alerts.Clear();
        // The alerts were cleared first, so the count of 0 below covers both opening and saving
        // again.
        e = new FtpWin(kOwnerFrame, "home.ftp");
        QTRY_VERIFY(!e->WaitingForStore());
        QCOMPARE(e->PasswordField()->text(), QString());
        e->HostField()->setText("h2");
        QTest::mouseClick(e->OkButton(), Qt::LeftButton);
        QTRY_VERIFY(e.isNull());
        QCOMPARE(alerts.Count(), size_t(0));
        QVERIFY(ReadFile(PathOf("home.ftp")).find("Host=h2\n") == 0);
    }
};

// The .moc file has to be included here, after the class, because the class with Q_OBJECT is
// defined in this .cpp and not in a header.
PANTREL_QTEST_MAIN(SessionWindowsTest)
#include "SessionWindowsTest.moc"
