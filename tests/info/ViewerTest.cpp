// The viewer window on real files: text and images, wrapping, scaling, huge and
// broken files.
#include "info/TextView.h"
#include "info/ViewerWindow.h"
#include "info/iview.h"
#include "platform/MessageCodes.h"
#include "support/AlertRecorder.h"
#include "support/Fixture.h"
#include "support/MountNamespace.h"
#include "support/TempHome.h"

#include <QAccessible>
#include <QAction>
#include <QClipboard>
#include <QApplication>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QStandardPaths>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QProcess>
#include <QTimer>
#include <QtTest>

#include <linux/fuse.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace testsupport;

namespace {
const QRect kFrame(50, 50, 250, 450);

// Waits until the window shows the file: its type read, a text's first part too.
bool WaitShown(ViewerWindow& window)
{
    if (window.IsIdentifying()) {
        QSignalSpy opened(&window, &ViewerWindow::Opened);
        if (!opened.wait(20000))
            return false;
    }
    if (TextView* text = window.Text(); text && text->IsLoading()) {
        QSignalSpy loaded(text, &TextView::Loaded);
        if (!loaded.wait(20000))
            return false;
    }
    return true;
}

std::unique_ptr<ViewerWindow> Open(const std::string& path)
{
    auto window = std::make_unique<ViewerWindow>(kFrame, path);
    window->show();
    if (!WaitShown(*window))
        qWarning("the viewer did not show %s", path.c_str());
    return window;
}

void Trigger(ViewerWindow& window, const char* action)
{
    QAction* a = window.Action(action);
    QVERIFY2(a, action);
    a->trigger();
}

std::string MakePng(const std::string& path, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    for (int x = 0; x < width; ++x)
        image.setPixel(x, x * height / width, qRgb(255, 255, 0));
    image.save(QString::fromStdString(path), "PNG");
    return path;
}

bool WaitLoaded(ViewerWindow& window)
{
    TImageView* view = window.Image();
    if (!view)
        return false;
    if (view->LoadState() == TImageView::State::Loading) {
        QSignalSpy loaded(view, &TImageView::Loaded);
        if (!loaded.wait(20000))
            return false;
    }
    return true;
}

constexpr int kChildTimeoutMs = 60000;
// A child whose case hangs drops its mounts itself before the parent gives up:
// a thread waiting on a FUSE call that was read and never answered cannot be
// killed, and the process could never end while it holds the mount's device.
constexpr int kChildWatchdogMs = 45000;

// The FUSE devices of the mounts that are up in this process, for the watchdog.
std::mutex gMountsLock;
std::vector<int> gMountDevices;

void StartWatchdogOnce()
{
    static std::once_flag started;
    std::call_once(started, [] {
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(kChildWatchdogMs));
            std::lock_guard guard(gMountsLock);
            for (int fd : gMountDevices)
                ::close(fd); // ends the connection: every call still waiting fails
            std::fprintf(stderr, "the case hung for %d ms: its mounts were dropped\n", kChildWatchdogMs);
            std::_Exit(3);
        }).detach();
    });
}

// A FUSE mount on a fresh folder. Without Serve nobody answers: every call on it
// waits until the mount is dropped. With Serve it holds one read-only file
// `kFileName` of `size` bytes ("line 000000\n", "line 000001\n", ...), and reads of
// the bytes in [hangFrom, hangTo) are never answered. Destroying it (or Drop) ends
// the connection, and every call still waiting fails.
class TestMount {
public:
    static constexpr const char* kFileName = "notes.txt";
    static constexpr int64_t kLineBytes = 12;

    // Empty Error() when mounted.
    TestMount()
    {
        fFd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fFd < 0) {
            fError = QString("cannot open /dev/fuse: ") + std::strerror(errno);
            return;
        }
        fPoint = MakeTempFolder("mount");
        const std::string options = "fd=" + std::to_string(fFd) + ",rootmode=40000,user_id=0,group_id=0";
        if (::mount("pantrel-test", fPoint.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            fError = QString("cannot mount a FUSE file system: ") + std::strerror(errno);
            ::close(fFd);
            fFd = -1;
            return;
        }
        StartWatchdogOnce();
        std::lock_guard guard(gMountsLock);
        gMountDevices.push_back(fFd);
    }
    ~TestMount() { Drop(); }

    const QString& Error() const { return fError; }
    std::string FilePath() const { return fPoint + "/" + kFileName; }

    void Serve(int64_t size, int64_t hangFrom, int64_t hangTo)
    {
        fThread = std::thread([this, size, hangFrom, hangTo] { Loop(size, hangFrom, hangTo); });
    }
    void Drop()
    {
        fStop = true;
        if (fThread.joinable())
            fThread.join();
        if (fFd >= 0) {
            {
                std::lock_guard guard(gMountsLock);
                std::erase(gMountDevices, fFd);
                ::close(fFd);
            }
            fFd = -1;
            ::umount2(fPoint.c_str(), MNT_DETACH);
        }
    }

private:
    void Reply(uint64_t unique, int error, const void* data = nullptr, size_t size = 0)
    {
        std::string out(sizeof(fuse_out_header) + size, '\0');
        const fuse_out_header header{uint32_t(out.size()), -error, unique};
        std::memcpy(out.data(), &header, sizeof header);
        if (size)
            std::memcpy(out.data() + sizeof header, data, size);
        [[maybe_unused]] const ssize_t n = ::write(fFd, out.data(), out.size());
    }
    static fuse_attr Attr(uint64_t node, int64_t size)
    {
        fuse_attr attr{};
        attr.ino = node;
        attr.mode = node == FUSE_ROOT_ID ? (S_IFDIR | 0755) : (S_IFREG | 0444);
        attr.nlink = node == FUSE_ROOT_ID ? 2 : 1;
        attr.size = node == FUSE_ROOT_ID ? 0 : uint64_t(size);
        attr.blksize = 4096;
        return attr;
    }
    void Loop(int64_t size, int64_t hangFrom, int64_t hangTo)
    {
        std::vector<char> buffer(1 << 20);
        while (!fStop) {
            pollfd wait{fFd, POLLIN, 0};
            if (::poll(&wait, 1, 50) <= 0)
                continue;
            const ssize_t n = ::read(fFd, buffer.data(), buffer.size());
            if (n < ssize_t(sizeof(fuse_in_header)))
                continue;
            fuse_in_header in;
            std::memcpy(&in, buffer.data(), sizeof in);
            const char* body = buffer.data() + sizeof in;
            switch (in.opcode) {
            case FUSE_INIT: {
                fuse_init_in init;
                std::memcpy(&init, body, sizeof init);
                fuse_init_out out{};
                out.major = FUSE_KERNEL_VERSION;
                out.minor = std::min<uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
                out.max_write = 4096;
                out.max_background = 16;
                Reply(in.unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_LOOKUP: {
                if (in.nodeid != FUSE_ROOT_ID || std::strcmp(body, kFileName) != 0) {
                    Reply(in.unique, ENOENT);
                    break;
                }
                fuse_entry_out out{};
                out.nodeid = 2;
                out.attr = Attr(2, size);
                Reply(in.unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_GETATTR: {
                fuse_attr_out out{};
                out.attr = Attr(in.nodeid, size);
                Reply(in.unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_OPEN: {
                fuse_open_out out{};
                out.fh = 1;
                out.open_flags = FOPEN_DIRECT_IO; // every read comes here, none from a cache
                Reply(in.unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_READ: {
                fuse_read_in read;
                std::memcpy(&read, body, sizeof read);
                const int64_t from = int64_t(read.offset);
                const int64_t to = std::min<int64_t>(size, from + read.size);
                if (from < hangTo && to > hangFrom)
                    break; // never answered
                std::string bytes;
                for (int64_t line = from / kLineBytes; line * kLineBytes < to; ++line) {
                    char text[32];
                    std::snprintf(text, sizeof text, "line %06lld\n", static_cast<long long>(line));
                    bytes += text;
                }
                const size_t skip = size_t(from % kLineBytes);
                bytes = bytes.substr(skip, size_t(std::max<int64_t>(0, to - from)));
                Reply(in.unique, 0, bytes.data(), bytes.size());
                break;
            }
            case FUSE_FORGET:
            case FUSE_BATCH_FORGET:
            case FUSE_INTERRUPT:
                break; // no reply
            case FUSE_FLUSH:
            case FUSE_RELEASE:
                Reply(in.unique, 0);
                break;
            default:
                Reply(in.unique, ENOSYS);
                break;
            }
        }
    }

    int fFd = -1;
    std::string fPoint;
    QString fError;
    std::thread fThread;
    std::atomic<bool> fStop{false};
};

// Fires while the GUI thread runs its event loop.
bool GuiThreadRuns()
{
    bool fired = false;
    QTimer::singleShot(10, [&] { fired = true; });
    QElapsedTimer timer;
    timer.start();
    while (!fired && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return fired;
}

QString LongLine(int words)
{
    QStringList list;
    for (int i = 0; i < words; ++i)
        list << QString("word%1").arg(i);
    return list.join(' ');
}
} // namespace

class ViewerTest : public QObject {
    Q_OBJECT
private slots:
    void nonImagesOpenAsText_data();
    void nonImagesOpenAsText();
    void wrapFollowsTheEdge();
    void longLineWindowStopsShortOfTheScreenEdge();
    void pageKeysKeepOneRowOfThePageBefore();
    void hugeFileOpensAtOnceAndPagesIn();
    void veryLongLineScrollsToItsEnd();
    void selectedTextIsCopied();
    void screenReaderReadsTheLinesOnScreen();
    void copyReadsWhatIsNotReadYet();
    void opensBesideItsWindowShowingTheText();
    void imageOpensAt100AndZooms();
    void scaleMenu();
    void stretchToFit();
    void undecodableImageSaysSo();
    void missingFileAlertsAndShowsEmptyText();
    void openedAndDroppedFiles();
    void hungMountLeavesTheWindowFree();
    void hungReadsWhileScrollingLeaveTheWindowFree();
};

void ViewerTest::nonImagesOpenAsText_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("firstRow");
    QTest::newRow("plain text") << QByteArray("hello\nworld\n") << "notes.txt" << "hello";
    // Generic data: shown as text, every unprintable byte escaped.
    QTest::newRow("data") << QByteArray("\x7f" "ELF\x02\x01\x00\x00\xff\xfe\r\x1b[31mred\n", 20) << "prog"
                          << "\\x7FELF\\x02\\x01\\x00\\x00\\xFF\\xFE\\x0D\\x1B[31mred";
}

void ViewerTest::nonImagesOpenAsText()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, name);
    QFETCH(QString, firstRow);
    const std::string path = MakeTempFolder("text") + "/" + name.toStdString();
    WriteFile(path, content.toStdString());
    auto window = Open(path);
    QCOMPARE(window->Kind(), ViewerWindow::kKindText);
    QVERIFY(window->Text());
    QVERIFY(!window->Image());
    QCOMPARE(window->windowTitle(), name);
    QVERIFY(!window->Action("wrap")->isChecked());
    QVERIFY(window->Action("edge")->isChecked());
    QVERIFY(!window->Action("edge")->isEnabled());
    QVERIFY(!window->Action("tfit"));
    QCOMPARE(window->Text()->VisibleRows().value(0), firstRow);
}

void ViewerTest::wrapFollowsTheEdge()
{
    const std::string path = MakeTempFolder("wrap") + "/long.txt";
    WriteFile(path, (LongLine(200) + "\nshort\n").toStdString());
    auto window = Open(path);
    window->resize(400, 300);
    TextView* text = window->Text();
    const QString line = LongLine(200);
    QCOMPARE(text->VisibleRows().value(0), line); // no wrap: one row

    Trigger(*window, "wrap");
    QVERIFY(window->Action("wrap")->isChecked());
    QVERIFY(window->Action("edge")->isEnabled());
    QVERIFY(window->WrapToEdge());
    const QFontMetrics metrics(text->font());
    const int narrowWidth = text->viewport()->width() - 2 * TextView::kMargin;
    QCOMPARE(text->TextWidth(), narrowWidth);
    QStringList rows = text->VisibleRows();
    QVERIFY(rows.size() > 2);
    QVERIFY(rows.value(0).size() < line.size());
    for (const QString& row : rows.mid(0, 3))
        QVERIFY(metrics.horizontalAdvance(row.trimmed()) <= narrowWidth);
    QVERIFY(text->horizontalScrollBar()->maximum() == 0);

    // A wider window re-breaks the lines at its new edge.
    window->resize(700, 300);
    QTRY_COMPARE(text->TextWidth(), text->viewport()->width() - 2 * TextView::kMargin);
    QVERIFY(text->VisibleRows().value(0).size() > rows.value(0).size());

    // Wrap to Edge off: the width stays where it was and no longer follows.
    const int kept = text->TextWidth();
    Trigger(*window, "edge");
    QVERIFY(!window->Action("edge")->isChecked());
    QVERIFY(!window->WrapToEdge());
    window->resize(450, 300);
    QTest::qWait(0);
    QCOMPARE(text->TextWidth(), kept);

    // Wrap off: one row again, Wrap to Edge disabled.
    Trigger(*window, "wrap");
    QVERIFY(!window->Action("edge")->isEnabled());
    QCOMPARE(text->VisibleRows().value(0), line);
    QCOMPARE(text->TextWidth(), text->LongestLineWidth());
    QVERIFY(text->horizontalScrollBar()->maximum() > 0);
}

void ViewerTest::longLineWindowStopsShortOfTheScreenEdge()
{
    const QRect screen = QApplication::primaryScreen()->availableGeometry();
    const std::string path = MakeTempFolder("wide") + "/wide.txt";
    WriteFile(path, (LongLine(600) + "\n").toStdString());
    auto window = Open(path);
    QCOMPARE(window->width(), screen.right() - ViewerWindow::kScreenGap);

    // A short file gets a window as small as its text.
    const std::string small = MakeTempFolder("small") + "/small.txt";
    WriteFile(small, "abc\ndef\n");
    auto smallWindow = Open(small);
    QVERIFY(smallWindow->width() < 250);
}

void ViewerTest::pageKeysKeepOneRowOfThePageBefore()
{
    std::string lines;
    for (int i = 0; i < 500; ++i)
        lines += "line " + std::to_string(i) + "\n";
    const std::string path = MakeTempFolder("pages") + "/lines.txt";
    WriteFile(path, lines);
    auto window = Open(path);
    window->resize(400, 300);
    TextView* text = window->Text();
    const QStringList first = text->VisibleRows();
    QVERIFY(first.size() > 2);
    QTest::keyClick(text, Qt::Key_PageDown);
    const QStringList second = text->VisibleRows();
    QCOMPARE(second.value(0), first.last());
    QCOMPARE(second.size(), first.size());
    QTest::keyClick(text, Qt::Key_PageUp);
    QCOMPARE(text->VisibleRows(), first);
}

void ViewerTest::hugeFileOpensAtOnceAndPagesIn()
{
    // 3 GiB, sparse: text at both ends, zeros between.
    const std::string path = MakeTempFolder("huge") + "/huge.log";
    const int64_t size = 3LL << 30;
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    QVERIFY(fd >= 0);
    const std::string head = "first line\nsecond line\n";
    const std::string tail = "\nnext to last\nlast line\n";
    QVERIFY(::pwrite(fd, head.data(), head.size(), 0) == ssize_t(head.size()));
    QVERIFY(::pwrite(fd, tail.data(), tail.size(), size - int64_t(tail.size())) == ssize_t(tail.size()));
    ::close(fd);

    auto window = Open(path);
    TextView* text = window->Text();
    QVERIFY(text);
    QCOMPARE(text->VisibleRows().mid(0, 2), (QStringList{"first line", "second line"}));
    text->ScrollRows(2);
    QVERIFY(text->VisibleRows().value(0).startsWith("\\x00\\x00"));
    text->ScrollToEnd();
    QCOMPARE(text->VisibleRows().last(), QString("last line"));
    // The zeros before the last lines are read ahead of a line start: the range follows.
    QTRY_COMPARE(text->verticalScrollBar()->value(), text->verticalScrollBar()->maximum());
    // Dragging the thumb to the middle shows a line from the middle, once read.
    text->verticalScrollBar()->setValue(text->verticalScrollBar()->maximum() / 2);
    QTRY_VERIFY(text->TopLine() > size / 3 && text->TopLine() < 2 * size / 3);
    const int64_t middle = text->TopLine();
    text->ScrollRows(-3);
    QTRY_VERIFY(text->TopLine() < middle);
    QVERIFY(text->TopLine() > size / 3);
    QTest::keyClick(text, Qt::Key_Home);
    QCOMPARE(text->TopLine(), 0);
}

void ViewerTest::veryLongLineScrollsToItsEnd()
{
    // Longer than is laid out at once: the part in view follows the scroll bar.
    std::string line;
    for (int i = 0; i < 600; ++i)
        line += "col" + std::to_string(1000 + i) + " ";
    const std::string path = MakeTempFolder("longline") + "/minified.js";
    WriteFile(path, line + "END\nnext\n");
    auto window = Open(path);
    TextView* text = window->Text();
    QVERIFY(text->VisibleRows().value(0).startsWith("col1000 col1001"));
    QScrollBar* bar = text->horizontalScrollBar();
    QVERIFY(bar->maximum() > 0);
    bar->setValue(bar->maximum());
    QVERIFY(text->VisibleRows().value(0).endsWith("col1599 END"));
    QCOMPARE(text->VisibleRows().value(1), QString("next"));
    // What is drawn at the right edge is the end of the line, not blank.
    const QImage shot = text->viewport()->grab().toImage();
    bool ink = false;
    for (int x = shot.width() - 80; x < shot.width() && !ink; ++x)
        for (int y = 0; y < text->LineHeight() && !ink; ++y)
            ink = shot.pixelColor(x, y).lightness() < 128;
    QVERIFY(ink);
}

void ViewerTest::selectedTextIsCopied()
{
    const std::string path = MakeTempFolder("copy") + "/copy.txt";
    WriteFile(path, std::string("hello world\nsecond line\nbin\x01" "ary\n"));
    auto window = Open(path);
    TextView* text = window->Text();
    const int cw = QFontMetrics(text->font()).horizontalAdvance(QChar('x'));
    const int lh = text->LineHeight();
    auto at = [&](int column, int row) { return QPoint(TextView::kMargin + column * cw + 1, row * lh + lh / 2); };
    QTest::mousePress(text->viewport(), Qt::LeftButton, Qt::NoModifier, at(6, 0));
    QMouseEvent move(QEvent::MouseMove, QPointF(at(6, 1)), text->viewport()->mapToGlobal(QPointF(at(6, 1))),
        Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(text->viewport(), &move);
    QTest::mouseRelease(text->viewport(), Qt::LeftButton, Qt::NoModifier, at(6, 1));
    QCOMPARE(text->SelectedText(), QString("world\nsecond"));
    QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("world\nsecond"));

    // Backwards, into an escape: what is shown is what is copied.
    QTest::mousePress(text->viewport(), Qt::LeftButton, Qt::NoModifier, at(8, 2));
    QMouseEvent back(QEvent::MouseMove, QPointF(at(0, 2)), text->viewport()->mapToGlobal(QPointF(at(0, 2))),
        Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(text->viewport(), &back);
    QCOMPARE(text->SelectedText(), QString("bin\\x01a"));
}

// The text a screen reader reads: the lines on screen as shown, offsets that agree
// with the selection and with the characters' places, and a scroll that brings
// the next line to the top, where the caret moves.
void ViewerTest::screenReaderReadsTheLinesOnScreen()
{
    const std::string path = MakeTempFolder("reader") + "/reader.txt";
    std::string content("hello world\nsecond line\nbin\x01" "ary\n");
    for (int i = 0; i < 300; ++i)
        content += "filler " + std::to_string(i) + "\n";
    WriteFile(path, content);
    auto window = Open(path);
    TextView* view = window->Text();
    QVERIFY(view);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(view);
    QAccessibleTextInterface* text = iface ? iface->textInterface() : nullptr;
    QVERIFY(text);
    QVERIFY(iface->state().readOnly && iface->state().multiLine);
    const QString screen = text->text(0, -1);
    QVERIFY2(screen.startsWith(QStringLiteral("hello world\nsecond line\nbin\\x01ary\nfiller 0\n")), qPrintable(screen));
    QVERIFY2(!screen.contains(QStringLiteral("filler 299")), "the whole file, not the screen");
    QCOMPARE(screen.count('\n') + 1, view->VisibleRows().size());
    QCOMPARE(text->characterCount(), int(screen.size()));
    QCOMPARE(text->cursorPosition(), 0);
    int start = -1, end = -1;
    QCOMPARE(text->textAtOffset(14, QAccessible::LineBoundary, &start, &end).trimmed(), QStringLiteral("second line"));

    text->setSelection(0, 6, 18);
    QCOMPARE(view->SelectedText(), QStringLiteral("world\nsecond"));
    QCOMPARE(text->selectionCount(), 1);
    text->selection(0, &start, &end);
    QCOMPARE(std::pair(start, end), std::pair(6, 18));
    // Each character is where the reader is told it is: on its row, past the one before.
    for (int offset : {0, 6, 12, 18, 24, 28}) {
        const QRect box = text->characterRect(offset);
        QVERIFY2(!box.isEmpty(), qPrintable(QString::number(offset)));
        QCOMPARE(text->offsetAtPoint(box.center()), offset);
    }
    text->removeSelection(0);
    QCOMPARE(text->selectionCount(), 0);

    // The text keeps its start, so the caret moves to the next line (a reader
    // takes a caret told to stay where it was for no move).
    view->ScrollRows(1);
    QVERIFY(text->text(0, -1).startsWith(QStringLiteral("hello world\nsecond line\n")));
    QCOMPARE(text->cursorPosition(), 12);
    QCOMPARE(text->textAtOffset(12, QAccessible::LineBoundary, &start, &end).trimmed(), QStringLiteral("second line"));
}

// A selection from the top to the end of a file larger than its first part and
// the blocks read ahead: Ctrl+C reads the middle and copies all of it, and when
// that read comes short (the file was cut) the clipboard keeps what it held.
void ViewerTest::copyReadsWhatIsNotReadYet()
{
    const std::string path = MakeTempFolder("copyfar") + "/far.txt";
    std::string content;
    for (int i = 0; int64_t(content.size()) < 48 * TextPager::kBlockBytes; ++i)
        content += "line " + std::to_string(1000000 + i) + "\n";
    WriteFile(path, content);
    const QString whole = QString::fromStdString(content).chopped(1); // to the end of the last line
    auto window = Open(path);
    TextView* text = window->Text();
    QVERIFY(text && !text->IsLoading());
    QTRY_VERIFY(!text->IsReading());
    const int lh = text->LineHeight();
    QTest::mousePress(text->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(1, lh / 2));
    QTest::keyClick(text, Qt::Key_End);
    const QStringList rows = text->VisibleRows();
    QVERIFY(!rows.isEmpty());
    QCOMPARE(rows.last(), whole.mid(whole.lastIndexOf('\n') + 1));
    const QPoint end(text->viewport()->width() - 2, int(rows.size() - 1) * lh + lh / 2);
    QMouseEvent move(QEvent::MouseMove, QPointF(end), text->viewport()->mapToGlobal(QPointF(end)), Qt::NoButton,
        Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(text->viewport(), &move);
    QTest::mouseRelease(text->viewport(), Qt::LeftButton, Qt::NoModifier, end);
    QVERIFY2(text->SelectedText().size() < whole.size(), "the middle is not read before the copy");

    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText("before");
    QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
    QTRY_VERIFY2(clipboard->text() == whole,
        qPrintable(QString("the clipboard holds %1 of %2 characters").arg(clipboard->text().size()).arg(whole.size())));
    QVERIFY(!text->IsCopying());

    clipboard->setText("before");
    QVERIFY(::truncate(path.c_str(), off_t(content.size() / 2)) == 0);
    QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
    QVERIFY(text->IsCopying());
    QTRY_VERIFY(!text->IsCopying());
    QCOMPARE(clipboard->text(), QString("before"));
}

void ViewerTest::opensBesideItsWindowShowingTheText()
{
    const QRect screen = QApplication::primaryScreen()->availableGeometry();
    std::string text;
    for (int i = 0; i < 30; ++i)
        text += "Line " + std::to_string(i) + " of the notes, with some words to make it wider than two hundred pixels\n";
    const std::string path = MakeTempFolder("beside") + "/notes.txt";
    WriteFile(path, text);
    // The window that asks, near the screen's middle and near its right edge.
    const QPoint middle = screen.topLeft() + QPoint(100, 80);
    for (const QPoint at : {middle, QPoint(screen.right() - 200, 80)}) {
        QWidget main;
        main.setGeometry(QRect(at, QSize(500, 400)));
        main.show();
        QPointer<ViewerWindow> window = OpenViewerWindow(kFrame, path, &main);
        QVERIFY(WaitShown(*window));
        const QRect frame = window->frameGeometry();
        QVERIFY2(screen.contains(frame), qPrintable(QString("%1,%2 %3x%4").arg(frame.x()).arg(frame.y())
                                                         .arg(frame.width()).arg(frame.height())));
        if (at == middle)
            QCOMPARE(window->pos(), main.pos() + kFrame.topLeft());
        else
            QVERIFY(window->pos().x() > main.pos().x() - window->width()); // moved in only as far as it must
        // All of the text shows: no scrolling in either direction.
        QCOMPARE(window->Text()->horizontalScrollBar()->maximum(), 0);
        QCOMPARE(window->Text()->verticalScrollBar()->maximum(), 0);
        if (const char* shots = std::getenv("PANTREL_SCREENSHOTS"); shots && at == middle)
            window->grab().save(QString(shots) + "/viewer-text.png");
        window->close();
        QTRY_VERIFY(!window); // deleted on close
    }
}

void ViewerTest::imageOpensAt100AndZooms()
{
    const std::string path = MakePng(MakeTempFolder("png") + "/picture.png", 300, 200);
    auto window = Open(path);
    QCOMPARE(window->Kind(), ViewerWindow::kKindImage);
    QVERIFY(WaitLoaded(*window));
    TImageView* view = window->Image();
    QCOMPARE(view->LoadState(), TImageView::State::Ready);
    QCOMPARE(view->Scale(), 1.0f);
    QVERIFY(window->Action("scaleMax")->isChecked());
    QVERIFY(!window->Action("scale100")->isChecked());
    QVERIFY(!window->Action("tfit")->isChecked());
    // Zoomed: the view shows the whole image and no more.
    QTRY_COMPARE(view->viewport()->size(), QSize(300, 200));
    QCOMPARE(window->size(), window->ZoomSize());
    QCOMPARE(view->horizontalScrollBar()->maximum(), 0);
}

void ViewerTest::scaleMenu()
{
    const std::string path = MakePng(MakeTempFolder("png") + "/big.png", 1000, 500);
    auto window = Open(path);
    QVERIFY(WaitLoaded(*window));
    TImageView* view = window->Image();
    window->resize(400, 300);
    QTest::qWait(0);
    const QSize viewport = view->viewport()->size();
    QCOMPARE(view->horizontalScrollBar()->maximum(), 1000 - viewport.width());

    Trigger(*window, "scale200");
    QCOMPARE(view->Scale(), 2.0f);
    QCOMPARE(view->horizontalScrollBar()->maximum(), 2000 - viewport.width());
    QCOMPARE(view->verticalScrollBar()->maximum(), 1000 - viewport.height());

    Trigger(*window, "scale50");
    QCOMPARE(view->horizontalScrollBar()->maximum(), std::max(0, 500 - viewport.width()));

    // Max: as large as the screen allows, keeping the aspect ratio.
    Trigger(*window, "scaleMax");
    QCOMPARE(view->Mode(), TImageView::kModeFixed);
    const QRect screen = view->screen()->geometry();
    float w = 0, h = 0;
    view->GetMaxSize(&w, &h);
    QVERIFY(w <= screen.width() && h <= screen.height());
    QVERIFY(w >= screen.width() - 60 || h >= screen.height() - 80);
    QCOMPARE(int(w) / 2, int(h));
}

void ViewerTest::stretchToFit()
{
    const std::string path = MakePng(MakeTempFolder("png") + "/fit.png", 400, 300);
    auto window = Open(path);
    QVERIFY(WaitLoaded(*window));
    TImageView* view = window->Image();
    Trigger(*window, "scale200");
    QCOMPARE(view->Scale(), 2.0f);

    Trigger(*window, "tfit");
    QVERIFY(window->Action("tfit")->isChecked());
    QVERIFY(!window->findChild<QMenu*>("Scale")->isEnabled());
    QCOMPARE(view->Mode(), TImageView::kModeStretch);
    // The image follows the window both ways: nothing to scroll at any size.
    for (QSize size : {QSize(200, 500), QSize(600, 150)}) {
        window->resize(size);
        QTest::qWait(0);
        QCOMPARE(view->horizontalScrollBar()->maximum(), 0);
        QCOMPARE(view->verticalScrollBar()->maximum(), 0);
        const QImage shot = view->viewport()->grab().toImage();
        // Image pixels (blue) reach both far corners.
        const QColor corner = shot.pixelColor(shot.width() - 2, 1);
        QCOMPARE(corner.blue() > 150, true);
        QCOMPARE(shot.pixelColor(shot.width() - 2, shot.height() - 2).blue() > 150, true);
    }

    Trigger(*window, "tfit");
    QVERIFY(window->findChild<QMenu*>("Scale")->isEnabled());
    QCOMPARE(view->Mode(), TImageView::kModeFixed);
    QCOMPARE(view->Scale(), 2.0f);
}

void ViewerTest::undecodableImageSaysSo()
{
    const std::string path = MakeTempFolder("bad") + "/broken.png";
    WriteFile(path, std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, 'z'));
    auto window = Open(path);
    QCOMPARE(window->Kind(), ViewerWindow::kKindImage);
    QVERIFY(WaitLoaded(*window));
    TImageView* view = window->Image();
    QCOMPARE(view->LoadState(), TImageView::State::Failed);
    QVERIFY(!view->ErrorText().isEmpty());
    // The window is large enough to read the message.
    float w = 0, h = 0;
    view->GetMaxSize(&w, &h);
    QVERIFY(w > 100 && h > 20);
    const QImage shot = view->viewport()->grab().toImage();
    bool drawn = false;
    for (int y = 0; y < shot.height() && !drawn; ++y)
        for (int x = 0; x < shot.width() && !drawn; ++x)
            drawn = shot.pixelColor(x, y).lightness() < 100;
    QVERIFY2(drawn, "the message is drawn");
}

void ViewerTest::missingFileAlertsAndShowsEmptyText()
{
    AlertRecorder alerts;
    auto window = Open(MakeTempFolder("none") + "/gone.txt");
    QCOMPARE(alerts.Texts(), (std::vector<std::string>{"Error opening node!", "Error opening node info!"}));
    QCOMPARE(alerts.Alerts().front().title, std::string("Error!"));
    QCOMPARE(window->Kind(), ViewerWindow::kKindText);
    QVERIFY(window->Text()->VisibleRows().isEmpty());
}

void ViewerTest::openedAndDroppedFiles()
{
    const std::string folder = MakeTempFolder("more");
    WriteFile(folder + "/a.txt", "a\n");
    WriteFile(folder + "/b.txt", "b\n");
    auto window = Open(folder + "/a.txt");

    // Chosen in the open panel: one new viewer per file, none for a folder.
    auto viewers = [] {
        int count = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            count += qobject_cast<ViewerWindow*>(w) != nullptr;
        return count;
    };
    const int before = viewers();
    Message refs(B_REFS_RECEIVED);
    for (const char* name : {"a.txt", "b.txt"}) {
        entry_ref ref;
        QCOMPARE(RefForPath(folder + "/" + name, &ref), B_OK);
        refs.AddRef("refs", ref);
    }
    entry_ref folderRef;
    RefForPath(folder, &folderRef);
    refs.AddRef("refs", folderRef);
    window->MessageReceived(&refs);
    QTRY_COMPARE(viewers(), before + 2); // which refs are files is read on a worker
    QList<ViewerWindow*> opened;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* v = qobject_cast<ViewerWindow*>(w); v && v != window.get())
            opened << v;
    QCOMPARE(viewers(), before + 2);
    QCOMPARE(opened.size(), 2);
    for (ViewerWindow* v : opened) {
        QCOMPARE(v->pos(), window->pos() + QPoint(50, 50)); // beside the viewer that opened them
        v->close();
    }
    QTRY_COMPARE(viewers(), before);

    // Picked in the File > Open panel: the same, read on a worker too.
    Trigger(*window, "open");
    auto* panel = window->findChild<QFileDialog*>();
    QVERIFY(panel);
    panel->close();
    emit panel->filesSelected({QString::fromStdString(folder + "/b.txt"), QString::fromStdString(folder)});
    QTRY_COMPARE(viewers(), before + 1);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* v = qobject_cast<ViewerWindow*>(w); v && v != window.get()) {
            QCOMPARE(v->Path(), folder + "/b.txt");
            v->close();
        }

    // A folder dropped on a viewer: handed to whoever shows it in the main window.
    std::vector<std::string> received;
    ViewerWindow::SetRefsHandler([&](const std::vector<std::string>& paths) { received = paths; });
    Message dropped(B_SIMPLE_DATA);
    entry_ref ref;
    RefForPath(folder, &ref);
    dropped.AddRef("refs", ref);
    window->MessageReceived(&dropped);
    QTRY_COMPARE(received, std::vector<std::string>{folder});
    // A file dropped from elsewhere shows in a viewer, as one opened from File > Open.
    received.clear();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(folder + "/b.txt")), QUrl("https://example.com/x")});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &drop);
    QVERIFY(drop.isAccepted());
    QTRY_COMPARE(viewers(), before + 1);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* v = qobject_cast<ViewerWindow*>(w); v && v != window.get()) {
            QCOMPARE(v->Path(), folder + "/b.txt");
            v->close();
        }
    QVERIFY(received.empty());
    ViewerWindow::SetRefsHandler({});
}

// A file on a mount that never answers: the window shows at once saying it is
// loading, the GUI thread goes on, a window closed meanwhile takes no late
// answer, and the file shows (as an unreadable one) once the mount is dropped.
void ViewerTest::hungMountLeavesTheWindowFree()
{
    if (!InMountNamespaceChild())
        return RunInMountNamespace("ViewerTest", "hungMountLeavesTheWindowFree", kChildTimeoutMs);
    TestMount mount;
    if (!mount.Error().isEmpty())
        QSKIP(qPrintable(mount.Error()));
    AlertRecorder alerts;
    QPointer<ViewerWindow> closed = OpenViewerWindow(kFrame, mount.FilePath());
    QVERIFY(closed->IsIdentifying());
    closed->close();
    QTRY_VERIFY(closed.isNull());

    ViewerWindow window(kFrame, mount.FilePath());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(GuiThreadRuns());
    QVERIFY(window.IsIdentifying());
    QCOMPARE(window.windowTitle(), QString(TestMount::kFileName));
    auto* loading = qobject_cast<QLabel*>(window.centralWidget());
    QVERIFY(loading);
    QCOMPARE(loading->text(), QString(ViewerWindow::kLoadingText));
    // The file dropped on it or picked in its open panel is looked up on workers too.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(mount.FilePath()))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
    Trigger(window, "open");
    auto* panel = window.findChild<QFileDialog*>();
    QVERIFY(panel);
    panel->close();
    emit panel->filesSelected({QString::fromStdString(mount.FilePath())});
    QVERIFY(GuiThreadRuns());

    mount.Drop(); // the calls waiting on it fail
    QVERIFY(WaitShown(window));
    QCOMPARE(window.Kind(), ViewerWindow::kKindText);
    QCOMPARE(alerts.Texts(), (std::vector<std::string>{"Error opening node!", "Error opening node info!"}));
    QCoreApplication::sendPostedEvents(); // the closed window's answer, dropped
}

// The first part of a file reads, the middle never answers: the first screen
// shows, moving into the middle waits without stopping the GUI thread, and the
// window closes while the read still hangs.
void ViewerTest::hungReadsWhileScrollingLeaveTheWindowFree()
{
    if (!InMountNamespaceChild())
        return RunInMountNamespace("ViewerTest", "hungReadsWhileScrollingLeaveTheWindowFree", kChildTimeoutMs);
    TestMount mount;
    if (!mount.Error().isEmpty())
        QSKIP(qPrintable(mount.Error()));
    const int64_t size = 8 << 20;
    mount.Serve(size, 1 << 20, size - (1 << 20));

    auto window = Open(mount.FilePath());
    TextView* text = window->Text();
    QVERIFY(text && !text->IsLoading());
    QCOMPARE(text->VisibleRows().mid(0, 2), (QStringList{"line 000000", "line 000001"}));
    text->verticalScrollBar()->setValue(text->verticalScrollBar()->maximum() / 2);
    QTest::keyClick(text, Qt::Key_PageDown);
    QVERIFY(GuiThreadRuns());
    QVERIFY(text->IsReading());
    QCOMPARE(text->TopLine(), 0); // stays until the middle arrives
    QVERIFY(!window->grab().isNull());
    window.reset(); // closes while the read hangs
    QVERIFY(GuiThreadRuns());
    mount.Drop();
    QCoreApplication::sendPostedEvents(); // the read's late failure, dropped
}

PANTREL_QTEST_MAIN(ViewerTest)
#include "ViewerTest.moc"
