// Live-update catch-up: a pane shows a folder of 100,000 files (offscreen); another
// process creates 10,000 more; we measure how long after the last creation the
// list holds every row in sorted order. Prints the catch-up and creation times.
#include "BenchPane.h"

#include <QApplication>
#include <QProcess>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {
int64_t MonotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: livebench FOLDER CREATOR-SCRIPT\n");
        return 2;
    }
    UseOffscreenPlatform();
    QApplication app(argc, argv);
    PrintAlerts();
    BenchPane bench(argv[1]);
    DirView* list = bench.List();
    const int before = list->CountItems();

    // The creator prints "<ns of the last creation> <ns it took>" (CLOCK_MONOTONIC).
    QProcess creator;
    creator.start("python3", {argv[2], argv[1]});
    const int expected = before + 10000;
    int64_t doneAt = 0;
    while (doneAt == 0 || creator.state() != QProcess::NotRunning) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (doneAt == 0 && list->CountItems() == expected && list->Model()->IsSorted())
            doneAt = MonotonicNs();
        if (doneAt == 0 && creator.state() == QProcess::NotRunning && list->CountItems() > expected)
            break;
    }
    const QStringList out = QString::fromUtf8(creator.readAllStandardOutput()).split(' ', Qt::SkipEmptyParts);
    if (out.size() < 2 || doneAt == 0) {
        std::fprintf(stderr, "the list did not catch up (%d rows of %d)\n", list->CountItems(), expected);
        return 1;
    }
    const double lastCreation = out[0].toDouble();
    const double createMs = out[1].toDouble() / 1e6;
    const double catchupMs = std::max(0.0, (double(doneAt) - lastCreation) / 1e6);
    std::printf("create_ms %.2f\ncatchup_ms %.2f\n", createMs, catchupMs);
    return 0;
}
