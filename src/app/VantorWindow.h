// The main window: a menu bar and one to ten panes side by side in equal widths.
// It keeps the ordered list of its panes, restores them from the settings file at
// start and saves them at quit, finds the pane that commands are meant for (the
// focused one) and sends panes of an unmounted volume home.
#pragma once
#include "platform/Message.h"

#include <QMainWindow>
#include <QPointer>

#include <string>
#include <vector>

class DirPane;

class VantorWindow : public QMainWindow, public Handler {
    Q_OBJECT
public:
    static constexpr int kMaxPanes = 10;
    static inline const char* kVersion = "v0.71";

    // `frame` is the content frame in the layout convention (right = left + width).
    VantorWindow(const QRect& frame, const QString& title);
    ~VantorWindow() override;

    // Restores the panes, applies the display settings, focuses the first pane,
    // writes the settings back and shows the window.
    void Start();
    void AddFilePane(const std::string& path, int type, int sort, int mode);
    void RemovePane(DirPane* pane);
    void FrameResized(int width, int height);
    DirPane* GetFocusedPane() const;
    void FocusFirst();
    void SetPath(const std::string& path);
    void Default();
    void GetSettings();
    void SaveSettings();
    void GetPreferences();

    int CountPanes() const { return int(blPaneList.size()); }
    DirPane* PaneAt(int index) const;
    int IndexOfPane(const DirPane* pane) const;
    bool SettingsApplied() const { return fSettingsApplied; }

    void MessageReceived(Message* message) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void LayoutPanes();
    void RenumberPanes();

    QWidget* fPaneArea;
    std::vector<DirPane*> blPaneList;
    bool fSettingsApplied = false;
    bool fSaved = false;
};
