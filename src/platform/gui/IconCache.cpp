#include "platform/gui/IconCache.h"

#include "platform/MimeTypes.h"

#include <QFileInfo>
#include <QHash>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>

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
        p.drawRect(QRectF(1.5, 4.5, 13, 9));
        p.setBrush(QColor(250, 215, 110));
        p.drawRect(QRectF(1.5, 2.5, 5, 2));
        break;
    case BuiltinIcon::GenericFile:
        page(0, 0);
        break;
    case BuiltinIcon::SeveralFiles:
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

const QPixmap& IconForType(const FileType* type)
{
    EnsureIconTheme();
    static QHash<const FileType*, QPixmap> cache;
    auto it = cache.find(type);
    if (it != cache.end())
        return *it;
    QPixmap pm;
    if (type) {
        QIcon icon = QIcon::fromTheme(type->iconName);
        if (icon.isNull())
            icon = QIcon::fromTheme(type->genericIconName);
        if (!icon.isNull())
            pm = icon.pixmap(kIconSize, kIconSize);
    }
    if (pm.isNull()) {
        bool folder = type && type->mimeName == "inode/directory";
        pm = BuiltinIconPixmap(folder ? BuiltinIcon::Folder : BuiltinIcon::GenericFile);
    }
    return *cache.insert(type, pm);
}
