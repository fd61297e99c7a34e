/*
 * Decodes one image file in the background and paints it in a scrolling view. The constructor
 * starts the decode; Finish takes its result, settles fState and emits Loaded. SetImageScale
 * settles fScale and fMode and drops the scaled copy, then FixupScrollbars derives the scroll
 * ranges from GetMaxSize. paintEvent works from the same scale and mode, so both must compute the
 * image's extent alike. Until fImage is set, painting and sizing fall back on Message.
 */
#include "info/iview.h"

#include "info/PngDecoder.h"
#include "platform/OffGui.h"

#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QPaintEvent>
#include <QScreen>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace {
// Room the maximum scale leaves on the screen beside the image: the scroll bar,
// and the window's border (sides) and title bar with its menu (top).
constexpr int kScrollBarRoom = 14;
constexpr int kBorderRoom = 12;
constexpr int kTitleRoom = 32;
// The largest decoded image accepted, in MiB of pixels.
constexpr int kAllocationLimitMiB = 2048;

// A file whose reads fail once the decode is cancelled, so a long decode of a
// huge image ends soon after its view is closed.
class CancellableFile : public QFile {
public:
    CancellableFile(const QString& name, CancelToken cancel) : QFile(name), fCancel(std::move(cancel))
    {
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        // A QIODevice reports a failed read with -1, which makes the decoder give up. The token is
        // tested at each read that reaches the file, so work between two reads still finishes.
        if (fCancel.Cancelled())
            return -1;
        return QFile::readData(data, maxSize);
    }

private:
    CancelToken fCancel;
};
} // namespace

// Runs on the worker, so it is static and hands everything back in Decoded. The error text comes
// from the file or the reader, whichever failed.
TImageView::Decoded TImageView::DecodeWithReader(const QString& name, const CancelToken& cancel)
{
    Decoded result;
    CancellableFile file(name, cancel);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = file.errorString();
        return result;
    }
    QImageReader reader(&file);
    // The limit is static in QImageReader and so holds for the whole process. At 4 bytes a pixel,
    // 16384 x 32768 pixels come to exactly 2048 MiB.
    reader.setAllocationLimit(kAllocationLimitMiB);
    reader.setAutoTransform(true);
    if (!reader.read(&result.image)) {
        result.error = reader.errorString();
        return result;
    }
    // Painted without a conversion on every draw.
    const QImage::Format format = result.image.format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32_Premultiplied)
        result.image = result.image.convertToFormat(
            result.image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    return result;
}

TImageView::TImageView(const QRect& frame, const std::string& path, float scale, int mode, QWidget* parent)
    : QAbstractScrollArea(parent), fPath(path), fOrigin(frame.topLeft())
{
    setObjectName("imageView");
    setGeometry(frame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    SetImageScale(scale, mode);
    // The job captures the path by value, since it may still be running when the view is gone;
    // only the second callback touches the view.
    RunOffGui(
        this,
        [path](const CancelToken& cancel) {
            Decoded result;
            // PNGs of the common kinds decode in one pass straight into the painted
            // format; everything else goes through Qt's image readers.
            const png::Result fast = png::Decode(
                path, &result.image, &result.error, &cancel, qint64(kAllocationLimitMiB) << 20);
            // NotHandled alone leads to the second decoder, which replaces the whole result, error
            // text included.
            if (fast == png::Result::NotHandled)
                result = DecodeWithReader(QFile::decodeName(path.c_str()), cancel);
            return result;
        },
        [this](const Decoded& result) { Finish(result); }, fCancel);
}

TImageView::~TImageView()
{
    fCancel.Cancel();
}

void TImageView::Finish(const Decoded& result)
{
    if (result.image.isNull()) {
        fState = State::Failed;
        fError = result.error.isEmpty() ? QString("unknown format") : result.error;
    } else {
        fState = State::Ready;
        fImage = result.image;
    }
    // A maximum scale asked for during loading is still pending in fMode, because it needs the
    // image's size. The 0 leaves fScale alone until the new value is computed.
    if (fMode == kModeMax)
        SetImageScale(0, kModeMax);
    FixupScrollbars();
    viewport()->update();
    emit Loaded();
}

void TImageView::SetImageScale(float scale, int mode)
{
    if (scale > 0)
        fScale = scale;
    if (mode < 3)
        fMode = mode;
    // Works out the maximum scale once and stores it as a fixed one. With a 1920 x 1080 screen,
    // the origin at (100, 50) and a 4000 x 3000 image, the width allows 1794 / 4000 = 0.4485 and
    // the height 984 / 3000 = 0.328; the smaller lets both sides fit.
    if (fMode == kModeMax && fState != State::Loading) {
        fMode = kModeFixed;
        if (!fImage.isNull()) {
            const QScreen* s = screen();
            const QRect screenFrame = s ? s->geometry() : QRect(0, 0, 1024, 768);
            const float byWidth
                = float(screenFrame.width() - kScrollBarRoom - fOrigin.x() - kBorderRoom) / float(fImage.width());
            const float byHeight
                = float(screenFrame.height() - kScrollBarRoom - fOrigin.y() - kTitleRoom) / float(fImage.height());
            fScale = std::max(0.0001f, std::min(byWidth, byHeight));
        }
    }
    // A stretched image changes entirely with the view's size; a fixed one scrolls.
    viewport()->setAttribute(Qt::WA_StaticContents, fMode == kModeFixed);
    fScaled = QImage();
    FixupScrollbars();
    viewport()->update();
}

QString TImageView::Message() const
{
    if (fState == State::Loading)
        return "Loading image...";
    if (fState == State::Failed)
        return "Cannot show this image: " + fError;
    return {};
}

void TImageView::GetMaxSize(float* width, float* height) const
{
    if (fImage.isNull()) {
        const QSize text = fontMetrics().size(0, Message());
        *width = float(text.width() + 40);
        *height = float(text.height() + 40);
        return;
    }
    if (fMode == kModeStretch) {
        *width = -1;
        *height = -1;
        return;
    }
    *width = std::floor(float(fImage.width()) * fScale);
    *height = std::floor(float(fImage.height()) * fScale);
}

void TImageView::FixupScrollbars()
{
    float width = 1, height = 1;
    if (!fImage.isNull())
        GetMaxSize(&width, &height);
    const int viewWidth = viewport()->width();
    const int viewHeight = viewport()->height();
    auto fix = [](QScrollBar* bar, float extent, int view) {
        // An extent of 1312 in a view of 800 gives a range of 512, where the far edge is just in
        // view. The -1 of a stretched image gives 0.
        const int range = extent < 0 ? 0 : std::max(0, int(extent) - view);
        bar->setRange(0, range);
        bar->setPageStep(std::max(1, view));
        bar->setSingleStep(std::max(1, view / 8));
    };
    fix(horizontalScrollBar(), width, viewWidth);
    fix(verticalScrollBar(), height, viewHeight);
}

void TImageView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    FixupScrollbars();
}

const QImage& TImageView::ScaledImage(QSize size)
{
    if (fScaled.size() != size)
        fScaled = fImage.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return fScaled;
}

void TImageView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    const QRect update = event->rect();
    painter.fillRect(update, palette().color(QPalette::Window));
    if (fImage.isNull()) {
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(viewport()->rect().adjusted(10, 10, -10, -10), Qt::AlignCenter | Qt::TextWordWrap, Message());
        return;
    }
    if (fMode == kModeStretch) {
        painter.drawImage(QPoint(0, 0), ScaledImage(viewport()->size()));
        return;
    }
    const QPoint scroll(horizontalScrollBar()->value(), verticalScrollBar()->value());
    // Rounded down as in GetMaxSize, so the scroll range ends where the drawn image does.
    const QSize extent(int(std::floor(fImage.width() * fScale)), int(std::floor(fImage.height() * fScale)));
    if (fScale < 1.0f) {
        // Scaled down once, smoothly, then drawn part by part.
        const QImage& scaled = ScaledImage(extent);
        // The update rectangle moved into image coordinates: scrolled by (100, 0), an update at
        // (10, 20) reads from (110, 20) and is drawn back at (10, 20).
        const QRect source = update.translated(scroll).intersected(scaled.rect());
        painter.drawImage(source.topLeft() - scroll, scaled, source);
        return;
    }
    // 1:1 or enlarged: the part of the image under the update rectangle.
    const QRectF target = QRectF(update).intersected(QRectF(-scroll, QSizeF(extent)));
    if (target.isEmpty())
        return;
    // Back from view to unscaled image coordinates. At scale 2 and scroll 100, a target starting
    // at 10 and 50 wide reads 25 image pixels from 55 on.
    const QRectF source((target.left() + scroll.x()) / fScale, (target.top() + scroll.y()) / fScale,
        target.width() / fScale, target.height() / fScale);
    painter.drawImage(target, fImage, source);
}
