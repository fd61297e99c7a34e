// The application object: opens the one main window and passes it the folders
// given on the command line.
#pragma once
#include <QApplication>

#include <string>
#include <vector>

class VantorWindow;

class VantorApplication : public QApplication {
    Q_OBJECT
public:
    static inline const char* kSignature = "application/x-vnd.Be-Pantrel";

    VantorApplication(int& argc, char** argv);
    ~VantorApplication() override;

    VantorWindow* Window() const { return fWindow; }
    // Folders named on the command line, in order; the last one stays visible.
    void ArgvReceived(const std::vector<std::string>& arguments);
    // Folders opened with the application: the first one is shown last.
    void RefsReceived(const std::vector<std::string>& paths);
    // Folders a later launch handed over: shown as command-line folders are, and
    // the window comes to the front.
    void FoldersHandedOver(const std::vector<std::string>& folders);
    // Items another program asked to see: each selected in its folder's list, the
    // window to the front.
    void ItemsHandedOver(const std::vector<std::string>& items);
    // Get Info opened on each path another program named.
    void InfoRequested(const std::vector<std::string>& paths);
    // The initial content frame: the screen inset by 10, 40, 20 and 50 pixels.
    static QRect InitialFrame();

private:
    VantorWindow* fWindow = nullptr;
};
