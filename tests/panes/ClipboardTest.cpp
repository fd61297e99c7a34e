// The file clipboard shared with the desktop: the payloads written as GNOME's and
// KDE's file managers write them, theirs read back, and paste in a pane carried
// out as a drop of the same files there (a cut moves and empties the clipboard).
#include "app/AppWindows.h"
#include "archive/ArchiveSupport.h"
#include "PaneFixture.h"
#include "fileops/ArchiveOperations.h"
#include "fileops/CopyWin.h"
#include "platform/gui/FileClipboard.h"
#include "support/AlertRecorder.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>

#include <unistd.h>

using namespace testsupport;
using Names = std::vector<std::string>;
Q_DECLARE_METATYPE(Names)

namespace {
CopyWin* OpenTransferWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<CopyWin*>(widget))
            return window;
    return nullptr;
}

// The title and destination of every transfer window shown while it lives.
class TransferWindowsSeen : public QObject {
public:
    TransferWindowsSeen() { qApp->installEventFilter(this); }
    std::vector<std::pair<QString, std::string>> seen;

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (auto* window = qobject_cast<CopyWin*>(object); window && event->type() == QEvent::Show)
            seen.emplace_back(window->windowTitle(), window->Destination());
        return false;
    }
};

QMimeData* Payload(const std::vector<std::pair<const char*, QByteArray>>& formats)
{
    auto* data = new QMimeData;
    for (const auto& [format, bytes] : formats)
        data->setData(format, bytes);
    return data;
}
} // namespace

class ClipboardTest : public QObject {
    Q_OBJECT
    AlertRecorder fAlerts;

private slots:
    void initTestCase()
    {
        RegisterArchiveOperations();
        AppWindows::Install();
    }
    void init()
    {
        fAlerts.Clear();
        QGuiApplication::clipboard()->clear();
    }

    // Two files, one with bytes that are not UTF-8 and characters URIs escape;
    // the URIs are those GLib's g_filename_to_uri makes (recorded with `gio list -u`).
    void payloadsAsTheDesktopWritesThem_data()
    {
        QTest::addColumn<bool>("cut");
        QTest::addColumn<QByteArray>("gnome");
        QTest::addColumn<QByteArray>("kde");
        QTest::addRow("copy") << false << QByteArray("copy\nfile:///tmp/d/a%20b%3B%23%25%3F&=:@+$,!()*~%C3%A9\nfile:///tmp/d/x%FF") << QByteArray("0");
        QTest::addRow("cut") << true << QByteArray("cut\nfile:///tmp/d/a%20b%3B%23%25%3F&=:@+$,!()*~%C3%A9\nfile:///tmp/d/x%FF") << QByteArray("1");
    }
    void payloadsAsTheDesktopWritesThem()
    {
        QFETCH(bool, cut);
        QFETCH(QByteArray, gnome);
        QFETCH(QByteArray, kde);
        const Names paths{"/tmp/d/a b;#%?&=:@+$,!()*~\xc3\xa9", "/tmp/d/x\xff"};
        std::unique_ptr<QMimeData> data(FileClipboardData(paths, cut));
        QCOMPARE(data->data("text/uri-list"),
            QByteArray("file:///tmp/d/a%20b%3B%23%25%3F&=:@+$,!()*~%C3%A9\r\nfile:///tmp/d/x%FF\r\n"));
        QCOMPARE(data->data("x-special/gnome-copied-files"), gnome);
        QCOMPARE(data->data("application/x-kde-cutselection"), kde);
        QCOMPARE(data->data("text/plain"), QByteArray::fromStdString(paths[0] + "\n" + paths[1]));
        // And read back as written.
        const ClipboardFiles back = ReadFileClipboard(data.get());
        QCOMPARE(back.paths, paths);
        QCOMPARE(back.cut, cut);
    }

    void readsForeignPayloads_data()
    {
        QTest::addColumn<QMimeData*>("data");
        QTest::addColumn<Names>("paths");
        QTest::addColumn<bool>("cut");
        const Names two{"/home/u/a b", "/home/u/c"};
        // GTK file managers: the action line, then one URI a line, no line end at the end.
        QTest::addRow("gnome cut") << Payload({{"x-special/gnome-copied-files", "cut\nfile:///home/u/a%20b\nfile:///home/u/c"},
            {"text/uri-list", "file:///home/u/a%20b\r\nfile:///home/u/c\r\n"}}) << two << true;
        // Qt file managers of the LXQt kind end each URI with a line end.
        QTest::addRow("gnome copy, line ends") << Payload({{"x-special/gnome-copied-files", "copy\nfile:///home/u/a%20b\nfile:///home/u/c\n"}})
                                               << two << false;
        // KDE: a URI list and the cut flag.
        QTest::addRow("kde cut") << Payload({{"text/uri-list", "file:///home/u/a%20b\r\nfile:///home/u/c\r\n"},
            {"application/x-kde-cutselection", "1"}, {"text/plain", "file:///home/u/a b"}}) << two << true;
        QTest::addRow("kde copy") << Payload({{"text/uri-list", "file:///home/u/a%20b\r\nfile:///home/u/c"},
            {"application/x-kde-cutselection", "0"}}) << two << false;
        QTest::addRow("uri list with a comment and localhost")
            << Payload({{"text/uri-list", "# from a browser\r\nfile://localhost/home/u/c\r\n"}}) << Names{"/home/u/c"} << false;
        QTest::addRow("text only") << Payload({{"text/plain", "/home/u/c"}}) << Names{} << false;
        QTest::addRow("remote files") << Payload({{"text/uri-list", "file:///home/u/c\r\nsftp://host/etc/passwd\r\n"}}) << Names{} << false;
        QTest::addRow("another host") << Payload({{"x-special/gnome-copied-files", "cut\nfile://elsewhere/home/u/c"}}) << Names{} << false;
        QTest::addRow("unknown action") << Payload({{"x-special/gnome-copied-files", "link\nfile:///home/u/c"}}) << Names{} << false;
        QTest::addRow("a nul byte") << Payload({{"text/uri-list", "file:///home/u/c%00d\r\n"}}) << Names{} << false;
    }
    void readsForeignPayloads()
    {
        QFETCH(QMimeData*, data);
        QFETCH(Names, paths);
        QFETCH(bool, cut);
        const ClipboardFiles files = ReadFileClipboard(data);
        delete data;
        QCOMPARE(files.paths, paths);
        QCOMPARE(files.cut, cut);
    }

    // Ctrl+C or Ctrl+X in one pane, Shift+Insert in another: a copy keeps the
    // original and the clipboard, a cut moves the file and empties the clipboard.
    void copyOrCutThenPaste_data()
    {
        QTest::addColumn<bool>("cut");
        QTest::addRow("copy") << false;
        QTest::addRow("cut") << true;
    }
    void copyOrCutThenPaste()
    {
        QFETCH(bool, cut);
        const std::string src = MakeTempFolder(), dst = MakeTempFolder();
        const std::string odd = "odd \xfe name";
        MakeFile(src + "/" + odd, 2000);
        MakeFile(src + "/other", 10);
        PaneFixture from(src);
        from.List()->Select(from.List()->FindItem(odd));
        QTest::keyClick(from.List(), Qt::Key_X, Qt::ControlModifier);
        if (!cut) // the copy replaces what the cut put there
            QTest::keyClick(from.List(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(FilesOnClipboard().paths, Names{src + "/" + odd});
        QCOMPARE(FilesOnClipboard().cut, cut);
        QCOMPARE(QGuiApplication::clipboard()->mimeData()->data("text/plain").toStdString(), src + "/" + odd);

        PaneFixture to(dst);
        QTest::keyClick(to.List(), Qt::Key_Insert, Qt::ShiftModifier);
        QTRY_VERIFY(Exists(dst + "/" + odd) && ReadFile(dst + "/" + odd).size() == 2000);
        QTRY_COMPARE(Exists(src + "/" + odd), !cut);
        QVERIFY(Exists(src + "/other"));
        QCOMPARE(FilesOnClipboard().paths.empty(), cut);
        QCOMPARE(fAlerts.Count(), size_t(0));
    }

    // Into an archive view a paste does what a drop of the same files does there.
    void pasteIntoAnArchiveViewAsADrop()
    {
        const std::string dir = MakeTempFolder("archive"), src = MakeTempFolder();
        archivetest::MakeCase(dir + "/nested.zip", "nested");
        MakeFile(src + "/new.txt", 30);
        PaneFixture p(dir);
        p.Open("nested.zip");
        DirView* l = p.List();
        QCOMPARE(l->Source().Kind(), PT_DIRVIEW_ZIP);

        TransferWindowsSeen windows;
        auto* drop = new QMimeData;
        drop->setUrls({QUrl::fromLocalFile(QString::fromStdString(src + "/new.txt"))});
        const QPoint below = l->viewport()->rect().bottomLeft() - QPoint(-5, 5);
        QDragEnterEvent enter(below, Qt::CopyAction, drop, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(l->viewport(), &enter);
        QDragMoveEvent move(below, Qt::CopyAction, drop, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(l->viewport(), &move);
        QDropEvent event(below, Qt::CopyAction, drop, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(l->viewport(), &event);
        delete drop;
        QTRY_COMPARE(windows.seen.size(), size_t(1));
        QTRY_VERIFY(!OpenTransferWindow());
        ::unlink((dir + "/new.txt").c_str());

        PutFilesOnClipboard({src + "/new.txt"}, false);
        l->Commands().PasteFromClipboard();
        QTRY_COMPARE(windows.seen.size(), size_t(2));
        QCOMPARE(windows.seen[1], windows.seen[0]);
        QTRY_VERIFY(!OpenTransferWindow());
        QVERIFY(Exists(dir + "/new.txt"));
        QCOMPARE(fAlerts.Count(), size_t(0));
    }
};

PANTREL_QTEST_MAIN(ClipboardTest)
#include "ClipboardTest.moc"
