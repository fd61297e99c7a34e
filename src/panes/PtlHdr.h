// The path header above a pane's list. While the pane's list has the keyboard
// focus, its background shows the focus colour, its text is bold and a bar along
// its left edge, before the text, marks it: the focus colour, darkened where needed so that the bar stands out
// from the plain grey of the other headers.
#pragma once
#include <QColor>
#include <QString>
#include <QWidget>

class PTHeader : public QWidget {
    Q_OBJECT
public:
    static inline const QColor kPlainColor{216, 216, 216};

    PTHeader(const QString& text, const QColor& focusColor, QWidget* parent);

    // Also the header's accessible name: a screen reader reads the path.
    void SetText(const QString& text);
    const QString& Text() const { return fText; }
    void SetSelected(bool selected);
    bool GetSelected() const { return fSelected; }
    void SetFocusColor(const QColor& color);
    QColor LowColor() const { return fSelected ? fFocusColor : kPlainColor; }
    // The colour of the focus bar.
    QColor MarkColor() const;

    // Width of the focus bar, inside the bevel and clear of the text.
    static constexpr int kMarkWidth = 5;
    // The bar's least contrast with the plain header (as WCAG asks of controls).
    static constexpr double kMarkContrast = 3.0;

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

// The height of a header or footer bar in `font`: kMinBarHeight, or more where
// the font needs it so that its text (plain or bold) is not cut.
constexpr int kMinBarHeight = 22;
int BarHeight(const QFont& font);

// Draws the bevelled background and the text of a header or footer bar; a text
// too long for the bar is shortened with an ellipsis where `elide` says. The
// text starts `indent` pixels further right (a field takes the room before it).
void DrawBar(QWidget* bar, const QColor& background, const QColor& textColor, const QString& text,
    Qt::TextElideMode elide, bool bold = false, int indent = 0);
