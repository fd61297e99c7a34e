// The preferences window by keyboard and by screen reader: Enter and Escape, and
// the names a screen reader reads for the controls without a visible word.
#include "platform/MessageCodes.h"
#include "settings/OptionsViews.h"
#include "settings/OptionsWindow.h"
#include "support/TempHome.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QCheckBox>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

namespace {
// Takes the place of the main window and keeps only the code of each message, enough to count how
// often changed settings are announced.
class RecordingHandler : public Handler {
public:
    void MessageReceived(Message* message) override { codes.push_back(message->what); }
    std::vector<uint32_t> codes;
};
const QRect kMainFrame(100, 50, 800, 600);

QString NameOf(QWidget* widget)
{
    return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
}
} // namespace

class OptionsAccessTest : public QObject {
    Q_OBJECT
private slots:
    // No screen reader is connected in a test, so accessibility is switched on by hand.
    void initTestCase() { QAccessible::setActive(true); }

    // Each row gives the object name of the control that gets the focus and what Enter must then
    // do. OK saves and leaves the window open; Cancel closes it and saves nothing.
    void enterPressesTheFocusedOrDefaultButton_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<bool>("saves");
        QTest::addColumn<bool>("closes");
        QTest::newRow("a check box: the default OK") << "ShowHeader" << true << false;
        QTest::newRow("OK") << "SaveOptions" << true << false;
        QTest::newRow("Cancel") << "CancelOptions" << false << true;
    }
    void enterPressesTheFocusedOrDefaultButton()
    {
        QFETCH(QString, focus);
        QFETCH(bool, saves);
        QFETCH(bool, closes);
        RecordingHandler main;
        // The pointer turns null when the window is deleted, which is how the test notices that
        // Cancel closed it.
        QPointer<OptionsWindow> w = new OptionsWindow(kMainFrame, &main);
        // Key focus takes effect only in the active window, so the test waits for that before
        // calling setFocus().
        QTRY_COMPARE(QApplication::activeWindow(), w.data());
        auto* target = w->findChild<QWidget*>(focus);
        QVERIFY(target);
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Return);
        QTRY_COMPARE(std::count(main.codes.begin(), main.codes.end(), uint32_t(ID_PREFS_CHANGED)), saves ? 1 : 0);
        QTRY_COMPARE(w.isNull(), closes);
        // After OK the window still exists. After Cancel the pointer is null, and deleting null
        // does nothing.
        delete w.data();
    }

    void controlsHaveNames()
    {
        RecordingHandler main;
        OptionsWindow w(kMainFrame, &main);
        // On Linux a menu's name is its choice; the label that names it is its relation.
        const auto labels = QAccessible::queryAccessibleInterface(w.General()->DateFormatField())
                                ->relations(QAccessible::Label);
        QCOMPARE(labels.size(), 1);
        QVERIFY(labels.first().first->text(QAccessible::Name).contains(QStringLiteral("Date")));
        QCOMPARE(NameOf(w.Appearance()->Swatch(ColorTarget::Text)), QStringLiteral("Text colour"));
        QCOMPARE(NameOf(w.Appearance()->Swatch(ColorTarget::Background)), QStringLiteral("Background colour"));
        // The description must follow the new colour and names its three components; the alpha of
        // 255 does not appear in it.
        w.Appearance()->Swatch(ColorTarget::Text)->SetColor({1, 2, 3, 255});
        QCOMPARE(QAccessible::queryAccessibleInterface(w.Appearance()->Swatch(ColorTarget::Text))
                     ->text(QAccessible::Description),
            QStringLiteral("Red 1, green 2, blue 3"));
        // Object name and accessible name are the same word for these boxes, so one string serves
        // for both.
        for (const char* field : {"Red", "Green", "Blue"})
            QCOMPARE(NameOf(w.findChild<QSpinBox*>(field)), QString::fromLatin1(field));
    }
};

PANTREL_QTEST_MAIN(OptionsAccessTest)
#include "OptionsAccessTest.moc"
