// What the panes draw: list cells keep their texts inside their columns, and the
// focused pane's header shows a mark that stands out.
#include "PaneFixture.h"
#include "panes/PtlFtr.h"
#include "panes/PtlHdr.h"
#include "settings/Common.h"
#include "support/AlertRecorder.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <QHeaderView>
#include <QPaintEngine>
#include <QPainter>
#include <QTest>

#include <cmath>

using namespace testsupport;

namespace {
// One text as drawn, in the coordinates of the device. The baseline is not the top: the glyphs
// reach from baseline - ascent to baseline + descent, which is why the font is kept too.
struct DrawnText {
    QString text;
    double left;
    double right;
    bool bold;
    double baseline;
    QFont font;
};

// A paint device that records every text drawn on it, where it starts and ends
// (before clipping), and draws nothing.
class TextRecorder : public QPaintDevice {
public:
    explicit TextRecorder(QSize size) : fSize(size) {}
    QPaintEngine* paintEngine() const override { return &fEngine; }
    const std::vector<DrawnText>& Texts() const { return fEngine.texts; }

protected:
    // QPainter and QFontMetrics ask the device for these values. Width and height come from the
    // size given to the constructor, and 96 dpi at a pixel ratio of 1 keeps one unit equal to one
    // pixel.
    int metric(PaintDeviceMetric m) const override
    {
        switch (m) {
        case PdmWidth: return fSize.width();
        case PdmHeight: return fSize.height();
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        case PdmDepth: return 32;
        case PdmNumColors: return INT_MAX;
        case PdmDevicePixelRatio: return 1;
        // The scaled ratio is a fixed-point number, so a ratio of 1 is the scale factor itself.
        case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
        default: return QPaintDevice::metric(m);
        }
    }

private:
    struct Engine : QPaintEngine {
        std::vector<DrawnText> texts;
        QTransform transform;
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        // Only the transform is kept, and only when it is flagged as changed, so it holds for the
        // texts that follow. Clip changes are ignored: a text that a clip would cut off is
        // recorded at its full length.
        void updateState(const QPaintEngineState& state) override
        {
            if (state.state() & DirtyTransform)
                transform = state.transform();
        }
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawPath(const QPainterPath&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        // The point is the start of the baseline in the painter's own coordinates. With the
        // painter moved by (100, 40), a text at (5, 12) is recorded with left 105 and baseline 52.
        // The width is added unscaled, which is right as long as the painter only moves.
        void drawTextItem(const QPointF& p, const QTextItem& item) override
        {
            const QPointF at = transform.map(p);
            texts.push_back({item.text(), at.x(), at.x() + item.width(), item.font().bold(), at.y(), item.font()});
        }
        Type type() const override { return User; }
    };
    QSize fSize;
    // Mutable because paintEngine() is const but has to hand out an engine that can be changed,
    // and drawing adds to its texts.
    mutable Engine fEngine;
};

// WCAG's contrast ratio of two colours.
double Contrast(const QColor& a, const QColor& b)
{
    auto lum = [](const QColor& c) {
        auto ch = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * ch(c.redF()) + 0.7152 * ch(c.greenF()) + 0.0722 * ch(c.blueF());
    };
    const double x = lum(a), y = lum(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}
} // namespace

class DrawTest : public QObject {
    Q_OBJECT
    AlertRecorder fAlerts;

private slots:
    void cellTextsEndInAnEllipsisInsideTheirColumn()
    {
        SetPref("DateFormat", "%A %d %B %Y, %H:%M:%S");
        std::string dir = MakeTempFolder();
        MakeFile(dir + "/file with spaces.txt", 10);
        MakeFile(dir + "/a", 10);
        PaneFixture f(dir);
        DirView* l = f.List();
        const QFontMetrics fm(l->font());
        // Name and Date get less room than their longest texts need.
        l->SetColumnWidth(1, fm.horizontalAdvance("file with spaces.txt") * 3 / 4);
        // Formatted as the DateFormat preference set above, so the width measured is that of the
        // text the list has to fit. Three quarters of it cannot hold the whole date.
        const QString date = QString::fromStdString(l->ItemAt(l->FindItem("a"))->DateText("%A %d %B %Y, %H:%M:%S"));
        l->SetColumnWidth(3, fm.horizontalAdvance(date) * 3 / 4);

        TextRecorder device(l->viewport()->size());
        l->viewport()->render(&device);
        const QHeaderView* h = l->header();
        // These flags prove that the loop met each case. Without them, a recording with no texts
        // at all would pass.
        bool sawElidedName = false, sawElidedDate = false, sawShortName = false;
        for (const DrawnText& t : device.Texts()) {
            // Gives -1 for a position outside the columns and 0 for the icon column; neither may
            // hold a text.
            const int column = h->logicalIndexAt(int(t.left));
            QVERIFY2(column >= 1, qPrintable(t.text));
            const int end = h->sectionViewportPosition(column) + h->sectionSize(column);
            const QString where = QString("%1 ends at %2, its column at %3").arg(t.text).arg(t.right).arg(end);
            // The right end was recorded before clipping, so a text that is merely cut off at the
            // column's edge fails here. It has to be shortened first.
            QVERIFY2(t.right < end, qPrintable(where));
            sawElidedName |= column == 1 && t.text.startsWith("file with") && t.text.endsWith(QChar(0x2026));
            sawElidedDate |= column == 3 && t.text.endsWith(QChar(0x2026));
            sawShortName |= column == 1 && t.text == "a";
        }
        QVERIFY(sawElidedName);
        QVERIFY(sawElidedDate);
        QVERIFY2(sawShortName, "a text that fits is drawn whole");
    }

    void barTextsThatDoNotFitAreShortened()
    {
        const QString path = "/home/someone/projects/a folder with a long name/src/panes";
        PTHeader header(path, QColor(200, 200, 200), nullptr);
        // Half the width the path needs. The header has to drop the middle, keeping "/home" and
        // "panes", while the footer below drops its end and keeps the selected amount.
        header.resize(QFontMetrics(header.font()).horizontalAdvance(path) / 2, 22);
        TextRecorder device(header.size());
        header.render(&device);
        QCOMPARE(device.Texts().size(), size_t(1));
        const DrawnText& drawn = device.Texts()[0];
        QVERIFY2(drawn.right < header.width(), qPrintable(drawn.text));
        QVERIFY2(drawn.text.startsWith("/home") && drawn.text.endsWith("panes") && drawn.text.contains(QChar(0x2026)),
            qPrintable(drawn.text));

        PtlFtr footer(nullptr);
        footer.SetText("12 of 3456k in 2 of 17 files selected");
        footer.resize(QFontMetrics(footer.font()).horizontalAdvance(footer.Text()) / 2, 22);
        TextRecorder footerDevice(footer.size());
        footer.render(&footerDevice);
        const DrawnText& totals = footerDevice.Texts().at(0);
        QVERIFY2(totals.right < footer.width() && totals.text.endsWith(QChar(0x2026)), qPrintable(totals.text));
    }

    void barsAreAsTallAsTheirFont()
    {
        const std::string folder = MakeTempFolder();
        // 0 keeps the pane's own font; the other sizes are set on the pane and reach the bars by
        // Qt's font inheritance.
        for (const int points : {0, 14, 24}) {
            PaneFixture f(folder);
            QFont font = f.pane->font();
            if (points > 0)
                font.setPointSize(points);
            f.pane->setFont(font);
            f.pane->MakeFocus(true); // the header's text is bold
            QWidget* header = f.pane->findChild<PTHeader*>();
            QWidget* footer = f.pane->findChild<PtlFtr*>();
            for (QWidget* bar : {header, footer}) {
                TextRecorder device(bar->size());
                bar->render(&device);
                const DrawnText& drawn = device.Texts().at(0);
                // Measured with the font that was really drawn, since the focused header draws in
                // bold and the widget's own font could give other heights.
                const QFontMetrics metrics(drawn.font);
                // At least one pixel stays free above and below the text. In a bar 23 high, with
                // an ascent of 12 and a descent of 3, the baseline may lie from 13 to 19.
                QVERIFY2(drawn.baseline - metrics.ascent() >= 1 && drawn.baseline + metrics.descent() <= bar->height() - 1,
                    qPrintable(QString("%1 pt: %2 high, text %3 to %4").arg(font.pointSize()).arg(bar->height())
                            .arg(drawn.baseline - metrics.ascent()).arg(drawn.baseline + metrics.descent())));
            }
            // The list sits between them, touching neither.
            const QRect list = f.List()->geometry();
            QVERIFY(list.top() > header->geometry().bottom());
            QVERIFY(list.bottom() < footer->geometry().top());
            QVERIFY(footer->geometry().bottom() <= f.pane->height());
            if (points == 0)
                QCOMPARE(header->height(), kMinBarHeight + 1); // the layout's frame where the font fits (bottom - top = 22)
        }
    }

    void aNarrowPaneKeepsItsIconColumnInView()
    {
        const std::string folder = MakeTempFolder();
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            WriteFile(folder + "/" + name, "x");
        PaneFixture f(folder);
        // Narrower than the icon and Name columns together.
        const int iconAndName = f.List()->ColumnWidth(0) + f.List()->ColumnWidth(1);
        f.pane->setGeometry(0, 0, iconAndName - 15, 300);
        // Makes sure that the columns really do not fit. In a wider list nothing could scroll
        // sideways and the checks below would prove nothing.
        QVERIFY(f.List()->viewport()->width() < iconAndName);
        f.List()->setFocus();
        QTRY_VERIFY(f.List()->hasFocus());
        for (int row = 0; row < f.List()->CountItems(); ++row) {
            f.List()->Select(row);
            // Position 0 means that the list has not scrolled sideways to bring more of the
            // selected row's Name cell into view.
            QCOMPARE(f.List()->header()->sectionViewportPosition(0), 0);
        }
        // Arrow keys move the selection the same way.
        QTest::keyClick(f.List(), Qt::Key_Up);
        // The loop left the last row selected, so the Up key had a row to move to.
        QCOMPARE(f.List()->header()->sectionViewportPosition(0), 0);
    }

    void focusedHeaderShowsAMarkThatStandsOut()
    {
        // The default focus colour, grey 200, is hardly different from the plain grey 216.
        for (const QColor& focus : {QColor(200, 200, 200), QColor(230, 230, 250), QColor(0, 0, 200)}) {
            PTHeader header("/some/path", focus, nullptr);
            header.resize(300, 22);
            // Near the left edge, halfway down a header 22 high. The same pixel is read without
            // and with the focus, so the mark must appear there and go away again.
            const QPoint inMark(3, 11);
            header.SetSelected(false);
            QCOMPARE(header.grab().toImage().pixelColor(inMark), PTHeader::kPlainColor);
            TextRecorder plain(header.size());
            header.render(&plain);
            QVERIFY(!plain.Texts().at(0).bold);
            header.SetSelected(true);
            const QImage focused = header.grab().toImage();
            // The focus colour itself would fail for grey 200, at about 1.17 against the plain
            // grey, so the mark needs a colour of its own there.
            QVERIFY2(Contrast(focused.pixelColor(inMark), PTHeader::kPlainColor) >= 3.0, qPrintable(focus.name()));
            QCOMPARE(focused.pixelColor(150, 11), focus); // the background stays the focus colour
            TextRecorder device(header.size());
            header.render(&device);
            QCOMPARE(device.Texts().size(), size_t(1));
            QVERIFY2(device.Texts()[0].bold, "the focused header's text is bold");
        }
        // A colour that stands out already is the mark's own.
        PTHeader header("/", QColor(0, 0, 200), nullptr);
        // This blue has a contrast of about 8 against the plain grey, well above 3, so it is used
        // unchanged.
        QCOMPARE(header.MarkColor(), QColor(0, 0, 200));
    }
};

PANTREL_QTEST_MAIN(DrawTest)
#include "DrawTest.moc"
