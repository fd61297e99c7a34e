/*
 * Pixmaps for file types are looked up in the current icon theme and cached by type, with icons
 * drawn here as the fallback. The theme is chosen lazily by ListIconTheme, which compares the mean
 * luminance of a theme's folder icon with the list background. SetListBackground discards both the
 * choice and the cache, so the next IconForType call starts afresh. Qt has one theme name for the
 * whole process, so the code that tries another theme puts the old name back afterwards.
 */
#include "platform/gui/IconCache.h"

#include "platform/MimeTypes.h"

#include <QFileInfo>
#include <QHash>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstring>

namespace {
QPixmap Draw(BuiltinIcon which)
{
    QPixmap pm(kIconSize, kIconSize);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    auto page = [&](int dx, int dy) {
        QPainterPath path;
        path.moveTo(3 + dx, 1 + dy);
        path.lineTo(9 + dx, 1 + dy);
        path.lineTo(12 + dx, 4 + dy);
        path.lineTo(12 + dx, 14 + dy);
        path.lineTo(3 + dx, 14 + dy);
        path.closeSubpath();
        p.setPen(QPen(QColor(80, 80, 80), 1));
        p.setBrush(QColor(250, 250, 250));
        p.drawPath(path);
        p.drawLine(QPointF(9 + dx, 1 + dy), QPointF(9 + dx, 4 + dy));
        p.drawLine(QPointF(9 + dx, 4 + dy), QPointF(12 + dx, 4 + dy));
    };
    switch (which) {
    case BuiltinIcon::UpArrow: {
        QPainterPath path;
        path.moveTo(8, 1);
        path.lineTo(14, 8);
        path.lineTo(10.5, 8);
        path.lineTo(10.5, 14);
        path.lineTo(5.5, 14);
        path.lineTo(5.5, 8);
        path.lineTo(2, 8);
        path.closeSubpath();
        p.setPen(QPen(QColor(30, 60, 120), 1));
        p.setBrush(QColor(90, 140, 220));
        p.drawPath(path);
        break;
    }
    case BuiltinIcon::Folder:
        p.setPen(QPen(QColor(120, 90, 20), 1));
        p.setBrush(QColor(240, 200, 90));
        // The half-pixel coordinates centre the 1-pixel pen on whole pixels, which keeps the edges
        // sharp under antialiasing.
        p.drawRect(QRectF(1.5, 4.5, 13, 9));
        p.setBrush(QColor(250, 215, 110));
        p.drawRect(QRectF(1.5, 2.5, 5, 2));
        break;
    case BuiltinIcon::GenericFile:
        page(0, 0);
        break;
    case BuiltinIcon::SeveralFiles:
        // The second page is drawn over the first, two pixels further right and down, so that both
        // show.
        page(-1, -1);
        page(1, 1);
        break;
    }
    return pm;
}
} // namespace

const QPixmap& BuiltinIconPixmap(BuiltinIcon which)
{
    static QHash<int, QPixmap> cache;
    auto it = cache.find(int(which));
    if (it == cache.end())
        it = cache.insert(int(which), Draw(which));
    return *it;
}

// Outside a desktop session Qt knows no icon theme; fall back to one that is installed.
void EnsureIconTheme()
{
    static bool done = false;
    if (done)
        return;
    // Set before the search, so that the directories are looked through once even when no theme is
    // found.
    done = true;
    if (!QIcon::themeName().isEmpty() && QIcon::themeName() != "hicolor")
        return;
    for (const char* theme : {"Adwaita", "breeze", "Papirus", "gnome"})
        for (const QString& dir : QIcon::themeSearchPaths())
            if (QFileInfo::exists(dir + "/" + theme + "/index.theme")) {
                QIcon::setThemeName(theme);
                return;
            }
}

namespace {
// Icons whose drawn pixels differ from the background by less than this (in
// relative luminance, 0 to 1) count as hard to see on it.
constexpr double kMinIconContrast = 0.25;
constexpr int kOpaqueAlpha = 128;

QColor gBackground(255, 255, 255);
bool gChosen = false;     // the theme for gBackground was chosen
QString gChosenTheme;     // "" : built-in icons
QHash<const FileType*, QPixmap>& Cache()
{
    static QHash<const FileType*, QPixmap> cache;
    return cache;
}

double Luminance(const QColor& c)
{
    // The weights add up to 1, so black gives 0 and white gives 1, the scale kMinIconContrast is
    // measured on.
    return 0.2126 * c.redF() + 0.7152 * c.greenF() + 0.0722 * c.blueF();
}

// The mean luminance of a theme's folder icon, or -1 when it has none.
double FolderIconLuminance(const QString& theme)
{
    const QString saved = QIcon::themeName();
    QIcon::setThemeName(theme);
    const QIcon icon = QIcon::fromTheme("folder");
    const QImage image = icon.isNull() ? QImage() : icon.pixmap(kIconSize, kIconSize).toImage();
    // The image has been rendered by now, so the process-wide theme name can go back.
    QIcon::setThemeName(saved);
    double sum = 0;
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Transparent margins and faint shadows are left out, as they would pull the mean away
            // from the colour of the icon itself.
            if (c.alpha() >= kOpaqueAlpha) {
                sum += Luminance(c);
                ++count;
            }
        }
    return count ? sum / count : -1;
}

bool Installed(const QString& theme)
{
    for (const QString& dir : QIcon::themeSearchPaths())
        if (QFileInfo::exists(dir + "/" + theme + "/index.theme"))
            return true;
    return false;
}

bool ShowsOn(const QString& theme, double background)
{
    const double icon = FolderIconLuminance(theme);
    // A theme without a folder icon (-1) cannot be judged and passes. On a white list (1.0) a mean
    // of 0.8 differs by 0.2 and fails, while 0.6 differs by 0.4 and passes.
    return icon < 0 || std::abs(icon - background) >= kMinIconContrast;
}

// The theme, its variant for the other brightness, or none.
QString ChooseTheme()
{
    const QString theme = QIcon::themeName();
    const double background = Luminance(gBackground);
    if (theme.isEmpty() || ShowsOn(theme, background))
        return theme;
    QStringList variants;
    for (const char* suffix : {"-dark", "-Dark", "-light", "-Light"}) {
        if (theme.endsWith(suffix)) {
            // For "Papirus-Dark" the base is "Papirus", which is tried first, then its light and
            // dark variants in both spellings, since the suffix comparison is case-sensitive.
            const QString base = theme.left(theme.size() - int(strlen(suffix)));
            variants << base << base + "-light" << base + "-Light" << base + "-dark" << base + "-Dark";
        }
    }
    variants << theme + "-dark" << theme + "-Dark" << theme + "-light" << theme + "-Light";
    // Unlike the session's own theme, a variant must have a folder icon to be accepted. The first
    // match wins, so the order of the list is the order of preference.
    for (const QString& variant : variants)
        if (variant != theme && Installed(variant) && FolderIconLuminance(variant) >= 0 && ShowsOn(variant, background))
            return variant;
    return QString();
}
} // namespace

void SetListBackground(const QColor& background)
{
    // An unchanged colour keeps the cache; rgb() leaves the alpha out of the comparison.
    if (gChosen && background.rgb() == gBackground.rgb())
        return;
    gBackground = background;
    gChosen = false;
    Cache().clear();
}

QString ListIconTheme()
{
    EnsureIconTheme();
    if (!gChosen) {
        gChosenTheme = ChooseTheme();
        gChosen = true;
    }
    return gChosenTheme;
}

const QPixmap& IconForType(const FileType* type)
{
    // The returned reference points into the cache, which SetListBackground clears, so callers
    // should copy the pixmap if they keep it. A null type is cached like the others, as the
    // generic file.
    const QString theme = ListIconTheme();
    auto& cache = Cache();
    auto it = cache.find(type);
    if (it != cache.end())
        return *it;
    QPixmap pm;
    if (type && !theme.isEmpty()) {
        const QString saved = QIcon::themeName();
        if (theme != saved)
            QIcon::setThemeName(theme);
        QIcon icon = QIcon::fromTheme(type->iconName);
        if (icon.isNull())
            icon = QIcon::fromTheme(type->genericIconName);
        if (!icon.isNull())
            pm = icon.pixmap(kIconSize, kIconSize);
        if (theme != saved)
            QIcon::setThemeName(saved);
    }
    // Reached with no type, no usable theme, or neither icon name found in the theme.
    if (pm.isNull()) {
        bool folder = type && type->mimeName == "inode/directory";
        pm = BuiltinIconPixmap(folder ? BuiltinIcon::Folder : BuiltinIcon::GenericFile);
    }
    return *cache.insert(type, pm);
}
