/*
 * Maps attribute names to Linux extended attributes and reads, writes, lists and removes them.
 * Reading and listing ask the kernel for the size first, then fetch, and start over when the data
 * has outgrown the buffer in between. Listing fetches each value through ReadAttribute, because
 * both the type and the size it reports come from the value itself.
 */
#include "platform/Attributes.h"

#include "platform/Entry.h"

#include <cerrno>
#include <sys/xattr.h>

namespace {
constexpr const char* kUserPrefix = "user.";

std::string XattrName(const std::string& name)
{
    if (name == kTypeAttribute)
        return kMimeTypeXattr;
    return kUserPrefix + name;
}
} // namespace

bool IsValidUtf8(const std::string& bytes)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    for (size_t i = 0; i < bytes.size();) {
        char32_t cp = 0;
        const int len = DecodeUtf8(s, bytes.size(), i, &cp);
        if (len == 0)
            return false;
        i += size_t(len);
    }
    return true;
}

// Only one trailing NUL is dropped: "abc" plus a NUL is text, while "a", NUL, "b" or a value
// ending in two NULs is raw. An empty value counts as text.
uint32_t AttributeTypeOf(const std::string& value)
{
    // A trailing NUL is the usual end of a C string value.
    std::string text = (!value.empty() && value.back() == '\0') ? value.substr(0, value.size() - 1) : value;
    if (text.find('\0') != std::string::npos)
        return B_RAW_TYPE;
    return IsValidUtf8(text) ? B_STRING_TYPE : B_RAW_TYPE;
}

status_t ListAttributes(const std::string& path, std::vector<AttrInfo>* out, bool traverse)
{
    out->clear();
    for (int attempt = 0; attempt < 4; ++attempt) {
        ssize_t size = traverse ? listxattr(path.c_str(), nullptr, 0) : llistxattr(path.c_str(), nullptr, 0);
        // A file system without extended attributes reports ENOTSUP; that counts as an empty list,
        // not as a failure.
        if (size < 0)
            return errno == ENOTSUP ? B_OK : StatusFromErrno(errno);
        std::string names(size_t(size), '\0');
        // The second call is skipped for size 0, because a zero-sized buffer makes listxattr
        // return the size needed instead of filling anything.
        ssize_t got = size == 0 ? 0
            : traverse          ? listxattr(path.c_str(), names.data(), names.size())
                                : llistxattr(path.c_str(), names.data(), names.size());
        if (got < 0 && errno == ERANGE)
            continue; // the list grew meanwhile
        if (got < 0)
            return StatusFromErrno(errno);
        names.resize(size_t(got));
        // The kernel returns the names back to back, each ended by a NUL: for "user.a" and
        // "user.bc", pos goes 0, 7, 15.
        for (size_t pos = 0; pos < names.size();) {
            std::string name(names.c_str() + pos);
            pos += name.size() + 1;
            if (name.rfind(kUserPrefix, 0) != 0)
                continue;
            std::string value;
            // ReadAttribute adds the prefix again, so the 5 bytes of "user." come off first. An
            // attribute that cannot be read, for instance because it was removed since the list
            // was taken, is left out and the listing goes on.
            if (ReadAttribute(path, name == kMimeTypeXattr ? kTypeAttribute : name.substr(5), &value, traverse) != B_OK)
                continue;
            AttrInfo info;
            info.name = name == kMimeTypeXattr ? kTypeAttribute : name.substr(5);
            info.type = name == kMimeTypeXattr ? B_MIME_STRING_TYPE : AttributeTypeOf(value);
            info.size = int64_t(value.size());
            out->push_back(std::move(info));
        }
        return B_OK;
    }
    return B_ERROR;
}

status_t ReadAttribute(const std::string& path, const std::string& name, std::string* value, bool traverse)
{
    std::string xname = XattrName(name);
    for (int attempt = 0; attempt < 4; ++attempt) {
        ssize_t size = traverse ? getxattr(path.c_str(), xname.c_str(), nullptr, 0)
                                : lgetxattr(path.c_str(), xname.c_str(), nullptr, 0);
        // A missing attribute gives the same status as a missing file.
        if (size < 0)
            return StatusFromErrno(errno == ENODATA ? ENOENT : errno);
        value->assign(size_t(size), '\0');
        ssize_t got = size == 0 ? 0
            : traverse          ? getxattr(path.c_str(), xname.c_str(), value->data(), value->size())
                                : lgetxattr(path.c_str(), xname.c_str(), value->data(), value->size());
        if (got < 0 && errno == ERANGE)
            continue;
        if (got < 0)
            return StatusFromErrno(errno == ENODATA ? ENOENT : errno);
        value->resize(size_t(got));
        return B_OK;
    }
    // The value outgrew its buffer on all four attempts.
    return B_ERROR;
}

status_t WriteAttribute(const std::string& path, const std::string& name, const std::string& value, bool traverse)
{
    std::string xname = XattrName(name);
    // Flags of 0 create the attribute or replace an existing one.
    int r = traverse ? setxattr(path.c_str(), xname.c_str(), value.data(), value.size(), 0)
                     : lsetxattr(path.c_str(), xname.c_str(), value.data(), value.size(), 0);
    return r == 0 ? B_OK : StatusFromErrno(errno);
}

status_t RemoveAttribute(const std::string& path, const std::string& name, bool traverse)
{
    std::string xname = XattrName(name);
    int r = traverse ? removexattr(path.c_str(), xname.c_str()) : lremovexattr(path.c_str(), xname.c_str());
    return r == 0 ? B_OK : StatusFromErrno(errno == ENODATA ? ENOENT : errno);
}
