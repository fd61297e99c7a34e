// Live-update catch-up against a fresh listing, in one pane (offscreen).
//
// The pane shows FOLDER, which holds COUNT files named file000000.dat ...; each
// round then
//   1. runs CREATOR, another process, which makes BURST files burst000000.dat ...
//      as fast as it can, and measures the time from its last file to the list
//      holding every row (".." first, then the names in sorted order, each once);
//   2. reads the same folder again in the same pane from scratch (Refresh) and
//      measures the time to the same state of the list, its listing finished;
//   3. has CREATOR remove the burst and waits until the list shows the folder
//      without it (not measured, only checked).
// The rounds alternate the two measurements; the medians, the spread and every
// round are printed. The list is checked row by row, not only counted.
#include "BenchPane.h"

#include <QApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <vector>

namespace {
using Names = std::vector<std::string>;

constexpr int kTimeoutMs = 120000;

int64_t MonotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ".." and then `count` names prefix000000.dat ... (in sorted order already).
Names Numbered(const std::string& prefix, int count)
{
    Names names;
    names.reserve(size_t(count));
    char name[64];
    for (int i = 0; i < count; ++i) {
        std::snprintf(name, sizeof name, "%s%06d.dat", prefix.c_str(), i);
        names.push_back(name);
    }
    return names;
}

// The first row where the list differs from `expected`, or -1 when it holds exactly those rows.
int FirstDifference(DirView* list, const Names& expected)
{
    const int n = std::min(list->CountItems(), int(expected.size()));
    for (int i = 0; i < n; ++i)
        if (list->ItemAt(i)->GetEntryName() != expected[size_t(i)])
            return i;
    return list->CountItems() == int(expected.size()) ? -1 : n;
}

bool Holds(DirView* list, const Names& expected)
{
    return list->CountItems() == int(expected.size()) && FirstDifference(list, expected) < 0;
}

// Runs the event loop until the list holds `expected` and `process` (if any) has
// ended; returns the monotonic time at which the list first held it (checked
// whenever the model or the list reports a change), or 0 on a timeout. With
// `listed`, the list must also have finished a listing started meanwhile (the
// rows it showed before do not count).
int64_t WaitForRows(DirView* list, const Names& expected, QProcess* process, bool listed = false)
{
    bool listingDone = !listed;
    auto holds = [&] { return listingDone && !list->IsListing() && Holds(list, expected); };
    int64_t heldAt = holds() ? MonotonicNs() : 0;
    QEventLoop loop;
    auto check = [&] {
        // The list holds the rows from the moment it reports the change; the
        // row-by-row check that finds out is the benchmark's own time.
        const int64_t now = MonotonicNs();
        if (heldAt == 0 && holds())
            heldAt = now;
        if (heldAt != 0 && (!process || process->state() == QProcess::NotRunning))
            loop.quit();
    };
    QAbstractItemModel* model = list->Model();
    QList<QMetaObject::Connection> connections{
        QObject::connect(model, &QAbstractItemModel::rowsInserted, check),
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, check),
        QObject::connect(model, &QAbstractItemModel::layoutChanged, check),
        QObject::connect(model, &QAbstractItemModel::modelReset, check),
        QObject::connect(model, &QAbstractItemModel::dataChanged, check),
        QObject::connect(list, &DirView::listingFinished, [&](int) {
            listingDone = true;
            check();
        }),
    };
    if (process)
        connections.push_back(QObject::connect(
            process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), check));
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    timeout.start(kTimeoutMs);
    check();
    if (heldAt == 0 || (process && process->state() != QProcess::NotRunning))
        loop.exec();
    for (const auto& c : connections)
        QObject::disconnect(c);
    if (heldAt == 0) {
        const int at = FirstDifference(list, expected);
        std::fprintf(stderr, "the list did not come to hold the %zu rows expected: it has %d, first difference at row %d (%s, expected %s)\n",
            expected.size(), list->CountItems(), at,
            list->ItemAt(at) ? list->ItemAt(at)->GetEntryName().c_str() : "none",
            at >= 0 && at < int(expected.size()) ? expected[size_t(at)].c_str() : "none");
    }
    return heldAt;
}

// Lets whatever the last step left (status changes, the end of a listing) be worked off.
void Settle(DirView* list)
{
    for (;;) {
        QEventLoop loop;
        QTimer::singleShot(300, &loop, &QEventLoop::quit);
        loop.exec();
        if (!list->IsListing() && !list->IsReadingChanges())
            return;
    }
}

struct CreatorRun {
    int64_t lastFileNs = 0;
    double tookMs = 0;
};

bool StartCreator(QProcess& process, const char* program, const char* verb, const char* folder, int count)
{
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, {verb, folder, "burst", QString::number(count)});
    if (!process.waitForStarted()) {
        std::fprintf(stderr, "cannot start %s\n", program);
        return false;
    }
    return true;
}

bool CreatorResult(QProcess& process, CreatorRun* run)
{
    process.waitForFinished();
    const QStringList out = QString::fromUtf8(process.readAllStandardOutput()).split(' ', Qt::SkipEmptyParts);
    if (process.exitCode() != 0 || out.size() < 2) {
        std::fprintf(stderr, "the creator failed (exit code %d)\n", process.exitCode());
        return false;
    }
    run->lastFileNs = out[0].toLongLong();
    run->tookMs = out[1].toDouble() / 1e6;
    return true;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void PrintFigure(const char* label, const std::vector<double>& v)
{
    std::printf("%s_ms %.2f %.2f %.2f\n", label, Median(v), *std::min_element(v.begin(), v.end()),
        *std::max_element(v.begin(), v.end()));
}

int CountEntries(const char* folder)
{
    DIR* d = opendir(folder);
    if (!d)
        return -1;
    int n = 0;
    while (const dirent* e = readdir(d))
        if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..")
            ++n;
    closedir(d);
    return n;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: livebench FOLDER COUNT CREATOR BURST RUNS\n");
        return 2;
    }
    const char* folder = argv[1];
    const int count = std::atoi(argv[2]);
    const char* creatorProgram = argv[3];
    const int burst = std::atoi(argv[4]);
    const int runs = std::atoi(argv[5]);
    if (CountEntries(folder) != count) {
        std::fprintf(stderr, "%s should hold exactly %d entries\n", folder, count);
        return 2;
    }
    UseOffscreenPlatform();
    QApplication app(argc, argv);
    PrintAlerts();

    Names base{".."};
    for (auto& n : Numbered("file", count))
        base.push_back(std::move(n));
    Names withBurst{".."};
    for (auto& n : Numbered("burst", burst))
        withBurst.push_back(std::move(n));
    withBurst.insert(withBurst.end(), base.begin() + 1, base.end());

    BenchPane bench(folder);
    DirView* list = bench.List();
    if (!WaitForRows(list, base, nullptr))
        return 1;
    Settle(list);

    // A listing during a burst is a re-read after the kernel dropped events.
    int listings = 0;
    QObject::connect(list, &DirView::listingFinished, [&](int) { ++listings; });
    int rereads = 0;

    std::vector<double> catchup, relist, created;
    for (int round = 1; round <= runs; ++round) {
        // 1. The burst from another process.
        const int listingsBefore = listings;
        QProcess creator;
        if (!StartCreator(creator, creatorProgram, "create", folder, burst))
            return 1;
        const int64_t caughtUp = WaitForRows(list, withBurst, &creator);
        CreatorRun made;
        if (!caughtUp || !CreatorResult(creator, &made))
            return 1;
        catchup.push_back(std::max<int64_t>(0, caughtUp - made.lastFileNs) / 1e6);
        created.push_back(made.tookMs);
        Settle(list);
        const bool reread = listings != listingsBefore;
        rereads += reread ? 1 : 0;

        // 2. The same folder read again from scratch.
        const int64_t start = MonotonicNs();
        list->Refresh();
        const int64_t listed = WaitForRows(list, withBurst, nullptr, true);
        if (!listed)
            return 1;
        relist.push_back((listed - start) / 1e6);
        Settle(list);

        std::printf("round %d: creator %.1f ms for %d files, catch-up %.2f ms%s, relist %.2f ms\n", round, made.tookMs,
            burst, catchup.back(), reread ? " (events dropped: read again)" : "", relist.back());
        std::fflush(stdout);

        // 3. Back to the folder without the burst.
        QProcess remover;
        if (!StartCreator(remover, creatorProgram, "remove", folder, burst))
            return 1;
        CreatorRun removed;
        if (!WaitForRows(list, base, &remover) || !CreatorResult(remover, &removed))
            return 1;
        Settle(list);
    }
    std::printf("rows_checked %zu\n", withBurst.size());
    std::printf("rereads %d\n", rereads);
    PrintFigure("creator", created);
    PrintFigure("catchup", catchup);
    PrintFigure("relist", relist);
    return 0;
}
