// Comparing folders: the entries of two or more local folders side by side by
// name, then by kind, size and modification time (within a tolerance, for
// file systems and servers that keep coarse times), and by content when asked;
// sub-folders too when asked. Each folder gets the names of its entries that
// another folder lacks or holds otherwise (the rows its pane marks), and two
// folders get a plan of what to copy which way to make them alike.
//
// Folders are read by descriptor, links are never followed (a link is equal to
// a link with the same target), and the work is spread over the worker pool.
// Nothing here touches a widget.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct CompareOptions {
    int64_t toleranceSeconds = 2;
    bool byContent = false;
    bool subfolders = false;
};

// One entry as one folder holds it.
struct EntryFacts {
    enum class Kind { File, Folder, Link, Other };
    Kind kind = Kind::File;
    int64_t size = 0;
    int64_t mtime = 0; // seconds
    std::string linkTarget;
};

struct ComparedEntry {
    std::string name;                      // relative to the folders ("sub/file")
    std::vector<std::optional<EntryFacts>> sides; // per folder; empty where absent
    bool differs = false;                  // absent somewhere, or not alike everywhere
    bool contentDiffers = false;           // files of one size whose bytes differ
};

struct FolderComparison {
    // Sorted by name; an entry below a folder comes after the folder.
    std::vector<ComparedEntry> entries;
    // Per folder: the names directly in it to mark (a folder is marked when
    // anything below it differs).
    std::vector<std::vector<std::string>> marks;
    std::vector<std::string> problems; // folders or files that could not be read
    bool stopped = false;
};

// Compares `folders` (two or more). `proceed` is asked between entries, on
// any thread; false stops (the comparison so far is returned, `stopped` set).
FolderComparison CompareFolders(const std::vector<std::string>& folders, const CompareOptions& options,
    const std::function<bool()>& proceed = {});

// What to copy to make two compared folders alike.
enum class SyncRule { NewerWins, LeftWins, RightWins };

struct SyncAction {
    std::string name;      // relative; a folder is copied whole
    bool leftToRight = true;
    bool replaces = false; // the other side has an entry of that name
};

struct SyncPlan {
    std::vector<SyncAction> actions;
    // Entries that differ but that the rule does not settle (the same time but
    // other bytes, a file on one side and a folder on the other).
    std::vector<std::string> unsettled;
};

// The plan for the first two folders of `comparison`: an entry on one side
// only is copied to the other; entries on both sides that differ go the way
// the rule says (the newer one, beyond the tolerance, or always one side).
SyncPlan PlanSync(const FolderComparison& comparison, SyncRule rule, int64_t toleranceSeconds);
