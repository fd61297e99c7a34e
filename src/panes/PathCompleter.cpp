/*
 * Finds the subfolders whose names begin with a typed prefix. Complete looks in the cache first
 * and otherwise has ReadFolders run through OffGuiCall, whose result is put in the cache before it
 * is used. Both routes filter through Matching and end in the completed signal, so a listener
 * needs no separate case for a cached folder.
 */
#include "panes/PathCompleter.h"

#include "panes/OffGuiCall.h"

#include <algorithm>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

PathCompleter::PathCompleter(QObject* parent) : QObject(parent) {}

PathCompleter::~PathCompleter() = default;

std::vector<std::string> PathCompleter::ReadFolders(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    const int fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        bool folderEntry = entry->d_type == DT_DIR;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat st;
            // With flags 0 fstatat follows links, so a link to a folder counts as one and a
            // dangling link fails and is left out. File systems that report no entry type take
            // this path too.
            folderEntry = ::fstatat(fd, name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        if (folderEntry) {
            names.emplace_back(name);
            if (names.size() >= kMaxNames)
                break;
        }
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> PathCompleter::Matching(
    const std::vector<std::string>& names, std::string_view prefix, size_t max)
{
    std::vector<std::string> matches;
    // One ASCII capital makes the match exact: "src" finds "SRC" and "src", "Src" finds neither.
    const bool exact = std::any_of(prefix.begin(), prefix.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    if (exact) {
        // Sorted: the names with the prefix stand together.
        auto it = std::lower_bound(names.begin(), names.end(), prefix,
            [](const std::string& name, std::string_view p) { return std::string_view(name) < p; });
        // Given "Lib", "Src", "Srv" and "Tmp", the prefix "Sr" starts at "Src", takes "Srv" and
        // stops at "Tmp".
        for (; it != names.end() && matches.size() < max && it->compare(0, prefix.size(), prefix) == 0; ++it)
            matches.push_back(*it);
        return matches;
    }
    // Names that differ in case lie apart in byte order, so a binary search would miss some; the
    // whole list is walked, and the matches stay sorted.
    for (const std::string& name : names) {
        if (name.size() >= prefix.size() && ::strncasecmp(name.data(), prefix.data(), prefix.size()) == 0) {
            matches.push_back(name);
            if (matches.size() >= max)
                break;
        }
    }
    return matches;
}

PathCompleter::Names PathCompleter::Cached(const std::string& folder)
{
    for (auto it = fCache.begin(); it != fCache.end(); ++it) {
        if (it->first == folder) {
            // Moving a hit to the front makes the back entry the one unused for longest, which is
            // the one dropped when a ninth folder comes in.
            fCache.splice(fCache.begin(), fCache, it);
            return fCache.front().second;
        }
    }
    return nullptr;
}

void PathCompleter::Complete(const std::string& folder, const std::string& prefix)
{
    fRead.reset();
    fFolder = folder;
    fPrefix = prefix;
    fMatches.clear();
    if (Names names = Cached(fFolder)) {
        fMatches = Matching(*names, fPrefix, kMaxMatches);
        // For a cached folder the signal fires before Complete returns, so callers must be
        // connected and ready beforehand.
        emit completed();
        return;
    }
    // The reading lambda carries its own copy of the folder, as fFolder may change on the GUI
    // thread meanwhile.
    fRead = OffGuiCall::Start<Names>(
        this, [folder = fFolder] { return Names(std::make_shared<const std::vector<std::string>>(ReadFolders(folder))); },
        [this, folder = fFolder](Names& names) {
            fRead.reset();
            fCache.emplace_front(folder, names);
            if (fCache.size() > kFoldersKept)
                fCache.pop_back();
            if (folder == fFolder)
                fMatches = Matching(*names, fPrefix, kMaxMatches);
            emit completed();
        });
}
