/*
 * Keeps one key sequence per menu command, starting from the defaults and changed by a text file
 * or by SetKey. Load passes the file's text to Apply, which sets keys line by line and then has
 * DropClashes undo those that collide; refusals gather in fRefused and are shown through
 * ProblemText. SetKey checks a single change at once, and Save writes the result through FileText.
 * An entry's line tells where its key came from: 0 for the default, a positive number for that
 * line of the file, -1 for SetKey.
 */
#include "settings/KeyMap.h"

#include "platform/Directories.h"
#include "platform/FileIO.h"
#include "settings/Common.h"
#include "settings/SettingsKeys.h"

#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>

namespace {
constexpr size_t kMaxShownProblems = 8;

// Carriage returns count as blanks, so a file with CRLF line ends reads the same.
std::string Trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Three dots stand for the ellipsis the menus show.
std::string CommandName(std::string name)
{
    if (name.size() >= 3 && name.compare(name.size() - 3, 3, "...") == 0)
        name.replace(name.size() - 3, 3, "\u2026");
    return name;
}

// A key the panes need for typing: a printable character with at most Shift held.
bool TypingKey(QKeyCombination key)
{
    // The keypad flag is masked too, so keypad digits count as typing. In Qt the character keys
    // lie below Key_Escape, and keys such as F5 or the arrows above it: Shift+A is a typing key,
    // Ctrl+A and F5 are not.
    const Qt::KeyboardModifiers mods = key.keyboardModifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
    const int code = int(key.key());
    return mods == Qt::NoModifier && code >= Qt::Key_Space && code < Qt::Key_Escape;
}

// The keys of `text`, or an empty sequence with `why` set. "" is a valid empty sequence.
bool ParseKeys(const std::string& text, QKeySequence* out, std::string* why)
{
    *out = {};
    if (text.empty())
        return true;
    const QString qtext = QString::fromUtf8(text.data(), qsizetype(text.size()));
    // A sequence holds at most four key presses, written "Ctrl+K, Ctrl+C".
    if (qtext.split(", ").size() > 4) {
        *why = "holds more than four key presses";
        return false;
    }
    const QKeySequence keys = QKeySequence::fromString(qtext, QKeySequence::PortableText);
    if (keys.isEmpty()) {
        *why = "is not a key sequence";
        return false;
    }
    for (int i = 0; i < keys.count(); ++i) {
        if (keys[i].key() == Qt::Key_unknown) {
            *why = "is not a key sequence";
            return false;
        }
    }
    // Just the first press matters, since it is the one that could take a character from a pane:
    // "Ctrl+K, A" is accepted.
    if (TypingKey(keys[0])) {
        *why = "would take a key used for typing (add Ctrl, Alt or Meta)";
        return false;
    }
    *out = keys;
    return true;
}
} // namespace

KeyMap::KeyMap(std::vector<Command> commands)
{
    for (auto& command : commands) {
        QKeySequence key = command.defaultKey;
        fEntries.push_back({std::move(command), key, 0});
    }
}

KeyMap::Entry* KeyMap::Find(const std::string& name)
{
    for (auto& entry : fEntries)
        if (entry.command.name == name)
            return &entry;
    return nullptr;
}

void KeyMap::Refuse(int line, const std::string& why)
{
    fRefused.emplace_back(line, "Line " + std::to_string(line) + ": " + why + ".");
}

void KeyMap::Apply(const std::string& content)
{
    size_t pos = 0;
    int number = 0;
    std::map<std::string, int> named; // command name -> the line that named it
    while (pos < content.size()) {
        size_t end = content.find('\n', pos);
        if (end == std::string::npos)
            end = content.size();
        const std::string raw = content.substr(pos, end - pos);
        pos = end + 1;
        // Blank and comment lines are counted too, so the numbers in the messages match the file.
        ++number;
        if (raw.size() > kMaxKeyMapLine) {
            Refuse(number, "is longer than " + std::to_string(kMaxKeyMapLine) + " bytes");
            continue;
        }
        const std::string line = Trimmed(raw);
        if (line.empty() || line[0] == '#')
            continue;
        if (std::memchr(line.data(), '\0', line.size()) != nullptr) {
            Refuse(number, "holds a NUL byte");
            continue;
        }
        // Splits at the first "=", so "Zoom = Ctrl+=" still gives the keys "Ctrl+=".
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            Refuse(number, "is not \"command name = key sequence\"");
            continue;
        }
        const std::string name = CommandName(Trimmed(line.substr(0, eq)));
        const std::string text = Trimmed(line.substr(eq + 1));
        Entry* entry = Find(name);
        if (!entry) {
            Refuse(number, "there is no command \"" + name + "\"");
            continue;
        }
        if (auto it = named.find(name); it != named.end()) {
            Refuse(number, "\"" + name + "\" was given a key on line " + std::to_string(it->second) + " already");
            continue;
        }
        // Noted before the keys are parsed, so a line with bad keys still claims its command and a
        // later line for it is refused.
        named.emplace(name, number);
        QKeySequence keys;
        std::string why;
        if (!ParseKeys(text, &keys, &why)) {
            Refuse(number, "\"" + text + "\" " + why);
            continue;
        }
        entry->key = keys;
        entry->line = number;
    }
    // Waits for the last line because a clash with a default may vanish when a later line moves
    // that other command.
    DropClashes();
    // DropClashes adds its refusals after those of the loop; sorting puts the messages back in
    // line order.
    std::stable_sort(fRefused.begin(), fRefused.end(),
        [](const auto& a, const auto& b) { return a.first < b.first; });
}

// Judged on the keys as the whole file leaves them, so two commands may swap keys.
// A key the file gives to a command that another command holds by default goes back;
// of two lines giving the same key the first keeps it. Putting a command back on its
// default can make a new clash, so this repeats until none is left.
void KeyMap::DropClashes()
{
    for (bool changed = true; changed;) {
        changed = false;
        for (auto& entry : fEntries) {
            if (entry.line == 0 || entry.key.isEmpty())
                continue;
            for (const auto& other : fEntries) {
                if (&other == &entry || other.key != entry.key)
                    continue;
                if (other.line != 0 && other.line > entry.line)
                    continue; // the later line is the one refused
                Refuse(entry.line, "\"" + entry.key.toString(QKeySequence::PortableText).toStdString() +
                    "\" is already the key of \"" + other.command.name + "\"");
                entry.key = entry.command.defaultKey;
                entry.line = 0;
                changed = true;
                break;
            }
        }
    }
}

// Adds to what the map holds and does not reset keys or refusals first, so it belongs on a newly
// built map. A missing file is normal and leaves no problem.
void KeyMap::Load()
{
    const std::string path = FilePath();
    std::string content;
    // Only a regular file is read, so a FIFO in its place never is.
    if (!ReadBoundedFile(path, kMaxKeyMapFile, &content, O_NOCTTY)) {
        if (errno == ENOENT || errno == ENOTDIR)
            return;
        fRefused.emplace_back(0, "The file could not be read (it must be a plain file of at most " +
            std::to_string(kMaxKeyMapFile >> 10) + " KiB).");
        return;
    }
    Apply(content);
}

std::string KeyMap::FilePath()
{
    return UserSettingsFolder() + "/" + keys::kFolder + "/" + kKeyMapFile;
}

QKeySequence KeyMap::KeyFor(const std::string& name) const
{
    for (const auto& entry : fEntries)
        if (entry.command.name == name)
            return entry.key;
    return {};
}

std::vector<std::string> KeyMap::Problems() const
{
    std::vector<std::string> problems;
    for (const auto& refused : fRefused)
        problems.push_back(refused.second);
    return problems;
}

std::vector<KeyMap::Binding> KeyMap::Bindings() const
{
    std::vector<Binding> bindings;
    for (const auto& entry : fEntries)
        bindings.push_back({entry.command.name, entry.command.defaultKey, entry.key});
    return bindings;
}

// Changes the map in memory; Save makes it last. Unlike Apply it judges a clash at once, so
// swapping two keys takes an extra step: one command must first be given another key or none.
bool KeyMap::SetKey(const std::string& name, const QKeySequence& key, std::string* why)
{
    Entry* entry = Find(name);
    if (!entry) {
        *why = "There is no command \"" + name + "\".";
        return false;
    }
    const std::string text = key.toString(QKeySequence::NativeText).toStdString();
    if (!key.isEmpty() && TypingKey(key[0])) {
        *why = text + " is used for typing in the lists; add Ctrl, Alt or Meta.";
        return false;
    }
    if (!key.isEmpty()) {
        for (const auto& other : fEntries) {
            if (&other != entry && other.key == key) {
                *why = text + " is already the key of \"" + other.command.name
                    + "\"; give that command another key first.";
                return false;
            }
        }
    }
    entry->key = key;
    entry->line = key == entry->command.defaultKey ? 0 : -1;
    return true;
}

// Built from the entries alone: comments and refused lines of the file it replaces are not carried
// over. A command whose key was taken away comes out as "name = ", which Apply reads as an empty
// sequence.
std::string KeyMap::FileText() const
{
    std::string text = "# Keys of one's own for Pantrel's menu commands: command name = key sequence\n"
                       "# (nothing after \"=\" takes the key away). Written by the preferences window.\n";
    for (const auto& entry : fEntries) {
        if (entry.key == entry.command.defaultKey)
            continue;
        text += entry.command.name + " = " + entry.key.toString(QKeySequence::PortableText).toStdString() + "\n";
    }
    return text;
}

bool KeyMap::Save(std::string* error) const
{
    if (WriteSettingsFile(keys::kFolder, kKeyMapFile, FileText()))
        return true;
    *error = "The keys could not be written to " + FilePath() + ": " + std::strerror(errno) + ".";
    return false;
}

// An empty result means there is nothing to report. With 11 problems it lists 8 and ends with
// "(and 3 more)".
std::string KeyMap::ProblemText() const
{
    const std::vector<std::string> problems = Problems();
    if (problems.empty())
        return {};
    std::string text = "Some lines of " + FilePath() + " were not used; those commands keep their usual keys.\n";
    for (size_t i = 0; i < problems.size() && i < kMaxShownProblems; ++i)
        text += "\n" + problems[i];
    if (problems.size() > kMaxShownProblems)
        text += "\n(and " + std::to_string(problems.size() - kMaxShownProblems) + " more)";
    return text;
}
