// The path header above a pane's list. Its background shows the focus colour
// while the pane's list has the keyboard focus.
#pragma once
#include <QColor>
#include <QString>
#include <QWidget>

class PTHeader : public QWidget {
    Q_OBJECT
public:
    static inline const QColor kPlainColor{216, 216, 216};

    PTHeader(const QString& text, const QColor& focusColor, QWidget* parent);

    void SetText(const QString& text) { fText = text; }
    const QString& Text() const { return fText; }
    void SetSelected(bool selected);
    bool GetSelected() const { return fSelected; }
    void SetFocusColor(const QColor& color);
    QColor LowColor() const { return fSelected ? fFocusColor : kPlainColor; }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QString fText;
    QColor fFocusColor;
    bool fSelected = false;
};

// Draws the bevelled background and the text of a header or footer bar.
void DrawBar(QWidget* bar, const QColor& background, const QColor& textColor, const QString& text);
