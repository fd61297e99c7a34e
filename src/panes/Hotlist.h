// The hotlist: the user's favourite places (local folders, folders inside
// archives, server sessions), each with a name, in the user's order. Kept in
// "Pantrel.hotlist" beside the settings file, in its line format ("Count=",
// then "Name<i>=" and "Place<i>=" with the place's text, Place.h).
//
// The file is outside input: at most kMaxHotlist places are read, and lines
// that are not a place are left out. A place whose line would not fit the
// format (a very long path) is not kept, and Save says so.
// Threads: GUI thread (a small bounded file, as the settings file).
#pragma once
#include "panes/Place.h"

#include <string>
#include <vector>

inline constexpr const char* kHotlistFile = "Pantrel.hotlist";
inline constexpr int kMaxHotlist = 100;

struct HotlistEntry {
    std::string name;
    Place place;
};

std::vector<HotlistEntry> LoadHotlist();
// Replaces the file's places with `entries`; false when one could not be kept.
bool SaveHotlist(const std::vector<HotlistEntry>& entries);
