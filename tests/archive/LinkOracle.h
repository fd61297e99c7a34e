// Whether a symbolic link left by an unpacking names something outside the
// folder it was unpacked into: the link is resolved the way the system does,
// one component at a time from the link's folder, through every link on the
// way. A path that stops resolving (a missing component, a loop) names
// nothing, so nothing outside. Header only: the fuzz target uses it too.
#pragma once
#include <deque>
#include <string>
#include <vector>

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace archivetest {

inline std::deque<std::string> LinkSteps(const std::string& text)
{
    std::deque<std::string> steps;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            steps.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return steps;
}

// `root`: the destination; `link`: the link's path below it ("a/b/l").
inline bool LinkResolvesOutside(const std::string& root, const std::string& link)
{
    std::deque<std::string> at = LinkSteps(link);
    std::deque<std::string> todo = {at.back()};
    at.pop_back();
    auto pathOf = [&] {
        std::string path = root;
        for (const std::string& part : at)
            path += "/" + part;
        return path;
    };
    for (int hops = 0; !todo.empty();) {
        const std::string part = todo.front();
        todo.pop_front();
        if (part == ".")
            continue;
        if (part == "..") {
            if (at.empty())
                return true;
            at.pop_back();
            continue;
        }
        at.push_back(part);
        struct stat st;
        if (lstat(pathOf().c_str(), &st) != 0)
            return false; // resolves no further
        if (!S_ISLNK(st.st_mode))
            continue;
        if (++hops > 40)
            return false; // a loop: the system gives up too
        char target[PATH_MAX + 1];
        const ssize_t n = readlink(pathOf().c_str(), target, PATH_MAX);
        if (n <= 0)
            return false;
        at.pop_back();
        const std::string text(target, size_t(n));
        if (text.front() == '/')
            return true;
        std::deque<std::string> more = LinkSteps(text);
        todo.insert(todo.begin(), more.begin(), more.end());
    }
    return false;
}

} // namespace archivetest
