// Tracker add-ons: discovering them in the system and user add-on folders for the
// Add-Ons menu, and running one on the entries of the focused pane.
#pragma once
#include <string>
#include <vector>

// One entry of an add-on folder, as the Add-Ons menu lists it.
struct AddOnEntry {
    std::string name;  // the menu item's label (the file's name)
    std::string path;  // the full path of the entry
};

// The add-on whose menu item gets the command key shortcut A.
inline constexpr const char* kMakeArchiveAddOn = "MakeArchive";
inline constexpr char kMakeArchiveShortcut = 'A';

// The add-on folders in search order: the system one, then the user one when it differs.
std::vector<std::string> AddOnFolders();

// Every entry of each folder (links not followed, nothing filtered by kind), the
// folders in order and each in the order the file system returns them; a missing
// folder adds nothing. A name present in two folders is listed twice.
std::vector<AddOnEntry> ListAddOns();
std::vector<AddOnEntry> ListAddOns(const std::vector<std::string>& folders);

// The first folder holding an entry named `name` (links followed); false when none does.
bool FindAddOnPath(const std::string& name, std::string* path);
bool FindAddOnPath(const std::vector<std::string>& folders, const std::string& name, std::string* path);

// What RunAddOn did.
enum class AddOnResult {
    Called,          // a loadable add-on's process_refs ran and returned
    Started,         // an executable add-on was started with the paths as arguments
    NotFound,        // no add-on of that name
    NotUsable,       // neither loadable with process_refs nor executable
    NothingSelected, // told the user "Please select an item first"
    StartFailed,     // the executable could not be started
};

// Runs the add-on `name` (searching the folders in order, so of two add-ons of the
// same name the system one runs) on `paths`, the marked or selected entries of
// the pane showing `folder`. A shared object exporting process_refs is loaded
// and called on this thread; its image stays loaded. Any other executable file is
// started as a program with each path as an argument of its own and `folder` as
// its working folder. Not found or not usable: nothing happens. With no paths the
// user is told "Please select an item first" and the add-on is not run.
AddOnResult RunAddOn(const std::string& name, const std::string& folder, const std::vector<std::string>& paths);
AddOnResult RunAddOn(const std::vector<std::string>& folders, const std::string& name, const std::string& folder,
    const std::vector<std::string>& paths);
