// What the pane benchmarks share: an offscreen application whose alerts go to
// stderr, and one pane in a window of a fixed size.
#pragma once
#include "panes/DirPane.h"
#include "panes/DirView.h"
#include "platform/Alerts.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

// A size line of /proc/self/status ("VmRSS:", "VmHWM:", ...) in bytes.
inline long long StatusBytes(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t len = std::char_traits<char>::length(key);
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::atoll(line.c_str() + len) * 1024;
    return -1;
}

// The resident set size of this process in bytes.
inline long long ResidentBytes()
{
    return StatusBytes("VmRSS:");
}

// Call before the QApplication is made.
inline void UseOffscreenPlatform()
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
}

// Alerts never wait for an answer in a benchmark.
inline void PrintAlerts()
{
    SetAlertResponder([](const AlertRecord& a) {
        std::fprintf(stderr, "alert: %s\n", a.text.c_str());
        return 0;
    });
}

// One pane on `path` in an 800 x 900 window, its first listing done.
struct BenchPane {
    QWidget window;
    DirPane pane;

    explicit BenchPane(const char* path) : pane(path, "pane1", "1", &window)
    {
        window.resize(800, 900);
        pane.setGeometry(0, 0, 800, 900);
        window.show();
        WaitForListing();
    }

    DirView* List() { return pane.GetDirView(); }

    void WaitForListing()
    {
        while (List()->IsListing())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
};
