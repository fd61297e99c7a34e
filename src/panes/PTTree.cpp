#include "panes/PTTree.h"

#include "panes/DirPane.h"

// Until the tree lands: an empty view.
PTTree::PTTree(DirPane* pane) : QTreeView(pane) {}
PTTree::~PTTree() = default;
void PTTree::ExpandToPath(const std::string&) {}
std::string PTTree::SelectedPath() const { return {}; }
void PTTree::GetPreferences() {}
