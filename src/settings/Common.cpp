/*
 * Stores preferences as lines of key=value text and reads them back. Look-ups build a path, read
 * the file through ReadSettingsFile and take the first line that matches the key; while a
 * SettingsReadBatch lives they answer from the readings held in tBatch. SetProfileStrings drops
 * that path's reading, reads the whole file, edits it in memory and hands it to ReplaceFile. The
 * pref shortcuts build on these two paths, with a colour spread over four number keys. Desktop
 * colours and the sorting switch live in memory and are not written out.
 */
#include "settings/Common.h"

#include "platform/Alerts.h"
#include "platform/Directories.h"
#include "platform/Entry.h"
#include "platform/FileIO.h"
#include "settings/SettingsKeys.h"
#include "settings/zstring.h"
#include "platform/UniqueFd.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <unordered_map>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr const char* kHey = "Hey";
constexpr const char* kOhWell = "Oh well";

void HeyAlert(const char* text)
{
    Alert(kHey, text, {kOhWell}, AlertType::Info);
}

// Works upwards by recursion until it meets something that exists, then makes the missing folders
// on the way back down. A file in a folder's place gives false.
bool MakeFolders(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    if (path != "/" && !MakeFolders(ParentPath(path)))
        return false;
    // EEXIST counts as success because another process may have made the folder since the stat.
    return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

// Replaces the file at `path` by `content`: a new file beside it, flushed, then
// renamed over the old one, so a crash or a full disk never leaves half a file.
// A symbolic link to the settings file stays a link: its target is replaced.
bool ReplaceFile(const std::string& path, const std::string& content)
{
    std::string target = path;
    char resolved[PATH_MAX];
    struct stat lst;
    if (lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode) && realpath(path.c_str(), resolved))
        target = resolved;
    mode_t mode = 0644;
    struct stat st;
    if (stat(target.c_str(), &st) == 0)
        mode = st.st_mode & 07777;
    // The temporary file lies in the target's own folder because rename cannot cross file systems.
    std::string temp = target + ".XXXXXX";
    UniqueFd fd(mkstemp(temp.data()));
    if (!fd.Valid())
        return false;
    // mkstemp creates its file with mode 0600, so the old file's permissions, or 0644 for a new
    // one, have to be set here.
    fchmod(fd.Get(), mode);
    bool ok = WriteAll(fd.Get(), content) && fsync(fd.Get()) == 0;
    // Close comes first in the expression so that it runs even after a failed write; it can itself
    // report a write error.
    ok = fd.Close() == 0 && ok;
    if (!ok || rename(temp.c_str(), target.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

enum class FileRead { Missing, Read, Unreadable };

// Reads a settings file: only a regular file (links followed) of at most
// kMaxSettingsFile bytes. The type is checked before the file is opened, and again on
// the open file, so a FIFO or a device put in its place is never read or waited on.
FileRead ReadSettingsFile(const std::string& path, std::string* out)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? FileRead::Missing : FileRead::Unreadable;
    if (!S_ISREG(st.st_mode) || size_t(st.st_size) > kMaxSettingsFile)
        return FileRead::Unreadable;
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.Valid())
        return errno == ENOENT ? FileRead::Missing : FileRead::Unreadable;
    // Stays Unreadable unless the loop meets the end of the file, so a read error or an oversized
    // file is not taken for a full reading, although out may then hold part of it.
    FileRead result = FileRead::Unreadable;
    if (fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode)) {
        out->clear();
        char buf[16384];
        for (;;) {
            ssize_t n = read(fd.Get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0)
                result = FileRead::Read;
            if (n <= 0)
                break;
            out->append(buf, size_t(n));
            if (out->size() > kMaxSettingsFile) // grew while it was read
                break;
        }
    }
    return result;
}

// A file's reading within a SettingsReadBatch: the value of the first line of each key.
struct BatchReading {
    FileRead result = FileRead::Missing;
    std::unordered_map<std::string, std::string> firstValues;
};

struct ReadBatchState {
    int depth = 0;
    std::map<std::string, BatchReading> files;
};
// One per thread, so look-ups need no lock and a batch does not change how other threads read.
thread_local ReadBatchState tBatch;

// A failed reading is remembered as well, so a missing file is not looked for again. The reference
// points into the map and holds until the path is erased or the outermost batch ends.
const BatchReading& BatchRead(const std::string& path)
{
    auto [it, added] = tBatch.files.try_emplace(path);
    if (added) {
        std::string content;
        it->second.result = ReadSettingsFile(path, &content);
        size_t offset = 0;
        std::string line;
        for (size_t used; (used = ReadLine(content, offset, &line)) != 0; offset += used) {
            // A key holds no "=", so a line's key is its text up to the first "=".
            const size_t eq = line.find('=');
            // try_emplace keeps the first value of a repeated key, as FindValue does. A line
            // "a=1=2" is stored as key "a" with value "1=2"; a line that starts with "=" is
            // skipped.
            if (eq != std::string::npos && eq > 0)
                it->second.firstValues.try_emplace(line.substr(0, eq), line.substr(eq + 1));
        }
    }
    return it->second;
}

// A "=" in the key would blur where the value starts, and a newline in either part would split the
// line in two. The "=" between them counts towards the 254 bytes: a key of 10 bytes leaves room
// for a value of 243.
bool ValueFits(const char* key, const std::string& value)
{
    std::string k = key;
    if (k.empty() || k.find_first_of("=\n") != std::string::npos)
        return false;
    return value.find('\n') == std::string::npos && k.size() + 1 + value.size() <= kMaxSettingLine;
}
} // namespace

SettingsReadBatch::SettingsReadBatch()
{
    ++tBatch.depth;
}

// Has to run on the thread that made the batch, since depth belongs to that thread.
SettingsReadBatch::~SettingsReadBatch()
{
    if (--tBatch.depth == 0)
        tBatch.files.clear();
}

// Look-ups come through here too, so reading a preference may create the settings folder or raise
// this alert.
bool GetPathOnly(std::string* out)
{
    std::string dir = UserSettingsFolder();
    if (!MakeFolders(dir)) {
        HeyAlert("Couldn't find the preferences directory.");
        return false;
    }
    *out = dir;
    return true;
}

bool WriteSettingsFile(const char* folder, const char* file, const std::string& content)
{
    const std::string dir = UserSettingsFolder() + "/" + folder;
    if (!MakeFolders(dir)) {
        if (errno == 0)
            errno = ENOTDIR;
        return false;
    }
    return ReplaceFile(dir + "/" + file, content);
}

bool GetSettingFullPath(const char* folder, const char* file, std::string* out)
{
    std::string dir;
    if (!GetPathOnly(&dir))
        return false;
    *out = dir + "/" + folder + "/" + file;
    return true;
}

// Opens without O_TRUNC, so a file that already exists keeps its content; the descriptor is closed
// again at once.
bool CreatePrefFile(const char* folder, const char* file)
{
    std::string dir;
    if (!GetPathOnly(&dir))
        return false;
    std::string sub = dir + "/" + folder;
    struct stat st;
    if (lstat(sub.c_str(), &st) != 0 && mkdir(sub.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    // Non-blocking: a FIFO in the file's place fails at once instead of waiting for a reader.
    return UniqueFd(open((sub + "/" + file).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644))
        .Valid();
}

// With "a=1\nb=2", position 0 gives "a=1" and returns 4, position 4 gives "b=2" and returns 3, and
// position 7 returns 0. An empty line still returns 1, so 0 can only mean the end.
size_t ReadLine(const std::string& content, size_t pos, std::string* line)
{
    if (pos >= content.size()) {
        line->clear();
        return 0;
    }
    size_t nl = content.find('\n', pos);
    size_t end = nl == std::string::npos ? content.size() : nl;
    line->assign(content, pos, end - pos);
    return (nl == std::string::npos ? end : nl + 1) - pos;
}

bool Compare(const char* key, const std::string& line)
{
    size_t n = std::char_traits<char>::length(key);
    // The size test keeps line[n] in range. Key "Red" matches "Red=5" but not "Redder=5", whose
    // fourth character is "d".
    return line.size() > n && line.compare(0, n, key) == 0 && line[n] == '=';
}

bool FindValue(const std::string& content, const char* key, std::string* value, size_t* lineStart)
{
    size_t offset = 0;
    std::string line;
    for (;;) {
        size_t used = ReadLine(content, offset, &line);
        if (used == 0)
            return false;
        if (Compare(key, line)) {
            *value = line.substr(std::char_traits<char>::length(key) + 1);
            if (lineStart)
                *lineStart = offset;
            return true;
        }
        offset += used;
    }
}

bool GetProfileString(const char* folder, const char* key, std::string* value, const char* file)
{
    std::string path;
    if (!GetSettingFullPath(folder, file, &path))
        return false;
    // The readings are keyed by the text before the first "=", so a key that holds one could not
    // be found there and is searched for in the file instead.
    if (tBatch.depth > 0 && std::char_traits<char>::find(key, std::char_traits<char>::length(key), '=') == nullptr) {
        const BatchReading& reading = BatchRead(path);
        auto it = reading.firstValues.find(key);
        if (reading.result != FileRead::Read || it == reading.firstValues.end())
            return false;
        *value = it->second;
        return true;
    }
    std::string content;
    if (ReadSettingsFile(path, &content) != FileRead::Read)
        return false;
    return FindValue(content, key, value);
}

bool SetProfileString(const char* folder, const char* key, const std::string& value, const char* file)
{
    return SetProfileStrings(folder, {{key, value}}, file);
}

// Applies the entries one after another to a copy in memory, then writes at most once. With the
// lines "A=1", "B=2", "A=3" in the file, storing A as 9 gives "A=9", "B=2", "A=3"; a refused value
// for A leaves just "B=2". For a key listed twice the later entry wins.
bool SetProfileStrings(const char* folder, const std::vector<std::pair<std::string, std::string>>& entries, const char* file)
{
    std::string path;
    if (!GetSettingFullPath(folder, file, &path))
        return false;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 && !CreatePrefFile(folder, file)) {
        HeyAlert("Could not create the application preferences file.");
        return false;
    }
    // Dropped before the read and rewrite below, so later look-ups in a live batch read the file
    // again whatever the outcome here.
    tBatch.files.erase(path);
    std::string content;
    if (ReadSettingsFile(path, &content) != FileRead::Read) {
        // Not a file this code wrote (a FIFO, a device, a huge file): never replaced.
        HeyAlert("Could not create the application preferences file.");
        return false;
    }

    const std::string original = content;
    // Each key in turn, as if written one by one: a present key's first line is
    // replaced in place, an absent one appended.
    bool allFit = true;
    for (const auto& [key, value] : entries) {
        const bool fits = ValueFits(key.c_str(), value);
        allFit = allFit && fits;
        std::string newLine = key + "=" + value + "\n";
        std::string out;
        out.reserve(content.size() + newLine.size());
        bool replaced = false;
        size_t offset = 0;
        std::string line;
        for (size_t used; (used = ReadLine(content, offset, &line)) != 0; offset += used) {
            if (Compare(key.c_str(), line)) {
                if (!fits)
                    continue; // dropped: the key reads as absent from now on
                if (!replaced) {
                    out += newLine;
                    replaced = true;
                    continue;
                }
            }
            out.append(content, offset, used);
            // A last line without a newline gets one here; otherwise an appended key would run on
            // from it.
            if (out.back() != '\n')
                out += '\n';
        }
        if (fits && !replaced)
            out += newLine;
        content.swap(out);
    }
    if (content != original && !ReplaceFile(path, content)) {
        HeyAlert("Could not create the application preferences file.");
        return false;
    }
    // The entries that fit have been stored even when this is false.
    return allFit;
}

bool SetPrefs(const std::vector<std::pair<std::string, std::string>>& entries)
{
    return SetProfileStrings(keys::kFolder, entries, keys::kPrefFile);
}

bool GetPref(const std::string& key, std::string* value)
{
    return GetProfileString(keys::kFolder, key.c_str(), value, keys::kPrefFile);
}

bool SetPref(const std::string& key, const std::string& value)
{
    return SetProfileString(keys::kFolder, key.c_str(), value, keys::kPrefFile);
}

int32_t GetPrefInt(const std::string& key, int32_t fallback)
{
    std::string value;
    return GetPref(key, &value) ? pt::atoi(value) : fallback;
}

bool GetPrefBool(const std::string& key, bool fallback)
{
    return GetPrefInt(key, fallback ? 1 : 0) != 0;
}

namespace {
std::vector<std::pair<std::string, rgb_color>>& DesktopColors()
{
    static std::vector<std::pair<std::string, rgb_color>> colors;
    return colors;
}

// Without a batch each look-up opens the file, 16 times (four prefixes by four components) when no
// colour is stored.
bool FileHoldsColors()
{
    std::string value;
    for (const char* prefix : {keys::Background, keys::Text, keys::SelectedText, keys::SelectionBar})
        for (const char* component : {"Red", "Green", "Blue", "Alpha"})
            if (GetPref(std::string(prefix) + component, &value))
                return true;
    return false;
}
} // namespace

void SetDesktopColors(const std::vector<std::pair<std::string, rgb_color>>& colors)
{
    DesktopColors() = colors;
}

rgb_color GetPrefColor(const std::string& prefix, rgb_color fallback)
{
    for (const auto& [key, color] : DesktopColors())
        if (key == prefix && !FileHoldsColors())
            return color;
    // Each component falls back by itself, so a file with just the Red key takes the other three
    // from fallback. The mask wraps: 300 becomes 44 and -1 becomes 255.
    return rgb_color{uint8_t(GetPrefInt(prefix + "Red", fallback.red) & 0xFF),
        uint8_t(GetPrefInt(prefix + "Green", fallback.green) & 0xFF),
        uint8_t(GetPrefInt(prefix + "Blue", fallback.blue) & 0xFF),
        uint8_t(GetPrefInt(prefix + "Alpha", fallback.alpha) & 0xFF)};
}

// Rewrites the file key by key. Once a key of a prefix that FileHoldsColors knows is stored,
// GetPrefColor stops giving desktop colours for any prefix.
void SetPrefColor(const std::string& prefix, rgb_color color)
{
    SetPref(prefix + "Red", pt::itoa(color.red));
    SetPref(prefix + "Green", pt::itoa(color.green));
    SetPref(prefix + "Blue", pt::itoa(color.blue));
    SetPref(prefix + "Alpha", pt::itoa(color.alpha));
}

void MsgBox(const std::string& text, AlertType type)
{
    Alert("foo", text, {"OK"}, type);
}

namespace {
// Relaxed order is enough: the flag stands alone and no other data is published through it.
std::atomic<bool> gCaseSensitiveSort{true};
}

bool GetbCaseSensitiveSort()
{
    return gCaseSensitiveSort.load(std::memory_order_relaxed);
}

void SetbCaseSensitiveSort(bool on)
{
    gCaseSensitiveSort.store(on, std::memory_order_relaxed);
}
