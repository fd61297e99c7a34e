/*
 * Restores Trash entries in three stages that alternate between threads. A pool job reads each
 * entry and checks its original place, the target's thread asks about the places taken, and Finish
 * runs a second pool job that moves the entries and posts the outcome back. The stages share one
 * Plan and run strictly one after another, so it needs no lock.
 */
#include "app/RestoreCommand.h"

#include "fileops/TrashRestore.h"
#include "platform/Alerts.h"
#include "platform/Entry.h"
#include "settings/Common.h"

#include <sys/stat.h>

#include <memory>

namespace {
constexpr size_t kNamesShown = 15;
enum { kCancel = 0, kSkip = 1, kKeepBoth = 2 };

// One entry on its way back.
struct Restoring {
    std::string path;
    TrashedEntry entry;
    bool readable = false;
    bool taken = false;    // something is at the original place
    bool keepBoth = false; // restored beside it
    bool skip = false;
};
using Plan = std::shared_ptr<std::vector<Restoring>>;

// Carries out the plan on the pool, then posts the alert and the callback to `target`. It runs
// after a cancel too, so that unreadable entries are still reported and `done` is still called.
void Finish(Handler* target, Plan plan, bool cancelled,
    std::function<void(const std::vector<std::string>&)> done, WorkerPool& pool)
{
    pool.Run([target, plan, cancelled, done = std::move(done)](const CancelToken&) {
        std::vector<std::string> failed;
        for (Restoring& r : *plan) {
            // Tested before skip and cancel: an entry that could not be read counts as failed
            // whatever the user answered.
            if (!r.readable) {
                failed.push_back(r.path);
                continue;
            }
            if (r.skip || cancelled)
                continue;
            // An empty result from FreeRestoreName means there is no name to restore to, and the
            // entry is listed as failed. One entry's failure does not stop the others.
            const std::string to = r.keepBoth ? FreeRestoreName(r.entry.originalPath) : r.entry.originalPath;
            TransferJob job;
            if (to.empty() || RestoreTrashedEntry(r.entry, to, &job) != B_OK)
                failed.push_back(r.path);
        }
        PostCall(target, [failed, done] {
            if (!failed.empty())
                MsgBox(NotRestoredText(failed), AlertType::Warning);
            if (done)
                done(failed);
        });
    });
}
} // namespace

void RestoreFromTrash(Handler* target, std::vector<std::string> paths,
    std::function<void(const std::vector<std::string>&)> done, WorkerPool& pool)
{
    // The pool is used again after the questions, so it must outlive them.
    WorkerPool* workers = &pool;
    pool.Run([target, paths = std::move(paths), done = std::move(done), workers](const CancelToken&) {
        auto plan = std::make_shared<std::vector<Restoring>>();
        for (const std::string& path : paths) {
            Restoring r;
            r.path = path;
            r.readable = ReadTrashedEntry(path, &r.entry) == B_OK;
            struct stat st;
            // lstat does not follow links, so even a dangling symbolic link at the original place
            // counts as taken.
            r.taken = r.readable && ::lstat(r.entry.originalPath.c_str(), &st) == 0;
            plan->push_back(std::move(r));
        }
        PostCall(target, [target, plan, done, workers] {
            bool cancelled = false;
            for (Restoring& r : *plan) {
                // After a cancel the remaining questions are not asked.
                if (!r.taken || cancelled)
                    continue;
                const int answer = Alert("Restore",
                    "\"" + DisplayName(r.entry.originalPath).toStdString()
                        + "\" already exists.\nRestore the one from the Trash beside it?",
                    {"Cancel", "Skip", "Keep Both"}, AlertType::Warning);
                // Nothing has been moved at this point, so Cancel also drops entries already
                // answered with "Keep Both" and those whose place was free.
                cancelled = answer == kCancel;
                r.skip = answer == kSkip;
                r.keepBoth = answer == kKeepBoth;
            }
            Finish(target, plan, cancelled, done, *workers);
        });
    });
}

// Lists up to 15 names and counts the rest: 18 failures give 15 names and "... and 3 more",
// exactly 15 give no closing line.
std::string NotRestoredText(const std::vector<std::string>& failed)
{
    std::string text = "Some items could not be restored from the Trash:\n";
    for (size_t i = 0; i < failed.size() && i < kNamesShown; ++i)
        text += "\n" + DisplayName(failed[i]).toStdString();
    if (failed.size() > kNamesShown)
        text += "\n... and " + std::to_string(failed.size() - kNamesShown) + " more";
    return text;
}
