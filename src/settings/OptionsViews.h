// The two pages of the preferences window and the colour picker they use. The
// views only show and collect values; every choice is sent as a message to the
// window that owns them (its Handler), which keeps the working copy.
#pragma once
#include "platform/Message.h"
#include "settings/Common.h"

#include <QWidget>

#include <array>
#include <string>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QRadioButton;
class QSpinBox;

// The three date formats the General page offers, in menu order.
inline constexpr std::array<const char*, 3> kDateFormats = {"%D %R", "%D %T", "%a %b %d %x %Y"};

// The current local time formatted with `format` (at most 255 characters), as the
// date format menu labels its items.
std::string FormatNow(const std::string& format);

// A red, green and blue picker: one ramp and one number field per component.
// Every change the user makes is sent as ID_OPTIONS_COLOR to the target; setting
// the value from code sends nothing. Alpha is not part of its value.
class ColorControl : public QWidget {
    Q_OBJECT
public:
    explicit ColorControl(Handler* target, QWidget* parent = nullptr);

    // The picked colour; its alpha is always 255.
    rgb_color Value() const { return fValue; }
    void SetValue(rgb_color color);
    // One component (0 red, 1 green, 2 blue) as the user would set it: sends 623.
    void SetComponentByUser(int component, int value);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    static constexpr int kComponents = 3;
    static constexpr int kLabelMinWidth = 42;
    QRect RampRect(int component) const;
    int RampsEnd() const;
    void PickAt(QPoint point);
    void Changed();
    void SyncFields();

    Handler* fTarget;
    rgb_color fValue{255, 255, 255, 255};
    std::array<QSpinBox*, kComponents> fFields{};
    int fDragComponent = -1;
    int fLabelWidth = kLabelMinWidth;
    bool fSyncing = false;
};

// A plain 20 x 20 square that shows one colour.
class ColorSwatch : public QWidget {
    Q_OBJECT
public:
    explicit ColorSwatch(QWidget* parent = nullptr);
    void SetColor(rgb_color color);
    rgb_color Color() const { return fColor; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    rgb_color fColor{};
};

// The "General" page: date format menu and four check boxes.
class GeneralOptionsView : public QWidget {
    Q_OBJECT
public:
    GeneralOptionsView(Handler* target, const std::string& storedFormat, QWidget* parent = nullptr);

    QComboBox* DateFormatField() const { return fDateFormat; }
    QCheckBox* CaseSensitiveSort() const { return fCaseSensitive; }
    QCheckBox* ShowProgressBar() const { return fProgressBar; }
    QCheckBox* ShowHeader() const { return fHeader; }
    QCheckBox* ShowFooter() const { return fFooter; }
    QCheckBox* VerifyAfterCopy() const { return fVerify; }
    // Room for every control at its place in the current font.
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    Handler* fTarget;
    QComboBox* fDateFormat;
    QCheckBox* fCaseSensitive;
    QCheckBox* fProgressBar;
    QCheckBox* fHeader;
    QCheckBox* fFooter;
    QCheckBox* fVerify;
    int fLabelWidth;
};

// Which colour the picker edits; also the row of the Appearance page.
enum class ColorTarget { Background = 0, Text = 1, SelectedText = 2, SelectionBar = 3 };
inline constexpr int kColorTargets = 4;

// The "Appearance" page: the colour picker, one radio button and swatch per
// colour, and the alternate row colours check box.
class AppearanceOptionsView : public QWidget {
    Q_OBJECT
public:
    explicit AppearanceOptionsView(Handler* target, QWidget* parent = nullptr);

    ColorControl* Picker() const { return fPicker; }
    ColorSwatch* Swatch(ColorTarget target) const { return fSwatches[size_t(target)]; }
    QCheckBox* AlternateColors() const { return fAlternate; }
    ColorTarget Chosen() const;
    // Room for every control at its place in the current font.
    QSize sizeHint() const override;

private:
    Handler* fTarget;
    ColorControl* fPicker;
    QButtonGroup* fGroup;
    std::array<QRadioButton*, kColorTargets> fRadios{};
    std::array<ColorSwatch*, kColorTargets> fSwatches{};
    QCheckBox* fAlternate;
};
