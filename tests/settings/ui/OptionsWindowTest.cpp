// The preferences window against a real settings file in the temporary home.
#include "platform/MessageCodes.h"
#include "platform/Directories.h"
#include "platform/FileIO.h"
#include "settings/KeysView.h"
#include "settings/OptionsWindow.h"
#include "settings/SettingsKeys.h"
#include "support/AlertRecorder.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QtTest>

#include <cstdio>

namespace {
// Stands in for the main window: records every message posted to it.
class RecordingHandler : public Handler {
public:
    // Only the numeric code is kept, not the message pointer, so the tests can read codes after
    // the message is gone.
    void MessageReceived(Message* message) override { codes.push_back(message->what); }
    std::vector<uint32_t> codes;
};

// Tests delete, seed and read back the settings file through this one path, so it has to name the
// same file that the window loads and saves.
std::string PrefPath()
{
    return UserSettingsFolder() + "/Pantrel/Pantrel.pref";
}

// Alpha is carried over. Comparing the result with a three-argument QColor, whose alpha is 255,
// therefore also demands an opaque colour.
QColor Q(rgb_color c)
{
    return QColor(c.red, c.green, c.blue, c.alpha);
}

// The search covers all descendants and matches both type and object name. A missing child ends
// the whole run through qFatal, so callers use the result without a null check.
template <typename T>
T* Child(QWidget* window, const char* name)
{
    T* child = window->findChild<T*>(name);
    if (!child)
        qFatal("no child named %s", name);
    return child;
}

// A click where a user would click a check box or radio button: on its indicator.
void Click(QAbstractButton* button)
{
    // Half the height gives the vertical middle, and 8 pixels from the left lands on the
    // indicator. A click in the widget's centre could miss, because a check box wider than its
    // label does not react over its whole area.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
}

// init() removes the file but not its folder, so the folder may be left over from an earlier test;
// hence the check before making it.
void MakeSettingsFolder()
{
    if (!testsupport::Exists(UserSettingsFolder() + "/Pantrel"))
        testsupport::MakeFolder(UserSettingsFolder() + "/Pantrel");
}

// The frame the main window would pass: its bounds.
const QRect kMainFrame(100, 50, 800, 600);
} // namespace

// The data-driven tests pass ColorTarget through addColumn and QFETCH, which need it as a meta
// type. The macro has to stand at global scope, and before the first such use.
Q_DECLARE_METATYPE(ColorTarget)

class OptionsWindowTest : public QObject {
    Q_OBJECT

private:
    // Owned by the test object: made anew in init() and deleted in cleanup(), so the codes of one
    // test never show up in the next.
    RecordingHandler* fMain = nullptr;
    // Becomes null by itself when the window is destroyed. The closing test waits for that, and
    // cleanup() can delete through it whether or not the window has already gone.
    QPointer<OptionsWindow> fWindow;

    // A test that needs stored settings has to write the file before this call, since it looks at
    // the controls straight afterwards. Calling it twice in one test would drop the only pointer
    // through which cleanup() can delete the first window.
    OptionsWindow* Open()
    {
        fWindow = new OptionsWindow(kMainFrame, fMain);
        return fWindow;
    }

    // The alpha of c is ignored. The components are set one at a time, so from white to 12, 34, 56
    // the picker passes through (12, 255, 255) and (12, 34, 255) before it reaches the final
    // colour.
    void SetComponents(OptionsWindow* w, rgb_color c)
    {
        Child<QSpinBox>(w, "Red")->setValue(c.red);
        Child<QSpinBox>(w, "Green")->setValue(c.green);
        Child<QSpinBox>(w, "Blue")->setValue(c.blue);
    }

private slots:
    // Qt Test runs this before each test function and again before each data row, so every row
    // starts from factory settings. The result of remove is ignored because the file is often not
    // there.
    void init()
    {
        std::remove(PrefPath().c_str());
        fMain = new RecordingHandler;
    }

    // Qt Test calls this even after a failed check. The window goes first because it was given
    // fMain, so the handler outlives it; deleting a null window pointer does nothing.
    void cleanup()
    {
        delete fWindow.data();
        delete fMain;
        fMain = nullptr;
    }

    void showsFactorySettingsWithoutAFile()
    {
        OptionsWindow* w = Open();
        QCOMPARE(w->windowTitle(), QString("Pantrel Preferences Dialog"));
        // 440 x 212 at least, larger only as far as the font needs: nothing is cut off.
        QVERIFY(w->width() >= 440 && w->height() >= 212);
        // The upper bounds work out to 660 by 318 pixels, which leaves room for a larger font but
        // catches a layout that has grown out of hand.
        QVERIFY(w->width() < 440 * 3 / 2 && w->height() < 212 * 3 / 2);
        // Only direct children are taken, because geometry() is relative to the parent and can be
        // held against the page's own rectangle only at that level.
        for (QWidget* page : {(QWidget*)w->General(), (QWidget*)w->Appearance()})
            for (QWidget* child : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                QVERIFY2(page->rect().contains(child->geometry()), qPrintable(child->objectName()));
        // Centred on the frame (to the pixel: the centre of an even size lies between two).
        QVERIFY((w->geometry().center() - kMainFrame.center()).manhattanLength() <= 2);
        QVERIFY(w->windowFlags() & Qt::Tool);

        auto* tabs = Child<QTabWidget>(w, "tab_view");
        QCOMPARE(tabs->count(), 2);
        QCOMPARE(tabs->tabText(0), QString("General"));
        QCOMPARE(tabs->tabText(1), QString("Appearance"));
        QCOMPARE(Child<QPushButton>(w, "SaveOptions")->text(), QString("OK"));
        QVERIFY(Child<QPushButton>(w, "SaveOptions")->isDefault());
        QCOMPARE(Child<QPushButton>(w, "CancelOptions")->text(), QString("Cancel"));
        QCOMPARE(Child<QPushButton>(w, "Help")->text(), QString("Help"));

        auto* date = Child<QComboBox>(w, "DateFormat");
        QCOMPARE(date->count(), 3);
        QCOMPARE(date->currentIndex(), 0);
        const QStringList formats = {"%D %R", "%D %T", "%a %b %d %x %Y"};
        // Each item carries its strftime format as data beside the text it shows. The data is what
        // has to match here, since the visible text changes with the clock.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(date->itemData(i).toByteArray(), formats[i].toLatin1());
        // The minute may turn between building the window and this line, so a text of equal length
        // passes too. In this format that is 14 characters: eight for the date, a blank and five
        // for the time.
        const QString now = QString::fromLocal8Bit(FormatNow("%D %R"));
        QVERIFY2(date->itemText(0) == now || date->itemText(0).size() == now.size(), qPrintable(date->itemText(0)));
        // The label is looked up by its text, not by an object name, so the string has to match
        // the window's letter for letter.
        bool labelled = false;
        for (QLabel* label : w->findChildren<QLabel*>())
            labelled = labelled || label->text() == "Select Date Fomat";
        QVERIFY(labelled);

        const std::pair<const char*, const char*> boxes[] = {{"CaseSensitiveSort", "Sort Case Sensitive?"},
            {"ShowProgressBar", "Show Progress Bar?"}, {"ShowHeader", "Show Header?"}, {"ShowFooter", "Show Footer?"},
            {"chAlternateColors", "Alternate Backgrounnd Colors?"}};
        // With no file present all five boxes have to come up checked; other tests count on this
        // when one click is meant to switch a box off.
        for (auto [name, label] : boxes) {
            QCOMPARE(Child<QCheckBox>(w, name)->text(), QString(label));
            QVERIFY2(Child<QCheckBox>(w, name)->isChecked(), name);
        }

        // The two arrays run in parallel, so a button added to one needs its label at the same
        // index in the other.
        const char* radios[] = {"brbBackground", "brbText", "brbSelectedText", "brbSelectionBar"};
        const char* labels[] = {"Background", "Text", "Selected Text", "SelectionBar"};
        for (int i = 0; i < 4; ++i)
            QCOMPARE(Child<QRadioButton>(w, radios[i])->text(), QString(labels[i]));
        QVERIFY(Child<QRadioButton>(w, "brbBackground")->isChecked());
        // The swatches are compared with their alpha, which differs by target: 255, 0, 0 and 200.
        // The picker further down holds no such value and has to read as opaque.
        QCOMPARE(Q(Child<ColorSwatch>(w, "BackgroundColor")->Color()), QColor(255, 255, 255, 255));
        QCOMPARE(Q(Child<ColorSwatch>(w, "TextColor")->Color()), QColor(0, 0, 0, 0));
        QCOMPARE(Q(Child<ColorSwatch>(w, "SelectedTextColor")->Color()), QColor(255, 0, 0, 0));
        QCOMPARE(Q(Child<ColorSwatch>(w, "SelectionBarColor")->Color()), QColor(200, 200, 200, 200));
        QCOMPARE(Q(Child<ColorControl>(w, "Color")->Value()), QColor(255, 255, 255));
        // Opening the window writes nothing.
        QVERIFY(!testsupport::Exists(PrefPath()));
    }

    void readsTheStoredSettings()
    {
        MakeSettingsFolder();
        // The values are picked for their edges: 7 for a boolean, 300 and -5 for colour bytes, and
        // groups in which some components are left out.
        testsupport::WriteFile(PrefPath(),
            "DateFormat=%D %T\nbCaseSensitiveSort=0\nShowProgressBar=0\nShowHeader=7\nShowFooter=0\n"
            "bAlternateColors=0\nbgRed=300\nbgGreen=1\nbgBlue=2\nbgAlpha=3\ntxtRed=10\ntxtGreen=20\n"
            "txtBlue=30\ntxtAlpha=40\nseltxtRed=-5\nsbGreen=9\n");
        OptionsWindow* w = Open();
        QCOMPARE(Child<QComboBox>(w, "DateFormat")->currentIndex(), 1);
        QVERIFY(!Child<QCheckBox>(w, "CaseSensitiveSort")->isChecked());
        QVERIFY(!Child<QCheckBox>(w, "ShowProgressBar")->isChecked());
        // Stored as 7, so any such non-zero number has to count as on, not just 1.
        QVERIFY(Child<QCheckBox>(w, "ShowHeader")->isChecked());
        QVERIFY(!Child<QCheckBox>(w, "ShowFooter")->isChecked());
        QVERIFY(!Child<QCheckBox>(w, "chAlternateColors")->isChecked());
        // Only the low eight bits of a stored component survive: 300 - 256 = 44.
        QCOMPARE(Q(Child<ColorSwatch>(w, "BackgroundColor")->Color()), QColor(44, 1, 2, 3));
        QCOMPARE(Q(Child<ColorSwatch>(w, "TextColor")->Color()), QColor(10, 20, 30, 40));
        // "-5" reads as 0; absent components keep their defaults.
        QCOMPARE(Q(Child<ColorSwatch>(w, "SelectedTextColor")->Color()), QColor(0, 0, 0, 0));
        // Only sbGreen was stored, so 9 replaces the green while the other three components stay
        // at 200.
        QCOMPARE(Q(Child<ColorSwatch>(w, "SelectionBarColor")->Color()), QColor(200, 9, 200, 200));
        QCOMPARE(Q(Child<ColorControl>(w, "Color")->Value()), QColor(44, 1, 2));
        QCOMPARE(w->WorkingCopy().dateFormat, std::string("%D %T"));
    }

    void okWritesEverySettingAndNotifiesTheMainWindow()
    {
        OptionsWindow* w = Open();
        auto* date = Child<QComboBox>(w, "DateFormat");
        date->setCurrentIndex(2);
        // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the
        // test sends the signal itself to make the window take up the new format.
        emit date->activated(2);
        // One box is switched by the mouse and the next by a direct call. Both ways have to reach
        // the file, as ShowHeader=0 and bAlternateColors=0.
        Click(Child<QCheckBox>(w, "ShowHeader"));
        Child<QCheckBox>(w, "chAlternateColors")->setChecked(false);
        QTest::mouseClick(Child<QPushButton>(w, "SaveOptions"), Qt::LeftButton);

        // Written in the window's own key order, booleans as 1 or 0.
        QCOMPARE(QString::fromStdString(testsupport::ReadFile(PrefPath())),
            QString("DateFormat=%a %b %d %x %Y\nbCaseSensitiveSort=1\nShowProgressBar=1\nShowHeader=0\nShowFooter=1\n"
                    "bgRed=255\nbgBlue=255\nbgGreen=255\nbgAlpha=255\nbAlternateColors=0\n"
                    "txtRed=0\ntxtBlue=0\ntxtGreen=0\ntxtAlpha=0\nseltxtRed=255\nseltxtBlue=0\nseltxtGreen=0\n"
                    "seltxtAlpha=0\nsbRed=200\nsbBlue=200\nsbGreen=200\nsbAlpha=200\nbVerifyAfterCopy=0\n"));
        // Posted, not delivered at once; the window stays open.
        QVERIFY(fMain->codes.empty());
        // QTRY_COMPARE runs the event loop until the values agree or time runs out, and that is
        // what lets the posted message arrive.
        QTRY_COMPARE(fMain->codes, std::vector<uint32_t>{ID_PREFS_CHANGED});
        QVERIFY(fWindow && w->isVisible());

        // A second OK rewrites the same lines in place.
        testsupport::WriteFile(PrefPath(), "Left=10\n" + testsupport::ReadFile(PrefPath()) + "Pane0=/tmp\n");
        Click(Child<QCheckBox>(w, "ShowFooter"));
        QTest::mouseClick(Child<QPushButton>(w, "SaveOptions"), Qt::LeftButton);
        const std::string after = testsupport::ReadFile(PrefPath());
        // rfind with position 0 tests for a prefix: the foreign line still comes first and
        // DateFormat follows it directly.
        QVERIFY(after.rfind("Left=10\nDateFormat=", 0) == 0);
        // The newline on both sides makes this match a whole line rather than part of a longer key
        // or value.
        QVERIFY(after.find("\nShowFooter=0\n") != std::string::npos);
        // The added last line is 11 characters long with its newline, and it has to be the end of
        // the file still.
        QVERIFY(after.size() > 9 && after.compare(after.size() - 11, 11, "Pane0=/tmp\n") == 0);
        QTRY_COMPARE(fMain->codes.size(), size_t(2));
    }

    void cancelAndCloseWriteNothing_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("Cancel button") << 0;
        QTest::newRow("close box") << 1;
        QTest::newRow("Escape") << 2;
    }

    void cancelAndCloseWriteNothing()
    {
        QFETCH(int, how);
        MakeSettingsFolder();
        // The file holds only two keys, so even a save with nothing changed would add lines and
        // fail the byte comparison below.
        const std::string before = "Width=640\nShowHeader=1\n";
        testsupport::WriteFile(PrefPath(), before);
        OptionsWindow* w = Open();
        Click(Child<QCheckBox>(w, "ShowHeader"));
        Click(Child<QRadioButton>(w, "brbText"));
        // Three kinds of edit, a box, a radio button and a colour, are left pending so that
        // closing has something to throw away.
        SetComponents(w, {1, 2, 3, 255});
        if (how == 0)
            QTest::mouseClick(Child<QPushButton>(w, "CancelOptions"), Qt::LeftButton);
        else if (how == 1)
            w->close();
        else
            QTest::keyClick(w, Qt::Key_Escape);
        // The window destroys itself after closing, perhaps only once the event loop runs, so its
        // end is waited for.
        QTRY_VERIFY(fWindow.isNull());
        // One more round of events gives a message posted during the closing time to arrive before
        // the list of codes is found empty.
        QCoreApplication::processEvents();
        QCOMPARE(testsupport::ReadFile(PrefPath()), before);
        QVERIFY(fMain->codes.empty());
    }

    void picksAColourForEachTarget_data()
    {
        QTest::addColumn<ColorTarget>("target");
        QTest::addColumn<QString>("radio");
        QTest::addColumn<QString>("swatch");
        QTest::addColumn<QString>("prefix");
        // This is the factory alpha of the target. It has to come through the pick unchanged, both
        // in the swatch and in the file.
        QTest::addColumn<int>("alpha");
        QTest::newRow("background") << ColorTarget::Background << "brbBackground" << "BackgroundColor" << "bg" << 255;
        QTest::newRow("text") << ColorTarget::Text << "brbText" << "TextColor" << "txt" << 0;
        QTest::newRow("marked text") << ColorTarget::SelectedText << "brbSelectedText" << "SelectedTextColor"
                                     << "seltxt" << 0;
        QTest::newRow("selection bar") << ColorTarget::SelectionBar << "brbSelectionBar" << "SelectionBarColor"
                                       << "sb" << 200;
    }

    void picksAColourForEachTarget()
    {
        QFETCH(ColorTarget, target);
        QFETCH(QString, radio);
        QFETCH(QString, swatch);
        QFETCH(QString, prefix);
        QFETCH(int, alpha);
        OptionsWindow* w = Open();
        // The radio buttons sit on the Appearance page, which has to be the current tab before
        // mouse clicks are sent to them.
        w->Tabs()->setCurrentIndex(1);
        // Taken as a copy, not a reference, because the window's own options change as soon as a
        // component is set.
        const DisplayOptions before = w->WorkingCopy();

        Click(Child<QRadioButton>(w, qPrintable(radio)));
        QVERIFY(Child<QRadioButton>(w, qPrintable(radio))->isChecked());
        const rgb_color old = before.Color(target);
        // The picker shows the chosen colour, without its alpha.
        QCOMPARE(Q(Child<ColorControl>(w, "Color")->Value()), QColor(old.red, old.green, old.blue));

        // The 255 passed here goes nowhere. For the text row the swatch must read 12, 34, 56 with
        // alpha 0, the alpha it had before.
        SetComponents(w, {12, 34, 56, 255});
        QCOMPARE(Q(Child<ColorSwatch>(w, qPrintable(swatch))->Color()), QColor(12, 34, 56, alpha));
        // A pick must touch its own target alone, so the other swatches are held against the copy
        // taken before it, alpha included.
        for (int i = 0; i < kColorTargets; ++i)
            if (ColorTarget(i) != target)
                QCOMPARE(Q(w->Appearance()->Swatch(ColorTarget(i))->Color()), Q(before.colors[size_t(i)]));

        // Back to Background: the picker shows the background colour again.
        Click(Child<QRadioButton>(w, "brbBackground"));
        // In the background row the picked colour is itself the background and stays; in the other
        // rows the background is still factory white.
        QCOMPARE(Q(Child<ColorControl>(w, "Color")->Value()),
            target == ColorTarget::Background ? QColor(12, 34, 56) : QColor(255, 255, 255));

        QTest::mouseClick(Child<QPushButton>(w, "SaveOptions"), Qt::LeftButton);
        std::string value;
        // The key names are put together from the prefix, so "seltxt" gives seltxtRed, seltxtGreen
        // and so on.
        const std::string p = prefix.toStdString();
        QVERIFY(GetPref(p + "Red", &value) && value == "12");
        QVERIFY(GetPref(p + "Green", &value) && value == "34");
        QVERIFY(GetPref(p + "Blue", &value) && value == "56");
        QVERIFY(GetPref(p + "Alpha", &value) && value == std::to_string(alpha));
        QTRY_COMPARE(fMain->codes, std::vector<uint32_t>{ID_PREFS_CHANGED});
    }

    void rampsFollowTheMouse()
    {
        OptionsWindow* w = Open();
        w->Tabs()->setCurrentIndex(1);
        auto* picker = Child<ColorControl>(w, "Color");
        // Text starts out black. The click on the blue ramp therefore has to carry blue from 0 all
        // the way to 255, while red has to end at 0.
        Click(Child<QRadioButton>(w, "brbText"));
        // Left end of the red ramp, then the right end of the blue ramp.
        auto* red = Child<QSpinBox>(w, "Red");
        auto* blue = Child<QSpinBox>(w, "Blue");
        // The ramp's right end is worked out from the first label, two pixels left of its edge, so
        // the click follows the layout when the font changes its width.
        const int rampEnd = picker->findChildren<QLabel*>().front()->x() - 2;
        // The middle of a spin box gives the height of the ramp in the same row. geometry() is
        // relative to the parent, so this holds only while the spin boxes are direct children of
        // the picker.
        QTest::mouseClick(picker, Qt::LeftButton, {}, QPoint(0, red->geometry().center().y()));
        QTest::mouseClick(picker, Qt::LeftButton, {}, QPoint(rampEnd, blue->geometry().center().y()));
        QCOMPARE(picker->Value().red, uint8_t(0));
        QCOMPARE(picker->Value().blue, uint8_t(255));
        QCOMPARE(Q(Child<ColorSwatch>(w, "TextColor")->Color()), QColor(0, 0, 255, 0));
    }

    void keepsADateFormatOfTheUsersOwn_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("custom") << "%Y-%m-%d %H:%M";
        // This format is 75 bytes long, so a value cut at 63 would come back shorter and fail.
        QTest::newRow("longer than 63 bytes")
            << "%A, the %d. of %B in the year %Y, at %H hours and %M minutes and %S seconds";
        // The stored line is DateFormat=%H=%M, so reading has to split at the first equals sign
        // and keep the second as part of the value.
        QTest::newRow("with =") << "%H=%M";
    }

    void keepsADateFormatOfTheUsersOwn()
    {
        QFETCH(QString, format);
        MakeSettingsFolder();
        testsupport::WriteFile(PrefPath(), "DateFormat=" + format.toStdString() + "\n");
        OptionsWindow* w = Open();
        auto* date = Child<QComboBox>(w, "DateFormat");
        QCOMPARE(date->currentIndex(), -1); // no item marked
        // With no current item there is nothing to take from the box, so OK has to write back the
        // format that was loaded.
        QTest::mouseClick(Child<QPushButton>(w, "SaveOptions"), Qt::LeftButton);
        std::string stored;
        QVERIFY(GetPref(keys::DateFormat, &stored));
        QCOMPARE(QString::fromStdString(stored), format);

        // Choosing an item replaces it.
        date->setCurrentIndex(1);
        emit date->activated(1);
        QTest::mouseClick(Child<QPushButton>(w, "SaveOptions"), Qt::LeftButton);
        QVERIFY(GetPref(keys::DateFormat, &stored));
        QCOMPARE(stored, std::string("%D %T"));
    }

    // The Keys page lists every command with its key; a key pressed in its field
    // goes to the selected command, a clash is refused with the reason, and OK
    // writes the change to the key-map file and hands the keys on.
    void keysPageGivesKeysAndRefusesClashes()
    {
        // The key map lives in a file of its own, which init() does not remove.
        std::remove(KeyMap::FilePath().c_str());
        const KeyMap keys({{"Open", QKeySequence("Ctrl+O")}, {"Rename", QKeySequence("Ctrl+E")},
            {"Quit", QKeySequence("Ctrl+Q")}});
        // Passing a key map is what adds the third page; Open() passes none and gets two tabs.
        fWindow = new OptionsWindow(kMainFrame, fMain, nullptr, &keys);
        OptionsWindow* w = fWindow;
        auto* tabs = Child<QTabWidget>(w, "tab_view");
        QCOMPARE(tabs->count(), 3);
        QCOMPARE(tabs->tabText(2), QString("Keys"));
        tabs->setCurrentIndex(2);
        KeysOptionsView* page = w->KeysPage();
        QVERIFY(page);
        QTreeWidget* list = page->List();
        QCOMPARE(list->topLevelItemCount(), 3);
        // Joins both columns into one string, so a command with a key reads "Open=Ctrl+O" and one
        // without reads "Open=".
        auto row = [list](int i) { return list->topLevelItem(i)->text(0) + "=" + list->topLevelItem(i)->text(1); };
        QCOMPARE(row(0), QString("Open=Ctrl+O"));
        QCOMPARE(row(2), QString("Quit=Ctrl+Q"));
        std::vector<KeyMap> handed;
        // Each map is copied into the list, so it can still be examined after the signal has
        // returned.
        connect(w, &OptionsWindow::keysChanged, this, [&handed](const KeyMap& given) { handed.push_back(given); });

        // The selection decides which command receives the key, so it has to be made before
        // typing; row 1 is Rename.
        list->setCurrentItem(list->topLevelItem(1));
        page->Field()->setFocus();
        QTest::keyClick(page->Field(), Qt::Key_Q, Qt::ControlModifier); // Quit's
        QCOMPARE(row(1), QString("Rename=Ctrl+E"));
        QVERIFY(page->Note()->text().contains("already the key of \"Quit\""));
        QTest::keyClick(page->Field(), Qt::Key_A); // a typing key
        QCOMPARE(row(1), QString("Rename=Ctrl+E"));
        QVERIFY(page->Note()->text().contains("typing"));
        // No other command holds this combination, so it is taken and replaces Ctrl+E.
        QTest::keyClick(page->Field(), Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(row(1), QString("Rename=Ctrl+Shift+E"));
        list->setCurrentItem(list->topLevelItem(0));
        QTest::mouseClick(page->NoKeyButton(), Qt::LeftButton);
        QCOMPARE(row(0), QString("Open="));
        QCOMPARE(handed.size(), size_t(0)); // nothing leaves the page before OK

        QTest::mouseClick(Child<QPushButton>(w, "SaveOptions"), Qt::LeftButton);
        QCOMPARE(handed.size(), size_t(1));
        const KeyMap& given = handed[0];
        QCOMPARE(given.KeyFor("Rename"), QKeySequence("Ctrl+Shift+E"));
        // A command whose key was taken away stays without one and does not fall back to Ctrl+O.
        QCOMPARE(given.KeyFor("Open"), QKeySequence());
        // Written on a worker: the file appears once it is whole.
        std::string text;
        // The && matters: text is searched only once the file could be read. A removed key is
        // written with an empty value, not left out.
        QTRY_VERIFY_WITH_TIMEOUT(ReadWholeFile(KeyMap::FilePath(), &text) && text.find("Open = \n") != std::string::npos, 10000);
        QVERIFY(text.find("Rename = Ctrl+Shift+E\n") != std::string::npos);
        // Quit kept the key it was given, and only changed commands go into the file.
        QVERIFY(text.find("Quit") == std::string::npos);
    }

    void helpShowsItsAlert()
    {
        // The recorder has to exist before the click, since it is what collects the alert.
        testsupport::AlertRecorder alerts;
        OptionsWindow* w = Open();
        QTest::mouseClick(Child<QPushButton>(w, "Help"), Qt::LeftButton);
        QCOMPARE(alerts.Count(), size_t(1));
        QCOMPARE(alerts.Alerts()[0].title, std::string("foo"));
        QCOMPARE(alerts.Alerts()[0].text, std::string("Help not implemented for Options Dialog.\nMaybe Someday..."));
        QCOMPARE(alerts.Alerts()[0].buttons, std::vector<std::string>{"OK"});
        QVERIFY(alerts.Alerts()[0].type == AlertType::Info);
        QVERIFY(fWindow);
        QVERIFY(fMain->codes.empty());
    }

    void theLastOkWins()
    {
        OptionsWindow* first = Open();
        // Made by hand rather than through Open(), which would overwrite fWindow and leave the
        // first window without an owner.
        QPointer<OptionsWindow> second = new OptionsWindow(kMainFrame, fMain);
        Click(Child<QCheckBox>(first, "ShowFooter"));
        QTest::mouseClick(Child<QPushButton>(first, "SaveOptions"), Qt::LeftButton);
        // The fallback is the opposite of the expected value, here and below, so a key missing
        // from the file would fail the check instead of passing by luck.
        QVERIFY(!GetPrefBool(keys::ShowFooter, true));
        // The second window still has its own copy, with the footer on.
        QTest::mouseClick(Child<QPushButton>(second.data(), "SaveOptions"), Qt::LeftButton);
        QVERIFY(GetPrefBool(keys::ShowFooter, false));
        // cleanup() knows only the first window, so this one is deleted here, while fMain still
        // exists.
        delete second.data();
    }
};

// The class with Q_OBJECT is defined in this .cpp, so its generated moc code has to be included
// after it or the program would not link.
PANTREL_QTEST_MAIN(OptionsWindowTest)
#include "OptionsWindowTest.moc"
