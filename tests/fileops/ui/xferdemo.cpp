// xferdemo: a manual demonstration of the transfer window (not installed, not a
// test). It makes a folder of fixture files under the temporary folder and opens
// a CopyWin that copies them slowly, started through StartTransfer from a plain
// window that stands in for the main window, so the transfer window (transient
// for it) can be watched or captured:
//   xferdemo            copy a big file and a few small ones
//   xferdemo --clash    the same, with the big file already at the destination,
//                       so the "Item Exists" question comes up first
//   xferdemo --pause    presses Pause after two seconds
// The copy is slowed by sleeping on the work thread after every chunk.
#include "fileops/CopyWin.h"
#include "fileops/StartTransfer.h"
#include "platform/gui/WidgetAlerts.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QToolButton>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr off_t kBigFileSize = off_t(256) * 1024 * 1024;
constexpr auto kChunkDelay = std::chrono::milliseconds(25);
constexpr int kSmallFiles = 4;

void MakeSizedFile(const std::string& path, off_t size)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::ftruncate(fd, size) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    ::close(fd);
}
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    InstallWidgetAlerts();
    const std::string option = argc > 1 ? argv[1] : "";
    const bool clash = option == "--clash";

    const char* tmp = std::getenv("TMPDIR");
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/xferdemo.XXXXXX";
    if (!::mkdtemp(base.data()))
        return 1;
    const std::string src = base + "/Downloads", dst = base + "/Backup";
    ::mkdir(src.c_str(), 0755);
    ::mkdir(dst.c_str(), 0755);
    MakeSizedFile(src + "/debian-12.4.0-amd64-netinst.iso", kBigFileSize);
    for (int i = 1; i <= kSmallFiles; ++i)
        MakeSizedFile(src + "/notes-" + std::to_string(i) + ".txt", 4096 * i);
    if (clash) {
        MakeSizedFile(dst + "/debian-12.4.0-amd64-netinst.iso", kBigFileSize / 2);
        struct timespec old[2] = {{0, UTIME_OMIT}, {1600000000, 0}};
        ::utimensat(AT_FDCWD, (dst + "/debian-12.4.0-amd64-netinst.iso").c_str(), old, 0);
    }

    TransferRequest request;
    request.source = src;
    request.destination = dst;
    for (const char* name : {"debian-12.4.0-amd64-netinst.iso", "notes-1.txt", "notes-2.txt", "notes-3.txt",
             "notes-4.txt"}) {
        entry_ref ref;
        RefForPath(src + "/" + name, &ref);
        request.entries.push_back(ref);
    }

    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QLabel mainWindow(QStringLiteral("Pantrel"));
    mainWindow.setWindowTitle(QStringLiteral("Pantrel"));
    mainWindow.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    mainWindow.setGeometry(screen.adjusted(screen.width() / 8, screen.height() / 8, -screen.width() / 8,
        -screen.height() / 8));
    mainWindow.show();
    CopyWin* window = StartTransfer(&mainWindow, "Copy", request);
    window->Job()->onProgress = [] { std::this_thread::sleep_for(kChunkDelay); };
    if (option == "--pause")
        QTimer::singleShot(2000, window, [window] { window->PauseButton()->click(); });
    QObject::connect(window, &CopyWin::finished, &app, [] { QTimer::singleShot(0, qApp, &QApplication::quit); });
    const int result = app.exec();
    std::string cleanup = base;
    std::filesystem::remove_all(cleanup);
    return result;
}
