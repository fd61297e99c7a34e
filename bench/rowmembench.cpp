// Whole-process memory of a listing: the growth of the resident set (VmRSS) from
// a pane showing a small folder to the same pane showing FOLDER for the first
// time, listed, sorted and painted, divided by the rows shown. Offscreen.
#include "BenchPane.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <malloc.h>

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
    if (std::getenv("ROWMEM_TRIM")) {
        // What the heaps keep free but resident: the growth once they gave it back.
        malloc_trim(0);
        std::printf("bytes_per_row_after_trim %.1f\n", double(ResidentBytes() - before) / std::max(1, rows));
    }
    if (std::getenv("ROWMEM_SMAPS")) {
        // The resident bytes by kind of mapping, for finding where the bytes are.
        std::ifstream smaps("/proc/self/smaps");
        std::string line, region;
        long long anonBig = 0, anonSmall = 0, files = 0, heap = 0, smallCount = 0;
        unsigned long long lo = 0, hi = 0;
        while (std::getline(smaps, line)) {
            if (!line.empty() && std::isxdigit(uint8_t(line[0])) && line.find('-') != std::string::npos) {
                region = line;
                std::sscanf(line.c_str(), "%llx-%llx", &lo, &hi);
            } else if (line.rfind("Rss:", 0) == 0) {
                const long long kb = std::atoll(line.c_str() + 4);
                const bool anon = region.find('/') == std::string::npos && region.find('[') == std::string::npos;
                if (region.find("[heap]") != std::string::npos)
                    heap += kb;
                else if (!anon)
                    files += kb;
                else if (kb > 1024) {
                    anonBig += kb;
                    std::fprintf(stderr, "%s\n    %lld kB of %llu kB\n", region.c_str(), kb, (hi - lo) / 1024);
                } else {
                    anonSmall += kb;
                    ++smallCount;
                }
            }
        }
        std::fprintf(stderr, "heap %lld kB, big anonymous %lld kB, small anonymous %lld kB in %lld, files %lld kB\n",
            heap, anonBig, anonSmall, smallCount, files);
    }
    if (std::getenv("ROWMEM_CLEAR")) {
        // Leaving the folder: how long the GUI thread takes to let the rows go.
        QElapsedTimer t;
        t.start();
        list->Clear();
        std::printf("clear_ms %.1f\n", t.nsecsElapsed() / 1e6);
    }
    if (std::getenv("ROWMEM_EXIT_NOW"))
        std::exit(0); // leaves the pane as it is, for a heap profiler
    return 0;
}
