// viewerbench: opens a file in Pantrel's viewer window (offscreen) and reports the
// time from creating the window until its first screen is drawn, for viewer.sh.
// An image counts once it is decoded into pixels and drawn; a text once its
// first screen is drawn. Before the timed open the program opens a small file
// of the same kind untimed, as a running program has loaded its fonts, style,
// type database and image readers already.
// Usage: viewerbench text|image PATH [RUNS]   Prints "viewer_ms <ms>" per run.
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

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
// Opens `path` and returns the milliseconds until the first screen is drawn, or -1.
double OpenOnce(const std::string& path, bool image)
{
    QElapsedTimer timer;
    timer.start();
    auto* window = new ViewerWindow(QRect(50, 50, 250, 450), path);
    window->show();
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
    for (int i = 0; i < runs; ++i) {
        const double ms = OpenOnce(path, image);
        if (ms < 0)
            return 1;
        std::printf("viewer_ms %.2f\n", ms);
    }
    return 0;
}
