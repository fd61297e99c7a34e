// viewerbench: opens a file in Pantrel's viewer window (offscreen) and reports the
// time from creating the window until its first screen is drawn, for viewer.sh.
// An image counts once it is decoded into pixels and drawn; a text once its
// first part has been read (on a worker) and its first screen drawn. Before the
// timed opens the program opens a small file of the same kind untimed, as a
// running program has loaded its fonts, style, type database and image readers
// already.
//
// With a reference command after "--", the program takes turns between running
// that command (its whole process, spawned and waited for) and opening the file,
// swapping the order every round, and times both with the same clock.
// Usage: viewerbench text|image PATH [RUNS [-- COMMAND ARGS...]]
// Prints "viewer_ms <ms>" (and "reference_ms <ms>") per run.
#include "info/TextView.h"
#include "info/ViewerWindow.h"
#include "info/iview.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {
// Opens `path` and returns the milliseconds until the first screen is drawn, or -1.
double OpenOnce(const std::string& path, bool image)
{
    QElapsedTimer timer;
    timer.start();
    auto* window = new ViewerWindow(QRect(50, 50, 250, 450), path);
    window->show();
    // The type, and then a text's first part, are read on workers.
    if (window->IsIdentifying()) {
        QSignalSpy opened(window, &ViewerWindow::Opened);
        opened.wait(300000);
    }
    double textMs = -1;
    if (!image && window->Text() && window->Text()->IsLoading()) {
        // The first screen is drawn as the text arrives, before the event loop
        // goes on (and paints the window itself).
        QObject::connect(window->Text(), &TextView::Loaded, window, [&] {
            window->grab();
            textMs = double(timer.nsecsElapsed()) / 1e6;
        });
        QSignalSpy loaded(window->Text(), &TextView::Loaded);
        loaded.wait(300000);
    }
    if (!image && (!window->Text() || window->Text()->IsLoading())) {
        std::fprintf(stderr, "%s: not shown as a text\n", path.c_str());
        delete window;
        return -1;
    }
    if (textMs >= 0) {
        delete window;
        return textMs;
    }
    if (image) {
        TImageView* view = window->Image();
        if (!view) {
            std::fprintf(stderr, "%s: not shown as an image\n", path.c_str());
            delete window;
            return -1;
        }
        if (view->LoadState() == TImageView::State::Loading) {
            QSignalSpy loaded(view, &TImageView::Loaded);
            loaded.wait(300000);
        }
        if (view->LoadState() != TImageView::State::Ready) {
            std::fprintf(stderr, "%s: image not decoded: %s\n", path.c_str(), qPrintable(view->ErrorText()));
            delete window;
            return -1;
        }
    }
    window->grab(); // draws the first screen
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    delete window;
    return ms;
}
// Runs `argv` with its output thrown away; the wall-clock milliseconds, or -1.
double RunOnce(const std::vector<char*>& argv)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        std::fprintf(stderr, "%s: %s\n", argv[0], std::strerror(error));
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0]);
        return -1;
    }
    return ms;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: viewerbench text|image PATH [RUNS]\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool image = std::string(argv[1]) == "image";
    const std::string path = argv[2];
    const int runs = argc > 3 ? std::atoi(argv[3]) : 1;
    std::vector<char*> reference;
    for (int i = 4; i < argc; ++i)
        if (i > 4 || std::strcmp(argv[i], "--") != 0)
            reference.push_back(argv[i]);
    reference.push_back(nullptr);
    const bool compare = reference.size() > 1;

    QTemporaryDir scratch;
    const std::string small = scratch.path().toStdString() + (image ? "/small.png" : "/small.txt");
    if (image) {
        QImage picture(64, 64, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        picture.save(QString::fromStdString(small), "PNG");
    } else {
        QFile text(QString::fromStdString(small));
        if (text.open(QIODevice::WriteOnly))
            text.write("The quick brown fox jumps over the lazy dog; pack my box with five dozen jugs.\n"
                       "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 0123456789 !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~\n");
    }
    if (OpenOnce(small, image) < 0)
        return 1;
    if (compare && RunOnce(reference) < 0) // its binary and libraries in the cache too
        return 1;
    for (int i = 0; i < runs; ++i) {
        const bool referenceFirst = compare && i % 2 == 0;
        if (referenceFirst) {
            const double ms = RunOnce(reference);
            if (ms < 0)
                return 1;
            std::printf("reference_ms %.2f\n", ms);
        }
        const double ms = OpenOnce(path, image);
        if (ms < 0)
            return 1;
        std::printf("viewer_ms %.2f\n", ms);
        if (compare && !referenceFirst) {
            const double ref = RunOnce(reference);
            if (ref < 0)
                return 1;
            std::printf("reference_ms %.2f\n", ref);
        }
        std::fflush(stdout);
    }
    return 0;
}
