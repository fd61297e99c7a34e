// Pantrel: a keyboard-driven, multi-pane file manager.
#include "app/VantorApplication.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    VantorApplication app(argc, argv);
    std::vector<std::string> folders;
    // Arguments are kept as bytes; Qt's own options were removed by QApplication.
    for (int i = 1; i < argc; ++i)
        folders.emplace_back(argv[i]);
    app.ArgvReceived(folders);
    app.exec();
    return 0;
}
