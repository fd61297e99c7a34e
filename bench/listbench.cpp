// Times the population of one folder by a pane, offscreen: reading, building the
// rows, sorting and the first paint. Prints the best of several runs in
// milliseconds and the heap bytes the rows take per row.
#include "panes/DirPane.h"
#include "panes/DirView.h"
#include "platform/Alerts.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <malloc.h>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: listbench FOLDER [RUNS]\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    SetAlertResponder([](const AlertRecord& a) {
        std::fprintf(stderr, "alert: %s\n", a.text.c_str());
        return 0;
    });
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    QWidget window;
    window.resize(800, 900);
    window.show();
    DirPane pane("/", "pane1", "1", &window);
    pane.setGeometry(0, 0, 800, 900);
    pane.show();
    DirView* list = pane.GetDirView();
    auto wait = [&] {
        while (list->IsListing())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    wait();

    double best = 1e18;
    double bytesPerRow = 0;
    for (int run = 0; run < runs; ++run) {
        list->SetPath("/"); // leave, so the next run lists anew
        wait();
        list->Clear();
        QCoreApplication::processEvents();
        malloc_trim(0);
        const size_t before = mallinfo2().uordblks;
        QElapsedTimer timer;
        timer.start();
        list->SetPath(argv[1]);
        wait();
        list->viewport()->repaint(); // the first paint of the sorted list
        const double ms = timer.nsecsElapsed() / 1e6;
        const size_t after = mallinfo2().uordblks;
        best = std::min(best, ms);
        bytesPerRow = double(after - before) / std::max(1, list->CountItems());
        std::fprintf(stderr, "run %d: %.1f ms, %d rows\n", run + 1, ms, list->CountItems());
    }
    std::printf("pantrel_ms %.2f\nbytes_per_row %.0f\n", best, bytesPerRow);
    return 0;
}
