// Copies the given entries into a folder with Pantrel's own copy code
// (RunLocalTransfer -> VantorEntry::CopyTo), with a transfer job counting
// progress as the window would, and prints the seconds it took.
// Usage: copybench SOURCE... DESTINATION-FOLDER
#include "fileops/LocalTransfer.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SOURCE... DESTINATION-FOLDER\n", argv[0]);
        return 2;
    }
    std::vector<entry_ref> refs;
    for (int i = 1; i < argc - 1; ++i) {
        entry_ref ref;
        if (RefForPath(argv[i], &ref) != B_OK) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 2;
        }
        refs.push_back(ref);
    }
    TransferJob job; // no asker: a clash is reported, never answered
    auto start = std::chrono::steady_clock::now();
    int done = RunLocalTransfer(refs, argv[argc - 1], TransferKind::Copy, &job);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const TransferProblem& p : job.Problems())
        std::fprintf(stderr, "%s\n", p.DisplayText().toUtf8().constData());
    const TransferJob::Snapshot s = job.Progress();
    std::printf("%.6f\n", seconds);
    std::fprintf(stderr, "copied %d of %zu entries, %lld of %lld bytes\n", done, refs.size(),
        static_cast<long long>(s.overallDone), static_cast<long long>(s.overallTotal));
    return done == int(refs.size()) && job.Problems().empty() ? 0 : 1;
}
