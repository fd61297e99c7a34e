/*
 * Compares the lightness of the palette's base and text colours and hands SetDesktopColors either
 * three opaque colours or an empty list.
 */
#include "settings/DesktopColors.h"

#include "settings/Common.h"
#include "settings/SettingsKeys.h"

#include <QPalette>

namespace {
constexpr uint8_t kOpaque = 255;

rgb_color FromQColor(const QColor& color)
{
    const QColor c = color.toRgb();
    return rgb_color{uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()), kOpaque};
}
} // namespace

void UseDesktopPalette(const QPalette& palette)
{
    const QColor base = palette.color(QPalette::Active, QPalette::Base);
    const QColor text = palette.color(QPalette::Active, QPalette::Text);
    // Equal lightness counts as light; the empty list also clears colours left by an earlier dark
    // palette.
    if (base.lightness() >= text.lightness()) {
        SetDesktopColors({});
        return;
    }
    SetDesktopColors({
        {keys::Background, FromQColor(base)},
        {keys::Text, FromQColor(text)},
        {keys::SelectionBar, FromQColor(palette.color(QPalette::Active, QPalette::Highlight))},
    });
}
