// The viewer's PNG decoder against Qt's own PNG reader: the kinds it decodes
// give the same pixels, the others and damaged files are left to Qt.
#include "info/PngDecoder.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QRandomGenerator>
#include <QtTest>

#include <atomic>
#include <cstdlib>
#include <zlib.h>

namespace {
// Compares the PNG decoder with Qt's reader on generated pictures. Picture makes repeatable
// pixels, Save writes them with Qt, and MaxDifference measures how far two decoded images are
// apart. Three outcomes are told apart: Decoded with matching pixels, NotHandled for files left to
// Qt, and Failed for refused or cancelled work. In the last two the output image must stay null.
// The limit of 4 GiB is far above the size of the pictures used here.
constexpr qint64 kNoLimit = qint64(4) << 30;

// Noise over a gradient, with an alpha ramp: rows that the writer filters in
// every way.
QImage Picture(int width, int height, QImage::Format format)
{
    QImage image(width, height, QImage::Format_ARGB32);
    // The seed depends only on the size, so a failure repeats with the same pixels: 97 by 61 gives
    // 97 * 7919 + 61 = 768204.
    QRandomGenerator random(width * 7919 + height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int noise = int(random.bounded(64));
            // Runs from 0 in the first column to 255 in the last; at width 97, column 48 gets 255
            // * 48 / 96 = 127. A single column is made opaque, as the division would be by zero.
            const int alpha = width > 1 ? 255 * x / (width - 1) : 255;
            image.setPixel(x, y, qRgba((x * 3 + noise) & 255, (y * 5 + noise / 2) & 255, (x + y + noise) & 255, alpha));
        }
    return image.convertToFormat(format);
}

// Returns an empty path when the image cannot be written, which the caller has to check.
QString Save(const QString& dir, const QString& name, const QImage& image)
{
    const QString path = dir + "/" + name + ".png";
    if (!image.save(path, "PNG"))
        return {};
    return path;
}

// Largest difference of any channel between two images of one size.
int MaxDifference(const QImage& a, const QImage& b)
{
    // Reads rows as 32-bit pixels, so both images must have the same size and a 32-bit format; the
    // caller compares size and format first. For RGB32 the alpha comparison covers the unused top
    // byte too.
    int most = 0;
    for (int y = 0; y < a.height(); ++y) {
        const QRgb* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const QRgb* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            most = std::max({most, std::abs(qRed(pa[x]) - qRed(pb[x])), std::abs(qGreen(pa[x]) - qGreen(pb[x])),
                std::abs(qBlue(pa[x]) - qBlue(pb[x])), std::abs(qAlpha(pa[x]) - qAlpha(pb[x]))});
        }
    }
    return most;
}
} // namespace

class PngDecoderTest : public QObject {
    Q_OBJECT
private:
    QString fDir;

private slots:
    void initTestCase()
    {
        fDir = QDir::tempPath() + "/png";
        QVERIFY(QDir().mkpath(fDir));
    }

    // Qt Test calls this first and then runs decodesLikeQt once for each row. The tolerance is the
    // largest difference allowed in one channel.
    void decodesLikeQt_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("tolerance");
        // Opaque images must match exactly; premultiplying may round one step apart.
        QTest::newRow("rgb 8") << int(QImage::Format_RGB32) << 97 << 61 << 0;
        QTest::newRow("rgba 8") << int(QImage::Format_ARGB32) << 97 << 61 << 1;
        QTest::newRow("grey 8") << int(QImage::Format_Grayscale8) << 97 << 61 << 0;
        QTest::newRow("grey 16") << int(QImage::Format_Grayscale16) << 97 << 61 << 0;
        QTest::newRow("rgb 16") << int(QImage::Format_RGBX64) << 97 << 61 << 0;
        QTest::newRow("rgba 16") << int(QImage::Format_RGBA64) << 97 << 61 << 1;
        QTest::newRow("one column") << int(QImage::Format_RGB32) << 1 << 40 << 0;
        QTest::newRow("one row") << int(QImage::Format_RGBA64) << 300 << 1 << 1;
        // More rows than the decoder's ring holds at once: it wraps around several times.
        QTest::newRow("ring wraps") << int(QImage::Format_RGBA64) << 1500 << 1100 << 1;
    }

    void decodesLikeQt()
    {
        QFETCH(int, format);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, tolerance);
        // The row's name becomes the file name, so each row has a file of its own.
        const QString path = Save(fDir, QTest::currentDataTag(), Picture(width, height, QImage::Format(format)));
        QVERIFY(!path.isEmpty());

        QImage reference;
        QImageReader reader(path);
        QVERIFY(reader.read(&reference));
        // Asked before the conversion, because the answer picks the target format: premultiplied
        // with alpha, RGB32 without. The decoder has to make the same choice, as the formats are
        // compared below.
        const bool alpha = reference.hasAlphaChannel();
        reference = reference.convertToFormat(alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);

        QImage image;
        QString error;
        QCOMPARE(png::Decode(path.toStdString(), &image, &error, nullptr, kNoLimit), png::Result::Decoded);
        QCOMPARE(image.size(), reference.size());
        QCOMPARE(image.format(), reference.format());
        QVERIFY2(MaxDifference(image, reference) <= tolerance, qPrintable(QString::number(MaxDifference(image, reference))));
    }

    // Palettes, other formats and damaged files go to Qt's reader, which decodes
    // them or says what is wrong.
    void leavesTheRestToQt()
    {
        const QImage picture = Picture(64, 48, QImage::Format_RGB32);
        const QString good = Save(fDir, "good", picture);
        QFile file(good);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        file.close();
        auto write = [this](const QString& name, const QByteArray& data) {
            QFile out(fDir + "/" + name);
            out.open(QIODevice::WriteOnly);
            out.write(data);
            return out.fileName();
        };
        QByteArray flipped = bytes;
        flipped[bytes.size() / 2] = char(flipped[bytes.size() / 2] ^ 0x55); // inside the image data
        const QString palette = Save(fDir, "palette", picture.convertToFormat(QImage::Format_Indexed8));
        // The deflate stream's Adler-32 sum wrong, its chunk's CRC made to match:
        // only the sum tells the damage.
        QByteArray adler = bytes;
        const qsizetype iend = adler.lastIndexOf("IEND");
        const qsizetype lastChunk = adler.lastIndexOf("IDAT", iend);
        QVERIFY(iend > 0 && lastChunk > 0);
        const qsizetype crcAt = iend - 8; // the IEND chunk's length field follows the CRC
        adler[crcAt - 1] = char(adler[crcAt - 1] ^ 0x01); // the sum's last byte
        const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(adler.constData() + lastChunk),
            uInt(crcAt - lastChunk)));
        for (int i = 0; i < 4; ++i)
            adler[crcAt + i] = char(crc >> (24 - 8 * i));
        const QString jpeg = fDir + "/photo.jpg";
        QVERIFY(picture.save(jpeg, "JPEG"));
        const QStringList others = {palette, jpeg, write("truncated.png", bytes.left(bytes.size() / 2)),
            write("flipped.png", flipped), write("adler.png", adler), write("empty.png", {}), fDir + "/missing.png"};
        for (const QString& path : others) {
            QImage image;
            QString error;
            QCOMPARE(png::Decode(path.toStdString(), &image, &error, nullptr, kNoLimit), png::Result::NotHandled);
            QVERIFY2(image.isNull(), qPrintable(path));
        }
    }

    void refusesWhatItMustNotDecode()
    {
        const QString path = Save(fDir, "refused", Picture(200, 100, QImage::Format_RGB32));
        QImage image;
        QString error;
        // Larger than the limit.
        QCOMPARE(png::Decode(path.toStdString(), &image, &error, nullptr, 200 * 100 * 4 - 1), png::Result::Failed);
        QVERIFY(error.contains("too large"));
        QVERIFY(image.isNull());
        // Cancelled.
        CancelToken cancel;
        cancel.Cancel();
        QCOMPARE(png::Decode(path.toStdString(), &image, &error, &cancel, kNoLimit), png::Result::Failed);
        QVERIFY(image.isNull());
    }
};

// The test class lives in this .cpp file, so the moc output is included below it.
PANTREL_QTEST_MAIN(PngDecoderTest)
#include "PngDecoderTest.moc"
