// The status footer under a pane's list: the selection totals, and a progress
// bar while a folder is being read.
#pragma once
#include <QString>
#include <QWidget>

class QProgressBar;

class PtlFtr : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBarHeight = 22;

    explicit PtlFtr(QWidget* parent);

    // Also the footer's accessible name: a screen reader reads the totals.
    void SetText(const QString& text);
    const QString& Text() const { return fText; }
    void Start(float max);
    void SetMax(int max);
    void Update(int steps = 1);
    void Stop();
    bool ProgressShown() const;
    QProgressBar* ProgressBar() const { return fProgress; }
    void ResizeTo(int width, int height);

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QString fText = " ";
    QProgressBar* fProgress;
};
