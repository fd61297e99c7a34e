/*
 * Loads the display settings into the working copy fOptions, shows them in the controls of the
 * tabs and writes them back on OK. The constructor has to call GetOptions before it sets the
 * controls, since they take their first values from fOptions. From then on the controls and
 * buttons speak to the window through MessageReceived: colours and the date format enter fOptions
 * as they are changed, while the check boxes are read only when SetOptions runs. The menu keys
 * travel apart from the rest: SaveKeys writes them on a worker and a signal hands them on.
 */
#include "settings/OptionsWindow.h"

#include "platform/Alerts.h"
#include "platform/MessageCodes.h"
#include "platform/Worker.h"
#include "platform/gui/FormWindow.h"
#include "settings/KeysView.h"
#include "settings/SettingsKeys.h"
#include "settings/zstring.h"

#include <QCheckBox>
#include <QPalette>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

namespace {
using formwindow::PaintPanel;

const char* BoolText(bool on)
{
    return on ? "1" : "0";
}

// Writes the keys on a worker; a failure is told through `target`. Of two
// saves in flight the later one's keys are what stays on disk.
void SaveKeys(const KeyMap& keys, Handler* target)
{
    // One lock and one pair of counters serve the whole process, so saves from two preferences
    // windows open at once are put in order too.
    static std::mutex lock;
    static uint64_t issued = 0;  // GUI thread only
    static uint64_t written = 0; // guarded by lock
    const uint64_t serial = ++issued;
    // The task captures its own copy of the keys and its serial, so it does not depend on the
    // window, which may be closed and deleted before the task runs.
    WorkerPool::Shared().Run([keys, target, serial](const CancelToken&) {
        std::string error;
        {
            std::lock_guard guard(lock);
            // Workers may take the lock in either order. If save 2 gets it first, written becomes
            // 2, and save 1 then finds 1 < 2 and leaves the newer file alone.
            if (serial < written)
                return;
            // Set before the save and kept even if the save fails, so an older save arriving later
            // is still skipped.
            written = serial;
            if (keys.Save(&error))
                return;
        }
        // The lock is already released here; only a failed save gets this far, and the alert is
        // posted to the target instead of being shown from the worker.
        if (target)
            PostCall(target, [error] { Alert("Keys", error, {"OK"}, AlertType::Warning); });
    });
}
} // namespace

const char* OptionsWindow::ColorPrefix(ColorTarget target)
{
    // There is no default case, so a compiler can warn about a new colour without a prefix. The
    // return after the switch covers values outside the enum.
    switch (target) {
    case ColorTarget::Background: return keys::Background;
    case ColorTarget::Text: return keys::Text;
    case ColorTarget::SelectedText: return keys::SelectedText;
    case ColorTarget::SelectionBar: return keys::SelectionBar;
    }
    return keys::Background;
}

OptionsWindow::OptionsWindow(const QRect& frame, Handler* target, QWidget* parent, const KeyMap* keys)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      fTarget(target)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setWindowTitle("Pantrel Preferences Dialog");

    // Must come before the controls are filled in below.
    GetOptions();

    auto* container = new QWidget(this);
    container->setObjectName("QueryContainer");
    PaintPanel(container);

    fTabs = new QTabWidget(container);
    fTabs->setObjectName("tab_view");
    PaintPanel(fTabs);

    // The date menu reads the stored format afresh, as the file holds it now.
    std::string storedFormat;
    if (!GetPref(keys::DateFormat, &storedFormat))
        storedFormat = keys::kDefaultDateFormat;
    fGeneral = new GeneralOptionsView(this, storedFormat);
    fAppearance = new AppearanceOptionsView(this);
    fTabs->addTab(fGeneral, "General");
    fTabs->addTab(fAppearance, "Appearance");
    // Without a key map fKeys stays null, and the OK handler tests for that.
    if (keys) {
        fKeys = new KeysOptionsView(*keys, this);
        fTabs->addTab(fKeys, "Keys");
    }

    // 440 x 212, unless the controls need more room in this font: then the
    // window grows just enough that nothing is cut off. Centred on the given
    // frame, not resizable.
    QPoint buttonAt = formwindow::LayOut(this, container, fTabs, frame, QSize(kWidth, kHeight));

    // From here on the check boxes hold the truth; fOptions catches up with them in SetOptions.
    fGeneral->CaseSensitiveSort()->setChecked(fOptions.caseSensitiveSort);
    fGeneral->ShowProgressBar()->setChecked(fOptions.showProgressBar);
    fGeneral->ShowHeader()->setChecked(fOptions.showHeader);
    fGeneral->ShowFooter()->setChecked(fOptions.showFooter);
    fGeneral->VerifyAfterCopy()->setChecked(fOptions.verifyAfterCopy);
    fAppearance->AlternateColors()->setChecked(fOptions.alternateColors);
    for (int i = 0; i < kColorTargets; ++i)
        fAppearance->Swatch(ColorTarget(i))->SetColor(fOptions.colors[size_t(i)]);
    fAppearance->Picker()->SetValue(fOptions.Color(ColorTarget::Background));

    auto makeButton = [&](const char* label, const char* name, uint32_t code) {
        return formwindow::AddButton(container, &buttonAt, label, name, this, code);
    };
    fOk = makeButton("OK", "SaveOptions", ID_OPTIONS_SAVE);
    fCancel = makeButton("Cancel", "CancelOptions", B_QUIT_REQUESTED);
    fHelp = makeButton("Help", "Help", ID_OPTIONS_HELP);
    // Enter presses the focused button, else OK.
    for (QPushButton* button : {fOk, fCancel, fHelp})
        button->setAutoDefault(true);
    fOk->setDefault(true);

    show();
    // Keys go to the new window, not on to the pane behind it.
    raise();
    activateWindow();
}

void OptionsWindow::GetOptions()
{
    // Lives until the function returns and so spans all the reads below.
    SettingsReadBatch batch;
    const DisplayOptions defaults;
    std::string format;
    fOptions.dateFormat = GetPref(keys::DateFormat, &format) ? format : defaults.dateFormat;
    fOptions.caseSensitiveSort = GetPrefBool(keys::CaseSensitiveSort, defaults.caseSensitiveSort);
    fOptions.showProgressBar = GetPrefBool(keys::ShowProgressBar, defaults.showProgressBar);
    fOptions.showHeader = GetPrefBool(keys::ShowHeader, defaults.showHeader);
    fOptions.showFooter = GetPrefBool(keys::ShowFooter, defaults.showFooter);
    fOptions.verifyAfterCopy = GetPrefBool(keys::VerifyAfterCopy, defaults.verifyAfterCopy);
    fOptions.alternateColors = GetPrefBool(keys::AlternateColors, defaults.alternateColors);
    // One prefix stands for four stored components; a colour's default comes from the same index
    // of the array.
    for (int i = 0; i < kColorTargets; ++i)
        fOptions.colors[size_t(i)] = GetPrefColor(ColorPrefix(ColorTarget(i)), defaults.colors[size_t(i)]);
}

void OptionsWindow::SetOptions()
{
    // Only the check boxes are fetched here. The date format and the colours were already put into
    // fOptions by MessageReceived.
    fOptions.caseSensitiveSort = fGeneral->CaseSensitiveSort()->isChecked();
    fOptions.showProgressBar = fGeneral->ShowProgressBar()->isChecked();
    fOptions.showHeader = fGeneral->ShowHeader()->isChecked();
    fOptions.showFooter = fGeneral->ShowFooter()->isChecked();
    fOptions.verifyAfterCopy = fGeneral->VerifyAfterCopy()->isChecked();
    fOptions.alternateColors = fAppearance->AlternateColors()->isChecked();

    std::vector<std::pair<std::string, std::string>> entries;
    // Adds four entries for one colour. The default background gives bgRed, bgBlue, bgGreen and
    // bgAlpha, each with the text "255".
    auto color = [&](ColorTarget target) {
        const std::string prefix = ColorPrefix(target);
        const rgb_color& c = fOptions.Color(target);
        entries.emplace_back(prefix + "Red", pt::itoa(c.red));
        entries.emplace_back(prefix + "Blue", pt::itoa(c.blue));
        entries.emplace_back(prefix + "Green", pt::itoa(c.green));
        entries.emplace_back(prefix + "Alpha", pt::itoa(c.alpha));
    };
    entries.emplace_back(keys::DateFormat, fOptions.dateFormat);
    entries.emplace_back(keys::CaseSensitiveSort, BoolText(fOptions.caseSensitiveSort));
    entries.emplace_back(keys::ShowProgressBar, BoolText(fOptions.showProgressBar));
    entries.emplace_back(keys::ShowHeader, BoolText(fOptions.showHeader));
    entries.emplace_back(keys::ShowFooter, BoolText(fOptions.showFooter));
    color(ColorTarget::Background);
    entries.emplace_back(keys::AlternateColors, BoolText(fOptions.alternateColors));
    color(ColorTarget::Text);
    color(ColorTarget::SelectedText);
    color(ColorTarget::SelectionBar);
    entries.emplace_back(keys::VerifyAfterCopy, BoolText(fOptions.verifyAfterCopy));
    // All the entries go over in a single call, in the order they were gathered.
    SetPrefs(entries);
}

void OptionsWindow::MessageReceived(Message* message)
{
    switch (message->what) {
    case ID_OPTIONS_COLORTARGET:
        // Choosing another colour to edit only loads the picker from that colour's swatch;
        // fOptions does not change.
        fAppearance->Picker()->SetValue(fAppearance->Swatch(fAppearance->Chosen())->Color());
        break;
    case ID_OPTIONS_COLOR: {
        // The picker knows no alpha: the colour keeps the alpha it had.
        const ColorTarget target = fAppearance->Chosen();
        rgb_color picked = fAppearance->Picker()->Value();
        // With the default selection bar (200, 200, 200, 200), picking 10, 20, 30 stores 10, 20,
        // 30, 200.
        picked.alpha = fOptions.Color(target).alpha;
        fOptions.Color(target) = picked;
        fAppearance->Swatch(target)->SetColor(picked);
        break;
    }
    case ID_OPTIONS_DATEFORMAT: {
        std::string format;
        // A message without the string leaves the format as it was.
        if (message->FindString("Date Format", &format))
            fOptions.dateFormat = format;
        break;
    }
    case ID_OPTIONS_SAVE:
        // The settings are written before the message is posted, because its receivers read them
        // again.
        SetOptions();
        PostMessage(fTarget, Message(ID_PREFS_CHANGED));
        if (fKeys && fKeys->Changed()) {
            // The signal below does not wait for this save: the new keys are handed on even if
            // writing them fails, and the failure is told by an alert.
            SaveKeys(fKeys->Keys(), fTarget);
            emit keysChanged(fKeys->Keys());
        }
        break;
    case ID_OPTIONS_HELP:
        MsgBox("Help not implemented for Options Dialog.\nMaybe Someday...", AlertType::Info);
        break;
    case B_QUIT_REQUESTED:
        close();
        break;
    default:
        break;
    }
}
