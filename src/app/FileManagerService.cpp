/*
 * Answers D-Bus calls that ask a file manager to show things, by turning the URIs received into
 * local paths and handing them to a callback. Register exports the object and then claims the bus
 * name. From then on the three slots go through Deliver, which filters with LocalPaths. The slots
 * return nothing to the caller, so dropped URIs go unreported.
 */
#include "app/FileManagerService.h"

#include "platform/PercentEncoding.h"

#include <QDBusConnectionInterface>

#include <utility>

namespace {
constexpr std::string_view kScheme = "file://";
constexpr size_t kMaxPathBytes = 4096; // PATH_MAX
constexpr qsizetype kMaxUris = 256;
} // namespace

FileManagerService::FileManagerService(Receivers receivers, QObject* parent)
    : QObject(parent)
    , fReceivers(std::move(receivers))
{
}

bool FileManagerService::Register(QDBusConnection bus)
{
    if (!bus.isConnected() || !bus.interface())
        return false;
    if (bus.interface()->isServiceRegistered(kService))
        return false;
    // The object is exported before the name is requested, so a program that sees the name appear
    // finds the object behind it. If the name is refused, the export is taken back.
    if (!bus.registerObject(kObject, this, QDBusConnection::ExportScriptableSlots))
        return false;
    // Not queued and not replacing: the name stays with a file manager holding it.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
        kService, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        bus.unregisterObject(kObject);
        return false;
    }
    return true;
}

std::vector<std::string> FileManagerService::LocalPaths(const QStringList& uris)
{
    std::vector<std::string> paths;
    // The limit counts URIs looked at, not paths accepted: skipped ones use it up too.
    for (qsizetype i = 0; i < uris.size() && i < kMaxUris; ++i) {
        const std::string uri = uris[i].toStdString();
        if (uri.size() < kScheme.size() || uri.compare(0, kScheme.size(), kScheme) != 0)
            continue;
        std::string rest = uri.substr(kScheme.size());
        if (rest.compare(0, 9, "localhost") == 0)
            rest.erase(0, 9);
        if (rest.empty() || rest[0] != '/') // another host's file, or no path
            continue;
        // Checked before decoding, so a raw "?" or "#" drops the URI while "%3F" still yields a
        // "?" in the path.
        if (rest.find_first_of("?#") != std::string::npos)
            continue;
        std::string path;
        // A decoded "%00" would cut the path short in C calls. The length is measured in decoded
        // bytes.
        if (!StrictlyPercentDecoded(rest, &path) || path.find('\0') != std::string::npos
            || path.size() > kMaxPathBytes)
            continue;
        paths.push_back(std::move(path));
    }
    return paths;
}

// The receiver is not called when it is unset or no URI survived the filter.
void FileManagerService::Deliver(const Receiver& receiver, const QStringList& uris)
{
    const std::vector<std::string> paths = LocalPaths(uris);
    if (receiver && !paths.empty())
        receiver(paths);
}

void FileManagerService::ShowFolders(const QStringList& uris, const QString&)
{
    Deliver(fReceivers.showFolders, uris);
}

void FileManagerService::ShowItems(const QStringList& uris, const QString&)
{
    Deliver(fReceivers.showItems, uris);
}

void FileManagerService::ShowItemProperties(const QStringList& uris, const QString&)
{
    Deliver(fReceivers.showProperties, uris);
}
