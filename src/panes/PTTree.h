// The folder tree shown beside a pane's list: the folders of the file system as
// an expandable tree, filled lazily, following the list's folder and steering it.
#pragma once
#include <QTreeView>

#include <string>

class DirPane;

class PTTree : public QTreeView {
    Q_OBJECT
public:
    explicit PTTree(DirPane* pane);
    ~PTTree() override;

    // Expands the tree down to `path` and selects it (without steering the list).
    void ExpandToPath(const std::string& path);
    // The full path of the selected folder, or "" when none is selected.
    std::string SelectedPath() const;
    // Re-reads the colours from the settings.
    void GetPreferences();
};
