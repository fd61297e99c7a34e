/*
 * Translates lists of local paths to and from clipboard formats. Writing turns each path into a
 * URI and fills one QMimeData with all the formats; reading tries the GNOME list first, then the
 * plain URI list, and passes each line through PathForUri. No copy of the clipboard is kept here,
 * so each query reads its current state, and an empty path or list means nothing usable was found.
 */
#include "platform/gui/FileClipboard.h"

#include "platform/PercentEncoding.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QList>
#include <QMimeData>

namespace fileclipboard {
namespace {
// Bytes GLib leaves as they are in the path of a file URI: the unreserved ones
// and the sub-delimiters that mean nothing in a path.
bool KeptInUri(unsigned char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '-': case '.': case '_': case '~': case '/':
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ':': case '=': case '@':
        return true;
    default:
        return false;
    }
}

} // namespace

std::string UriForPath(const std::string& path)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const char ch : path) {
        // Where char is signed, a byte such as 0xC3 would be negative and index outside kHex;
        // unsigned, it gives "%C3".
        const auto c = static_cast<unsigned char>(ch);
        if (KeptInUri(c)) {
            uri += ch;
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri;
}

std::string PathForUri(const std::string& uri)
{
    static const std::string kScheme = "file://";
    if (uri.size() <= kScheme.size() || uri.compare(0, kScheme.size(), kScheme) != 0)
        return {};
    std::string rest = uri.substr(kScheme.size());
    const size_t slash = rest.find('/');
    if (slash == std::string::npos)
        return {};
    const std::string host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost")
        return {};
    rest.erase(0, slash);
    // This must come before decoding: a raw ? or # starts a query or fragment, while one belonging
    // to a file name arrives as %3F or %23.
    if (rest.find_first_of("?#") != std::string::npos)
        return {};
    std::string path;
    if (!StrictlyPercentDecoded(rest, &path))
        return {}; // not a URI
    // A decoded %00 would end the path early in C calls, which would then name a different file.
    if (path.find('\0') != std::string::npos)
        return {};
    return path;
}
} // namespace fileclipboard

namespace {
using namespace fileclipboard;

// The URIs of a list: one a line (LF or CRLF), comment lines and blanks left out.
std::vector<std::string> PathsOfLines(const QList<QByteArray>& lines)
{
    std::vector<std::string> paths;
    for (QByteArray line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const std::string path = PathForUri(line.toStdString());
        if (path.empty())
            return {}; // a list that names something else than local files is not taken in part
        paths.push_back(path);
    }
    return paths;
}
} // namespace

QMimeData* FileClipboardData(const std::vector<std::string>& paths, bool cut)
{
    QByteArray uriList;
    QByteArray gnome = cut ? "cut" : "copy";
    QByteArray text;
    for (const std::string& path : paths) {
        const QByteArray uri = QByteArray::fromStdString(UriForPath(path));
        uriList += uri + "\r\n";
        gnome += '\n' + uri;
        if (!text.isEmpty())
            text += '\n';
        text += QByteArray::fromStdString(path);
    }
    auto* data = new QMimeData;
    data->setData(kUriList, uriList);
    data->setData(kGnomeFiles, gnome);
    data->setData(kKdeCut, cut ? "1" : "0");
    data->setData(kPlainText, text);
    return data;
}

ClipboardFiles ReadFileClipboard(const QMimeData* data)
{
    ClipboardFiles files;
    if (!data)
        return files;
    if (data->hasFormat(kGnomeFiles)) {
        QList<QByteArray> lines = data->data(kGnomeFiles).split('\n');
        // Taking the action line off leaves only URIs in `lines` for PathsOfLines.
        QByteArray action = lines.isEmpty() ? QByteArray() : lines.takeFirst().trimmed();
        if (action == "copy" || action == "cut") {
            files.paths = PathsOfLines(lines);
            files.cut = action == "cut" && !files.paths.empty();
            // With no usable path here, the URI list below still gets its chance.
            if (!files.paths.empty())
                return files;
        }
    }
    if (data->hasFormat(kUriList)) {
        files.paths = PathsOfLines(data->data(kUriList).split('\n'));
        // A missing flag format yields an empty array, so the files count as copied.
        const QByteArray flag = data->data(kKdeCut);
        files.cut = !files.paths.empty() && !flag.isEmpty() && flag.at(0) == '1';
    }
    return files;
}

void PutFilesOnClipboard(const std::vector<std::string>& paths, bool cut)
{
    // The clipboard takes ownership of the data object.
    QGuiApplication::clipboard()->setMimeData(FileClipboardData(paths, cut));
}

ClipboardFiles FilesOnClipboard()
{
    return ReadFileClipboard(QGuiApplication::clipboard()->mimeData());
}

void ClearClipboardIfHolds(const ClipboardFiles& files)
{
    const ClipboardFiles now = FilesOnClipboard();
    // The order of the paths counts too, so the same files listed differently are left alone.
    if (now.cut == files.cut && now.paths == files.paths)
        QGuiApplication::clipboard()->clear();
}
