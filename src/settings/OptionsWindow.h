// The preferences window.
#pragma once
#include "platform/Message.h"
#include "settings/Common.h"
#include "settings/KeyMap.h"
#include "settings/OptionsViews.h"

#include <QDialog>

#include <array>
#include <string>

class KeysOptionsView;
class QPushButton;
class QTabWidget;

// The display settings the preferences window edits, with their factory values.
struct DisplayOptions {
    std::string dateFormat = "%D %R";
    bool caseSensitiveSort = true;
    bool showProgressBar = true;
    bool showHeader = true;
    bool showFooter = true;
    bool verifyAfterCopy = false;
    bool alternateColors = true;
    // Indexed by ColorTarget: background, text, marked text, selection bar.
    std::array<rgb_color, kColorTargets> colors = {
        rgb_color{255, 255, 255, 255}, rgb_color{0, 0, 0, 0}, rgb_color{255, 0, 0, 0}, rgb_color{200, 200, 200, 200}};

    rgb_color& Color(ColorTarget t) { return colors[size_t(t)]; }
    const rgb_color& Color(ColorTarget t) const { return colors[size_t(t)]; }
};

// Lets the user change the display settings of all panes: it reads them from the
// settings file, keeps a working copy while the user edits it, and on OK writes
// every setting back and posts ID_PREFS_CHANGED to the main window, which makes
// each pane re-read them. Cancel or the close box discard the changes. A floating,
// fixed-size window that deletes itself when closed; several may be open at once.
// Given the menu commands' key map, it also has a Keys page (KeysOptionsView):
// OK then writes the keys that changed to the key-map file, on a worker, and
// hands them on through keysChanged.
class OptionsWindow : public QDialog, public Handler {
    Q_OBJECT
public:
    static constexpr int kWidth = 440;
    static constexpr int kHeight = 212;

    // Centred on `frame` (the main window's bounds); shown at once. `target`
    // receives ID_PREFS_CHANGED after OK.
    OptionsWindow(const QRect& frame, Handler* target, QWidget* parent = nullptr, const KeyMap* keys = nullptr);

    void MessageReceived(Message* message) override;

    // Reads every setting into the working copy, each with its default when absent.
    void GetOptions();
    // Writes the working copy (with the check boxes as they are now) to the settings file.
    void SetOptions();

    const DisplayOptions& WorkingCopy() const { return fOptions; }
    GeneralOptionsView* General() const { return fGeneral; }
    AppearanceOptionsView* Appearance() const { return fAppearance; }
    QTabWidget* Tabs() const { return fTabs; }
    KeysOptionsView* KeysPage() const { return fKeys; } // null without a key map

signals:
    // After OK, when the Keys page changed a key: the keys as they are now.
    void keysChanged(const KeyMap& keys);

public:

    // The settings keys of one colour ("bg", "txt", "seltxt", "sb").
    static const char* ColorPrefix(ColorTarget target);

private:
    Handler* fTarget;
    DisplayOptions fOptions;
    QTabWidget* fTabs = nullptr;
    GeneralOptionsView* fGeneral = nullptr;
    AppearanceOptionsView* fAppearance = nullptr;
    KeysOptionsView* fKeys = nullptr;
    QPushButton* fOk = nullptr;
    QPushButton* fCancel = nullptr;
    QPushButton* fHelp = nullptr;
};
