// The quick filter, hidden files and the typed path, driven through the main
// window's keys: the rows shown, the marks and the footer after each key
// sequence, live updates under the filter, transfers of the shown rows only,
// the hidden-files choice across a restart.
#include "app/VantorWindow.h"
#include "panes/BarField.h"
#include "panes/DirPane.h"
#include "panes/DirView.h"
#include "panes/PathCompleter.h"
#include "panes/PtlFtr.h"
#include "platform/Directories.h"
#include "platform/MessageCodes.h"
#include "settings/Common.h"
#include "settings/SettingsKeys.h"
#include "support/AlertRecorder.h"
#include "support/Fixture.h"
#include "support/PaneTestUtil.h"
#include "support/TempHome.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QTest>

#include <cstdio>
#include <memory>

using namespace testsupport;

namespace {
std::string PrefFile()
{
    return UserSettingsFolder() + "/Pantrel/Pantrel.pref";
}

std::vector<std::string> MarkedNames(const DirView* view)
{
    std::vector<std::string> names;
    for (const DirListItem* item : view->MarkedRows())
        names.push_back(item->GetEntryName());
    std::sort(names.begin(), names.end());
    return names;
}

// The names as one text, for a comparison that prints them.
QString Join(const std::vector<std::string>& names)
{
    QString out;
    for (const std::string& name : names)
        out += (out.isEmpty() ? "" : " ") + QString::fromStdString(name);
    return out;
}

} // namespace

class QuickNavTest : public QObject {
    Q_OBJECT

    std::unique_ptr<VantorWindow> fWindow;
    AlertRecorder fAlerts;

    VantorWindow* Start(const std::vector<std::string>& folders, const std::string& extra = {})
    {
        std::string prefs = "NumPanes=" + std::to_string(folders.size()) + "\n";
        for (size_t i = 0; i < folders.size(); ++i)
            prefs += "Pane" + std::to_string(i) + "=" + folders[i] + "\n";
        CreatePrefFile(keys::kFolder, keys::kPrefFile);
        WriteFile(PrefFile(), prefs + extra);
        return Restart();
    }

    // A new window on the settings file as it is.
    VantorWindow* Restart()
    {
        fWindow.reset();
        fWindow = std::make_unique<VantorWindow>(QRect(10, 40, 1000, 700), "Pantrel v0.71");
        fWindow->Start();
        QApplication::setActiveWindow(fWindow.get());
        if (!QTest::qWaitForWindowActive(fWindow.get()))
            qWarning("the window did not become active");
        Settle();
        return fWindow.get();
    }

    void Settle()
    {
        for (int i = 0; i < fWindow->CountPanes(); ++i) {
            DirPane* pane = fWindow->PaneAt(i);
            QVERIFY(WaitWhile([pane] { return pane->IsLocatingPath() || pane->Completer()->IsReading(); }));
            QVERIFY(WaitForListing(pane->GetDirView()));
        }
    }

    // Keys pressed in the window's focus widget: "^K" is Ctrl+K, "<esc>",
    // "<enter>", "<bs>", "<f5>", "<down>", "<tab>" name keys, any other
    // character is typed.
    void Keys(const std::string& keys)
    {
        for (size_t i = 0; i < keys.size(); ++i) {
            QApplication::setActiveWindow(fWindow.get());
            QWidget* focus = fWindow->focusWidget();
            QVERIFY(focus);
            if (keys[i] == '^' && i + 1 < keys.size()) {
                QTest::keyClick(focus, Qt::Key(Qt::Key_A + (keys[++i] - 'A')), Qt::ControlModifier);
            } else if (keys[i] == '<') {
                const size_t end = keys.find('>', i);
                const std::string name = keys.substr(i + 1, end - i - 1);
                i = end;
                const Qt::Key key = name == "esc" ? Qt::Key_Escape
                    : name == "enter"             ? Qt::Key_Return
                    : name == "bs"                ? Qt::Key_Backspace
                    : name == "f5"                ? Qt::Key_F5
                    : name == "f2"                ? Qt::Key_F2
                    : name == "down"              ? Qt::Key_Down
                    : name == "up"                ? Qt::Key_Up
                    : name == "tab"               ? Qt::Key_Tab
                                                  : Qt::Key_unknown;
                QVERIFY2(key != Qt::Key_unknown, name.c_str());
                QTest::keyClick(focus, key);
            } else {
                QTest::keyClicks(focus, QString(QChar(keys[i])));
            }
        }
        Settle();
    }

    DirPane* Pane(int i) const { return fWindow->PaneAt(i); }
    DirView* List(int i) const { return Pane(i)->GetDirView(); }

    // A folder of its own with the names of the filter's cases.
    static std::string FilterFolder()
    {
        const std::string folder = MakeTempFolder("filter");
        MakeFolder(folder + "/apps");
        for (const char* name : {"apple.txt", "Apricot.md", "banana.txt", "cherry.txt", ".apprc"})
            MakeFile(folder + "/" + name, 2048);
        return folder;
    }

private slots:
    void init()
    {
        std::remove(PrefFile().c_str());
        fAlerts.Clear();
    }
    void cleanup() { fWindow.reset(); }

    void filterKeysNarrowTheRowsMarksAndFooter()
    {
        struct Case {
            const char* keys;
            const char* shown;  // names in their order, ".." first
            const char* marked; // sorted
            const char* footer; // how the footer starts ("" : the plain totals)
            bool fieldHasKeys;
        };
        const Case cases[] = {
            {"^Ka", ".. apps .apprc Apricot.md apple.txt banana.txt", "", "5 of 6 shown, ", true},
            {"^Kap", ".. apps .apprc Apricot.md apple.txt", "", "4 of 6 shown, ", true},
            {"^KAp", ".. Apricot.md", "", "1 of 6 shown, ", true},
            {"^K*.txt", ".. apple.txt banana.txt cherry.txt", "", "3 of 6 shown, ", true},
            {"^Kp?i", ".. Apricot.md", "", "1 of 6 shown, ", true},
            {"^Kzz", "..", "", "0 of 6 shown, ", true},
            {"^Kapx<bs>", ".. apps .apprc Apricot.md apple.txt", "", "4 of 6 shown, ", true},
            // Escape clears: every row, the plain footer, the keys back in the list.
            {"^Kap<esc>", ".. apps .apprc Apricot.md apple.txt banana.txt cherry.txt", "", "0 of", false},
            // Enter keeps the filter; + - * then act on the shown rows only.
            {"^Kap<enter>+", ".. apps .apprc Apricot.md apple.txt", ".apprc Apricot.md apple.txt apps",
                "4 of 6 shown, ", false},
            {"^K*.txt<enter>+^Kap<enter>-", ".. apps .apprc Apricot.md apple.txt", "", "4 of 6 shown, ", false},
            {"^K*.txt<enter>*", ".. apple.txt banana.txt cherry.txt", "apple.txt banana.txt cherry.txt",
                "3 of 6 shown, ", false},
            // Marks of hidden rows wait: they come back with their rows.
            {"+^Kap<enter>-<esc>^K<esc>", ".. apps .apprc Apricot.md apple.txt banana.txt cherry.txt",
                "banana.txt cherry.txt", "4 of", false},
            // Ctrl+K again holds the filter kept, selected: what is typed replaces it.
            {"^Kap<enter>^Kr<enter>", ".. .apprc Apricot.md cherry.txt", "", "3 of 6 shown, ", false},
        };
        const std::string folder = FilterFolder();
        Start({folder, folder});
        for (const Case& c : cases) {
            // Each case starts unfiltered, unmarked, in the first pane's list.
            List(0)->Session().SetQuickFilter({});
            Pane(0)->Footer()->ShowFilterField(false);
            List(0)->EmptyMarked();
            List(0)->setFocus(Qt::OtherFocusReason);
            Keys(c.keys);
            const QByteArray what = QByteArray("keys ") + c.keys;
            QVERIFY2(Join(RowNames(List(0))) == QString(c.shown), (what + " shows " + Join(RowNames(List(0))).toUtf8()).constData());
            QCOMPARE(Join(MarkedNames(List(0))), QString(c.marked));
            const std::string footer = Pane(0)->Footer()->Text().toStdString();
            QVERIFY2(footer.rfind(c.footer, 0) == 0, (what + ": " + footer.c_str()).constData());
            QCOMPARE(Pane(0)->Footer()->FilterField()->hasFocus(), c.fieldHasKeys);
            QCOMPARE(fWindow->GetFocusedPane(), Pane(0));
            QCOMPARE(RowNames(List(1)).size(), size_t(7)); // the other pane is left as it was
        }
        QCOMPARE(fAlerts.Count(), size_t(0));
    }

    void liveUpdatesKeepApplyingUnderTheFilter()
    {
        const std::string folder = FilterFolder();
        // Enough rows that a listing's batches are merged in bulk.
        for (int i = 10; i < 30; ++i)
            MakeFile(folder + "/x" + std::to_string(i), 1);
        Start({folder});
        Keys("^Kap<enter>");
        QCOMPARE(Join(RowNames(List(0))), QString(".. apps .apprc Apricot.md apple.txt"));
        MakeFile(folder + "/apricot-jam.txt", 10); // matches: shows up
        MakeFile(folder + "/date.txt", 10);        // does not: stays hidden
        std::remove((folder + "/apple.txt").c_str());
        QTRY_COMPARE(Join(RowNames(List(0))), QString(".. apps .apprc Apricot.md apricot-jam.txt"));
        std::rename((folder + "/banana.txt").c_str(), (folder + "/papaya.txt").c_str()); // now matches
        std::rename((folder + "/Apricot.md").c_str(), (folder + "/Plum.md").c_str());     // no longer
        QTRY_COMPARE(Join(RowNames(List(0))), QString(".. apps .apprc apricot-jam.txt papaya.txt"));
        QVERIFY(Pane(0)->Footer()->Text().startsWith("4 of 27 shown, "));
        // Reading the folder again keeps the filter.
        Keys("<f2>");
        QCOMPARE(Join(RowNames(List(0))), QString(".. apps .apprc apricot-jam.txt papaya.txt"));
        QVERIFY(Pane(0)->Footer()->Text().startsWith("4 of 27 shown, "));
        // The hidden rows followed too: clearing shows the folder as it is.
        Keys("^K<esc>");
        QCOMPARE(Join(RowNames(List(0))),
            QString(".. apps .apprc Plum.md apricot-jam.txt cherry.txt date.txt papaya.txt x10 x11 x12 x13 x14 x15 x16 x17 "
                    "x18 x19 x20 x21 x22 x23 x24 x25 x26 x27 x28 x29"));
    }

    void transfersTakeTheShownMarkedRowsOnly()
    {
        const std::string folder = FilterFolder();
        const std::string target = MakeTempFolder("target");
        Start({folder, target});
        // Every row marked, then narrowed to the text files: F5 copies those.
        Keys("+^K*.txt<enter><f5>");
        QTRY_VERIFY(Exists(target + "/cherry.txt"));
        QTRY_COMPARE(ListNames(target), (std::vector<std::string>{"apple.txt", "banana.txt", "cherry.txt"}));
        QCOMPARE(fAlerts.Count(), size_t(0));
    }

    void hiddenFilesPerPaneAcrossARestart()
    {
        const std::string folder = FilterFolder();
        MakeFolder(folder + "/.config");
        // A settings file of today: no key of the choice, every name shown.
        Start({folder, folder});
        const QString all = ".. .config apps .apprc Apricot.md apple.txt banana.txt cherry.txt";
        QCOMPARE(Join(RowNames(List(0))), all);
        QVERIFY(fWindow->ActionFor(ID_VIEW_HIDDEN)->isChecked());
        Keys("^H");
        const QString undotted = ".. apps Apricot.md apple.txt banana.txt cherry.txt";
        QCOMPARE(Join(RowNames(List(0))), undotted);
        QCOMPARE(Join(RowNames(List(1))), all);
        QVERIFY(!fWindow->ActionFor(ID_VIEW_HIDDEN)->isChecked());
        // With the quick filter too; the ".." row stays.
        Keys("^Kap");
        QCOMPARE(Join(RowNames(List(0))), QString(".. apps Apricot.md apple.txt"));
        Keys("<esc>");
        QCOMPARE(Join(RowNames(List(0))), undotted);
        // Another folder keeps the choice.
        Keys("<down><enter>");
        QCOMPARE(List(0)->GetPath(), folder + "/apps");
        MakeFile(folder + "/apps/.secret", 1);
        MakeFile(folder + "/apps/plain", 1);
        QTRY_COMPARE(Join(RowNames(List(0))), QString(".. plain"));
        Keys("<bs>");
        QCOMPARE(Join(RowNames(List(0))), undotted);

        fWindow->SaveSettings();
        const std::string prefs = ReadFile(PrefFile());
        QVERIFY(prefs.find("Pane0_DotNames=0\n") != std::string::npos);
        QVERIFY(prefs.find("Pane1_DotNames=1\n") != std::string::npos);
        Restart();
        QCOMPARE(Join(RowNames(List(0))), undotted);
        QCOMPARE(Join(RowNames(List(1))), all);
        List(0)->setFocus(Qt::OtherFocusReason);
        Keys("^H");
        QCOMPARE(Join(RowNames(List(0))), all);
    }

    void typedPathGoesWhereItLeadsOrSaysWhyNot()
    {
        const std::string folder = FilterFolder();
        MakeFolder(folder + "/a b");
        MakeFolder(folder + "/apps/inner");
        MakeFile(folder + "/apps/inner/deep.txt", 1);
        // An archive with a folder and a member in it.
        QCOMPARE(std::system(("cd '" + folder + "' && tar -cf pack.tar apps").c_str()), 0);
        const std::string other = MakeTempFolder("other");
        struct Case {
            std::string typed;
            std::string folder; // shown after Enter ("" : the field stays with an error)
            std::string select; // the selected row's name ("" : not checked)
            std::string error;  // how the error beside the field starts
        };
        const std::vector<Case> cases = {
            {other, other, "", ""},
            {"apps", folder + "/apps", "", ""},
            {"apps/../a b/", folder + "/a b", "", ""},
            {"~", HomeFolder(), "", ""},
            {"file://" + folder + "/a%20b", folder + "/a b", "", ""},
            {folder + "/apple.txt", folder, "apple.txt", ""},
            {"apps/inner/deep.txt", folder + "/apps/inner", "deep.txt", ""},
            {"nothing-here", "", "", "No such folder or file: " + folder + "/nothing-here"},
            {"apple.txt/more", "", "", "Not a folder: " + folder + "/apple.txt"},
            {"pack.tar/apps/missing", "", "", "No such folder or file in the archive: apps/missing"},
            {"file://elsewhere/x", "", "", "Type the path of a folder or file on this computer"},
        };
        Start({folder, other});
        for (const Case& c : cases) {
            List(0)->SetPath(folder.c_str());
            Settle();
            List(0)->setFocus(Qt::OtherFocusReason);
            Keys("^L");
            QVERIFY(Pane(0)->PathFieldShown());
            QCOMPARE(Pane(0)->PathField()->text(), QString::fromStdString(folder));
            QCOMPARE(Pane(0)->PathField()->selectedText(), QString::fromStdString(folder));
            QTest::keyClicks(Pane(0)->PathField(), QString::fromStdString(c.typed));
            Keys("<enter>");
            const QByteArray what = QByteArray::fromStdString("typed " + c.typed);
            if (c.folder.empty()) {
                QVERIFY2(Pane(0)->PathFieldShown(), what.constData());
                QVERIFY2(Pane(0)->PathField()->hasFocus(), what.constData());
                QVERIFY2(Pane(0)->PathError()->isVisible(), what.constData());
                QVERIFY2(Pane(0)->PathError()->toolTip().startsWith(QString::fromStdString(c.error)),
                    (what + ": " + Pane(0)->PathError()->toolTip().toUtf8()).constData());
                QCOMPARE(List(0)->GetPath(), folder);
                Keys("<esc>");
                QVERIFY(!Pane(0)->PathFieldShown());
            } else {
                QVERIFY2(!Pane(0)->PathFieldShown(), what.constData());
                QVERIFY2(List(0)->GetPath() == c.folder, (what + " shows " + List(0)->GetPath().c_str()).constData());
                if (!c.select.empty())
                    QCOMPARE(List(0)->ItemAt(List(0)->CurrentSelection())->GetEntryName(), c.select);
            }
            QCOMPARE(fWindow->GetFocusedPane(), Pane(0));
            QCOMPARE(List(1)->GetPath(), other);
        }
        // Inside the archive: its folder, and a member selected in its folder.
        for (const auto& [typed, header, select] : {std::tuple<std::string, std::string, std::string>{
                 "pack.tar/apps/inner", folder + "/pack.tar/apps/inner/", ""},
                 {"pack.tar/apps/inner/deep.txt", folder + "/pack.tar/apps/inner/", "deep.txt"}}) {
            List(0)->SetPath(folder.c_str());
            Settle();
            List(0)->setFocus(Qt::OtherFocusReason);
            Keys("^L");
            QTest::keyClicks(Pane(0)->PathField(), QString::fromStdString(typed));
            Keys("<enter>");
            QVERIFY(List(0)->Source().ShowsArchive());
            QCOMPARE(List(0)->HeaderText().toStdString(), header);
            QCOMPARE(Join(RowNames(List(0))), QString(".. deep.txt"));
            if (!select.empty())
                QCOMPARE(List(0)->ItemAt(List(0)->CurrentSelection())->GetEntryName(), select);
            // Ctrl+L there holds the archive's path.
            Keys("^L");
            QCOMPARE(Pane(0)->PathField()->text().toStdString(), header);
            Keys("<esc>");
        }
        QCOMPARE(fAlerts.Count(), size_t(0));
    }

    void typedPathCompletesFolderNames()
    {
        const std::string folder = MakeTempFolder("complete");
        for (const char* name : {"alpha", "alpine", "Alps", "beta", "alpha/one", "alpha/two"})
            MakeFolder(folder + "/" + name);
        MakeFile(folder + "/alpaca.txt", 1); // a file: never offered
        MakeLink(folder + "/alpine", folder + "/alpine-link"); // a link to a folder: offered
        Start({folder});
        auto offered = [this] {
            QStringList names;
            for (int i = 0; i < Pane(0)->Completions()->count(); ++i)
                names << Pane(0)->Completions()->item(i)->text();
            return names.join(' ');
        };
        auto text = [this] { return Pane(0)->PathField()->text().toStdString(); };
        Keys("^L");
        QTest::keyClicks(Pane(0)->PathField(), QString::fromStdString(folder + "/al"));
        Settle();
        QVERIFY(Pane(0)->Completions()->isVisible());
        QCOMPARE(offered(), QString("Alps/ alpha/ alpine/ alpine-link/"));
        QTest::keyClicks(Pane(0)->PathField(), "p");
        Settle();
        QCOMPARE(offered(), QString("Alps/ alpha/ alpine/ alpine-link/"));
        Keys("A"); // a capital: the case counts
        QCOMPARE(offered(), QString(""));
        QVERIFY(!Pane(0)->Completions()->isVisible());
        Keys("<bs>i");
        QCOMPARE(offered(), QString("alpine/ alpine-link/"));
        Keys("<tab>"); // as much as they share
        QCOMPARE(text(), folder + "/alpine");
        Keys("<tab>"); // nothing more shared: the first is picked
        QCOMPARE(text(), folder + "/alpine/");
        Keys("<down>"); // the arrows move the pick
        QCOMPARE(text(), folder + "/alpine-link/");
        Keys("<up>");
        QCOMPARE(text(), folder + "/alpine/");
        // Relative to the pane's folder, into a folder with folders of its own.
        Pane(0)->PathField()->clear();
        QTest::keyClicks(Pane(0)->PathField(), "alph");
        Settle();
        QCOMPARE(offered(), QString("alpha/"));
        Keys("<tab>");
        QCOMPARE(text(), std::string("alpha/"));
        QCOMPARE(offered(), QString("one/ two/"));
        Keys("t<tab><enter>");
        QCOMPARE(List(0)->GetPath(), folder + "/alpha/two");
        QVERIFY(!Pane(0)->PathFieldShown());
        QVERIFY(!Pane(0)->Completions()->isVisible());
    }

    void anotherFolderClearsTheFilter()
    {
        const std::string folder = FilterFolder();
        MakeFile(folder + "/apps/inner.txt", 1);
        Start({folder});
        Keys("^Kapps<enter>");
        QCOMPARE(Join(RowNames(List(0))), QString(".. apps"));
        Keys("<down><enter>"); // into apps
        QCOMPARE(Join(RowNames(List(0))), QString(".. inner.txt"));
        QVERIFY(!Pane(0)->Footer()->FilterFieldShown());
        QVERIFY(!Pane(0)->Footer()->Text().contains("shown"));
    }
};

QTEST_MAIN(QuickNavTest)
#include "QuickNavTest.moc"
