// Theme icons checked against the lists' background: a theme whose icons would
// hardly show gives way to its variant of the other brightness, else to the
// built-in icons; a theme that shows is kept.
#include "platform/MimeTypes.h"
#include "platform/gui/IconCache.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <QDir>
#include <QIcon>
#include <QImage>
#include <QTest>

using namespace testsupport;

namespace {
// A theme folder holding 16 x 16 folder and text icons of one grey.
void MakeTheme(const QString& root, const QString& name, int grey)
{
    const QString dir = root + "/" + name;
    QDir().mkpath(dir + "/16x16/places");
    QDir().mkpath(dir + "/16x16/mimetypes");
    WriteFile((dir + "/index.theme").toStdString(),
        "[Icon Theme]\nName=" + name.toStdString() + "\nDirectories=16x16/places,16x16/mimetypes\n\n"
        "[16x16/places]\nSize=16\nType=Fixed\n\n[16x16/mimetypes]\nSize=16\nType=Fixed\n");
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(QColor(grey, grey, grey));
    image.save(dir + "/16x16/places/folder.png");
    image.save(dir + "/16x16/mimetypes/text-plain.png");
}

int MeanGrey(const QPixmap& pixmap)
{
    const QImage image = pixmap.toImage();
    long sum = 0, n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (QColor c = image.pixelColor(x, y); c.alpha() > 128)
                sum += c.red(), ++n;
    return n ? int(sum / n) : -1;
}
} // namespace

class IconContrastTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        const QString root = QString::fromStdString(MakeTempFolder("icons"));
        MakeTheme(root, "Shade-Dark", 235); // light icons, for dark lists
        MakeTheme(root, "Shade", 40);       // dark icons, for light lists
        MakeTheme(root, "Pale", 230);       // light icons and no variant
        QIcon::setThemeSearchPaths({root});
    }

    void themesFollowTheBackground_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("grey"); // the text icon's grey, -1: a built-in icon
        QTest::newRow("dark theme on a dark list stays") << "Shade-Dark" << QColor(20, 20, 20) << "Shade-Dark" << 235;
        QTest::newRow("dark theme on a light list: its light variant") << "Shade-Dark" << QColor(255, 255, 255) << "Shade" << 40;
        QTest::newRow("light theme on a dark list: its dark variant") << "Shade" << QColor(0, 0, 0) << "Shade-Dark" << 235;
        QTest::newRow("light theme on a light list stays") << "Shade" << QColor(250, 250, 250) << "Shade" << 40;
        QTest::newRow("no variant: the built-in icons") << "Pale" << QColor(255, 255, 255) << "" << -1;
    }

    void themesFollowTheBackground()
    {
        QFETCH(QString, theme);
        QFETCH(QColor, background);
        QFETCH(QString, shown);
        QFETCH(int, grey);
        QIcon::setThemeName(theme);
        SetListBackground(QColor(1, 2, 3)); // forget the last choice
        SetListBackground(background);
        QCOMPARE(ListIconTheme(), shown);
        const QPixmap& icon = IconForType(TypeByMimeName("text/plain"));
        if (grey >= 0)
            QCOMPARE(MeanGrey(icon), grey);
        else
            QCOMPARE(icon.toImage(), BuiltinIconPixmap(BuiltinIcon::GenericFile).toImage());
        QCOMPARE(QIcon::themeName(), theme); // the session's theme is left as it was
    }
};

QTEST_MAIN(IconContrastTest)
#include "IconContrastTest.moc"
