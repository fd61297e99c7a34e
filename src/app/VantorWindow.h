// The main window: a menu bar and one to ten panes side by side in equal widths.
// It keeps the ordered list of its panes, restores them from the settings file at
// start and saves them at quit, finds the pane that commands are meant for (the
// focused one) and sends panes of an unmounted volume home. Its menu bar is the
// program's command table and MessageReceived the command dispatcher.
#pragma once
#include "platform/Message.h"

#include <QIcon>
#include <QMainWindow>
#include <QMargins>
#include <QPointer>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

class DirPane;
class OffGuiCall;
class QAction;
class QMenu;
class KeyMap;
class OptionsWindow;

class VantorWindow : public QMainWindow, public Handler {
    Q_OBJECT
public:
    static constexpr int kMaxPanes = 10;
    // The program's icon: the icon theme's "pantrel" where installed, else the one built in.
    static QIcon ProgramIcon();
    static inline const char* kVersion = "v0.71";

    // `frame` is the content frame in the layout convention (right = left + width).
    VantorWindow(const QRect& frame, const QString& title);
    ~VantorWindow() override;

    // Shows the window in its stored frame, then builds the menus, restores the
    // panes, applies the display settings, focuses the first pane and writes the
    // settings back. Once the window has been painted for the first time, the
    // program's icon is set for every window and FirstPainted() is sent.
    void Start();
    void AddFilePane(const std::string& path, int type, int sort, int mode);
    void RemovePane(DirPane* pane);
    void FrameResized(int width, int height);
    DirPane* GetFocusedPane() const;
    void FocusFirst();
    // Shows a path from outside (the command line, another launch, a drop) in the
    // focused pane: a folder is listed, a file is selected in its folder's list, and
    // a path that does not exist is reported. What the path names is read off the
    // GUI thread; paths given one after another are shown in that order.
    void SetPath(const std::string& path);
    // The same, but a folder too is shown selected in its parent folder's list.
    void ShowItem(const std::string& path);
    // Whether paths given to SetPath are still being looked up.
    bool ShowingOutsidePaths() const { return !fOutsidePaths.empty(); }
    void Default();
    // The stored frame and panes (GetFrameSettings, then GetPaneSettings).
    void GetSettings();
    void GetFrameSettings();
    void GetPaneSettings();
    void SaveSettings();
    // The window frame for a stored position and size (the size as right - left and
    // bottom - top, any value a settings file can hold): at least kMinFrame, and moved
    // and cut to fit into `screens` (the desktop's usable area) when it is not empty,
    // together with the window manager's `decoration` around it.
    static QRect FitFrame(int64_t left, int64_t top, int64_t width, int64_t height, const QRect& screens,
        const QMargins& decoration = {});
    static constexpr QSize kMinFrame{400, 300};
    // The usable area of the screen a frame opens on: the one it overlaps most, or
    // `fallback` (the primary screen's) when it overlaps none. Fitting into one screen,
    // not the bounds of all, keeps the frame off the parts of that bounding box that
    // no screen shows.
    static QRect ScreenArea(const QRect& frame, const QList<QRect>& screens, const QRect& fallback);
    void GetPreferences();

    int CountPanes() const { return int(blPaneList.size()); }
    DirPane* PaneAt(int index) const;
    int IndexOfPane(const DirPane* pane) const;

    // Builds the menu bar (once, from Start, as soon as the window is shown).
    void CreateMenus();
    // Gives the menu items the keys of `keys` (the Keys page's, once OK is pressed).
    void ApplyKeys(const KeyMap& keys);
    // The menu item that sends `what` (the first one), or null.
    QAction* ActionFor(uint32_t what) const;
    QMenu* AddOnsMenu() const { return fAddOnsMenu; }
    // The last options window opened from the menus, while it is open.
    OptionsWindow* LastOptionsWindow() const;

    void MessageReceived(Message* message) override;

signals:
    // The window is on the screen, painted once.
    void FirstPainted();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void LayoutPanes();
    void RenumberPanes();
    // SetPath's steps: look up the first waiting path, then show it.
    void LookUpOutsidePath();
    void ShowOutsidePath(const std::string& path, int kind);

    void FillAddOnsMenu();

    // Commands (VantorCommands.cpp).
    bool DispatchCommand(Message* message);
    // A batch of a search's results: the pane showing that search gets it; the
    // first one of a search makes the focused pane show it.
    void ShowQueryResults(const Message& message);
    void OpenInNeighbour(bool left);
    void RemoveFocusedPane();
    void RouteTransferRequest(Message* message);
    void RunAddOnCommand(Message* message);
    void FocusPane(int index);
    // "Open Trash": the home trash (made when missing) in the focused pane.
    void OpenTrash();
    // "Restore": the rows to act on of `pane`, when it shows a Trash, back where they came from.
    void RestoreMarked(DirPane* pane);
    void ToggleZoom();
    // Sends `what` to the dispatcher as if a menu item had been chosen.
    void SendCommand(uint32_t what);

    QWidget* fPaneArea;
    std::map<uint32_t, QAction*> fActions; // the menu item of each command code
    std::vector<QAction*> fAddOnActions;   // items of the Add-Ons menu
    std::unique_ptr<KeyMap> fKeyMap;       // the menu commands' keys, as the menus show them
    std::vector<QAction*> fCommandActions; // the menu item of each of fKeyMap's commands, in order
    QMenu* fAddOnsMenu = nullptr;
    QPointer<QWidget> fOptionsWindow;      // only remembered
    QPointer<QWidget> fQueryWindow;        // only remembered
    std::vector<DirPane*> blPaneList;
    struct OutsidePath {
        std::string path;
        bool selectFolder = false; // a folder is selected in its parent (ShowItem)
    };
    std::deque<OutsidePath> fOutsidePaths;        // given to SetPath, the first being looked up
    std::unique_ptr<OffGuiCall> fOutsideLookup;   // that look-up
    bool fSettingsApplied = false;
    bool fPainted = false; // the first paint is done
    bool fSaved = false;
};
