// viewerbench: opens a file in Pantrel's viewer window (offscreen) and reports the
// time until its first screen is drawn, the best of several runs, for viewer.sh.
// Usage: viewerbench text|image PATH [RUNS]   Prints "viewer_ms <ms>".
#include "info/TextView.h"
#include "info/ViewerWindow.h"
#include "info/iview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <cstdio>
#include <cstdlib>
#include <string>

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
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    // The first window pays for the font database and the style: not the viewer's work.
    { QWidget warm; warm.show(); warm.grab(); }
    double best = -1;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        auto* window = new ViewerWindow(QRect(50, 50, 250, 450), path);
        window->show();
        if (image) {
            TImageView* view = window->Image();
            if (!view) {
                std::fprintf(stderr, "not shown as an image\n");
                return 1;
            }
            if (view->LoadState() == TImageView::State::Loading) {
                QSignalSpy loaded(view, &TImageView::Loaded);
                loaded.wait(120000);
            }
            if (view->LoadState() != TImageView::State::Ready) {
                std::fprintf(stderr, "image not decoded: %s\n", qPrintable(view->ErrorText()));
                return 1;
            }
        }
        window->grab(); // draws the first screen
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        if (best < 0 || ms < best)
            best = ms;
        delete window;
    }
    std::printf("viewer_ms %.2f\n", best);
    return 0;
}
