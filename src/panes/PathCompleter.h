// The typed path's completion: the names of the folders inside the folder the
// text names so far that begin with its last part. A folder's names are read
// once, off the GUI thread (a slow or hung mount only leaves its completions
// out), and kept in a small cache; completing a prefix from the cache is a
// pass over names in memory. GUI thread, but for ReadFolders.
#pragma once
#include <QObject>

#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class OffGuiCall;

class PathCompleter : public QObject {
    Q_OBJECT
public:
    // Folders kept, and names kept of one folder (a bigger one completes from its first names).
    static constexpr size_t kFoldersKept = 8;
    static constexpr size_t kMaxNames = 1000000;
    // Completions offered at most.
    static constexpr size_t kMaxMatches = 500;

    explicit PathCompleter(QObject* parent = nullptr);
    ~PathCompleter() override;

    // Completes `prefix` among the subfolders of `folder` (absolute; an empty
    // prefix offers every one): at once when the folder is cached, else once
    // it has been read (`completed` tells either way). A new call drops what
    // an earlier one still waits for.
    void Complete(const std::string& folder, const std::string& prefix);
    // The folder and prefix of the last Complete, and its matches (sorted; empty
    // while the folder is being read).
    const std::string& Folder() const { return fFolder; }
    const std::string& Prefix() const { return fPrefix; }
    const std::vector<std::string>& Matches() const { return fMatches; }
    bool IsReading() const { return fRead != nullptr; }

    // The subfolder names of `folder`, sorted (links to folders included), at
    // most kMaxNames. Blocks for as long as the disk does.
    static std::vector<std::string> ReadFolders(const std::string& folder);
    // Those of `names` (sorted) that begin with `prefix`, either case unless
    // the prefix holds a capital letter; at most `max`.
    static std::vector<std::string> Matching(const std::vector<std::string>& names, std::string_view prefix, size_t max);

signals:
    void completed();

private:
    using Names = std::shared_ptr<const std::vector<std::string>>;
    Names Cached(const std::string& folder);

    std::list<std::pair<std::string, Names>> fCache; // newest first
    std::string fFolder, fPrefix;
    std::vector<std::string> fMatches;
    std::unique_ptr<OffGuiCall> fRead;
};
