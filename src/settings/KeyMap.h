// The user's key map: a file in the settings folder that gives menu commands keys of
// one's own, one "command name = key sequence" line each (an empty sequence takes the
// key away). KeyMap holds every command with its default key, reads such lines and
// keeps a line only when it names a known command, its keys parse, and the result
// gives no key to two commands; every refused line leaves its command's default and
// is described in Problems().
#pragma once
#include <QKeySequence>

#include <string>
#include <utility>
#include <vector>

// The file's name, in the same folder as the main settings file.
inline constexpr const char* kKeyMapFile = "Pantrel.keys";
// The longest line that is read; a longer one is refused.
constexpr size_t kMaxKeyMapLine = 512;
// The largest key-map file that is read.
constexpr size_t kMaxKeyMapFile = size_t(256) << 10;

class KeyMap {
public:
    struct Command {
        std::string name;
        QKeySequence defaultKey;
    };

    explicit KeyMap(std::vector<Command> commands);

    // Applies the lines of a key-map file (blank lines and "#" comments skipped).
    void Apply(const std::string& content);
    // Reads the user's file (absent: nothing changes; unreadable: one problem).
    // Blocking file-system work: call before the window is shown, or off the GUI thread.
    void Load();
    // The user's file: settings folder + "/Pantrel/" + kKeyMapFile.
    static std::string FilePath();

    // The command's key: the file's where one was kept, else its default.
    QKeySequence KeyFor(const std::string& name) const;
    // One sentence per refused line, in the file's order.
    std::vector<std::string> Problems() const;
    // The problems as one alert text (the first few, then how many more), "" without any.
    std::string ProblemText() const;

    // --- editing (the Keys page of the preferences window)
    struct Binding {
        std::string name;
        QKeySequence defaultKey;
        QKeySequence key;
    };
    // Every command with its default and its key, in the order they were given.
    std::vector<Binding> Bindings() const;
    // Gives `name` the keys `key` (empty: no key). Refused, with the reason in
    // `*why`, for an unknown command, a key used for typing, or a key another
    // command has; nothing changes then.
    bool SetKey(const std::string& name, const QKeySequence& key, std::string* why);
    // The text of a key-map file for the keys as they are now: one line for each
    // command whose key is not its default, so that commands a later version
    // adds keep their own defaults.
    std::string FileText() const;
    // Writes FileText() as the user's file, replacing it whole (beside it, then
    // renamed). Blocking file-system work: off the GUI thread. False with a
    // sentence in `*error` when it could not be written.
    bool Save(std::string* error) const;

private:
    struct Entry {
        Command command;
        QKeySequence key;
        int line = 0; // the file's line that set `key`, 0 for the default
    };
    Entry* Find(const std::string& name);
    void Refuse(int line, const std::string& why);
    void DropClashes();

    std::vector<Entry> fEntries;
    std::vector<std::pair<int, std::string>> fRefused; // (line, sentence)
};
