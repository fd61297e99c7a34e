#include "panes/Hotlist.h"

#include "settings/Common.h"
#include "settings/SettingsKeys.h"

#include <algorithm>

std::vector<HotlistEntry> LoadHotlist()
{
    std::vector<HotlistEntry> entries;
    SettingsReadBatch batch;
    std::string text;
    if (!GetProfileString(keys::kFolder, "Count", &text, kHotlistFile))
        return entries;
    const int count = std::clamp(atoi(text.c_str()), 0, kMaxHotlist);
    for (int i = 0; i < count; ++i) {
        std::string name, where;
        if (!GetProfileString(keys::kFolder, ("Place" + std::to_string(i)).c_str(), &where, kHotlistFile))
            continue;
        const std::optional<Place> place = Place::FromText(where);
        if (!place)
            continue;
        GetProfileString(keys::kFolder, ("Name" + std::to_string(i)).c_str(), &name, kHotlistFile);
        entries.push_back({name.empty() ? place->Label().toStdString() : name, *place});
    }
    return entries;
}

bool SaveHotlist(const std::vector<HotlistEntry>& entries)
{
    std::vector<std::pair<std::string, std::string>> lines;
    bool allKept = true;
    int kept = 0;
    for (const HotlistEntry& entry : entries) {
        if (kept == kMaxHotlist) {
            allKept = false;
            break;
        }
        const std::string where = entry.place.Text();
        const std::string key = "Place" + std::to_string(kept);
        if (key.size() + 1 + where.size() > kMaxSettingLine || entry.name.find('\n') != std::string::npos) {
            allKept = false;
            continue;
        }
        std::string name = entry.name;
        if (name.size() > kMaxSettingLine - 8) { // cut at a character's start
            size_t cut = kMaxSettingLine - 8;
            while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
                --cut;
            name.resize(cut);
        }
        lines.emplace_back("Name" + std::to_string(kept), name);
        lines.emplace_back(key, where);
        ++kept;
    }
    lines.insert(lines.begin(), {"Count", std::to_string(kept)});
    CreatePrefFile(keys::kFolder, kHotlistFile);
    return SetProfileStrings(keys::kFolder, lines, kHotlistFile) && allKept;
}
