// What a screen reader is told about a pane, read through QAccessible as the
// desktop's accessibility bridge reads it: the list's name, the header's and the
// footer's text, and the rows' cells and states; and the column widths a list
// starts with in a large font.
#include "PaneFixture.h"
#include "panes/PtlFtr.h"
#include "panes/PtlHdr.h"
#include "platform/MimeTypes.h"
#include "settings/SettingsKeys.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <QAccessible>
#include <QApplication>
#include <QProgressBar>
#include <QtTest>

using namespace testsupport;

namespace {
QAccessibleInterface* Accessible(QObject* object)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    if (!iface)
        qFatal("no accessible interface for %s", qPrintable(object->objectName()));
    return iface;
}

int RowOf(const DirView* list, const std::string& name)
{
    for (int row = 0; row < list->Model()->CountItems(); ++row)
        if (list->ItemAt(row)->GetEntryName() == name)
            return row;
    return -1;
}

QAccessibleInterface* Cell(DirView* list, int row, int column)
{
    QAccessibleTableInterface* table = Accessible(list)->tableInterface();
    if (!table)
        qFatal("the list offers no table to screen readers");
    return table->cellAt(row, column);
}
} // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QAccessible::setActive(true); }
    void listNamedAfterItsPane();
    void headerAndFooterTexts();
    void rowCellsAndMarks();
    void defaultWidthsFitTheFont();
};

void AccessibilityTest::listNamedAfterItsPane()
{
    const std::string root = MakeTempFolder("named");
    MakeFolder(root + "/sub");
    PaneFixture f(root);
    QCOMPARE(Accessible(f.List())->text(QAccessible::Name), QStringLiteral("Pane 1: ") + QString::fromStdString(root));

    // A new folder renames the list.
    f.List()->SetPath((root + "/sub").c_str());
    QTRY_COMPARE(Accessible(f.List())->text(QAccessible::Name),
        QStringLiteral("Pane 1: ") + QString::fromStdString(root + "/sub"));
}

void AccessibilityTest::headerAndFooterTexts()
{
    const std::string root = MakeTempFolder("bars");
    WriteFile(root + "/a.txt", "a");
    WriteFile(root + "/b.txt", "b");
    PaneFixture f(root);
    auto* header = f.pane->findChild<PTHeader*>();
    auto* footer = f.pane->findChild<PtlFtr*>();
    QVERIFY(header && footer);

    QAccessibleInterface* h = Accessible(header);
    QCOMPARE(h->role(), QAccessible::StaticText);
    QCOMPARE(h->text(QAccessible::Name), QString::fromStdString(root));

    // The totals a user checks after marking are read out, and follow the marks.
    QAccessibleInterface* foot = Accessible(footer);
    QCOMPARE(foot->role(), QAccessible::StatusBar);
    const QString before = foot->text(QAccessible::Name);
    QVERIFY(!before.isEmpty());
    f.List()->ToggleMark(RowOf(f.List(), "a.txt"));
    QTRY_VERIFY(foot->text(QAccessible::Name) != before);
    QCOMPARE(foot->text(QAccessible::Name), footer->Text().trimmed());
    QVERIFY2(foot->text(QAccessible::Name).contains(QStringLiteral("1 of 2")), qPrintable(foot->text(QAccessible::Name)));
    // The footer's progress bar, a picture without words, has a name.
    auto* bar = footer->findChild<QProgressBar*>();
    QVERIFY(bar);
    QVERIFY(!Accessible(bar)->text(QAccessible::Name).isEmpty());
}

void AccessibilityTest::rowCellsAndMarks()
{
    const std::string root = MakeTempFolder("rows");
    MakeFolder(root + "/folder");
    WriteFile(root + "/a.txt", "a");
    WriteFile(root + "/b.txt", "b");
    SetMTime(root + "/a.txt", 1200000000);
    PaneFixture f(root);
    DirView* list = f.List();
    const int a = RowOf(list, "a.txt");
    const int b = RowOf(list, "b.txt");
    const int folder = RowOf(list, "folder");
    QVERIFY(a >= 0 && b >= 0 && folder >= 0);

    // The Date cell says the date the list draws, in the date format of the settings.
    QCOMPARE(Cell(list, a, 3)->text(QAccessible::Name),
        QString::fromStdString(list->ItemAt(a)->DateText(keys::kDefaultDateFormat)));
    QVERIFY(!Cell(list, a, 3)->text(QAccessible::Name).isEmpty());
    QCOMPARE(Cell(list, a, 1)->text(QAccessible::Name), QStringLiteral("a.txt"));

    // The icon cell names the type; a folder's differs from a text file's.
    const QString textType = Cell(list, a, 0)->text(QAccessible::Name);
    QCOMPARE(textType, TypeForFileName("a.txt")->comment);
    QVERIFY(!textType.isEmpty());
    QVERIFY(!Cell(list, folder, 0)->text(QAccessible::Name).isEmpty());
    QVERIFY(Cell(list, folder, 0)->text(QAccessible::Name) != textType);

    // Marked rows are checked; only the cursor row is selected.
    list->ToggleMark(a);
    list->setCurrentIndex(list->Model()->index(b, 1));
    for (int column : {0, 1, 3}) {
        QVERIFY(Cell(list, a, column)->state().checked);
        QVERIFY(!Cell(list, b, column)->state().checked);
    }
    QVERIFY(!Cell(list, a, 1)->state().selected);
    QVERIFY(Cell(list, b, 1)->state().selected);
    list->ToggleMark(a);
    QVERIFY(!Cell(list, a, 1)->state().checked);
}

void AccessibilityTest::defaultWidthsFitTheFont()
{
    const std::string root = MakeTempFolder("widths");
    const QFont original = QApplication::font();
    for (qreal scale : {1.0, 2.0}) {
        QFont font = original;
        font.setPointSizeF(original.pointSizeF() * scale);
        QApplication::setFont(font);
        PaneFixture f(root);
        const QFontMetrics metrics(f.List()->font());
        const struct {
            int column;
            QString text;
        } texts[] = {{2, "[Directory]"}, {2, "280 Bytes"}, {2, "12345678 K"},
            {3, QString::fromStdString(DirListItem(std::string("x"), "1", "12/28/00 23:58", "-").DateText("%D %R"))},
            {4, "drwxr-xr-x"}};
        for (const auto& t : texts)
            QVERIFY2(f.List()->ColumnWidth(t.column) >= metrics.horizontalAdvance(t.text) + 4, qPrintable(t.text));
        for (int c = 0; c < DirModel::kColumnCount; ++c)
            QVERIFY(f.List()->ColumnWidth(c) >= DirView::kColumnWidths[c]);
    }
    QApplication::setFont(original);
}

PANTREL_QTEST_MAIN(AccessibilityTest)
#include "AccessibilityTest.moc"
