// An archive shown in a pane: browsing its folders, leaving it at its root, the
// unpack request its rows make, and pack and unpack run by the transfer window
// with the "Zip Filename:" prompt, on archives written by mkzip.py.
#include "app/AppWindows.h"
#include "archive/ArchiveSupport.h"

#include "fileops/ArchiveOperations.h"
#include "fileops/CopyWin.h"
#include "fileops/OverWin.h"
#include "fileops/mdlGetTextDlg.h"
#include "panes/ArchiveSource.h"
#include "panes/DirPane.h"
#include "panes/DirView.h"
#include "panes/PaneFixture.h"
#include "platform/MessageCodes.h"
#include "support/AlertRecorder.h"
#include "support/Fixture.h"
#include "support/PaneTestUtil.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <sys/stat.h>

using namespace testsupport;
using namespace archivetest;
using Tree = std::map<std::string, std::string>;

namespace {
using Pane = PaneFixture;

// Reads the values stored under one field by index, from 0 until FindString reports no more, and
// keeps their order. A field the message does not have gives an empty vector, so comparing with a
// one-element vector also proves that no second value was added.
std::vector<std::string> Strings(const Message& message, const char* field)
{
    std::vector<std::string> values;
    std::string value;
    for (int i = 0; message.FindString(field, &value, i); ++i)
        values.push_back(value);
    return values;
}

// Visibility is not checked here, unlike in the two helpers below: a CopyWin that exists but is
// hidden still counts. The tests wait for this to return null as their sign that a transfer is
// over, so that wait ends when the window is gone and not when it is merely hidden.
CopyWin* OpenTransferWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<CopyWin*>(widget))
            return window;
    return nullptr;
}

// Returns a question that is on screen, or null. A hidden OverWin is passed over, since a click on
// it would answer nothing the user could see.
OverWin* OpenQuestion()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* question = qobject_cast<OverWin*>(widget); question && question->isVisible())
            return question;
    return nullptr;
}

// The name prompt appears some time after the pack request is routed, so callers poll this until
// it is no longer null before they use the result.
mdlGetTextDlg* OpenPrompt()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* prompt = qobject_cast<mdlGetTextDlg*>(widget); prompt && prompt->isVisible())
            return prompt;
    return nullptr;
}
} // namespace

// Qt Test runs the private slots in the order they are declared. Each test makes its own temporary
// folders and panes, but fAlerts is one recorder for the whole object, so a test that counts
// alerts has to clear it first. Most tests use two panes: one makes a request, the other receives
// it as the target.
class ArchivePaneTest : public QObject {
    Q_OBJECT
    AlertRecorder fAlerts;

private slots:
    // Qt Test calls this once before the first test function, so both calls are in effect for all
    // the tests below.
    void initTestCase()
    {
        RegisterArchiveOperations();
        AppWindows::Install();
    }

    // Goes down through a/b/c.txt and up again one level at a time. After each step up the rows
    // must be those of the parent; where the selection is checked, it must be the row just left.
    void browsesFoldersAndLeavesAtTheRoot()
    {
        const std::string dir = MakeTempFolder("browse");
        MakeCase(dir + "/nested.zip", "nested");
        MakeFile(dir + "/other.txt", 5);
        Pane p(dir);
        DirView* l = p.List();
        p.Open("nested.zip");
        QCOMPARE(l->Source().Kind(), PT_DIRVIEW_ZIP);
        // The ".." row takes index 0, also at the archive's root, so the first member row is at
        // index 1.
        QCOMPARE(RowNames(l), (std::vector<std::string>{"..", "a"}));
        QVERIFY(l->ItemAt(1)->IsDir());
        // The header treats the archive as a folder: its own path, then the path inside it, with a
        // slash at the end. Two levels down it reads nested.zip/a/b/.
        QCOMPARE(l->HeaderText(), QString::fromStdString(dir + "/nested.zip/"));
        p.Open("a");
        QCOMPARE(RowNames(l), (std::vector<std::string>{"..", "b"}));
        p.Open("b");
        QCOMPARE(RowNames(l), (std::vector<std::string>{"..", "c.txt"}));
        QCOMPARE(l->HeaderText(), QString::fromStdString(dir + "/nested.zip/a/b/"));
        p.Open("c.txt"); // a member file opens nothing
        QCOMPARE(RowNames(l), (std::vector<std::string>{"..", "c.txt"}));
        // A refresh has to list a/b again and not fall back to the archive's root.
        l->Refresh();
        WaitForListing(l);
        QCOMPARE(RowNames(l), (std::vector<std::string>{"..", "c.txt"}));

        // WaitForListing has to follow each NavigateUp, because the rows and the selection are
        // read right after it.
        l->NavigateUp();
        WaitForListing(l);
        QCOMPARE(RowNames(l), (std::vector<std::string>{"..", "b"}));
        QCOMPARE(p.Selected(), std::string("b"));
        l->NavigateUp();
        WaitForListing(l);
        QCOMPARE(RowNames(l), (std::vector<std::string>{"..", "a"}));
        l->NavigateUp(); // at the root: back to the folder, the archive's row selected
        WaitForListing(l);
        QCOMPARE(l->Source().Kind(), PT_DIRVIEW_LOCAL);
        QCOMPARE(l->GetPath(), dir);
        QCOMPARE(p.Selected(), std::string("nested.zip"));
        // The recorder is not cleared in this test, so the check also covers the attempt to open
        // c.txt, which must do nothing without complaint.
        QVERIFY(fAlerts.Texts().empty());
    }

    void unreadableArchiveIsToldAndTheFolderStays()
    {
        const std::string dir = MakeTempFolder("unreadable");
        WriteFile(dir + "/broken.zip", "no zip archive here\n");
        Pane p(dir);
        // Alerts left by an earlier test would spoil the exact count of one below.
        fAlerts.Clear();
        p.Open("broken.zip");
        QCOMPARE(p.List()->Source().Kind(), PT_DIRVIEW_LOCAL);
        // The failed open must leave both the kind of source and the rows as they were.
        QCOMPARE(RowNames(p.List()), (std::vector<std::string>{"..", "broken.zip"}));
        QCOMPARE(int(fAlerts.Count()), 1);
        QVERIFY(fAlerts.Texts()[0].find("cannot be opened") != std::string::npos);
    }

    // Checks the two halves of an unpack apart: first the fields of the message F5 sends to the
    // source's window, then what a second pane does when it is given that message.
    void f5UnpacksTheMarkedRowsBesideTheArchive()
    {
        const std::string dir = MakeTempFolder("f5");
        MakeCase(dir + "/tree.zip", "tree");
        Pane source(dir);
        DirView* l = source.List();
        source.Open("tree.zip");
        source.Open("a");
        // Mark takes a first and a last row, so the same index twice marks a single row. The
        // second call adds to the first: both rows turn up in the request.
        l->Mark(l->FindItem("x.txt"), l->FindItem("x.txt"));
        l->Mark(l->FindItem("b"), l->FindItem("b"));
        QTest::keyClick(l, Qt::Key_F5);
        // back() on an empty vector is undefined, and QVERIFY returns from the test when it fails,
        // so this guards the next line.
        QVERIFY(!source.window.messages.empty());
        const Message request = source.window.messages.back();
        QCOMPARE(request.what, ID_XFER_UNPACK);
        QCOMPARE(request.GetString("TypeOfCopy"), std::string("UnPack"));
        QCOMPARE(request.GetString("Archive"), dir + "/tree.zip");
        // CopyFrom is the folder shown inside the archive, and the names in ZipFile and ZipDir are
        // relative to it: "b" stands for a/b. Files and folders travel in separate fields.
        QCOMPARE(request.GetString("CopyFrom"), std::string("a/"));
        QCOMPARE(Strings(request, "ZipFile"), std::vector<std::string>{"x.txt"});
        QCOMPARE(Strings(request, "ZipDir"), std::vector<std::string>{"b"});

        // The next pane shows the folder that holds the archive: the members land there.
        Pane next(dir);
        // MessageReceived takes a pointer to a non-const Message, so it gets a copy and the
        // recorded request stays as it was.
        Message routed = request;
        next.List()->MessageReceived(&routed);
        CopyWin* window = OpenTransferWindow();
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QString("Unpacking"));
        // The folder may be compared only once the transfer window is gone; before that the
        // unpacking may still be writing.
        QVERIFY(WaitWhile([] { return OpenTransferWindow() != nullptr; }));
        // The snapshot maps each relative path to its content, with "<dir>" for a folder. The
        // archive lies in the same folder and is taken out of the map. The "a/" of CopyFrom is
        // dropped on the way out: a/b/c.txt lands as b/c.txt.
        Tree tree = Snapshot(dir);
        tree.erase("tree.zip");
        QCOMPARE(tree, (Tree{{"x.txt", "ax\n"}, {"b", "<dir>"}, {"b/c.txt", "abc\n"}}));
    }

    // Members whose target exists are asked about as a copy asks ("Item
    // Exists"), for a zip and a tar alike: x.txt is skipped, b/c.txt replaced.
    void unpackingOverExistingFilesAsksAsACopyDoes_data()
    {
        QTest::addColumn<QString>("leaf");
        QTest::newRow("zip") << QString("tree.zip");
        QTest::newRow("tar") << QString("tree.tar.gz");
    }
    // Runs once for each row of the _data function. The answers are looked up by member name and
    // not by position, which lets one loop serve both formats whatever order their questions come
    // in.
    void unpackingOverExistingFilesAsksAsACopyDoes()
    {
        QFETCH(QString, leaf);
        const std::string dir = MakeTempFolder("exists");
        const std::string archive = dir + "/" + leaf.toStdString();
        if (leaf.endsWith(".zip")) {
            MakeCase(archive, "tree");
        } else {
            // Builds the same a/x.txt and a/b/c.txt that the zip case is expected to hold. tar
            // runs inside src and is given "a", so the member names start with a/ and carry no
            // temporary path.
            const std::string src = MakeTempFolder("exists-src");
            MakeFolder(src + "/a");
            MakeFolder(src + "/a/b");
            WriteFile(src + "/a/x.txt", "ax\n");
            WriteFile(src + "/a/b/c.txt", "abc\n");
            QCOMPARE(RunTool("tar", {"-czf", archive, "a"}, src).exitCode, 0);
        }
        const std::string out = MakeTempFolder("exists-out");
        // The old texts differ from the members' texts, so the final snapshot can tell a skipped
        // file from a replaced one. Both are 5 bytes long, while the members have 3 and 4, so the
        // size checked in the question can only be the member's.
        WriteFile(out + "/x.txt", "old x");
        MakeFolder(out + "/b");
        WriteFile(out + "/b/c.txt", "old c");

        Pane source(dir);
        DirView* l = source.List();
        source.Open(leaf.toStdString());
        source.Open("a");
        l->Mark(l->FindItem("x.txt"), l->FindItem("x.txt"));
        l->Mark(l->FindItem("b"), l->FindItem("b"));
        QTest::keyClick(l, Qt::Key_F5);
        QVERIFY(!source.window.messages.empty());
        Message routed = source.window.messages.back();
        Pane next(out);
        next.List()->MessageReceived(&routed);
        // Asked in the order the members come (a tar's order is its own).
        std::map<std::string, std::pair<int32_t, std::string>> answers{
            {"x.txt", {ID_OVER_SKIP, "3 Bytes"}}, {"b/c.txt", {ID_OVER_OVERWRITE, "4 Bytes"}}};
        // The window shows one question after the other (it may stay open between them).
        std::string answered;
        // Without the comparison with the last answered line, the loop could find the question it
        // has just clicked and take it for the next one. Returns null while there is no new
        // question.
        auto nextQuestion = [&] {
            OverWin* question = OpenQuestion();
            return question && question->LineText(0).toStdString() != answered ? question : nullptr;
        };
        // Two rounds, one for each existing file. The folder b exists too but must raise no
        // question: "b" is not in the map and would fail the lookup.
        for (int asked = 0; asked < 2; ++asked) {
            QVERIFY(WaitWhile([&] { return nextQuestion() == nullptr; }));
            OverWin* question = nextQuestion();
            QCOMPARE(question->windowTitle(), QString("Item Exists"));
            const std::string first = question->LineText(0).toStdString();
            const std::string prefix = "Overwrite: " + out + "/";
            QVERIFY2(first.rfind(prefix, 0) == 0, first.c_str());
            // Cuts the destination off the first line: "Overwrite: <out>/b/c.txt" leaves
            // "b/c.txt", which is the key in answers.
            const std::string member = first.substr(prefix.size());
            // Has to come before answers[member], which would quietly insert an empty entry for an
            // unknown name. As each entry is erased once used, a second question about the same
            // file fails here too.
            QVERIFY2(answers.count(member), member.c_str());
            QCOMPARE(question->LineText(2), QString::fromStdString("With file: " + archive + "/a/" + member));
            QVERIFY(question->LineText(3).startsWith(QString::fromStdString(answers[member].second + "  ")));
            // Remembered before the click, so that the window counts as answered from the moment
            // the button is pressed.
            answered = first;
            QTest::mouseClick(question->ButtonFor(answers[member].first), Qt::LeftButton);
            answers.erase(member);
        }
        QVERIFY(WaitWhile([] { return OpenTransferWindow() != nullptr; }));
        QCOMPARE(Snapshot(out), (Tree{{"x.txt", "old x"}, {"b", "<dir>"}, {"b/c.txt", "abc\n"}}));
    }

    // Follows a compressed tar from opening to unpacked files, with the same tree as the zip
    // tests, so the expected result is the same too.
    void aTarGzOpensByContentAndF5UnpacksInOnePass()
    {
        const std::string src = MakeTempFolder("tgz-src");
        MakeFolder(src + "/a");
        MakeFolder(src + "/a/b");
        WriteFile(src + "/a/x.txt", "ax\n");
        WriteFile(src + "/a/b/c.txt", "abc\n");
        const std::string dir = MakeTempFolder("tgz");
        // Named without a suffix that says so: the content decides. Packed as
        // "." names its members "./a", "./a/x.txt"...
        QCOMPARE(RunTool("tar", {"-czf", dir + "/bundle", "."}, src).exitCode, 0);
        Pane source(dir);
        DirView* l = source.List();
        source.Open("bundle");
        QCOMPARE(l->Source().Kind(), PT_DIRVIEW_ZIP);
        // The leading "./" of the names must not show: there is no "." row, and "./a" is listed as
        // "a".
        QCOMPARE(RowNames(l), (std::vector<std::string>{"..", "a"}));
        source.Open("a");
        QCOMPARE(RowNames(l), (std::vector<std::string>{"..", "b", "x.txt"}));
        l->Mark(l->FindItem("x.txt"), l->FindItem("x.txt"));
        l->Mark(l->FindItem("b"), l->FindItem("b"));
        QTest::keyClick(l, Qt::Key_F5);
        QVERIFY(!source.window.messages.empty());
        Message routed = source.window.messages.back();
        QCOMPARE(routed.what, ID_XFER_UNPACK);
        const std::string out = MakeTempFolder("tgz-out");
        Pane next(out);
        next.List()->MessageReceived(&routed);
        QVERIFY(OpenTransferWindow());
        QVERIFY(WaitWhile([] { return OpenTransferWindow() != nullptr; }));
        QCOMPARE(Snapshot(out), (Tree{{"x.txt", "ax\n"}, {"b", "<dir>"}, {"b/c.txt", "abc\n"}}));
        // A plain text file is no archive: it is not opened in the pane.
        l->NavigateUp();
        WaitForListing(l);
        l->NavigateUp();
        WaitForListing(l);
        QVERIFY(!OpensAsArchive(src + "/a/x.txt"));
    }

    // The sum is 12 * 999999999999999999 = 11999999999999999988, which is more than a signed
    // 64-bit integer holds (9223372036854775807) but still fits an unsigned one.
    void theFooterSumsHugeMemberSizesWithoutOverflow()
    {
        // Twelve sparse members of 999999999999999999 bytes each (GNU sparse
        // format 1.0 in pax headers: one byte of data at the end).
        const std::string dir = MakeTempFolder("huge");
        // The sparse table in front of the data reads: one segment, at offset 999999999999999998,
        // 1 byte long. That ends at 999999999999999999, the declared real size. The table is
        // padded to 512 bytes and followed by the single data byte, so each member takes only 513
        // bytes in the tar.
        const char* script = R"PY(import io, sys, tarfile
t = tarfile.open(sys.argv[1], "w", format=tarfile.PAX_FORMAT)
for n in range(12):
    i = tarfile.TarInfo("big%02d" % n)
    table = b"1\n999999999999999998\n1\n"
    data = table + bytes(512 - len(table)) + b"x"
    i.size = len(data)
    i.pax_headers = {"GNU.sparse.major": "1", "GNU.sparse.minor": "0", "GNU.sparse.name": i.name,
                     "GNU.sparse.realsize": "999999999999999999"}
    t.addfile(i, io.BytesIO(data))
t.close()
)PY";
        QCOMPARE(RunTool("python3", {"-c", script, dir + "/huge.tar"}).exitCode, 0);
        Pane p(dir);
        DirView* l = p.List();
        p.Open("huge.tar");
        // Twelve members and the ".." row. Marking rows 1 to 12 leaves ".." out.
        QCOMPARE(l->CountItems(), 13);
        l->Mark(1, 12);
        // 12 * 999999999999999999 bytes, in K.
        QCOMPARE(QString::fromStdString(l->GetFiles()),
                 QString("11718749999999999 of 11718749999999999k in 12 of 12 files selected"));
    }

    // Both files are gzip data, yet they must part ways: the .svgz goes to the desktop's opener
    // and leaves the pane in its folder, the .gz is shown as an archive with one member.
    void aCompressedSvgOpensInItsProgramAndALoneGzInThePane()
    {
        const std::string dir = MakeTempFolder("svgz");
        const std::string bin = MakeTempFolder("svgz-bin");
        WriteFile(dir + "/drawing.svg", "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
                                        "width=\"8\" height=\"8\"><rect width=\"4\" height=\"4\"/></svg>\n");
        WriteFile(dir + "/notes.txt", "notes\n");
        // gzip -c leaves its input in place, so drawing.svg is removed separately, while plain
        // gzip replaces notes.txt with notes.txt.gz.
        for (const char* command : {"gzip -c drawing.svg > drawing.svgz", "gzip notes.txt", "rm drawing.svg"})
            QCOMPARE(RunTool("sh", {"-c", command}, dir).exitCode, 0);
        // The desktop's opener, recording what it was asked to open.
        const std::string opened = bin + "/opened";
        // The script writes to a .part file and then renames it, so the file the test waits for
        // appears with its whole content and cannot be read half written.
        WriteFile(bin + "/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened + ".part' && mv '" + opened +
                                         ".part' '" + opened + "'\n");
        QCOMPARE(chmod((bin + "/xdg-open").c_str(), 0755), 0);
        const QByteArray path = qgetenv("PATH");
        // Put in front of the old PATH, so this xdg-open is found before an installed one while
        // sh, printf and mv stay reachable.
        qputenv("PATH", QByteArray::fromStdString(bin) + ":" + path);

        Pane p(dir);
        DirView* l = p.List();
        p.Open("drawing.svgz");
        const bool handedOver = WaitWhile([&] { return !Exists(opened); });
        // PATH is restored before the result is checked. A failing QVERIFY leaves the test at
        // once, and later tests would then run with the changed PATH.
        qputenv("PATH", path);
        QVERIFY(handedOver);
        QCOMPARE(ReadFile(opened), dir + "/drawing.svgz");
        QCOMPARE(l->Source().Kind(), PT_DIRVIEW_LOCAL);
        p.Open("notes.txt.gz");
        QCOMPARE(l->Source().Kind(), PT_DIRVIEW_ZIP);
        QCOMPARE(RowNames(l), (std::vector<std::string>{"..", "notes.txt"}));
        QCOMPARE(l->ItemAt(l->FindItem("notes.txt"))->SizeText(), std::string("6 Bytes")); // from the gzip trailer
        // A member declaring 2^60 bytes shows them whole.
        MakeCase(dir + "/huge.zip", "huge");
        // Leaves notes.txt.gz for the folder. huge.zip was written before this step, so the new
        // listing has a row for it.
        l->NavigateUp();
        WaitForListing(l);
        p.Open("huge.zip");
        // 2^60 / 1024 = 2^50 = 1125899906842624.
        QCOMPARE(l->ItemAt(l->FindItem("huge.bin"))->SizeText(), std::string("1125899906842624 K"));
    }

    // Sends the drag events straight to the target's viewport, so no real mouse drag is needed.
    // The request comes from the source pane's commands and reaches the target only through the
    // mime data.
    void membersDraggedOutAreUnpackedWhereDropped()
    {
        const std::string dir = MakeTempFolder("drag");
        const std::string out = MakeTempFolder("drag-out");
        MakeCase(dir + "/tree.zip", "tree");
        Pane source(dir);
        source.Open("tree.zip");
        source.Open("a");
        source.List()->Select(source.List()->FindItem("data"));
        TransferRequest request;
        QVERIFY(source.List()->Commands().GetRequest(TransferKind::Unpack, &request));
        // The drop events do not take ownership of the mime data, so it has to live until the last
        // of them has been delivered.
        std::unique_ptr<QMimeData> data(ArchiveDragData(request)); // what StartDrag carries

        Pane target(out);
        const QPoint at(5, 5);
        // Enter, move and drop follow in the order Qt delivers them in a real drag. The enter
        // event has to be accepted, or a real drag would not go on to a drop.
        QDragEnterEvent enter(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target.List()->viewport(), &enter);
        QVERIFY(enter.isAccepted());
        QDragMoveEvent move(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target.List()->viewport(), &move);
        QDropEvent drop(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target.List()->viewport(), &drop);
        CopyWin* window = OpenTransferWindow();
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QString("Unpacking"));
        QVERIFY(window->Request().dragged);
        QVERIFY(WaitWhile([] { return OpenTransferWindow() != nullptr; }));
        // Only the opened folder's "a/" is cut off. The inner folder of the same name stays, as in
        // data/a/data.txt.
        QCOMPARE(Snapshot(out), (Tree{{"data", "<dir>"}, {"data/a", "<dir>"}, {"data/a/data.txt", "nested data\n"},
                                      {"data/z.txt", "z\n"}}));
        // An ordinary drop of files is not taken for one.
        QMimeData files;
        // A mime object without the archive data must be refused, so that dropped files can be
        // handled as files.
        TransferRequest none;
        QVERIFY(!ArchiveDropRequest(&files, &none));
    }

    // One recorded pack request is played three times: cancelled, confirmed as a zip, and
    // confirmed with a tar name.
    void ctrlF5PacksUnderTheNameAsked()
    {
        const std::string dir = MakeTempFolder("pack");
        const std::string out = MakeTempFolder("pack-out");
        MakeFile(dir + "/one.txt", 3000);
        MakeFolder(dir + "/sub");
        MakeFile(dir + "/sub/two.txt", 20);
        Pane source(dir);
        DirView* l = source.List();
        l->Mark(l->FindItem("one.txt"), l->FindItem("one.txt"));
        l->Mark(l->FindItem("sub"), l->FindItem("sub"));
        QTest::keyClick(l, Qt::Key_F5, Qt::ControlModifier);
        QVERIFY(!source.window.messages.empty());
        const Message request = source.window.messages.back();
        QCOMPARE(request.what, ID_XFER_PACK);
        Pane next(out);

        // Cancel has to come first: the check that nothing was created needs a folder that is
        // still empty. Each round routes a fresh copy of the request.
        for (const char* answer : {"Cancel", "OK"}) {
            Message routed = request;
            next.List()->MessageReceived(&routed);
            QVERIFY(WaitWhile([] { return OpenPrompt() == nullptr; }));
            mdlGetTextDlg* prompt = OpenPrompt();
            QCOMPARE(prompt->TextField()->text(), QString(kDefaultZipName));
            prompt->TextField()->setText("Mine.zip");
            QTest::mouseClick(prompt->findChild<QPushButton*>(answer == std::string("OK") ? "OK Button"
                                                                                          : "Cancel Button"),
                              Qt::LeftButton);
            // The transfer window must go away after Cancel as well as after a finished pack.
            QVERIFY(WaitWhile([] { return OpenTransferWindow() != nullptr; }));
            if (answer == std::string("Cancel"))
                QVERIFY(ListNames(out).empty()); // Cancel creates nothing
        }
        QCOMPARE(ListNames(out), std::vector<std::string>{"Mine.zip"});
        // Read back with other tools than the program's own reader. The names are relative to the
        // source folder, so the file in the marked folder is sub/two.txt.
        std::map<std::string, std::string> members = PythonRead(out + "/Mine.zip");
        QCOMPARE(int(members.size()), 2);
        QCOMPARE(members["one.txt"], ReadFile(dir + "/one.txt"));
        QCOMPARE(members["sub/two.txt"], ReadFile(dir + "/sub/two.txt"));
        QVERIFY(RunTool("unzip", {"-zq", out + "/Mine.zip"}).out.find(kZipComment) != std::string::npos);

        // The name's ending picks another format.
        Message routed = request;
        // Mine.zip is still in the folder, but the new name differs, so the two do not meet.
        next.List()->MessageReceived(&routed);
        QVERIFY(WaitWhile([] { return OpenPrompt() == nullptr; }));
        OpenPrompt()->TextField()->setText("Mine.tar.zst");
        QTest::mouseClick(OpenPrompt()->findChild<QPushButton*>("OK Button"), Qt::LeftButton);
        QVERIFY(WaitWhile([] { return OpenTransferWindow() != nullptr; }));
        const std::string unpacked = MakeTempFolder("pack-tar");
        // tar recognizes the compression from the content, so a zero exit code together with equal
        // files shows that the name's ending chose a real compressed tar. It unpacks into a folder
        // of its own, away from the packed files.
        QCOMPARE(RunTool("tar", {"-xf", out + "/Mine.tar.zst", "-C", unpacked}).exitCode, 0);
        QCOMPARE(ReadFile(unpacked + "/one.txt"), ReadFile(dir + "/one.txt"));
        QCOMPARE(ReadFile(unpacked + "/sub/two.txt"), ReadFile(dir + "/sub/two.txt"));
    }
};

// The class with Q_OBJECT is defined in this .cpp, so its generated moc code has to be included
// here, after the class. Without it the program would not link.
PANTREL_QTEST_MAIN(ArchivePaneTest)
#include "ArchivePaneTest.moc"
