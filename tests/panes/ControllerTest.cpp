// The key and mouse map of a directory list, without a window: tables of (keys or
// clicks -> current row, marks, anchor, command) run against a model and a list
// of fixed geometry.
#include "panes/ListController.h"
#include "platform/MessageCodes.h"
#include "support/TempHome.h"

#include <QTest>

#include <algorithm>
#include <map>
#include <memory>

namespace {
// A list of fixed geometry: `visible` whole rows fit, the first shown is `top`.
struct FakeList : ListControllerHost {
    // Members are initialized in the order they are declared, so the model must stand before the
    // controller, which is constructed with it.
    DirModel model;
    ListController controller{model, *this};
    // -1 means that no row is selected; the table rows that start at -1 rely on it.
    int current = -1;
    int top = 0;
    int visible = 10;
    bool archive = false;

    int CurrentRow() const override { return current; }
    void SetCurrentRow(int row) override
    {
        // A row outside the model is refused and the old one kept, so keys() can pass a start of
        // -1 and leave the list with nothing selected.
        if (row < 0 || row >= model.CountItems())
            return;
        current = row;
        if (row < top)
            top = row;
        // Scrolls just far enough to make the row the last one shown: with 10 visible and top 0,
        // going to row 10 sets top to 1.
        if (row >= top + visible)
            top = row - visible + 1;
    }
    // Unlike SetCurrentRow, this neither checks the range nor scrolls.
    void SelectInView(int row) override { current = row; }
    int BottomRow() const override
    {
        // The last whole row shown, or -1 when the rows end above it: "folder" has 5 rows, so with
        // 10 visible row 9 does not exist and the answer is -1.
        const int row = top + visible - 1;
        return row < model.CountItems() ? row : -1;
    }
    // Moves by one view and stops at the last row. Going through SetCurrentRow also scrolls, so
    // from row 0 with 10 visible the current row becomes 10, top becomes 1 and BottomRow() then
    // gives 10.
    void DefaultPageDown() override { SetCurrentRow(std::min(current + visible, model.CountItems() - 1)); }
    bool ShowsArchive() const override { return archive; }
};

// "folder": .., data (a folder), dist, Docs, eve; "root" (no ".." row): bin, etc, x;
// "long": .. and 30 files.
void Fill(FakeList& list, const QString& layout)
{
    std::vector<std::unique_ptr<DirListItem>> rows;
    // The leading "d" in the mode text is what sets these rows apart from the files below.
    auto folder = [&](const char* name) { rows.push_back(std::make_unique<DirListItem>(name, "0", "", "drwxr-xr-x")); };
    auto file = [&](const std::string& name) {
        rows.push_back(std::make_unique<DirListItem>(name, "10", "", "-rw-r--r--"));
    };
    if (layout == "root") {
        folder("bin");
        folder("etc");
        file("x");
    } else if (layout == "long") {
        // The item made without arguments is the ".." row, which has to come first to be row 0.
        rows.push_back(std::make_unique<DirListItem>());
        // Counting from 100 keeps the names equally long, f100 to f129, so their alphabetical
        // order is also their numeric order.
        for (int i = 0; i < 30; ++i)
            file("f" + std::to_string(100 + i));
    } else {
        // Other layout names end up here, so "zip" has the same rows as "folder" and differs just
        // in the archive flag set at the end.
        rows.push_back(std::make_unique<DirListItem>());
        folder("data");
        for (const char* name : {"dist", "Docs", "eve"})
            file(name);
    }
    list.model.AddRows(rows);
    list.archive = layout == "zip";
}

// "Ins", "Space", "S-Down" (Shift), "C-F5" (Control), "*", a letter types it, ...
ListKey ParseKey(QString token)
{
    ListKey key;
    // Strips one modifier at a time: "S-F6" adds Shift and leaves "F6". The length test lets the
    // plain "-" key through, and a prefix letter other than S counts as Control.
    while (token.size() > 2 && token[1] == '-') {
        key.modifiers |= token[0] == 'S' ? Qt::ShiftModifier : Qt::ControlModifier;
        token = token.mid(2);
    }
    static const std::map<QString, int> names = {{"Ins", Qt::Key_Insert}, {"Space", Qt::Key_Space},
        {"Del", Qt::Key_Delete}, {"BS", Qt::Key_Backspace}, {"Enter", Qt::Key_Return}, {"PgDn", Qt::Key_PageDown},
        {"Up", Qt::Key_Up}, {"Down", Qt::Key_Down}, {"Home", Qt::Key_Home}, {"*", Qt::Key_Asterisk},
        {"+", Qt::Key_Plus}, {"-", Qt::Key_Minus}, {"F1", Qt::Key_F1}, {"F2", Qt::Key_F2}, {"F3", Qt::Key_F3},
        {"F4", Qt::Key_F4}, {"F5", Qt::Key_F5}, {"F6", Qt::Key_F6}, {"F7", Qt::Key_F7}, {"F8", Qt::Key_F8},
        {"F9", Qt::Key_F9}};
    if (auto it = names.find(token); it != names.end()) {
        key.key = it->second;
        // Keys that produce a character also fill in the typed one: "*", "+", "-" and Space. Named
        // keys such as "Del" or "F5" leave it at its default.
        if (token.size() == 1 || token == "Space")
            key.typed = token == "Space" ? ' ' : token[0].toLatin1();
        return key;
    }
    // Qt's codes for Latin letters are those of the capitals, so "d" and "D" give the same key and
    // differ in the typed character alone.
    key.key = token[0].toUpper().unicode();
    // With Control held no character is typed, which is why "C-d" can be told from type-ahead for
    // "d".
    key.typed = key.modifiers & Qt::ControlModifier ? '\0' : token[0].toLatin1();
    return key;
}

// Turns a command into text so that a table row can state it in one column and a failed comparison
// prints it readably. The transfer name, window code or row is added for the kinds where the
// tables check it.
QString Describe(const ListCommand& c)
{
    switch (c.kind) {
    case ListCommand::None: return "none";
    case ListCommand::Default: return "default";
    case ListCommand::Invoke: return "invoke";
    case ListCommand::NavigateUp: return "up";
    case ListCommand::Refresh: return "refresh";
    case ListCommand::Identify: return "identify";
    case ListCommand::OpenEditor: return "editor";
    case ListCommand::Trash: return "trash";
    case ListCommand::Rename: return "rename";
    case ListCommand::ShowFolderSize: return "size";
    case ListCommand::Transfer: return "transfer " + QString::fromStdString(c.transfer);
    case ListCommand::ToWindow: return "window " + QString::number(c.what);
    case ListCommand::ContextMenu: return "menu " + QString::number(c.row);
    case ListCommand::StartDrag: return "drag " + QString::number(c.row);
    case ListCommand::CopyFiles: return "copy files";
    case ListCommand::CutFiles: return "cut files";
    case ListCommand::PasteFiles: return "paste files";
    }
    // A kind without a case above ends here, and no table row expects "?", so its test fails
    // instead of passing unnoticed.
    return "?";
}

// The marked rows in marking order, as "3 1 2".
QString Marks(const DirModel& model)
{
    QStringList out;
    for (int row : model.MarkedRowNumbers())
        out << QString::number(row);
    // The rows' flags agree with the set.
    int flagged = 0;
    for (int row = 0; row < model.CountItems(); ++row)
        flagged += model.ItemAt(row)->IsMarked() ? 1 : 0;
    // Compares the number of flagged rows with the size of the set, not which rows they are. On a
    // mismatch the returned text equals no expected marks, so the calling test fails.
    return flagged == int(model.MarkedRows().size()) ? out.join(' ') : "flags disagree";
}
} // namespace

// Two table-driven tests, keys and clicks, and one plain test of the anchor. A new FakeList is
// built for every table row, so no marks, anchor or scroll position carry over from one row to the
// next.
class ControllerTest : public QObject {
    Q_OBJECT

private slots:
    void keys_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<int>("visible");
        QTest::addColumn<int>("start");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<int>("current");
        QTest::addColumn<QString>("marks");
        QTest::addColumn<QString>("command"); // of the last key

        // The values must be streamed in the order in which the columns were added. The visible
        // count comes last among the parameters so that it can default to 10, though it is the
        // second column.
        auto row = [](const char* name, const char* layout, int start, const char* keys, int current,
                       const char* marks, const char* command, int visible = 10) {
            QTest::newRow(name) << layout << visible << start << keys << current << marks << command;
        };
        // Nothing is marked or sent from the ".." row; "+" and "*" skip it.
        row(".. Space", "folder", 0, "Space", 0, "", "none");
        // Insert does not mark "..", yet it still moves down, just as Shift+Down does below.
        row(".. Insert moves on", "folder", 0, "Ins", 1, "", "none");
        row(".. Delete", "folder", 0, "Del", 0, "", "none");
        row(".. F8", "folder", 0, "F8", 0, "", "none");
        row(".. F5", "folder", 0, "F5", 0, "", "none");
        row(".. F6", "folder", 0, "F6", 0, "", "none");
        row(".. Shift+F6", "folder", 0, "S-F6", 0, "", "none");
        row(".. F9", "folder", 0, "F9", 0, "", "none");
        row(".. F4", "folder", 0, "F4", 0, "", "none");
        row(".. Shift+Down", "folder", 0, "S-Down", 1, "", "none");
        row("+ marks all but ..", "folder", 0, "+", 0, "1 2 3 4", "none");
        row("* after + unmarks all", "folder", 0, "+ *", 0, "", "none");
        // Insert marks row 1 and moves to 2; the first "*" turns the marks into 2 3 4, and the
        // second turns them back into 1.
        row("* twice leaves the marks", "folder", 1, "Ins * *", 2, "1", "none");
        row("* toggles each row", "folder", 1, "Ins *", 2, "2 3 4", "none");
        row("- unmarks all", "folder", 0, "+ -", 0, "", "none");
        // F5 on ".." alone does nothing, but once rows are marked they are what gets copied, so
        // the cursor's place no longer matters.
        row("marks make .. a target", "folder", 0, "+ F5", 0, "1 2 3 4", "transfer Copy");
        // "/" has no ".." row: its first row is marked like any other.
        row("root *", "root", 0, "*", 0, "0 1 2", "none");
        row("root +", "root", 0, "+", 0, "0 1 2", "none");
        row("root Space on row 0", "root", 0, "Space", 0, "0", "size");
        row("root Delete on row 0", "root", 0, "Del", 0, "", "trash");

        // Marking while moving; the set keeps the marking order.
        row("Insert marks and moves down", "folder", 1, "Ins", 2, "1", "none");
        row("Shift+Down marks and moves", "folder", 1, "Ins S-Down", 3, "1 2", "none");
        row("Space toggles in place", "folder", 1, "Ins S-Down Space", 3, "1 2 3", "size");
        // The size command is returned for unmarking as well as for marking, and for a file too:
        // row 3 is Docs, which is not a folder.
        row("Space again unmarks", "folder", 1, "Ins S-Down Space Space", 3, "1 2", "size");
        // Each press marks the row being left: 4, then 3. Row 2 is reached but stays unmarked, and
        // the marks read "4 3" in marking order.
        row("Shift+Up marks upwards", "folder", 4, "S-Up S-Up", 2, "4 3", "none");
        row("Insert on the last row stays", "folder", 4, "Ins", 4, "4", "none");
        row("Up at the top stays", "folder", 0, "Up", 0, "", "none");
        row("Down at the bottom stays", "folder", 4, "Down", 4, "", "none");
        row("Down with nothing selected", "folder", -1, "Down", 0, "", "none");

        // Type-ahead compares first letters case-insensitively and steps on, wrapping.
        row("d", "folder", 0, "d", 1, "", "none");
        row("d d", "folder", 0, "d d", 2, "", "none");
        row("d d d reaches Docs", "folder", 0, "d d d", 3, "", "none");
        // The first three presses reach rows 1, 2 and 3. The fourth finds no match in row 4, goes
        // round past ".." and stops at row 1 again.
        row("d d d d wraps to data", "folder", 0, "d d d d", 1, "", "none");
        row("D like d", "folder", 0, "D", 1, "", "none");
        row("no match changes nothing", "folder", 0, "d z", 1, "", "none");
        row(". finds ..", "folder", 2, ".", 0, "", "none");
        row("e reaches the last row", "folder", 0, "e", 4, "", "none");
        row("e on the last row stays", "folder", 4, "e", 4, "", "none");
        row("root b from the last row wraps", "root", 2, "b", 0, "", "none");

        // Commands.
        row("Delete", "folder", 2, "Del", 2, "", "trash");
        row("F8", "folder", 2, "F8", 2, "", "trash");
        row("Backspace", "folder", 2, "BS", 2, "", "up");
        row("Enter", "folder", 0, "Enter", 0, "", "invoke");
        row("F1", "folder", 0, "F1", 0, "", "window 140");
        row("F2", "folder", 0, "F2", 0, "", "refresh");
        row("F3 on ..", "folder", 0, "F3", 0, "", "identify");
        row("F4", "folder", 2, "F4", 2, "", "editor");
        row("F5", "folder", 2, "F5", 2, "", "transfer Copy");
        row("Control+F5", "folder", 2, "C-F5", 2, "", "transfer Pack");
        row("F5 in an archive", "zip", 2, "F5", 2, "", "transfer UnPack");
        row("F6", "folder", 2, "F6", 2, "", "transfer Move");
        row("Shift+F6", "folder", 2, "S-F6", 2, "", "rename");
        row("F7", "folder", 2, "F7", 2, "", "window 106");
        row("Control+F7", "folder", 2, "C-F7", 2, "", "window 123");
        row("F9", "folder", 2, "F9", 2, "", "transfer Link");
        row("Control+letter is a shortcut", "folder", 2, "C-d", 2, "", "default");
        row("Control+C copies files", "folder", 2, "C-c", 2, "", "copy files");
        row("Control+X cuts files", "folder", 2, "C-x", 2, "", "cut files");
        row("Control+C on ..", "folder", 0, "C-c", 0, "", "none");
        // Without Shift, the same key would have marked row 2 and moved to row 3.
        row("Shift+Insert pastes, marks nothing", "folder", 2, "S-Ins", 2, "", "paste files");
        // "default" hands the key back to the list; the fake list does nothing with it, so the
        // current row stays at 2.
        row("Home is the list's own", "folder", 2, "Home", 2, "", "default");

        // Page Down: a list showing no more than row 0 stays; otherwise it pages and
        // the row at the bottom of the view becomes selected.
        row("PgDn one row shown", "long", 0, "PgDn", 0, "", "none", 1);
        // Starting at row 5 with one row shown puts top at 5. The bottom row is then 5, not 0, so
        // the list pages on to row 6.
        row("PgDn one row shown, scrolled", "long", 5, "PgDn", 6, "", "none", 1);
        row("PgDn pages", "long", 0, "PgDn", 10, "", "none");
        row("PgDn twice", "long", 0, "PgDn PgDn", 20, "", "none");
        row("PgDn short list", "folder", 0, "PgDn", 4, "", "none");
    }

    void keys()
    {
        QFETCH(QString, layout);
        QFETCH(int, visible);
        QFETCH(int, start);
        QFETCH(QString, keys);
        FakeList list;
        Fill(list, layout);
        list.visible = visible;
        // The rows and the visible count must be set first: the range check needs the rows, and
        // scrolling needs the count. With 10 still visible, a start of 5 would leave top at 0.
        list.SetCurrentRow(start);
        ListCommand last;
        // The keys are separated by single spaces, as an empty token would give ParseKey no first
        // character to read. Just the last key's command is kept.
        for (const QString& token : keys.split(' '))
            last = list.controller.KeyPressed(ParseKey(token));
        QTEST(list.current, "current");
        QTEST(Marks(list.model), "marks");
        QTEST(Describe(last), "command");
    }

    void clicks_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<QString>("clicks");
        QTest::addColumn<int>("current");
        QTest::addColumn<QString>("marks");
        QTest::addColumn<int>("anchor");
        QTest::addColumn<QString>("command"); // of the last event

        auto row = [](const char* name, int start, const char* clicks, int current, const char* marks, int anchor,
                       const char* command) {
            QTest::newRow(name) << start << clicks << current << marks << anchor << command;
        };
        // "click N" presses and releases on row N; "press N", "move dx,dy", "release";
        // "shift N", "ctrl N", "shift+ctrl N"; "right N"; "double N".
        row("click", 0, "click 3", 3, "", 3, "none");
        // With no anchor set, the range runs from the current row, 3, to the clicked one, and the
        // anchor stays unset at -1.
        row("shift from the selected row", 3, "shift 7", 7, "3 4 5 6 7", -1, "none");
        row("shift upwards", 7, "shift 3", 3, "3 4 5 6 7", -1, "none");
        row("shift with nothing selected", -1, "shift 4", 4, "4", -1, "none");
        // The click sets the anchor to 2 and the Control click moves it to 8. Shift on 6 then
        // drops the mark on 2 and marks 6 to 8, leaving the anchor at 8.
        row("shift replaces earlier marks", 0, "click 2;ctrl 8;shift 6", 6, "6 7 8", 8, "none");
        // The range is again 6 to 8, but marks 2 and 8 stay and keep their places; rows 6 and 7
        // are added after them.
        row("shift+ctrl adds to the marks", 0, "click 2;ctrl 8;shift+ctrl 6", 6, "2 8 6 7", 8, "none");
        row("ctrl after a click marks both", 0, "click 2;ctrl 5", 5, "2 5", 5, "none");
        row("ctrl again unmarks", 0, "click 2;ctrl 5;ctrl 5", 5, "2", 5, "none");
        row("ctrl without an anchor", 0, "ctrl 5", 5, "5", 5, "none");
        // The press on a marked row must not clear the marks yet, since it may begin a drag of
        // them all, as tested below; they are gone once the button is released.
        row("click on a marked row clears", 0, "click 2;ctrl 5;click 5", 5, "", 5, "none");
        row("click below the rows", 0, "click 3;click -1", 3, "", 3, "default");
        // The distance counts along each axis by itself: 9 across and 9 up stay below 10, although
        // their sum, 18, would not.
        row("9 pixels is a click", 0, "press 6;move 9,-9;release", 6, "", 6, "none");
        row("10 pixels starts a drag", 0, "press 6;move 10,0", 6, "", 6, "drag 6");
        row("10 pixels up starts a drag", 0, "press 6;move 0,-10", 6, "", 6, "drag 6");
        row("dragging a marked row keeps the marks", 0, "click 2;ctrl 5;press 5;move 0,12", 5, "2 5", 5, "drag 5");
        row("dragging an unmarked row clears", 0, "click 2;ctrl 5;press 7;move 0,12", 7, "", 7, "drag 7");
        row("moving without a press", 0, "move 30,30", 0, "", -1, "default");
        // The right click replaces the marks with the row under the pointer, while the anchor
        // stays at 4. On a marked row, as in the next case, the marks are kept.
        row("right on an unmarked row", 0, "click 2;ctrl 4;right 3", 3, "3", 4, "menu 3");
        row("right on a marked row", 0, "click 2;ctrl 4;right 4", 4, "2 4", 4, "menu 4");
        row("right on ..", 0, "click 2;ctrl 4;right 0", 0, "", 4, "menu 0");
        row("right below the rows", 3, "right -1", 3, "", -1, "menu -1");
        row("double click opens", 0, "click 2;double 2", 2, "", 2, "invoke");
        row("double click below the rows", 0, "double -1", 0, "", -1, "default");
    }

    void clicks()
    {
        QFETCH(int, start);
        QFETCH(QString, clicks);
        FakeList list;
        Fill(list, "long");
        // Set directly, without SetCurrentRow, so top stays at 0 for any start row.
        list.current = start;
        ListCommand last;
        QPoint at;
        // Rows are taken as 20 pixels high and the point is a row's middle. The row number is
        // passed separately, so the point serves for measuring how far the pointer moved.
        auto rowPoint = [](int row) { return QPoint(50, 20 * row + 10); };
        for (const QString& step : clicks.split(';')) {
            const QStringList w = step.split(' ');
            // A step without a second word, such as "release", gives 0 here, as does the "9,-9" of
            // a move; neither branch uses the number.
            const int n = w.value(1).toInt();
            ListController& c = list.controller;
            if (w[0] == "click") {
                at = rowPoint(n);
                // The result of the press is dropped, so a click reports what its release returns.
                c.Pressed(n, Qt::LeftButton, {}, at);
                last = c.Released();
            } else if (w[0] == "press") {
                at = rowPoint(n);
                last = c.Pressed(n, Qt::LeftButton, {}, at);
            } else if (w[0] == "move") {
                const QStringList d = w[1].split(',');
                // The offset is measured from the last "click" or "press" step, whose position is
                // kept in "at".
                last = c.Moved(at + QPoint(d[0].toInt(), d[1].toInt()), Qt::LeftButton);
            } else if (w[0] == "release") {
                last = c.Released();
            } else if (w[0] == "shift" || w[0] == "ctrl" || w[0] == "shift+ctrl") {
                Qt::KeyboardModifiers mods;
                if (w[0].contains("shift"))
                    mods |= Qt::ShiftModifier;
                if (w[0].contains("ctrl"))
                    mods |= Qt::ControlModifier;
                last = c.Pressed(n, Qt::LeftButton, mods, rowPoint(n));
                // The result is ignored here, so the command checked is the one the press
                // returned.
                c.Released(); // the list's own release
            } else if (w[0] == "right") {
                last = c.Pressed(n, Qt::RightButton, {}, rowPoint(n));
            } else if (w[0] == "double") {
                last = c.DoubleClicked(n, Qt::LeftButton);
            } else {
                QFAIL(qPrintable("unknown step " + step));
            }
        }
        QTEST(list.current, "current");
        QTEST(Marks(list.model), "marks");
        QTEST(list.controller.AnchorRow(), "anchor");
        QTEST(Describe(last), "command");
    }

    void anchorFollowsItsRowAndGoesWithTheRows()
    {
        FakeList list;
        Fill(list, "long");
        list.controller.SetAnchorRow(5);
        // Remembering the item, not its row number, lets the test check that the anchor still
        // names the same entry after sorting has moved it.
        const DirListItem* anchored = list.model.ItemAt(5);
        list.model.SetSort(1, kSortDescending);
        list.model.SortItems();
        QCOMPARE(list.model.ItemAt(list.controller.AnchorRow()), anchored);
        list.model.Mark(3, 4);
        list.model.RemoveItems({list.model.ItemAt(3)});
        // Rows 3 and 4 were marked and 3 was removed, so the surviving mark belongs to the old row
        // 4, now row 3.
        QCOMPARE(Marks(list.model), QString("3"));
        list.model.Clear();
        QCOMPARE(list.controller.AnchorRow(), -1);
        QVERIFY(!list.model.HasMarks());
    }
};

PANTREL_QTEST_MAIN(ControllerTest)
#include "ControllerTest.moc"
