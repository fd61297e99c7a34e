#include "panes/DragData.h"

#include <QDrag>
#include <QMimeData>
#include <QPixmap>
#include <QUrl>
#include <QWidget>

#include <unistd.h>

namespace {
// Identifies drags that started in one of our lists (the text/uri-list travels too).
constexpr const char* kInternalDragType = "application/x-pantrel-drag";

// file:// URL of a path given as bytes, and back.
QUrl UrlForPath(const std::string& path)
{
    return QUrl::fromEncoded("file://" + QByteArray::fromStdString(path).toPercentEncoding("/"));
}

std::string PathForUrl(const QUrl& url)
{
    if (!url.isLocalFile())
        return {};
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

// Drags of requests that must not leave the program (a download carries the
// session's password): the drag data names the process and a serial number
// only; the request itself stays here until the next such drag.
constexpr const char* kHeldDragType = "application/x-pantrel-held-request";

struct HeldDrag {
    uint64_t serial = 0;
    TransferRequest request;
};

HeldDrag& Held()
{
    static HeldDrag held;
    return held;
}

QByteArray HeldDragKey(uint64_t serial)
{
    return QByteArray::number(qint64(::getpid())) + ':' + QByteArray::number(quint64(serial));
}

} // namespace

namespace dragdata {
void StartHeld(QWidget* from, const TransferRequest& request, const QPixmap& image)
{
    HeldDrag& held = Held();
    held.request = request;
    ++held.serial;
    auto* data = new QMimeData;
    data->setData(kHeldDragType, HeldDragKey(held.serial));
    auto* drag = new QDrag(from);
    drag->setMimeData(data);
    drag->setPixmap(image);
    drag->setHotSpot(QPoint(15, 8));
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

bool IsHeld(const QMimeData* data)
{
    return data && data->hasFormat(kHeldDragType);
}

bool HeldRequest(const QMimeData* data, TransferRequest* request)
{
    if (!IsHeld(data) || data->data(kHeldDragType) != HeldDragKey(Held().serial))
        return false;
    *request = Held().request;
    request->dragged = true;
    return true;
}

QMimeData* ForFiles(const std::vector<std::string>& paths, const std::string& from)
{
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    for (const auto& p : paths)
        urls << UrlForPath(p);
    mime->setUrls(urls);
    mime->setData(kInternalDragType, QByteArray::fromStdString(from));
    return mime;
}

std::vector<std::string> DroppedFiles(const QMimeData* data, std::string* from)
{
    std::vector<std::string> paths;
    for (const QUrl& url : data->urls())
        paths.push_back(PathForUrl(url));
    from->clear();
    if (data->hasFormat(kInternalDragType))
        *from = data->data(kInternalDragType).toStdString();
    return paths;
}
} // namespace dragdata
