// The settings file: small line-oriented "key=value" files in the user's settings
// folder, read and written by the functions below. Every read and write opens the
// file anew, unless a SettingsReadBatch is alive. Writes replace the file atomically.
// Only a regular file of at most kMaxSettingsFile bytes is read: anything else (a
// FIFO, a device, a huge file) reads as absent and is never written over.
#pragma once
#include "platform/Alerts.h"
#include "platform/Volumes.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct rgb_color {
    uint8_t red = 0, green = 0, blue = 0, alpha = 255;
    bool operator==(const rgb_color&) const = default;
};

// The longest line the format holds: key, "=", value (the newline not counted).
constexpr size_t kMaxSettingLine = 254;
// The largest settings file that is read.
constexpr size_t kMaxSettingsFile = size_t(1) << 20;

// While one is alive, look-ups on this thread read each settings file once and answer
// from that reading; the functions below that write a file drop its reading. Batches
// nest; the readings go when the outermost ends. GUI code wraps a burst of look-ups
// (restoring the window, re-reading the display settings) in one.
class SettingsReadBatch {
public:
    SettingsReadBatch();
    ~SettingsReadBatch();
    SettingsReadBatch(const SettingsReadBatch&) = delete;
    SettingsReadBatch& operator=(const SettingsReadBatch&) = delete;
};

// Writes the settings folder's path into `out`; creates it when missing.
bool GetPathOnly(std::string* out);
// settings folder + "/" + folder + "/" + file.
bool GetSettingFullPath(const char* folder, const char* file, std::string* out);
// Replaces `file` of the settings folder's `folder` by `content` (the folders
// made when missing) as the settings file is written: a new file beside it,
// flushed, then renamed over it. No alert: false with errno set. Any thread.
bool WriteSettingsFile(const char* folder, const char* file, const std::string& content);
// Makes sure the folder exists and creates the file, empty, when it does not exist.
bool CreatePrefFile(const char* folder, const char* file);
// Reads the line that starts at `pos` of `content` into `line`, without its newline;
// returns the bytes consumed (newline included), 0 at the end.
size_t ReadLine(const std::string& content, size_t pos, std::string* line);
// True when `line` begins with exactly `key` followed by "=".
bool Compare(const char* key, const std::string& line);
// Finds the first line for `key`; fills `value` and the offset of that line.
bool FindValue(const std::string& content, const char* key, std::string* value, size_t* lineStart = nullptr);
// True with `value` filled when the file exists and holds the key; else `value` is left alone.
bool GetProfileString(const char* folder, const char* key, std::string* value, const char* file);
// Stores the key (replacing its first line, or appending one). A value that would
// break the format (a newline, a line longer than kMaxSettingLine) is not written:
// the key's old lines are removed, so readers fall back to their default, and the
// call returns false.
bool SetProfileString(const char* folder, const char* key, const std::string& value, const char* file);

// Several keys in one rewrite of the file, each as SetProfileString would store it;
// false when any value was refused.
bool SetProfileStrings(const char* folder, const std::vector<std::pair<std::string, std::string>>& entries, const char* file);

// Shortcuts for the main settings file.
bool SetPrefs(const std::vector<std::pair<std::string, std::string>>& entries);
bool GetPref(const std::string& key, std::string* value);
bool SetPref(const std::string& key, const std::string& value);
// A number read with pt::atoi, or `fallback` when the key is absent.
int32_t GetPrefInt(const std::string& key, int32_t fallback);
bool GetPrefBool(const std::string& key, bool fallback);
// A colour from the keys prefix+"Red", "Green", "Blue", "Alpha" (low 8 bits each).
// While the settings file holds none of the colour keys (of any prefix), the
// desktop's colour for `prefix` is given where one was set, else `fallback`.
rgb_color GetPrefColor(const std::string& prefix, rgb_color fallback);
// The desktop theme's colours, by colour key prefix (empty: none). GUI thread.
void SetDesktopColors(const std::vector<std::pair<std::string, rgb_color>>& colors);
void SetPrefColor(const std::string& prefix, rgb_color color);

// One-button information alert titled "foo".
void MsgBox(const std::string& text, AlertType type = AlertType::Info);

// The process-wide case-sensitive name sorting switch.
bool GetbCaseSensitiveSort();
void SetbCaseSensitiveSort(bool on);
