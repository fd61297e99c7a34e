/*
 * Turns local entries into a flat list of files and folders to upload. PlanUpload hands each entry
 * to Planner::Add, which calls itself for what a folder holds and gathers items and problems in
 * one plan. A folder is listed before its contents, so whoever works through the items in order
 * meets it first. Whatever cannot be planned becomes a problem text, and the rest goes on.
 */
#include "fileops/UploadPlan.h"

#include "platform/UniqueFd.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {
struct Planner {
    // Held by reference, so a Planner must not outlive the function given to PlanUpload.
    const std::function<std::string(const std::string&, const std::string&)>& join;
    int maxDepth;
    UploadPlan plan;

    void Add(const std::string& path, const std::string& remoteFolder, int depth)
    {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            plan.problems.push_back("Could not upload " + path + ": " + std::strerror(errno) + ".");
            return;
        }
        const std::string name = LeafName(path);
        if (S_ISREG(st.st_mode)) {
            plan.items.push_back({path, remoteFolder, name, false, int64_t(st.st_size), st.st_mode & 07777});
            return;
        }
        if (S_ISLNK(st.st_mode)) {
            plan.problems.push_back("Did not upload " + path + ": it is a symbolic link, and links are not uploaded.");
            return;
        }
        if (!S_ISDIR(st.st_mode)) {
            plan.problems.push_back("Did not upload " + path +
                                    ": it is neither a file nor a folder (a FIFO, socket or device).");
            return;
        }
        plan.items.push_back({path, remoteFolder, name, true, 0, st.st_mode & 07777});
        // Entries passed to PlanUpload have depth 1. With maxDepth 2, a folder at depth 3 is still
        // planned itself, but it is not opened, and the problem is noted even if it is empty.
        if (depth > maxDepth) {
            plan.problems.push_back("The folders inside " + path + " lie deeper than " + std::to_string(maxDepth) +
                                    " levels; they were not uploaded.");
            return;
        }
        // If a link has replaced the folder since the lstat, O_NOFOLLOW makes the open fail
        // instead of leading elsewhere.
        UniqueDir dir = OpenDir(UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
        if (!dir) {
            plan.problems.push_back("The folder " + path + " cannot be read: " + std::strerror(errno) + ".");
            return;
        }
        std::vector<std::string> names;
        while (dirent* entry = ::readdir(dir.get())) {
            const std::string entryName = entry->d_name;
            if (entryName != "." && entryName != "..")
                names.push_back(entryName);
        }
        // Closed before descending, so these calls hold one folder open at a time however deep the
        // tree goes.
        dir.reset();
        const std::string remote = join(remoteFolder, name);
        for (const std::string& entryName : names)
            Add(JoinPath(path, entryName), remote, depth + 1);
    }
};
} // namespace

int64_t UploadPlan::TotalBytes() const
{
    // Folders are planned with size 0, so the sum counts file bytes only.
    int64_t total = 0;
    for (const UploadItem& item : items)
        total += item.size;
    return total;
}

UploadPlan PlanUpload(const std::vector<entry_ref>& entries, const std::string& remoteFolder,
    const std::function<std::string(const std::string&, const std::string&)>& join, int maxDepth)
{
    Planner planner{join, maxDepth, {}};
    for (const entry_ref& ref : entries)
        planner.Add(ref.path, remoteFolder, 1);
    // A plain return would copy the member, with all its items; std::move hands it over.
    return std::move(planner.plan);
}
