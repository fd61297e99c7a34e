// Shows the preferences window by itself, in a temporary home, for looking at it
// (screenshots under Xvfb). Argument: the tab to show first (0 or 1).
#include "platform/Message.h"
#include "platform/gui/WidgetAlerts.h"
#include "settings/OptionsWindow.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QTabWidget>

#include <cstdio>

namespace {
class PrintingHandler : public Handler {
public:
    void MessageReceived(Message* message) override { std::printf("posted %u\n", message->what); }
};
} // namespace

int main(int argc, char** argv)
{
    testsupport::InstallTempHome();
    QApplication app(argc, argv);
    InstallWidgetAlerts();
    PrintingHandler main;
    auto* window = new OptionsWindow(QRect(0, 0, 640, 400), &main);
    if (argc > 1)
        window->Tabs()->setCurrentIndex(std::atoi(argv[1]));
    QObject::connect(window, &QObject::destroyed, &app, &QApplication::quit);
    return app.exec();
}
