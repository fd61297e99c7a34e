// Well-known folders: the home folder stands wherever a path would name the
// user's home, the settings folder follows XDG, and the Trash is the freedesktop
// home trash.
#pragma once
#include <string>

// $HOME, else the password database's home, else "/".
std::string HomeFolder();
// $XDG_CONFIG_HOME, else ~/.config.
std::string UserSettingsFolder();
// $XDG_DATA_HOME, else ~/.local/share.
std::string UserDataFolder();
// The home trash: UserDataFolder()/Trash (holds files/ and info/).
std::string HomeTrashFolder();
// UserDataFolder()/Pantrel/add-ons/Tracker.
std::string UserAddOnsFolder();
// <install prefix>/lib/pantrel/add-ons/Tracker.
std::string SystemAddOnsFolder();
// The folder that holds the running program (help pages live beside it).
std::string ProgramFolder();
