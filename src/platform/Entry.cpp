/*
 * Treats file system paths as byte strings: splits, joins and normalizes them, converts names to
 * and from display text, and asks the system about entries. The path functions work on the text
 * alone, except that NormalizePath asks for the working folder when given a relative path.
 * ParentPath and RefForPath build on NormalizePath, so they work from absolute paths. Entry holds
 * a path and a flag for following links, and its queries go through GetStat, except IsSymLink and
 * GetRef. System failures come back as a status_t made from errno.
 */
#include "platform/Entry.h"

#include <cerrno>
#include <unistd.h>
#include <vector>

std::string JoinPath(const std::string& folder, const std::string& leaf)
{
    if (folder.empty())
        return leaf;
    if (folder.back() == '/')
        return folder + leaf;
    return folder + "/" + leaf;
}

// For "a/b/" end drops to 3, the search from index 2 finds the slash at 1, and "b" is returned. A
// path without a slash is returned whole.
std::string LeafName(const std::string& path)
{
    size_t end = path.size();
    while (end > 0 && path[end - 1] == '/')
        --end;
    size_t start = path.rfind('/', end == 0 ? 0 : end - 1);
    start = (start == std::string::npos) ? 0 : start + 1;
    // For "/" end is 0 and start is 1, so this test also keeps the subtraction from wrapping
    // around.
    return end > start ? path.substr(start, end - start) : std::string();
}

std::string ParentPath(const std::string& path)
{
    std::string p = NormalizePath(path);
    if (p == "/")
        return "/";
    size_t slash = p.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return "/";
    return p.substr(0, slash);
}

// Splits at slashes and rebuilds from the parts kept, so "/a/./b//../c" becomes "/a/c". Links are
// not consulted: "link/.." gives the folder holding the link, not the parent of its target.
std::string NormalizePath(const std::string& path)
{
    std::string in = path;
    if (in.empty() || in[0] != '/') {
        std::vector<char> cwd(4096);
        if (getcwd(cwd.data(), cwd.size()))
            in = JoinPath(cwd.data(), in);
        else
            in = "/" + in;
    }
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < in.size()) {
        size_t j = in.find('/', i);
        if (j == std::string::npos)
            j = in.size();
        std::string part = in.substr(i, j - i);
        if (part == "..") {
            // A ".." at the root has nothing to remove and is dropped, so "/../a" is "/a".
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        i = j + 1;
    }
    std::string out;
    for (const auto& part : parts)
        out += "/" + part;
    return out.empty() ? "/" : out;
}

// The caller must ensure i < n, since s[i] is read before any bounds check. `*cp` is written only
// on success.
int DecodeUtf8(const unsigned char* s, size_t n, size_t i, char32_t* cp)
{
    const unsigned char c = s[i];
    const int len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + size_t(len) > n)
        return 0;
    // Keeps the payload bits of the lead byte; each continuation byte then adds six. E2 82 AC
    // gives 0x2, then 0x82, then 0x20AC.
    char32_t value = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len; ++k) {
        const unsigned char cc = s[i + size_t(k)];
        if ((cc & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (cc & 0x3F);
    }
    // The smallest value that needs this length; C0 80 decodes to 0, below 0x80, and is refused as
    // overlong.
    const char32_t minimum = len == 1 ? 0 : len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *cp = value;
    return len;
}

QString DisplayName(const std::string& bytes)
{
    QString out;
    out.reserve(int(bytes.size()));
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    auto escape = [&](unsigned char c) { out += QString::asprintf("\\x%02X", c); };
    size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) {
            // A backslash before an "x" would read as the start of an escape.
            if (c < 0x20 || c == 0x7F || (c == '\\' && i + 1 < n && s[i + 1] == 'x'))
                escape(c);
            else
                out += QChar(c);
            ++i;
            continue;
        }
        // Anything malformed, overlong, a surrogate or a C1 control is shown byte by byte.
        char32_t cp = 0;
        const int len = DecodeUtf8(s, n, i, &cp);
        // Only one byte is consumed here, so decoding resumes at the very next byte. For C2 85
        // (U+0085) the lone 85 then fails to decode as well, giving \xC2\x85.
        if (len == 0 || (cp >= 0x80 && cp < 0xA0)) {
            escape(c);
            ++i;
            continue;
        }
        out += QString::fromUcs4(&cp, 1);
        i += size_t(len);
    }
    return out;
}

// Copies the stretches between escapes as UTF-8 and turns each escape into one byte. Text such as
// \x5Cx41 yields a backslash followed by the plain "x41"; the result is not scanned again, so it
// does not become "A".
std::string NameFromText(const QString& text)
{
    auto hex = [](QChar c) -> int {
        const char16_t u = c.unicode();
        if (u >= '0' && u <= '9')
            return u - '0';
        if (u >= 'A' && u <= 'F')
            return u - 'A' + 10;
        if (u >= 'a' && u <= 'f')
            return u - 'a' + 10;
        return -1;
    };
    std::string bytes;
    bytes.reserve(size_t(text.size()));
    qsizetype plain = 0; // start of the text not escaped
    for (qsizetype i = 0; i + 3 < text.size(); ++i) {
        if (text[i] != u'\\' || text[i + 1] != u'x' || hex(text[i + 2]) < 0 || hex(text[i + 3]) < 0)
            continue;
        bytes += text.mid(plain, i - plain).toUtf8().toStdString();
        bytes += char(hex(text[i + 2]) * 16 + hex(text[i + 3]));
        // Together with the loop's own increment this steps over all four characters of the
        // escape.
        i += 3;
        plain = i + 1;
    }
    bytes += text.mid(plain).toUtf8().toStdString();
    return bytes;
}

// The status of SetTo is dropped here; InitCheck tells afterwards whether the path was empty.
Entry::Entry(std::string path, bool traverse)
{
    SetTo(std::move(path), traverse);
}

status_t Entry::SetTo(std::string path, bool traverse)
{
    fPath = std::move(path);
    fTraverse = traverse;
    return fPath.empty() ? B_BAD_VALUE : B_OK;
}

// With fTraverse a dangling link fails here, because stat looks for its target; without it lstat
// describes the link itself.
status_t Entry::GetStat(struct stat* st) const
{
    if (fPath.empty())
        return B_NO_INIT;
    int r = fTraverse ? ::stat(fPath.c_str(), st) : ::lstat(fPath.c_str(), st);
    return r == 0 ? B_OK : StatusFromErrno(errno);
}

// False for every failure of GetStat, including a folder that may not be searched, not just for a
// missing entry.
bool Entry::Exists() const
{
    struct stat st;
    return GetStat(&st) == B_OK;
}

bool Entry::IsDirectory() const
{
    struct stat st;
    return GetStat(&st) == B_OK && S_ISDIR(st.st_mode);
}

bool Entry::IsFile() const
{
    struct stat st;
    return GetStat(&st) == B_OK && S_ISREG(st.st_mode);
}

// Calls lstat whatever fTraverse says, since stat follows links and so would never report one.
bool Entry::IsSymLink() const
{
    struct stat st;
    return !fPath.empty() && ::lstat(fPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

status_t Entry::GetRef(entry_ref* ref) const
{
    if (fPath.empty())
        return B_NO_INIT;
    return RefForPath(fPath, ref);
}

status_t Entry::GetNodeRef(node_ref* ref) const
{
    struct stat st;
    status_t status = GetStat(&st);
    if (status != B_OK)
        return status;
    ref->device = st.st_dev;
    ref->node = st.st_ino;
    return B_OK;
}

// device and directory stay 0 and the path is not normalized. Equality compares all four fields,
// so do not expect a match with a reference from RefForPath.
entry_ref RefOfPath(const std::string& path)
{
    entry_ref ref;
    ref.path = path;
    ref.name = LeafName(path);
    return ref;
}

// Only the parent folder has to exist, so a reference can be made for an entry not yet created.
// Links in the parent path are followed.
status_t RefForPath(const std::string& path, entry_ref* ref)
{
    if (path.empty())
        return B_BAD_VALUE;
    std::string full = NormalizePath(path);
    struct stat parent;
    if (::stat(ParentPath(full).c_str(), &parent) != 0)
        return StatusFromErrno(errno);
    ref->device = parent.st_dev;
    ref->directory = parent.st_ino;
    // LeafName gives "" for the root, so its name is set by hand.
    ref->name = full == "/" ? std::string("/") : LeafName(full);
    ref->path = full;
    return B_OK;
}

status_t DevForPath(const std::string& path, dev_t* device)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return StatusFromErrno(errno);
    *device = st.st_dev;
    return B_OK;
}
