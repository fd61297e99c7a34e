// rowindexbench: what the row index of a listing costs. A pane lists FOLDER
// (offscreen); then, ROUNDS times, the index of its rows is built, every row is
// found by name and by node, and every row is forgotten and learnt again (what a
// live update does to a row that changes). Prints the median times of each step
// and the heap bytes the index holds per row (from mallinfo2, the rows' own
// memory left out; mapped blocks counted).
//   rowindexbench FOLDER [ROUNDS]
#include "BenchPane.h"
#include "panes/RowIndex.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <memory>
#include <string>
#include <vector>

namespace {
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: rowindexbench FOLDER [ROUNDS]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    UseOffscreenPlatform();
    QApplication app(argc, argv);
    PrintAlerts();
    BenchPane bench(argv[1]);
    const DirModel* model = bench.List()->Model();
    std::vector<DirListItem*> rows;
    std::vector<std::string> names;
    for (int i = 0; i < model->CountItems(); ++i) {
        DirListItem* item = model->ItemAt(i);
        if (item->IsParent())
            continue;
        rows.push_back(item);
        names.push_back(item->GetEntryName());
    }
    std::vector<double> build, byName, byNode, relearn;
    size_t bytes = 0;
    int missed = 0;
    for (int r = 0; r < rounds; ++r) {
        const size_t heapBefore = mallinfo2().uordblks + mallinfo2().hblkhd;
        QElapsedTimer t;
        t.start();
        auto index = std::make_unique<RowIndex>(model);
        build.push_back(t.nsecsElapsed() / 1e6);
        bytes = mallinfo2().uordblks + mallinfo2().hblkhd - heapBefore;
        t.restart();
        for (size_t i = 0; i < rows.size(); ++i)
            missed += index->ByName(names[i]) != rows[i];
        byName.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        for (DirListItem* row : rows)
            missed += index->ByNode(row->GetNode()) == nullptr;
        byNode.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        for (DirListItem* row : rows) {
            index->Forget(row);
            index->Learn(row);
        }
        relearn.push_back(t.nsecsElapsed() / 1e6);
        for (size_t i = 0; i < rows.size(); i += 97)
            missed += index->ByName(names[i]) != rows[i];
    }
    std::printf("rows %zu\nbuild_ms %.2f\nby_name_ms %.2f\nby_node_ms %.2f\nforget_learn_ms %.2f\n"
                "index_bytes_per_row %.1f\nmissed %d\n",
        rows.size(), Median(build), Median(byName), Median(byNode), Median(relearn),
        double(bytes) / double(std::max<size_t>(1, rows.size())), missed);
    return missed == 0 ? 0 : 1;
}
