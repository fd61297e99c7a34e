// The desktop's file-manager interface on the session bus: other programs ("Show in
// folder" in a browser or a download list) ask Pantrel to show folders, to show items
// selected in their folders, or to open Get Info on them. Only local file URIs are
// taken; the paths go to the receivers given, on the GUI thread.
#pragma once
#include <QDBusConnection>
#include <QObject>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

class FileManagerService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    static constexpr const char* kService = "org.freedesktop.FileManager1";
    static constexpr const char* kObject = "/org/freedesktop/FileManager1";

    using Receiver = std::function<void(const std::vector<std::string>&)>;
    struct Receivers {
        Receiver showFolders; // each folder listed
        Receiver showItems;   // each item selected in its folder's list
        Receiver showProperties;
    };

    explicit FileManagerService(Receivers receivers, QObject* parent = nullptr);
    // Answers on `bus` under the well-known name. False, with nothing registered,
    // when the bus cannot be reached or another program owns the name (it is not
    // taken over, nor waited for).
    bool Register(QDBusConnection bus = QDBusConnection::sessionBus());

    // The local paths the file URIs among `uris` name ("file:///a%20b" or
    // "file://localhost/a%20b" is "/a b"); other schemes, other hosts and badly
    // encoded URIs are left out.
    static std::vector<std::string> LocalPaths(const QStringList& uris);

public slots:
    Q_SCRIPTABLE void ShowFolders(const QStringList& uris, const QString& startupId);
    Q_SCRIPTABLE void ShowItems(const QStringList& uris, const QString& startupId);
    Q_SCRIPTABLE void ShowItemProperties(const QStringList& uris, const QString& startupId);

private:
    static void Deliver(const Receiver& receiver, const QStringList& uris);
    Receivers fReceivers;
};
