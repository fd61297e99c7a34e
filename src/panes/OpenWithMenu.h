// The "Open With" submenu of a list's rows: the applications registered for the
// files' type (the default first), "Other application…" with every installed
// application, and "Set as Default" for the type. The applications are looked up
// on a worker while the menu is open; the menu fills itself when they are in.
#pragma once
#include "platform/DesktopApps.h"

#include <QMenu>

#include <memory>
#include <string>
#include <vector>

class OffGuiCall;

class OpenWithMenu : public QMenu {
    Q_OBJECT
public:
    // For `paths` (local files, bytes) of the type `mimeType`.
    OpenWithMenu(std::vector<std::string> paths, std::string mimeType, QWidget* parent = nullptr);
    ~OpenWithMenu() override;

    // Whether the applications are in (for tests).
    bool Filled() const { return fFilled; }

signals:
    // The menu has its applications.
    void filled();

private:
    struct Found {
        std::vector<DesktopApp> forType;
        std::vector<DesktopApp> all;
        std::string defaultId;
    };
    void Fill(const Found& found);
    QAction* AddOpen(QMenu* menu, const DesktopApp& app, const QString& label);

    std::vector<std::string> fPaths;
    std::string fMimeType;
    std::unique_ptr<OffGuiCall> fLookUp;
    bool fFilled = false;
};
