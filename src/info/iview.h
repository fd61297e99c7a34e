// TImageView: the viewer's image view. The image is decoded by a job of the shared
// worker pool (closing the view stops the decode without waiting for it); the
// view shows "Loading image..." meanwhile and says why when the file cannot be
// decoded. It draws the image at a fixed scale (mode 0) or stretched to the view
// in both directions (mode 1); mode 2 asks for the largest scale at which the
// image fits on the screen and is stored as mode 0 with that scale.
#pragma once
#include "platform/Message.h"
#include "platform/Worker.h"

#include <QAbstractScrollArea>
#include <QImage>
#include <QString>

#include <atomic>
#include <memory>
#include <string>

class TImageView : public QAbstractScrollArea, public Handler {
    Q_OBJECT
public:
    static constexpr int kModeFixed = 0;
    static constexpr int kModeStretch = 1;
    static constexpr int kModeMax = 2;
    enum class State { Loading, Ready, Failed };

    TImageView(const QRect& frame, const std::string& path, float scale, int mode, QWidget* parent);
    ~TImageView() override;

    void MessageReceived(Message*) override {}

    // A scale greater than 0 and a mode below 3 are stored; the others keep their value.
    void SetImageScale(float scale, int mode);
    float Scale() const { return fScale; }
    int Mode() const { return fMode; }
    // The image's extent at the current scale; -1, -1 while stretching. Without an
    // image, the extent of the message shown instead.
    void GetMaxSize(float* width, float* height) const;
    void FixupScrollbars();

    State LoadState() const { return fState; }
    const QString& ErrorText() const { return fError; }
    // Where the window puts the view (the base of the maximum scale).
    void SetOrigin(QPoint origin) { fOrigin = origin; }

signals:
    // The decode ended (LoadState tells how).
    void Loaded();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Decoded {
        QImage image;
        QString error;
    };
    static Decoded DecodeWithReader(const QString& name, const CancelToken& cancel);
    void Finish(const Decoded& result);
    QString Message() const;
    const QImage& ScaledImage(QSize size);

    std::string fPath;
    QImage fImage;
    QImage fScaled; // fImage at the size last drawn, when not 1:1
    State fState = State::Loading;
    QString fError;
    float fScale = 1.0f;
    int fMode = kModeFixed;
    QPoint fOrigin;
    CancelToken fCancel; // of the decode, cancelled when the view goes
};
