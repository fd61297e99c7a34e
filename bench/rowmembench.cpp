// Whole-process memory of a listing: the growth of the resident set (VmRSS) from
// a pane showing a small folder to the same pane showing FOLDER for the first
// time, listed, sorted and painted, divided by the rows shown. Offscreen.
#include "BenchPane.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <malloc.h>

namespace {
// The resident set size of this process in bytes, from /proc/self/status.
long long ResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atoll(line.c_str() + 6) * 1024;
    return -1;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: rowmembench FOLDER\n");
        return 2;
    }
    UseOffscreenPlatform();
    QApplication app(argc, argv);
    PrintAlerts();
    BenchPane bench("/");
    DirView* list = bench.List();
    list->viewport()->repaint();
    QCoreApplication::processEvents();
    if (std::getenv("ROWMEM_MALLOC_STATS")) malloc_stats();
    const long long before = ResidentBytes();
    list->SetPath(argv[1]);
    bench.WaitForListing();
    list->viewport()->repaint();
    QCoreApplication::processEvents();
    const long long after = ResidentBytes();
    const int rows = list->CountItems();
    if (std::getenv("ROWMEM_MALLOC_STATS")) malloc_stats();
    std::printf("rows %d\nrss_before %lld\nrss_after %lld\nbytes_per_row %.1f\n", rows, before, after,
        double(after - before) / std::max(1, rows));
    if (std::getenv("ROWMEM_EXIT_NOW"))
        std::exit(0); // leaves the pane as it is, for a heap profiler
    return 0;
}
