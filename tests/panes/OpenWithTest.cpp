// The "Open With" submenu on a test set of desktop entries in the test's own XDG
// folders: the type's applications with the default first, every application
// under "Other application…", a start with the files, and "Set as Default".
#include "panes/OpenWithMenu.h"
#include "support/AlertRecorder.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QTest>

#include <cstdlib>
#include <sys/stat.h>

using namespace testsupport;

namespace {
// Returns the entries in menu order with separators left out. A submenu counts as an entry too,
// because its title is the text of its own action. QAction::text() gives the raw label, so a
// literal ampersand reads "&&" here.
QStringList Labels(const QMenu* menu)
{
    QStringList labels;
    for (const QAction* action : menu->actions())
        if (!action->isSeparator())
            labels << action->text();
    return labels;
}

// Finds the first entry whose raw label equals the given text, so the name "Pad & Co" has to be
// asked for as "Pad && Co". Gives null when no entry has that label.
QAction* Item(const QMenu* menu, const QString& label)
{
    for (QAction* action : menu->actions())
        if (action->text() == label)
            return action;
    return nullptr;
}
} // namespace

class OpenWithTest : public QObject {
    Q_OBJECT
    AlertRecorder fAlerts;
    std::string fData, fConfig, fRecord;

private slots:
    void initTestCase()
    {
        // All four XDG variables are set before the first menu is built, so the applications and
        // defaults found are just the ones written below.
        fData = MakeTempFolder("data");
        fConfig = MakeTempFolder("config");
        const std::string system = MakeTempFolder("system");
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(fData));
        qputenv("XDG_DATA_DIRS", QByteArray::fromStdString(system));
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(fConfig));
        qputenv("XDG_CONFIG_DIRS", QByteArray::fromStdString(system + "/etc"));
        fRecord = MakeTempFolder("record") + "/args";
        // A named pipe instead of a plain file: opening it for reading blocks until the script
        // opens it for writing, so the test needs no polling for the script's output.
        QCOMPARE(::mkfifo(fRecord.c_str(), 0600), 0);
        const std::string program = MakeTempFolder("bin") + "/record";
        // The redirect covers the whole loop, so the pipe is opened once and the reader meets its
        // end only after the last argument. Each argument gets its own line, which shows where one
        // ends and the next begins.
        WriteFile(program, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"" + fRecord + "\"\n");
        ::chmod(program.c_str(), 0755);
        MakeFolder(fData + "/applications");
        auto entry = [&](const std::string& file, const std::string& body) {
            WriteFile(fData + "/applications/" + file, "[Desktop Entry]\nType=Application\n" + body);
        };
        // "%f" stands for one file, so the script receives "--one" and then the path. The next
        // entry's ampersand tests label escaping, and Paint handles no text, so it belongs only
        // under the other applications.
        entry("rec.desktop", "Name=Recorder\nExec=" + program + " --one %f\nMimeType=text/plain;\n");
        entry("pad.desktop", "Name=Pad & Co\nExec=pad %F\nMimeType=text/plain;\n");
        entry("paint.desktop", "Name=Paint\nExec=paint %U\nMimeType=image/png;\n");
        WriteFile(fConfig + "/mimeapps.list", "[Default Applications]\ntext/plain=pad.desktop;\n");
    }

    void listsStartsAndSetsTheDefault()
    {
        // The blank in the name would split the path into two output lines if the command were
        // passed on without keeping its arguments apart.
        const std::string file = MakeTempFolder("files") + "/a b.txt";
        WriteFile(file, "x");
        auto menu = std::make_unique<OpenWithMenu>(std::vector<std::string>{file}, "text/plain");
        // The menu is filled some time after its construction, so its entries are read only once
        // Filled() is true.
        QTRY_VERIFY(menu->Filled());
        QCOMPARE(Labels(menu.get()), (QStringList{"Pad && Co (default)", "Recorder", "Other application…", "Set as Default"}));
        // This list is in name order, includes Paint despite its image type, and carries no
        // "(default)" mark.
        QCOMPARE(Labels(menu->findChild<QMenu*>("OtherApplications")), (QStringList{"Pad && Co", "Paint", "Recorder"}));

        Item(menu.get(), "Recorder")->trigger();
        QCOMPARE(ReadFile(fRecord), "--one\n" + file + "\n"); // the pipe waits for the program

        QMenu* setDefault = menu->findChild<QMenu*>("SetAsDefault");
        QVERIFY(Item(setDefault, "Pad && Co")->isChecked());
        Item(setDefault, "Recorder")->trigger();
        // The old default is replaced, not kept behind the new one, and the choice is also
        // recorded as an added association.
        QTRY_COMPARE(ReadFile(fConfig + "/mimeapps.list"),
            std::string("[Default Applications]\ntext/plain=rec.desktop;\n\n[Added Associations]\ntext/plain=rec.desktop;\n"));
        // A fresh menu has to pick the new default up from the file; "Recorder (default)" then
        // moves to the front.
        auto again = std::make_unique<OpenWithMenu>(std::vector<std::string>{file}, "text/plain");
        QTRY_VERIFY(again->Filled());
        QCOMPARE(Labels(again.get()).first(), QString("Recorder (default)"));
        QCOMPARE(fAlerts.Count(), size_t(0));
    }
};

PANTREL_QTEST_MAIN(OpenWithTest)
#include "OpenWithTest.moc"
