/*
 * Turns the command line into what the program needs at start: the kind of launch, the folders as
 * absolute paths, and the texts printed without a window. RequestFromArguments looks for the
 * options, while FoldersFromArguments converts each argument through FolderFromArgument. The
 * functions keep no state and can be called in any order.
 */
#include "app/LaunchArguments.h"

#include "platform/Entry.h"
#include "platform/PercentEncoding.h"

#include <cstring>

namespace {
constexpr const char* kVersion = PANTREL_VERSION;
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
        // Digits and "+", "-", "." are accepted from the second character on.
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
            return NormalizePath(PercentDecoded(path));
        }
        // A URI naming another host is passed on unchanged instead of being read as a local path.
        return argument;
    }
    if (HasScheme(argument))
        return argument;
    // Plain text is not percent-decoded: a folder really named "a%20b" keeps its name.
    return NormalizePath(argument);
}

std::vector<std::string> FoldersFromArguments(int argc, char** argv)
{
    std::vector<std::string> folders;
    for (int i = 1; i < argc; ++i)
        folders.push_back(FolderFromArgument(argv[i]));
    return folders;
}

// The first option recognised decides, so "--version --help" asks for the version. Other arguments
// are passed over.
LaunchRequest RequestFromArguments(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // After "--" an argument such as "--help" no longer counts as an option.
        if (argument == "--")
            break;
        if (argument == "--help" || argument == "-h")
            return LaunchRequest::Help;
        if (argument == "--version")
            return LaunchRequest::Version;
    }
    return LaunchRequest::Window;
}

std::string VersionText()
{
    return std::string("Pantrel ") + kVersion + "\n";
}

std::string HelpText()
{
    return "Usage: pantrel [FOLDER | FILE | file:// URI]...\n"
           "A keyboard-driven file manager with side-by-side panes.\n"
           "\n"
           "Each folder named is shown in the focused pane, the last one staying in view;\n"
           "a file is shown selected in its folder. When Pantrel already runs, the window\n"
           "that runs shows them and this launch ends.\n"
           "\n"
           "  -h, --help     print this text and exit\n"
           "      --version  print the version and exit\n"
           "\n"
           "Pantrel needs a graphical session (X11 or Wayland). Its settings are kept in\n"
           "$XDG_CONFIG_HOME/Pantrel (~/.config/Pantrel when that is unset).\n";
}

// An empty variable counts as unset. With DISPLAY ":0" and WAYLAND_DISPLAY "wayland-0" the first
// sentence ends in: on the display ":0" or "wayland-0" (Wayland).
std::string NoDisplayText(const char* display, const char* waylandDisplay)
{
    const bool x11 = display && *display, wayland = waylandDisplay && *waylandDisplay;
    std::string text = "pantrel: ";
    if (!x11 && !wayland) {
        text += "no display: neither DISPLAY nor WAYLAND_DISPLAY is set.\n";
    } else {
        text += "cannot open a window on the display";
        if (x11)
            text += std::string(" \"") + display + "\"";
        if (x11 && wayland)
            text += " or";
        if (wayland)
            text += std::string(" \"") + waylandDisplay + "\" (Wayland)";
        text += ".\n";
    }
    text += "Pantrel is a desktop program: it needs a graphical session (X11 or Wayland).\n"
            "Start it from a desktop, or over SSH with X forwarding (ssh -X).\n";
    return text;
}
