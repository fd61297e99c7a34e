// Times one population of a folder by a pane, offscreen, in a fresh process:
// reading, building the rows, ordering them and the first paint, from the call
// that shows the folder to the painted list. Meanwhile a 1 ms timer on the GUI
// thread records the longest gap between its ticks (the longest stall of the
// window), and the process's resident memory is read before and after (the
// growth divided by the rows listed is the memory a row costs, everything
// included). The whole process's resident memory is read too: its peak
// (VmHWM, start-up included) and, once the loop has been idle for a moment
// after the listing, its resident set (VmRSS), each divided by the rows.
// Prints "key value" lines; with --order FILE also writes the names of the
// rows as listed, one a line (the ".." row left out), to check the order.
//
//   listbench FOLDER [--order FILE]
#include "BenchPane.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: listbench FOLDER [--order FILE]\n");
        return 2;
    }
    const char* folder = argv[1];
    const char* orderFile = nullptr;
    for (int i = 2; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--order") == 0)
            orderFile = argv[i + 1];
    UseOffscreenPlatform();
    QApplication app(argc, argv);
    PrintAlerts();
    BenchPane bench("/");
    DirView* list = bench.List();
    QCoreApplication::processEvents();

    QElapsedTimer clock;
    qint64 lastTick = -1, longestGap = 0, firstRows = -1;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (lastTick >= 0)
            longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
    });
    int batches = 0;
    QObject::connect(list->Model(), &QAbstractItemModel::rowsInserted, [&] {
        ++batches;
        if (firstRows < 0 && list->CountItems() > 1)
            firstRows = clock.nsecsElapsed();
    });

    const long long before = ResidentBytes();
    QEventLoop loop;
    QObject::connect(list, &DirView::listingFinished, &loop, &QEventLoop::quit);
    clock.start();
    probe.start();
    lastTick = 0;
    list->SetPath(folder);
    if (list->IsListing())
        loop.exec();
    list->viewport()->repaint(); // the first paint of the complete list
    const qint64 done = clock.nsecsElapsed();
    // The stall check runs on until the loop is idle again.
    QCoreApplication::processEvents();
    const qint64 gapAtEnd = clock.nsecsElapsed() - lastTick;
    longestGap = std::max(longestGap, gapAtEnd);
    probe.stop();
    const long long after = ResidentBytes();
    // Idle: what the listing left behind once nothing is pending.
    {
        QEventLoop idle;
        QTimer::singleShot(300, &idle, &QEventLoop::quit);
        idle.exec();
    }
    const long long idleBytes = ResidentBytes();
    const long long peakBytes = StatusBytes("VmHWM:");

    const int rows = list->CountItems();
    std::printf("pantrel_ms %.2f\n", done / 1e6);
    std::printf("first_rows_ms %.2f\n", firstRows < 0 ? -1.0 : firstRows / 1e6);
    std::printf("stall_ms %.2f\n", longestGap / 1e6);
    std::printf("rows %d\n", rows);
    std::printf("batches %d\n", batches);
    std::printf("sorted %d\n", list->Model()->IsSorted() ? 1 : 0);
    std::printf("rss_growth %lld\n", after - before);
    std::printf("bytes_per_row %.0f\n", double(after - before) / std::max(1, rows));
    std::printf("rss_idle %lld\n", idleBytes);
    std::printf("rss_peak %lld\n", peakBytes);
    std::printf("idle_bytes_per_row %.0f\n", double(idleBytes) / std::max(1, rows));
    std::printf("peak_bytes_per_row %.0f\n", double(peakBytes) / std::max(1, rows));
    if (orderFile) {
        FILE* f = std::fopen(orderFile, "w");
        if (!f) {
            std::perror(orderFile);
            return 1;
        }
        for (int i = 0; i < rows; ++i) {
            const DirListItem* item = list->ItemAt(i);
            if (!item->IsParent())
                std::fprintf(f, "%s\n", item->GetEntryName().c_str());
        }
        std::fclose(f);
    }
    return 0;
}
