// Times the population of one folder by a pane, offscreen: reading, building the
// rows, sorting and the first paint. Prints the best of several runs in
// milliseconds and the heap bytes the rows take per row.
#include "BenchPane.h"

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
    UseOffscreenPlatform();
    QApplication app(argc, argv);
    PrintAlerts();
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    BenchPane bench("/");
    DirView* list = bench.List();
    auto wait = [&] { bench.WaitForListing(); };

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
