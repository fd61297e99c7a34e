// The quick filter and the typed path's completion, timed in one offscreen pane
// (bench/navigate.sh runs it and prints the lines).
//   navbench filter ROWS RUNS   a list of ROWS rows made in memory; each run
//       types one letter into the quick filter and times the key's handling
//       and the list drawn again (the GUI thread is busy for all of it)
//   navbench complete FOLDER PREFIX RUNS   reads FOLDER's subfolders once,
//       then times typing the last letter of PREFIX into the path field until
//       its completions are shown and drawn
// Prints "round N: X ms" per run and "median: X ms".
#include "BenchPane.h"

#include "panes/BarField.h"
#include "panes/PathCompleter.h"
#include "panes/PtlFtr.h"

#include <QElapsedTimer>
#include <QListWidget>
#include <QTest>

#include <algorithm>
#include <random>
#include <sys/stat.h>
#include <vector>

namespace {
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void Report(const std::vector<double>& times)
{
    for (size_t i = 0; i < times.size(); ++i)
        std::printf("round %zu: %.1f ms\n", i + 1, times[i]);
    std::printf("median: %.1f ms\n", Median(times));
}

// ROWS file rows with names of 6 to 14 letters, one in 26 holding no "q".
void FillRows(DirView* list, int rows)
{
    list->Clear();
    std::mt19937 random(7);
    const char letters[] = "abcdefghijklmnoprstuvwxyz"; // no q: typed "q" matches the rows given one
    RowBatch batch;
    batch.reserve(size_t(rows) + 1);
    batch.push_back(std::make_unique<DirListItem>());
    struct stat st {};
    st.st_mode = S_IFREG | 0644;
    for (int i = 0; i < rows; ++i) {
        std::string name;
        const int length = 6 + int(random() % 9);
        for (int k = 0; k < length; ++k)
            name += letters[random() % (sizeof letters - 1)];
        if (random() % 26 == 0)
            name[random() % name.size()] = 'q';
        name += std::to_string(i);
        st.st_size = off_t(random() % 100000);
        st.st_ino = ino_t(i + 2);
        batch.push_back(std::make_unique<DirListItem>(name, st, nullptr));
    }
    list->Model()->AddRows(batch);
    list->Model()->SortItems();
}

void Drawn(QWidget* widget)
{
    QCoreApplication::processEvents();
    widget->repaint();
}
} // namespace

int main(int argc, char** argv)
{
    UseOffscreenPlatform();
    QApplication app(argc, argv);
    PrintAlerts();
    if (argc >= 4 && std::string(argv[1]) == "filter") {
        const int rows = std::atoi(argv[2]);
        const int runs = std::atoi(argv[3]);
        BenchPane bench("/");
        FillRows(bench.List(), rows);
        std::vector<double> times;
        for (int r = 0; r < runs; ++r) {
            bench.pane.OpenFilter();
            BarField* field = bench.pane.Footer()->FilterField();
            Drawn(&bench.window);
            QElapsedTimer timer;
            timer.start();
            QTest::keyClick(field, Qt::Key_Q);
            Drawn(&bench.window);
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
            const int shown = bench.List()->CountItems();
            if (r == 0)
                std::fprintf(stderr, "%d of %d rows shown\n", shown - 1, rows);
            QTest::keyClick(field, Qt::Key_Escape);
            Drawn(&bench.window);
            if (bench.List()->CountItems() != rows + 1) {
                std::fprintf(stderr, "the filter did not clear\n");
                return 1;
            }
        }
        Report(times);
        return 0;
    }
    if (argc >= 5 && std::string(argv[1]) == "complete") {
        const std::string folder = argv[2];
        const QString prefix = QString::fromUtf8(argv[3]);
        const int runs = std::atoi(argv[4]);
        BenchPane bench(folder.c_str());
        DirPane& pane = bench.pane;
        auto settle = [&] {
            while (pane.Completer()->IsReading())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            Drawn(&bench.window);
        };
        // The folder read once: every completion after comes from memory.
        pane.OpenPathField();
        QTest::keyClicks(pane.PathField(), QString::fromStdString(folder + "/"));
        settle();
        std::vector<double> times;
        for (int r = 0; r < runs; ++r) {
            pane.PathField()->setText(QString::fromStdString(folder + "/") + prefix.left(prefix.size() - 1));
            QElapsedTimer timer;
            timer.start();
            QTest::keyClicks(pane.PathField(), prefix.right(1));
            settle();
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
            if (r == 0)
                std::fprintf(stderr, "%d completions of \"%s\"\n", pane.Completions()->count(), argv[3]);
            if (pane.Completions()->count() == 0) {
                std::fprintf(stderr, "no completions\n");
                return 1;
            }
        }
        Report(times);
        return 0;
    }
    std::fprintf(stderr, "usage: navbench filter ROWS RUNS | navbench complete FOLDER PREFIX RUNS\n");
    return 2;
}
