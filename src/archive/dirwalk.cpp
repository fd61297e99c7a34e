/*
 * Lists one folder through opendir and readdir and hands the path of each entry to a callback,
 * built in one buffer that is reused. The function-pointer overload wraps its argument and calls
 * the other.
 */
#include "archive/dirwalk.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>

void dirwalk(const char* folder, const std::function<void(const char*)>& fcn)
{
    DIR* dir = opendir(folder);
    if (!dir) {
        if (errno == ENOENT)
            std::fprintf(stderr, "dirwalk: can't open %s\n", folder);
        return;
    }
    std::string base(folder);
    if (base.empty() || base.back() != '/')
        base += '/';
    const size_t baseLength = base.size();
    // The walk ends at the first entry that cannot be read (the folder's end).
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        // Cuts off the previous entry's name; the pointer given to fcn is therefore good only
        // during that call.
        base.resize(baseLength);
        base += entry->d_name;
        fcn(base.c_str());
    }
    closedir(dir);
}

void dirwalk(const char* folder, void (*fcn)(const char*))
{
    dirwalk(folder, std::function<void(const char*)>(fcn));
}
