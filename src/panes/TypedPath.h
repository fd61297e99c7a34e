// A path the user typed into a pane's header: what it names and where the pane
// goes for it. `~` and `~/...` start at the home folder, `file://` URIs are
// decoded, a relative path starts at the pane's folder, "." and ".." are
// resolved. Locate reads the disk (and an archive's directory) and so runs on
// a worker; the rest is text and runs anywhere.
#pragma once
#include <string>

namespace typedpath {
// The absolute path `typed` names, from the pane's folder `base` ("" when it
// cannot name one: an empty text, a URI of another scheme or host).
std::string Absolute(const std::string& typed, const std::string& base);

// Where the pane goes for an absolute path.
struct Target {
    enum class Kind {
        Missing, // `error` says why
        Folder,  // `folder`
        File,    // `folder` with the row `select` selected
        InArchive, // `archive`'s folder `directory` ("" the root, else ending "/"), `select` selected there
    };
    Kind kind = Kind::Missing;
    std::string folder;
    std::string select;
    std::string archive;
    std::string directory;
    std::string error;
};
// Looks at the entry at `path` (absolute), or for a path through an archive at
// the archive and its directory. Blocks for as long as the disk does.
Target Locate(const std::string& path);
} // namespace typedpath
