// tarbench: the tar/7z reader without a window, for tar.sh.
//   tarbench list ARCHIVE                  print the members' names, one per line
//   tarbench unpack ARCHIVE DEST [NAME...] unpack the named members (a name ending
//                                          in "/" is a folder) into DEST in one pass,
//                                          as F5 does on the rows marked in a pane
//                                          (the pane listed them when it opened);
//                                          without names, every root row after a
//                                          listing pass
#include "archive/TarReader.h"
#include "archive/ZipListing.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    if (std::strcmp(argv[1], "list") == 0) {
        clsTarReader lister(argv[2]);
        std::vector<TarMember> members;
        if (!lister.ReadMembers(&members)) {
            std::fprintf(stderr, "%s\n", lister.OpenError().c_str());
            return 1;
        }
        for (const TarMember& m : members)
            std::printf("%s\n", m.name.c_str());
        return 0;
    }
    if (std::strcmp(argv[1], "unpack") == 0 && argc >= 4) {
        clsTarReader reader(argv[2]);
        if (argc > 4) {
            for (int i = 4; i < argc; ++i) {
                std::string name = argv[i];
                const bool folder = name.size() > 1 && name.back() == '/';
                if (folder)
                    name.pop_back();
                reader.AddFileToUnpack(name, folder);
            }
        } else {
            clsTarReader lister(argv[2]);
            std::vector<TarMember> members;
            if (!lister.ReadMembers(&members)) {
                std::fprintf(stderr, "%s\n", lister.OpenError().c_str());
                return 1;
            }
            for (const ZipRow& row : ZipRowsOf(clsTarReader::AsListing(members), ""))
                reader.AddFileToUnpack(row.name, row.folder);
        }
        const bool whole = reader.Unpack(argv[3]).Whole();
        for (const ArchiveProblem& p : reader.Problems())
            std::fprintf(stderr, "%s: %s\n", p.path.c_str(), p.text.c_str());
        return whole ? 0 : 1;
    }
    return 2;
}
