// clsLinkGuard decides which symbolic links an unpacking may make, the same
// way for the tar and the zip unpacker: a link is made only when the path it
// names, resolved from the link's folder, stays inside the destination. The
// target is walked one component at a time from the link's folder:
//   - an absolute target, or a ".." above the destination, refuses it;
//   - every component passed as a folder (one more component, or "..",
//     follows it) must not be a link: neither one this unpacking made, nor one
//     that was in the destination before; so ".." always means the folder
//     above, as it does when the walk is read as text;
//   - a link is refused where the target of a link admitted before passes as
//     a folder, so that no order of members (nor workers running side by side)
//     can put a link under a path that was judged without it;
//   - the last component may be a link this unpacking made (it stays inside by
//     the same rule), not one that was there before.
// The names walked are kept as a tree of components, each once: memory and
// time grow with the length of the names, and each component is looked up on
// the disk at most once.
//
// Threads: Admit() may be called from several threads, one call at a time.
#pragma once
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class clsLinkGuard {
public:
    // `destinationFd`: the destination folder, open while the guard is used (not owned).
    explicit clsLinkGuard(int destinationFd);
    clsLinkGuard(const clsLinkGuard&) = delete;
    clsLinkGuard& operator=(const clsLinkGuard&) = delete;

    // Whether a link at `components` (below the destination, its leaf last)
    // pointing at `target` may be made. When it may, the guard counts it as
    // made from then on; when not, `why` ends "... because <why>".
    bool Admit(const std::vector<std::string>& components, const std::string& target, std::string* why);

private:
    struct Node {
        bool link = false;    // a link admitted here
        bool passed = false;  // a target admitted passes here as a folder
        bool checked = false; // the disk was asked: no link was there before
    };
    size_t Child(size_t parent, std::string_view name);
    // Whether the component at `node`, the path `path` below the destination,
    // can be passed as a folder.
    bool Passable(size_t node, const std::string& path, std::string* why);

    const int fDest;
    std::mutex fMutex;
    std::vector<Node> fNodes;                               // [0]: the destination
    std::map<std::pair<size_t, std::string>, size_t> fChildren; // (parent, name) -> node
};
