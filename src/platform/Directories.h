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
// InstallPrefix()/lib/pantrel/add-ons/Tracker.
std::string SystemAddOnsFolder();
// The folder that holds the running program.
std::string ProgramFolder();
// The prefix the running program belongs to: the parent of its folder when that
// folder is a "bin" (an installed program), else the prefix it was configured for
// (a program run from its build folder).
std::string InstallPrefix();
