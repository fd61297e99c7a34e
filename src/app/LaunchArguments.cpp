/*
 * Turns launch arguments into folder names by text rules: local file URIs are decoded, other URIs
 * pass unchanged and the rest is normalized as a path. Whether a folder exists is not checked
 * here.
 */
#include "app/LaunchArguments.h"

#include "platform/Entry.h"
#include "platform/PercentEncoding.h"

namespace {
constexpr const char* kFileScheme = "file://";
constexpr const char* kLocalHost = "localhost";

bool HasScheme(const std::string& text)
{
    // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":" (RFC 3986, 3.1)
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || text.compare(colon, 3, "://") != 0)
        return false;
    for (size_t i = 0; i < colon; ++i) {
        char c = text[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!ok)
            return false;
    }
    return true;
}
} // namespace

std::string FolderFromArgument(const std::string& argument)
{
    const std::string scheme = kFileScheme;
    if (argument.compare(0, scheme.size(), scheme) == 0) {
        std::string rest = argument.substr(scheme.size());
        // file://HOST/path: only an empty host or "localhost" names this machine.
        size_t slash = rest.find('/');
        std::string host = slash == std::string::npos ? rest : rest.substr(0, slash);
        if (host.empty() || host == kLocalHost) {
            std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
            // A query or fragment is no part of a local path.
            size_t end = path.find_first_of("?#");
            if (end != std::string::npos)
                path.resize(end);
            // Decoding comes after the cut, so an escaped question mark stays in the name:
            // "/a%3Fb?x" gives "/a?b".
            return NormalizePath(PercentDecoded(path));
        }
        // Another host's URI stays whole, as its path would name the wrong folder here.
        return argument;
    }
    if (HasScheme(argument))
        return argument;
    return NormalizePath(argument);
}

std::vector<std::string> FoldersFromArguments(int argc, char** argv)
{
    std::vector<std::string> folders;
    for (int i = 1; i < argc; ++i)
        folders.push_back(FolderFromArgument(argv[i]));
    return folders;
}
