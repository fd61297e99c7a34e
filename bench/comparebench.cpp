// Compares two folder trees with the folder comparison (no window), for
// compare.sh: prints the relative name of every entry that differs, one per
// line in name order, and nothing else.
// Usage: comparebench quick|content LEFT RIGHT
#include "fileops/FolderCompare.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 4 || (std::strcmp(argv[1], "quick") != 0 && std::strcmp(argv[1], "content") != 0)) {
        std::fprintf(stderr, "usage: comparebench quick|content LEFT RIGHT\n");
        return 2;
    }
    CompareOptions options;
    options.byContent = std::strcmp(argv[1], "content") == 0;
    options.subfolders = true;
    const FolderComparison comparison = CompareFolders({argv[2], argv[3]}, options);
    for (const std::string& problem : comparison.problems)
        std::fprintf(stderr, "%s\n", problem.c_str());
    for (const ComparedEntry& entry : comparison.entries)
        if (entry.differs)
            std::printf("%s\n", entry.name.c_str());
    return comparison.problems.empty() ? 0 : 1;
}
