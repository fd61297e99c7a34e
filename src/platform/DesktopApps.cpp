/*
 * Finds the installed applications from their desktop entries, ranks them for a MIME type with the
 * mimeapps.list files, and builds and launches their command lines. InstalledApps walks the
 * application folders from most to least important, and the first folder to hold an id wins.
 * AppsForType and DefaultAppFor match the ids named in the lists against that result, so an id
 * without a usable entry is passed over. Nothing is cached: each query reads the folders and lists
 * again, so a default written by SetDefaultApp is seen by the next one. LaunchApp runs whatever
 * Commands makes of the entry's Exec value and the paths.
 */
#include "platform/DesktopApps.h"

#include "platform/Entry.h"
#include "platform/FileIO.h"
#include "platform/Launcher.h"
#include "platform/PercentEncoding.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Desktop entries and mimeapps.list files are a few KiB; bigger ones are not read.
constexpr size_t kMaxFileBytes = 1024 * 1024;
// Counts the ids seen in all folders together, including those of entries that ReadEntry turned
// down.
constexpr size_t kMaxEntries = 20000;
// Walk starts at depth 0, so four levels of subfolders are read. As stat follows links, this limit
// is also what ends a loop of linked folders.
constexpr int kMaxDepth = 4;
constexpr const char* kDefaultGroup = "[Default Applications]";
constexpr const char* kAddedGroup = "[Added Associations]";
constexpr const char* kRemovedGroup = "[Removed Associations]";

// An unset variable and an empty one look the same to callers, and SearchFolders uses its default
// for both.
std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string Home()
{
    return Env("HOME");
}

// Empty parts are dropped, so "a;b;" gives "a" and "b". Callers rely on this when they look at a
// part's first character without a length check.
std::vector<std::string> SplitList(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The user's own folder comes first, followed by the system ones in their given order. A relative
// path is not used: in the home variable it gives way to the default, in the list it is skipped.
// The result has at least one element, which ConfigHome needs for its front().
std::vector<std::string> SearchFolders(const char* homeVar, const std::string& homeDefault, const char* dirsVar,
    const std::string& dirsDefault)
{
    std::vector<std::string> folders;
    const std::string home = Env(homeVar);
    folders.push_back(!home.empty() && home[0] == '/' ? home : homeDefault);
    std::string dirs = Env(dirsVar);
    if (dirs.empty())
        dirs = dirsDefault;
    for (const std::string& dir : SplitList(dirs, ':'))
        if (dir[0] == '/')
            folders.push_back(dir);
    return folders;
}

std::vector<std::string> DataFolders()
{
    return SearchFolders("XDG_DATA_HOME", Home() + "/.local/share", "XDG_DATA_DIRS", "/usr/local/share:/usr/share");
}

std::string ConfigHome()
{
    return SearchFolders("XDG_CONFIG_HOME", Home() + "/.config", "XDG_CONFIG_DIRS", "/etc/xdg").front();
}

// The mimeapps.list files, most important first.
std::vector<std::string> MimeAppsFiles()
{
    std::vector<std::string> files;
    for (const std::string& folder : SearchFolders("XDG_CONFIG_HOME", Home() + "/.config", "XDG_CONFIG_DIRS", "/etc/xdg"))
        files.push_back(folder + "/mimeapps.list");
    for (const std::string& folder : DataFolders())
        files.push_back(folder + "/applications/mimeapps.list");
    return files;
}

std::string Trimmed(const std::string& s)
{
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos)
        return {};
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// The string escapes of desktop entry values: \s \n \t \r \\.
std::string Unescaped(const std::string& value)
{
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        default: out += '\\'; out += value[i]; break; // kept for the quoting rules
        }
    }
    return out;
}

// key=value lines of `group` in `text` (first of each key; localized keys left out).
std::vector<std::pair<std::string, std::string>> GroupEntries(const std::string& text, const std::string& group)
{
    std::vector<std::pair<std::string, std::string>> entries;
    bool inGroup = false;
    for (const std::string& raw : TextLines(text)) {
        const std::string line = Trimmed(raw);
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            // The whole line is compared, which is why the group names are passed with their
            // brackets. Any other header ends the group, and a later header of the same name
            // resumes it.
            inGroup = line == group;
            continue;
        }
        const size_t eq = line.find('=');
        if (!inGroup || eq == std::string::npos)
            continue;
        const std::string key = Trimmed(line.substr(0, eq));
        if (key.find('[') != std::string::npos)
            continue;
        if (std::none_of(entries.begin(), entries.end(), [&](const auto& e) { return e.first == key; }))
            entries.emplace_back(key, Trimmed(line.substr(eq + 1)));
    }
    return entries;
}

// A missing key and an empty value both give "", and callers treat them alike.
std::string Value(const std::vector<std::pair<std::string, std::string>>& entries, const std::string& key)
{
    for (const auto& [k, v] : entries)
        if (k == key)
            return v;
    return {};
}

void Walk(const std::string& folder, const std::string& prefix, int depth, std::set<std::string>* seen,
    std::vector<DesktopApp>* apps)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    std::vector<std::string> names;
    while (const dirent* d = ::readdir(dir))
        if (d->d_name[0] != '.')
            names.push_back(d->d_name);
    ::closedir(dir);
    // Sorting makes the result independent of the disk's order. This matters when two files share
    // an id: "a/b.desktop" and "a-b.desktop" both become "a-b.desktop", and the folder "a" sorts
    // first and wins.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (seen->size() >= kMaxEntries)
            return;
        const std::string path = folder + "/" + name;
        struct stat st;
        if (::stat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            // The subfolder becomes part of the id: "x/y.desktop" at the top level gets the id
            // "x-y.desktop".
            if (depth < kMaxDepth)
                Walk(path, prefix + name + "-", depth + 1, seen, apps);
            continue;
        }
        if (!S_ISREG(st.st_mode) || name.size() <= 8 || name.compare(name.size() - 8, 8, ".desktop") != 0)
            continue;
        const std::string id = prefix + name;
        if (!seen->insert(id).second)
            continue; // a more important folder has it (even hidden there)
        DesktopApp app;
        if (desktopapps::ReadEntry(path, id, &app))
            apps->push_back(std::move(app));
    }
}

std::string FileUri(const std::string& path)
{
    return "file://" + PercentEncoded(path);
}

// Replaces the field codes of one argument; `file` for %f or %u.
std::string Expand(const std::string& arg, const DesktopApp& app, const std::string* file, bool uri)
{
    std::string out;
    for (size_t i = 0; i < arg.size(); ++i) {
        // A lone "%" at the end of an argument is no code and stays.
        if (arg[i] != '%' || i + 1 == arg.size()) {
            out += arg[i];
            continue;
        }
        const char code = arg[++i];
        switch (code) {
        case '%': out += '%'; break;
        case 'f':
        case 'u':
        case 'F':
        case 'U':
            // The path goes into the argument unquoted, since arguments are kept apart as a list:
            // "--open=%f" with "/a b" is the single argument "--open=/a b". Without a file the
            // code just disappears.
            if (file)
                out += uri ? FileUri(*file) : *file;
            break;
        case 'c': out += app.name; break;
        case 'k': out += app.path; break;
        default: break; // %i without an icon, and the deprecated codes: removed
        }
    }
    return out;
}

// The first file code found decides how Commands treats the whole line, and 0 means there is none.
// Codes are skipped in pairs, so the "f" in "%%f" is not taken for one.
char FileCode(const std::vector<std::string>& exec)
{
    for (const std::string& arg : exec)
        for (size_t i = 0; i + 1 < arg.size(); ++i) {
            if (arg[i] != '%')
                continue;
            const char c = arg[i + 1];
            if (c == 'f' || c == 'F' || c == 'u' || c == 'U')
                return c;
            ++i; // "%%" and the other codes
        }
    return 0;
}
} // namespace

namespace desktopapps {
std::vector<std::string> ApplicationFolders()
{
    std::vector<std::string> folders;
    for (const std::string& folder : DataFolders())
        folders.push_back(folder + "/applications");
    return folders;
}

// Quoted and unquoted pieces that touch form one argument: a"b c"d gives "ab cd". An open quote or
// an empty command fails and leaves `arguments` untouched.
bool SplitExec(const std::string& value, std::vector<std::string>* arguments)
{
    // Two layers of escapes are undone, first the value's and then the quoting's: \\$ in the file
    // becomes \$ here, and inside quotes the loop below reduces that to $.
    const std::string v = Unescaped(value);
    std::vector<std::string> args;
    std::string current;
    bool inArg = false;
    for (size_t i = 0; i < v.size(); ++i) {
        const char c = v[i];
        if (c == '"') {
            // Set before any character is read, so that "" yields an empty argument instead of
            // none.
            inArg = true;
            for (++i;; ++i) {
                if (i >= v.size())
                    return false; // an open quote
                if (v[i] == '"')
                    break;
                if (v[i] == '\\' && i + 1 < v.size() && std::string("\"`$\\").find(v[i + 1]) != std::string::npos)
                    ++i;
                current += v[i];
            }
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (inArg)
                args.push_back(current);
            current.clear();
            inArg = false;
        } else {
            current += c;
            inArg = true;
        }
    }
    if (inArg)
        args.push_back(current);
    if (args.empty())
        return false;
    *arguments = std::move(args);
    return true;
}

// False means the entry is not to be offered: unreadable, not an application, hidden, without its
// TryExec program or without a usable Exec. `out` is written only on success.
bool ReadEntry(const std::string& path, const std::string& id, DesktopApp* out)
{
    std::string text;
    if (!ReadBoundedFile(path, kMaxFileBytes, &text))
        return false;
    const auto entries = GroupEntries(text, "[Desktop Entry]");
    if (Value(entries, "Type") != "Application" || Value(entries, "Hidden") == "true"
        || Value(entries, "NoDisplay") == "true")
        return false;
    const std::string tryExec = Unescaped(Value(entries, "TryExec"));
    if (!tryExec.empty()) {
        // An absolute TryExec must be executable itself; any other value is looked up with
        // FindProgram.
        if (tryExec[0] == '/' ? ::access(tryExec.c_str(), X_OK) != 0 : FindProgram(tryExec).empty())
            return false;
    }
    DesktopApp app;
    if (!SplitExec(Value(entries, "Exec"), &app.exec))
        return false;
    app.id = id;
    app.path = path;
    app.name = Unescaped(Value(entries, "Name"));
    if (app.name.empty())
        app.name = id;
    app.terminal = Value(entries, "Terminal") == "true";
    for (const std::string& type : SplitList(Value(entries, "MimeType"), ';'))
        app.mimeTypes.push_back(Trimmed(type));
    *out = std::move(app);
    return true;
}

// With the arguments "view %f" and the paths /a and /b this gives two commands, "view /a" and
// "view /b"; with "view %F" it gives the one command "view /a /b". An entry without a file code
// gives one command that leaves the paths out.
std::vector<std::vector<std::string>> Commands(const DesktopApp& app, const std::vector<std::string>& paths)
{
    const char code = FileCode(app.exec);
    const bool uri = code == 'u' || code == 'U';
    std::vector<std::vector<std::string>> commands;
    auto build = [&](const std::string* file, bool all) {
        std::vector<std::string> command;
        for (const std::string& arg : app.exec) {
            // Only an argument that is exactly the list code grows into one argument per path.
            // Where the code is part of a longer argument, Expand puts in the first path alone.
            if (all && (arg == "%F" || arg == "%U")) {
                for (const std::string& p : paths)
                    command.push_back(uri ? FileUri(p) : p);
                continue;
            }
            const std::string expanded = Expand(arg, app, file, uri);
            // An argument that held nothing but a removed code is dropped, while one written as
            // empty in the entry is passed on.
            if (!expanded.empty() || arg.empty())
                command.push_back(expanded);
        }
        if (!command.empty())
            commands.push_back(std::move(command));
    };
    if ((code == 'f' || code == 'u') && !paths.empty()) {
        for (const std::string& p : paths)
            build(&p, false);
    } else if (code == 'F' || code == 'U') {
        build(paths.empty() ? nullptr : &paths.front(), true);
    } else {
        build(nullptr, false);
    }
    return commands;
}
} // namespace desktopapps

std::vector<DesktopApp> InstalledApps()
{
    // Shared by all the walks, so that an entry in the user's folder hides the one with the same
    // id in a system folder.
    std::set<std::string> seen;
    std::vector<DesktopApp> apps;
    for (const std::string& folder : desktopapps::ApplicationFolders())
        Walk(folder, "", 0, &seen, &apps);
    // Names that differ only in case count as equal and keep the order in which they were found.
    std::stable_sort(apps.begin(), apps.end(),
        [](const DesktopApp& a, const DesktopApp& b) { return ::strcasecmp(a.name.c_str(), b.name.c_str()) < 0; });
    return apps;
}

namespace {
// The ids `file` gives for the type in `group`, in order. A file that cannot be read counts as one
// that lists nothing.
std::vector<std::string> Listed(const std::string& file, const char* group, const std::string& mimeType)
{
    std::string text;
    if (!ReadBoundedFile(file, kMaxFileBytes, &text))
        return {};
    std::vector<std::string> ids;
    for (const std::string& id : SplitList(Value(GroupEntries(text, group), mimeType), ';'))
        ids.push_back(Trimmed(id));
    return ids;
}

const DesktopApp* FindApp(const std::vector<DesktopApp>& apps, const std::string& id)
{
    for (const DesktopApp& app : apps)
        if (app.id == id)
            return &app;
    return nullptr;
}

// An id that is not installed is skipped, so the next one in the list, or in a less important
// file, can still become the default.
std::string DefaultIn(const std::vector<DesktopApp>& apps, const std::string& mimeType)
{
    for (const std::string& file : MimeAppsFiles())
        for (const std::string& id : Listed(file, kDefaultGroup, mimeType))
            if (FindApp(apps, id))
                return id;
    return {};
}
} // namespace

std::string DefaultAppFor(const std::string& mimeType)
{
    return DefaultIn(InstalledApps(), mimeType);
}

// The order is the default first, then the added associations by importance of their file, then
// the apps whose own entry names the type, sorted by name. `add` ignores an id that is removed,
// not installed or already present; the default is put in directly, before any removals are read.
std::vector<DesktopApp> AppsForType(const std::string& mimeType)
{
    const std::vector<DesktopApp> apps = InstalledApps();
    std::vector<std::string> order;
    std::set<std::string> removed;
    auto add = [&](const std::string& id) {
        if (!removed.count(id) && FindApp(apps, id) && std::find(order.begin(), order.end(), id) == order.end())
            order.push_back(id);
    };
    if (const std::string def = DefaultIn(apps, mimeType); !def.empty())
        order.push_back(def);
    // A file's removals hold for the files after it and for the entries' own types.
    for (const std::string& file : MimeAppsFiles()) {
        // Additions are taken before the same file's removals, so an id found in both groups of
        // one file stays.
        for (const std::string& id : Listed(file, kAddedGroup, mimeType))
            add(id);
        for (const std::string& id : Listed(file, kRemovedGroup, mimeType))
            removed.insert(id);
    }
    for (const DesktopApp& app : apps)
        if (std::find(app.mimeTypes.begin(), app.mimeTypes.end(), mimeType) != app.mimeTypes.end())
            add(app.id);
    // FindApp cannot return null here, because only ids it had already found got into `order`.
    std::vector<DesktopApp> out;
    for (const std::string& id : order)
        out.push_back(*FindApp(apps, id));
    return out;
}

status_t SetDefaultApp(const std::string& mimeType, const std::string& appId)
{
    // These characters would break the line or list syntax of the file. The id also may not
    // contain a slash, while a MIME type needs one.
    if (mimeType.empty() || appId.empty() || mimeType.find_first_of("=;\n[]") != std::string::npos
        || appId.find_first_of("=;\n[]/") != std::string::npos)
        return B_BAD_VALUE;
    const std::string folder = ConfigHome();
    const std::string file = folder + "/mimeapps.list";
    std::string text;
    if (!ReadBoundedFile(file, kMaxFileBytes, &text) && errno != ENOENT)
        return StatusFromErrno(errno);
    // Only the user's own file is consulted, so associations from the system's lists are not
    // copied into it.
    const std::vector<std::string> added = Listed(file, kAddedGroup, mimeType);
    // The chosen app moves to the front and the others keep their order: choosing b for "a;b;"
    // writes "b;a;".
    std::string addedValue = appId + ";";
    for (const std::string& id : added)
        if (id != appId && !id.empty())
            addedValue += id + ";";
    // The file again with the two keys set: replaced where they are, else added to
    // their group, else in a new group at the end.
    std::vector<std::string> lines = TextLines(text);
    auto setKey = [&lines](const std::string& group, const std::string& value, const std::string& key) {
        // `end` becomes the line of the next group header, or stays at the end of the file when
        // the group is the last one.
        int groupLine = -1, end = int(lines.size());
        for (int i = 0; i < int(lines.size()); ++i) {
            const std::string line = Trimmed(lines[i]);
            if (!line.empty() && line[0] == '[') {
                if (groupLine >= 0) {
                    end = i;
                    break;
                }
                if (line == group)
                    groupLine = i;
            }
        }
        if (groupLine < 0) {
            if (!lines.empty() && !Trimmed(lines.back()).empty())
                lines.push_back("");
            lines.push_back(group);
            lines.push_back(key + "=" + value);
            return;
        }
        for (int i = groupLine + 1; i < end; ++i) {
            const std::string line = Trimmed(lines[i]);
            const size_t eq = line.find('=');
            if (eq != std::string::npos && Trimmed(line.substr(0, eq)) == key) {
                lines[i] = key + "=" + value;
                return;
            }
        }
        // Steps back over the blank lines before the next group, so that the new key joins its own
        // group and the spacing remains.
        int at = end;
        while (at > groupLine + 1 && Trimmed(lines[at - 1]).empty())
            --at;
        lines.insert(lines.begin() + at, key + "=" + value);
    };
    setKey(kDefaultGroup, appId + ";", mimeType);
    setKey(kAddedGroup, addedValue, mimeType);
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    // Creates only the last folder of the path; one that already exists is fine.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return StatusFromErrno(errno);
    // The new text is written beside the old file and then renamed over it. Being in the same
    // folder, the rename replaces it in one step, and a failed write leaves the old list as it
    // was.
    const std::string temporary = file + ".pantrel-new";
    FILE* f = std::fopen(temporary.c_str(), "w");
    if (!f)
        return StatusFromErrno(errno);
    const bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // Buffered data may reach the disk only on closing, so a full disk can first show up here. The
    // file is closed even after a short write.
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), file.c_str()) != 0) {
        // Saved before the unlink, which may change errno.
        const int err = errno ? errno : EIO;
        ::unlink(temporary.c_str());
        return StatusFromErrno(err);
    }
    return B_OK;
}

// Starts each command in turn. One that fails does not keep the rest from starting, and the last
// failure is the status returned.
status_t LaunchApp(const DesktopApp& app, const std::vector<std::string>& paths)
{
    status_t status = B_OK;
    for (std::vector<std::string> command : desktopapps::Commands(app, paths)) {
        if (app.terminal) {
            const std::string terminal = FindTerminal();
            if (terminal.empty())
                return B_ENTRY_NOT_FOUND;
            // The program and its arguments move behind "-e", so the terminal becomes the program
            // that is launched.
            command.insert(command.begin(), {terminal, "-e"});
        }
        LaunchRequest request;
        request.program = command.front();
        request.arguments.assign(command.begin() + 1, command.end());
        if (const status_t started = Launch(request); started != B_OK)
            status = started;
    }
    return status;
}
