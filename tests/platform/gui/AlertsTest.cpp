// The alert boxes as the user meets them: a real QMessageBox (offscreen) answered
// with the keyboard.
#include "platform/Alerts.h"
#include "platform/gui/WidgetAlerts.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {
// Presses `key` in the alert box once it is shown; records the box's default button.
struct KeyPresser {
    Qt::Key key;
    QString defaultLabel;
    bool pressed = false;
    bool ignored = false;

    void Arm()
    {
        QTimer::singleShot(0, [this] { Poll(); });
    }
    void Poll()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) {
            QTimer::singleShot(5, [this] { Poll(); }); // until the box's event loop runs
            return;
        }
        if (QPushButton* def = box->defaultButton())
            defaultLabel = def->text();
        pressed = true;
        QTest::keyClick(box, key); // delivered at once
        if (box->isVisible()) { // the key did nothing: close the box so the test goes on
            ignored = true;
            box->reject();
        }
    }
};
} // namespace

class AlertsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { InstallWidgetAlerts(); }

    void keysAnswerTheBox_data()
    {
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("defaultLabel");
        const QStringList question = {"Cancel", "Delete"};
        QTest::newRow("Escape cancels the delete question") << question << int(Qt::Key_Escape) << 0 << "Delete";
        QTest::newRow("Enter takes the default") << question << int(Qt::Key_Return) << 1 << "Delete";
        QTest::newRow("Cancel wherever it sits") << QStringList{"Replace", "Cancel", "Skip"} << int(Qt::Key_Escape)
                                                 << 1 << "Skip";
        QTest::newRow("one button, Escape") << QStringList{"Damn!"} << int(Qt::Key_Escape) << 0 << "Damn!";
        QTest::newRow("one button, Enter") << QStringList{"OK"} << int(Qt::Key_Return) << 0 << "OK";
    }

    void keysAnswerTheBox()
    {
        QFETCH(QStringList, buttons);
        QFETCH(int, key);
        QFETCH(int, answer);
        QFETCH(QString, defaultLabel);
        std::vector<std::string> labels;
        for (const QString& b : buttons)
            labels.push_back(b.toStdString());
        KeyPresser presser{Qt::Key(key), {}};
        presser.Arm();
        const int result = Alert("Sir?", "Do you really want to delete the following files/folders:\n\ta", labels,
            AlertType::Warning);
        QVERIFY(presser.pressed);
        QVERIFY2(!presser.ignored, "the key left the box open");
        QCOMPARE(result, answer);
        QCOMPARE(presser.defaultLabel, defaultLabel);
    }
};

PANTREL_QTEST_MAIN(AlertsTest)
#include "AlertsTest.moc"
