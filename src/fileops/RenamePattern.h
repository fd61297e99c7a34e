// The names of a multi-rename: a pattern made of fields and text, then search
// and replace, then case, for every marked entry of one folder; what blocks
// them (clashes, empty and unsafe names); and the order of the renames, with
// temporary names where the new names form a cycle (a -> b, b -> a).
//
// Pattern fields:
//   [N]    the name without its extension      [E]  the extension (after the last dot)
//   [Na-b] characters a to b of the name (1-based; [Na] one, [Na-] to the end)
//   [C]    the counter (start, step, digits)   [D]  the date, YYYYMMDD   [T]  the time, HHMMSS
//   [[     a "["
// A "." right before an [E] that is empty goes with it ("[N].[E]" of "README" is "README").
//
// Names are bytes. Characters are code points of valid UTF-8; every byte that
// is not valid UTF-8 counts as one character and is kept as it is wherever the
// pattern, the search and the case leave it alone.
//
// Plain code, no widgets and no disk; any thread.
#pragma once
#include <cstdint>
#include <ctime>
#include <set>
#include <string>
#include <vector>

struct RenameRules {
    enum class Case { AsIs, Lower, Upper, FirstLetter };
    std::string pattern = "[N].[E]"; // bytes, UTF-8 as typed
    std::string search;
    std::string replace;
    bool regularExpression = false;
    bool replaceAll = true; // else the first match only
    Case letterCase = Case::AsIs;
    int64_t counterStart = 1;
    int64_t counterStep = 1;
    int counterDigits = 1;
};

struct RenameInput {
    std::string name; // the entry's name (bytes)
    std::time_t mtime = 0;
};

struct RenameRow {
    std::string oldName;
    std::string newName;
    std::string problem; // non-empty: blocks the rename ("Another entry gets this name.")
    bool Changes() const { return problem.empty() && newName != oldName; }
};

// The new name of `input`, the `index`-th marked entry (0-based), or an error
// of the rules themselves (a field that is not known, a regular expression
// that is not valid) in `*error`.
std::string NewName(const RenameRules& rules, const RenameInput& input, int64_t index, std::string* error);

// Every row's new name and problem. `existing` holds every name of the folder
// (the renamed ones among them); a new name may take the old name of another
// renamed entry, never that of one staying.
std::vector<RenameRow> PreviewRenames(
    const RenameRules& rules, const std::vector<RenameInput>& inputs, const std::set<std::string>& existing);

// True when a row has a problem: then nothing is renamed.
bool RenamesBlocked(const std::vector<RenameRow>& rows);

struct RenameStep {
    std::string from;
    std::string to;
};

// The renames that turn every row's old name into its new one, one at a time,
// never onto a name in use: a cycle goes through a temporary name that is
// neither in `existing` nor a new name. Rows without a change are left out.
std::vector<RenameStep> PlanRenames(const std::vector<RenameRow>& rows, const std::set<std::string>& existing);

// The steps that undo `done` (the first steps of a plan, carried out).
std::vector<RenameStep> UndoSteps(const std::vector<RenameStep>& done);
