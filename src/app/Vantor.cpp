// Pantrel: a keyboard-driven, multi-pane file manager.
#include "app/LaunchArguments.h"
#include "app/SingleLaunch.h"
#include "app/VantorApplication.h"
#include "platform/Worker.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
// The folders a later launch hands over. Options ("-platform xcb" and the like)
// are for the instance that creates the window; they are not folders.
std::vector<std::string> FoldersToHandOver(int argc, char** argv)
{
    std::vector<std::string> folders;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '-')
            folders.push_back(FolderFromArgument(argv[i]));
    }
    return folders;
}
} // namespace

int main(int argc, char** argv)
{
    // Decided before the application object exists: a launch that hands its
    // folders over needs no display and must not write the settings file.
    SingleLaunch launch;
    switch (launch.Claim(FoldersToHandOver(argc, argv))) {
    case SingleLaunch::Role::HandedOver:
        return 0;
    case SingleLaunch::Role::NoAnswer:
        std::fprintf(stderr, "pantrel: another Pantrel holds %s but does not answer; starting a window of its own\n",
            launch.SocketPath().c_str());
        break;
    case SingleLaunch::Role::First:
    case SingleLaunch::Role::Alone:
        break;
    }

    VantorApplication app(argc, argv);
    // Arguments are kept as bytes; Qt's own options were removed by QApplication.
    app.ArgvReceived(FoldersFromArguments(argc, argv));
    launch.Listen([&app](const std::vector<std::string>& folders) { app.FoldersHandedOver(folders); });
    const int status = app.exec();
    // The settings were saved when the window closed. A worker stuck in a system
    // call (a dead network mount) is not waited for beyond the bound: the process
    // then ends without running destructors under that thread (the stale socket
    // of the single launch is taken over by the next launch).
    if (!WorkerPool::Shared().Shutdown(WorkerPool::kQuitBound)) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
