// Opens an information window with attributes, a text viewer and an image viewer
// on fixture files in a temporary home, for looking at them. With a folder as the
// argument it saves a grab of each window there (info.png, text.png,
// text-wrapped.png, image.png)
// and quits; without one the windows stay open (screenshots under Xvfb).
#include "info/PTGetInfo.h"
#include "info/ViewerWindow.h"
#include "info/iview.h"
#include "platform/Attributes.h"
#include "platform/gui/WidgetAlerts.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTimer>

#include <cstdio>

using namespace testsupport;

namespace {
void Wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

std::string MakePicture(const std::string& path)
{
    QImage image(480, 320, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, 320);
    sky.setColorAt(0, QColor(70, 130, 200));
    sky.setColorAt(1, QColor(230, 200, 150));
    p.fillRect(image.rect(), sky);
    p.setBrush(QColor(250, 220, 80));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPoint(360, 90), 40, 40);
    p.setBrush(QColor(60, 90, 60));
    p.drawPolygon(QPolygon({QPoint(0, 320), QPoint(140, 150), QPoint(260, 260), QPoint(330, 190), QPoint(480, 320)}));
    p.end();
    image.save(QString::fromStdString(path), "PNG");
    return path;
}
} // namespace

int main(int argc, char** argv)
{
    InstallTempHome();
    QApplication app(argc, argv);
    InstallWidgetAlerts();
    const std::string folder = MakeTempFolder("demo");

    const std::string notes = folder + "/meeting-notes.txt";
    WriteFile(notes,
        "Pantrel viewer\n"
        "==============\n\n"
        "\tTabs line up at every eighth column.\n"
        "A long line that goes on and on, so that turning on Wrap Text shows where it breaks at the window's edge.\n"
        "Bytes that are not text: \x01\x02\x7f and \xff\xfe stay visible as escapes.\n"
        "Unicode: caf\xc3\xa9, \xce\xbb, \xe2\x82\xac\n");
    WriteAttribute(notes, kTypeAttribute, "text/plain");
    WriteAttribute(notes, "author", "Ada Lovelace");
    WriteAttribute(notes, "rating", "5");
    WriteAttribute(notes, "xdg.origin.url", "https://example.org/notes");
    WriteAttribute(notes, "checksum", std::string("\x12\x00\x9a\xff", 4));

    const std::string picture = MakePicture(folder + "/landscape.png");

    auto* info = OpenGetInfoWindow(QRect(100, 100, 310, 400), notes);
    auto* text = OpenViewerWindow(QRect(440, 50, 250, 450), notes);
    auto* image = OpenViewerWindow(QRect(50, 520, 250, 250), picture);
    for (int i = 0; i < 100 && (image->Image()->LoadState() == TImageView::State::Loading || info->IsGathering()); ++i)
        Wait(20);
    Wait(200);

    if (argc > 1) {
        const std::string out = argv[1];
        info->grab().save(QString::fromStdString(out + "/info.png"));
        text->grab().save(QString::fromStdString(out + "/text.png"));
        image->grab().save(QString::fromStdString(out + "/image.png"));
        // Wrap Text on (Wrap to Edge is marked): lines break at the window's edge.
        text->Action("wrap")->trigger();
        text->resize(360, 260);
        Wait(100);
        text->grab().save(QString::fromStdString(out + "/text-wrapped.png"));
        std::printf("saved %s/{info,text,text-wrapped,image}.png\n", out.c_str());
        return 0;
    }
    return app.exec();
}
