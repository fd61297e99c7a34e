// zipbench: Pantrel's zip code without a window, for zip.sh.
//   zipbench pack ARCHIVE ROOT/ PATH...   pack PATHs with names relative to ROOT/
//   (ZIPBENCH_THREADS=N: N threads deflate or unpack)
//   zipbench unpack ARCHIVE DEST           unpack every member into DEST
//   zipbench list ARCHIVE                  list the archive's root rows
#include "archive/ZipListing.h"
#include "archive/unzipper.h"
#include "archive/zipper.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The mode is chosen by its name together with the argument count: pack takes at least five,
// unpack exactly four and list exactly three, so "list a.zip extra" falls through to the usage
// line. The exit status is 0 for success, 1 when the archive work failed and 2 for wrong usage.
int main(int argc, char** argv)
{
    if (argc >= 5 && std::strcmp(argv[1], "pack") == 0) {
        clsZipper zipper(argv[2], "Pantrel Zip File");
        if (!zipper.InitCheck()) {
            std::fprintf(stderr, "%s\n", zipper.CreateError().c_str());
            return 1;
        }
        // Unset, the variable leaves the zipper's own thread count in place.
        if (const char* threads = std::getenv("ZIPBENCH_THREADS"))
            zipper.SetThreads(unsigned(std::atoi(threads)));
        zipper.SetFileRoot(argv[3]);
        for (int i = 4; i < argc; ++i)
            zipper.AddFile(argv[i]);
        // Close comes after the members are processed, and its result alone decides the exit
        // status. The problems printed below do not change it by themselves.
        zipper.ProcessFile();
        const bool closed = zipper.Close();
        for (const ArchiveProblem& p : zipper.Problems())
            std::fprintf(stderr, "%s: %s\n", p.path.c_str(), p.text.c_str());
        return closed ? 0 : 1;
    }
    if (argc == 4 && std::strcmp(argv[1], "unpack") == 0) {
        std::vector<ZipMember> members;
        std::string error;
        if (!ReadZipMembers(argv[2], &members, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        clsUnZipper unzipper(argv[2]);
        if (const char* threads = std::getenv("ZIPBENCH_THREADS"))
            unzipper.SetThreads(unsigned(std::atoi(threads)));
        // The root rows are enough to unpack everything, as a row marked as a folder stands for
        // what lies beneath it: a/b, a/c and d give the rows a and d.
        for (const ZipRow& row : ZipRowsOf(members, ""))
            unzipper.AddFileToUnzip(row.name.c_str(), row.folder);
        // DEST gets a closing slash here, so "out" is passed on as "out/".
        const bool ok = unzipper.ProcessFile((std::string(argv[3]) + "/").c_str()).Whole();
        for (const ArchiveProblem& p : unzipper.Problems())
            std::fprintf(stderr, "%s: %s\n", p.path.c_str(), p.text.c_str());
        return ok ? 0 : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "list") == 0) {
        std::vector<ZipMember> members;
        std::string error;
        if (!ReadZipMembers(argv[2], &members, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        std::printf("%zu members, %zu rows at the root\n", members.size(), ZipRowsOf(members, "").size());
        return 0;
    }
    std::fprintf(stderr, "usage: zipbench pack ARCHIVE ROOT/ PATH... | unpack ARCHIVE DEST | list ARCHIVE\n");
    return 2;
}
