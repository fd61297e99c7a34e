/*
 * Judges a link before it is made by walking its target as text over a tree of names, asking the
 * disk about links that were there before. Admit enters the link's folder in the tree, walks the
 * target from there and records the outcome; Child finds or adds a name, and Passable tests one
 * used as a folder. The walk runs under one mutex, so two links judged at the same time cannot
 * each miss the other.
 */
#include "archive/LinkGuard.h"

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/stat.h>

namespace {
bool Refuse(std::string* why, const char* text)
{
    if (why)
        *why = text;
    return false;
}

// The components of a link's target that move: no empty ones, no ".".
std::vector<std::string_view> Steps(std::string_view target)
{
    // "a//./b/" gives "a" and "b"; ".." is kept, as it moves. The views point into the target,
    // which must outlive them.
    std::vector<std::string_view> steps;
    size_t start = 0;
    while (start <= target.size()) {
        size_t end = target.find('/', start);
        if (end == std::string_view::npos)
            end = target.size();
        const std::string_view part = target.substr(start, end - start);
        if (!part.empty() && part != ".")
            steps.push_back(part);
        start = end + 1;
    }
    return steps;
}
} // namespace

clsLinkGuard::clsLinkGuard(int destinationFd) : fDest(destinationFd), fNodes(1) {}

size_t clsLinkGuard::Child(size_t parent, std::string_view name)
{
    // Nodes are named by index, which stays valid when fNodes grows; a reference to a Node would
    // not.
    auto [at, made] = fChildren.try_emplace({parent, std::string(name)}, fNodes.size());
    if (made)
        fNodes.emplace_back();
    return at->second;
}

bool clsLinkGuard::Passable(size_t node, const std::string& path, std::string* why)
{
    if (fNodes[node].link)
        return Refuse(why, "its target passes through a link unpacked before it");
    if (fNodes[node].checked)
        return true;
    // Every folder before this one was passed already and is no link, so the
    // look-up follows none.
    struct stat st;
    if (fstatat(fDest, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode))
            return Refuse(why, "its target passes through a link that is in the destination");
    } else if (errno == ENAMETOOLONG) {
        return Refuse(why, "its target is too long to follow");
    }
    // A name not on the disk yet counts as checked too: a link wanted there later has to pass
    // Admit, which refuses it once an admitted target passes through.
    fNodes[node].checked = true;
    return true;
}

bool clsLinkGuard::Admit(const std::vector<std::string>& components, const std::string& target, std::string* why)
{
    if (components.empty())
        return Refuse(why, "it has no name");
    if (target.empty())
        return Refuse(why, "its target is empty");
    if (target.front() == '/')
        return Refuse(why, "its target is an absolute path");
    if (target.size() >= PATH_MAX)
        return Refuse(why, "its target is too long");
    std::lock_guard lock(fMutex);

    // The link's folder: the walk starts there.
    struct Place {
        size_t node;
        size_t pathLength; // of `path` at this folder
    };
    std::vector<Place> at{{0, 0}};
    std::string path;
    // For a/b/l this leaves `at` with the destination, a and a/b, one place for each ".." to go
    // back to.
    for (size_t i = 0; i + 1 < components.size(); ++i) {
        const size_t node = Child(at.back().node, components[i]);
        if (fNodes[node].link)
            return Refuse(why, "it would be made below a link unpacked before it");
        path += (path.empty() ? "" : "/") + components[i];
        at.push_back({node, path.size()});
    }
    const size_t self = Child(at.back().node, components.back());
    // A target admitted earlier was judged with a folder here; a link in its place would lead that
    // target elsewhere.
    if (fNodes[self].passed)
        return Refuse(why, "the target of a link unpacked before it passes through its place");

    std::vector<size_t> passed;
    const std::vector<std::string_view> steps = Steps(target);
    // From a/b, the target ../c/d drops back to a, passes a/c as a folder and ends at a/c/d.
    for (size_t i = 0; i < steps.size(); ++i) {
        if (steps[i] == "..") {
            if (at.size() == 1)
                return Refuse(why, "its target leads out of the destination folder");
            at.pop_back();
            path.resize(at.back().pathLength);
            continue;
        }
        const size_t node = Child(at.back().node, steps[i]);
        if (!path.empty())
            path += '/';
        path += steps[i];
        if (i + 1 < steps.size()) {
            if (node == self)
                return Refuse(why, "its target passes through the link itself");
            if (!Passable(node, path, why))
                return false;
            passed.push_back(node);
            at.push_back({node, path.size()});
            continue;
        }
        // The last component: a link there that this unpacking did not make
        // was not judged by these rules.
        struct stat st;
        if (!fNodes[node].link && node != self) {
            if (fstatat(fDest, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISLNK(st.st_mode))
                    return Refuse(why, "its target is a link that is in the destination");
            } else if (errno == ENAMETOOLONG) {
                return Refuse(why, "its target is too long to follow");
            }
        }
    }
    // Marked when the whole target is accepted, so a refused one bars no later link from these
    // places.
    for (size_t node : passed)
        fNodes[node].passed = true;
    fNodes[self].link = true;
    return true;
}
