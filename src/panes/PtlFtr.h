// The status footer under a pane's list: the selection totals, and a progress
// bar while a folder is being read; at its left, while the list is filtered,
// the quick filter's field (the pane wires it to the list).
#pragma once
#include <QString>
#include <QWidget>

class BarField;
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
    // The quick filter's field, shown or hidden.
    BarField* FilterField() const { return fFilter; }
    void ShowFilterField(bool shown);
    bool FilterFieldShown() const;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QString fText = " ";
    QProgressBar* fProgress;
    BarField* fFilter;
};
