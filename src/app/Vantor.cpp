// Pantrel: a keyboard-driven, multi-pane file manager.
#include "app/FileManagerService.h"
#include "app/LaunchArguments.h"
#include "app/SingleLaunch.h"
#include "app/VantorApplication.h"
#include "app/VantorWindow.h"
#include "platform/Worker.h"

#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
constexpr int kNoDisplayStatus = 1;
QtMessageHandler gQtHandler = nullptr; // the handler in place before StartupMessages

// While the application object is made: Qt's platform integration fails with a
// fatal message that blames the installation when there is no display to reach.
// The user is told plainly instead, and the program ends. The platform plugin's
// own warnings wait until it is known whether a window could be opened.
struct HeldMessage {
    QtMsgType type;
    std::string category;
    QString text;
};
std::vector<HeldMessage> gHeld;

void StartupMessages(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg && text.contains("platform plugin")) {
        const std::string said = NoDisplayText(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"));
        std::fputs(said.c_str(), stderr);
        std::fflush(stderr);
        _exit(kNoDisplayStatus);
    }
    const std::string category = context.category ? context.category : "";
    if (type != QtFatalMsg && category.rfind("qt.qpa", 0) == 0) {
        gHeld.push_back({type, category, text});
        return;
    }
    if (gQtHandler)
        gQtHandler(type, context, text);
    else
        std::fprintf(stderr, "%s\n", qPrintable(text));
}

// The application object exists: what the platform plugin said goes out as usual.
void ReleaseStartupMessages()
{
    qInstallMessageHandler(gQtHandler);
    for (const HeldMessage& held : gHeld) {
        const QMessageLogContext context(nullptr, 0, nullptr, held.category.c_str());
        qt_message_output(held.type, context, held.text);
    }
    gHeld.clear();
}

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
    switch (RequestFromArguments(argc, argv)) {
    case LaunchRequest::Version:
        std::fputs(VersionText().c_str(), stdout);
        return 0;
    case LaunchRequest::Help:
        std::fputs(HelpText().c_str(), stdout);
        return 0;
    case LaunchRequest::Window:
        break;
    }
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

    gQtHandler = qInstallMessageHandler(StartupMessages);
    VantorApplication app(argc, argv);
    ReleaseStartupMessages();
    // Arguments are kept as bytes; Qt's own options were removed by QApplication.
    app.ArgvReceived(FoldersFromArguments(argc, argv));
    launch.Listen([&app](const std::vector<std::string>& folders) { app.FoldersHandedOver(folders); });
    // Without a session bus, or with another file manager holding the name, the
    // desktop's requests go elsewhere; single launch works all the same.
    FileManagerService desktop({
        [&app](const std::vector<std::string>& folders) { app.FoldersHandedOver(folders); },
        [&app](const std::vector<std::string>& items) { app.ItemsHandedOver(items); },
        [&app](const std::vector<std::string>& paths) { app.InfoRequested(paths); },
    });
    // libdbus would otherwise start a bus of its own ("autolaunch"). The bus is
    // reached once the window is on the screen: the first paint does not wait for it.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") || (runtime && access((std::string(runtime) + "/bus").c_str(), F_OK) == 0))
        QObject::connect(app.Window(), &VantorWindow::FirstPainted, &app, [&desktop] { desktop.Register(); },
            Qt::SingleShotConnection);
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
