// ftpbench: one FTP transfer with the client, for ftp.sh (no window).
//   ftpbench get    PORT REMOTE LOCALDIR      download one file
//   ftpbench put    PORT LOCALFILE            upload one file into /
//   ftpbench getdir PORT REMOTEDIR LOCALDIR   download every file of a folder
//   ftpbench putdir PORT LOCALDIR REMOTEDIR   upload every file of a folder
// Connects to 127.0.0.1 as user "user", password "secret"; active data
// connections (passive with FTPBENCH_PASSIVE=1) and binary transfers, as the
// transfer window uses them.
#include "ftp/FtpListing.h"
#include "ftp/clsFTP.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: ftpbench get|put|getdir|putdir PORT ARGS...\n");
        return 2;
    }
    const std::string mode = argv[1];
    // FTPBENCH_PASSIVE=1: passive data connections instead.
    const bool passive = std::getenv("FTPBENCH_PASSIVE") && std::strcmp(std::getenv("FTPBENCH_PASSIVE"), "1") == 0;
    clsFTP ftp("127.0.0.1", uint32_t(std::atoi(argv[2])), nullptr, 0, 60000, nullptr, nullptr);
    if (int r = ftp.Connect("user", "secret"); r != 0) {
        std::fprintf(stderr, "connect: %d\n", r);
        return 1;
    }
    int r = 0;
    if (mode == "get" && argc == 5) {
        std::string remote = argv[3];
        std::string name = remote.substr(remote.rfind('/') + 1);
        r = ftp.Download(remote, argv[4], name, true, passive);
    } else if (mode == "put" && argc == 4) {
        std::string local = argv[3];
        r = ftp.Upload(local, local.substr(local.rfind('/') + 1), true, passive);
    } else if (mode == "getdir" && argc == 5) {
        std::string listing;
        r = ftp.ChangeDir(argv[3]);
        if (r == 0)
            r = ftp.List(nullptr, listing, passive);
        for (const FtpListEntry& e : ParseFtpListing(listing)) {
            if (r != 0)
                break;
            if (!e.isDir && FtpIsPlainName(e.name))
                r = ftp.Download(e.name, argv[4], e.name, true, passive);
        }
    } else if (mode == "putdir" && argc == 5) {
        r = ftp.MakeDir(argv[4]);
        if (r == 0 || r == 550)
            r = ftp.ChangeDir(argv[4]);
        DIR* d = opendir(argv[3]);
        while (dirent* e = d && r == 0 ? readdir(d) : nullptr) {
            if (e->d_type == DT_REG)
                r = ftp.Upload(std::string(argv[3]) + "/" + e->d_name, e->d_name, true, passive);
        }
        if (d)
            closedir(d);
    } else {
        std::fprintf(stderr, "bad arguments\n");
        return 2;
    }
    if (r != 0)
        std::fprintf(stderr, "%s: %d (%s)\n", mode.c_str(), r, ftp.ReplyText().c_str());
    ftp.Disconnect();
    return r == 0 ? 0 : 1;
}
