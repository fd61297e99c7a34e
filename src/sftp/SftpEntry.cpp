/*
 * Checks and words what a server says about its entries, as plain functions without shared state.
 * A name first goes through SftpRefusal: an empty answer lets it be joined to a folder, otherwise
 * the answer is a sentence for the user. The path helpers work on the text alone and ask neither
 * the server nor the local disk.
 */
#include "sftp/SftpEntry.h"

#include "platform/PlainName.h"

#include <cstdio>
#include <sys/stat.h>

namespace {
constexpr size_t kMaxNameBytes = 255; // NAME_MAX of the local file systems
} // namespace

std::string SftpEntry::PermissionText() const
{
    std::string text(10, '-');
    const uint32_t kind = permissions & S_IFMT;
    text[0] = type == Type::Folder ? 'd' : type == Type::Link ? 'l' : type == Type::File ? '-'
        : kind == S_IFCHR ? 'c' : kind == S_IFBLK ? 'b' : kind == S_IFIFO ? 'p' : kind == S_IFSOCK ? 's' : '?';
    static const char kLetters[] = "rwxrwxrwx";
    // The bit 0400 moves right by one place per letter: i = 0 tests the owner's read bit and fills
    // position 1, i = 8 tests 0001 and fills position 9.
    for (int i = 0; i < 9; ++i)
        if (permissions & (0400u >> i))
            text[size_t(1 + i)] = kLetters[i];
    // Has to come after the loop, since it overwrites the x position: 04755 gives "rws" for the
    // owner, and 04644, without the owner's x, gives "rwS".
    if (permissions & S_ISUID)
        text[3] = (permissions & S_IXUSR) ? 's' : 'S';
    if (permissions & S_ISGID)
        text[6] = (permissions & S_IXGRP) ? 's' : 'S';
    if (permissions & S_ISVTX)
        text[9] = (permissions & S_IXOTH) ? 't' : 'T';
    return text;
}

std::string SftpEscaped(const std::string& name)
{
    std::string out;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out;
}

std::string SftpRefusal(const std::string& name)
{
    if (name.empty())
        return "an empty name";
    if (name == "." || name == "..")
        return "\"" + name + "\" names no entry of the folder";
    if (!IsPlainName(name)) {
        if (name.find('/') != std::string::npos)
            return "\"" + SftpEscaped(name) + "\" holds a \"/\"";
        return "\"" + SftpEscaped(name) + "\" is no plain name";
    }
    // Counted in bytes, not characters: 255 still passes and 256 is refused.
    if (name.size() > kMaxNameBytes)
        return "a name of " + std::to_string(name.size()) + " bytes, longer than a local name may be";
    // Control bytes too: such names end up in the list's cells and in messages.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f)
            return "\"" + SftpEscaped(name) + "\" holds a control character";
    }
    return {};
}

std::string SftpJoin(const std::string& directory, const std::string& name)
{
    if (directory.empty() || directory == "/")
        return "/" + name;
    return directory.back() == '/' ? directory + name : directory + "/" + name;
}

std::string SftpParent(const std::string& path)
{
    // Expects no slash at the end: "/a/" would give "/a". A text without a slash gives "/".
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string SftpUrl(const std::string& user, const std::string& host, int32_t port, const std::string& path)
{
    std::string text = "sftp://" + (user.empty() ? std::string() : user + "@") + host;
    if (port != 0 && port != 22)
        text += ":" + std::to_string(port);
    return text + (path.empty() || path.front() != '/' ? "/" + path : path);
}
