#include "platform/MimeTypes.h"
#include "platform/UniqueFd.h"

#include <QHash>
#include <QMimeDatabase>

#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::mutex gLock;

const FileType* Record(const QMimeType& mime)
{
    // Called with gLock held.
    static QHash<QString, const FileType*> byMime;
    auto it = byMime.constFind(mime.name());
    if (it != byMime.constEnd())
        return *it;
    auto* type = new FileType{mime.name(), mime.iconName(), mime.genericIconName(), mime.comment()};
    byMime.insert(mime.name(), type);
    return type;
}

// The key a name's type is cached under: the part after the first dot ("tar.gz"),
// lower-cased; dotless names are few and are cached whole.
QString CacheKey(const std::string& name)
{
    size_t dot = name.find('.', 1);
    QString key = QString::fromUtf8(dot == std::string::npos ? name : name.substr(dot));
    return dot == std::string::npos ? "=" + key : key.toLower();
}
} // namespace

const FileType* TypeForFileName(const std::string& name)
{
    static QHash<QString, const FileType*> byKey;
    QString key = CacheKey(name);
    std::lock_guard guard(gLock);
    auto it = byKey.constFind(key);
    if (it != byKey.constEnd())
        return *it;
    QMimeDatabase db;
    const FileType* type = Record(db.mimeTypeForFile(QString::fromUtf8(name), QMimeDatabase::MatchExtension));
    byKey.insert(key, type);
    return type;
}

const FileType* TypeForDirectory()
{
    return TypeByMimeName("inode/directory");
}

const FileType* TypeByMimeName(const QString& mimeName)
{
    std::lock_guard guard(gLock);
    QMimeDatabase db;
    return Record(db.mimeTypeForName(mimeName));
}

const FileType* SniffFileType(const std::string& path)
{
    // Read the head ourselves: the path is bytes and need not be valid UTF-8.
    QByteArray head;
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.Valid()) {
        struct stat st;
        if (fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode)) {
            head.resize(4096);
            ssize_t n = ::read(fd.Get(), head.data(), size_t(head.size()));
            head.resize(n > 0 ? int(n) : 0);
        }
    }
    QMimeDatabase db;
    const QMimeType byName =
        db.mimeTypeForFile(QString::fromUtf8(path.substr(path.rfind('/') + 1)), QMimeDatabase::MatchExtension);
    QMimeType mime = byName;
    if (!head.isEmpty()) {
        // The content decides; the name only refines it. A PNG named picture.txt is a
        // PNG; "x.cpp" holding text is C++ source (text/x-c++src is a kind of text/plain);
        // a name that claims text for binary data does not make it text.
        const QMimeType byData = db.mimeTypeForData(head);
        const QString data = byData.name();
        if (data == QLatin1String("application/octet-stream")) {
            if (byName.inherits(QStringLiteral("text/plain")))
                mime = byData;
        } else if (!byName.inherits(data)) {
            mime = byData;
        }
    }
    std::lock_guard guard(gLock);
    return Record(mime);
}
