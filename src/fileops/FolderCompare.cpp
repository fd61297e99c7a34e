/*
 * Compares several folders entry by entry and, in PlanSync, turns the result for the first two
 * into copy actions. CompareFolders walks the trees level by level with helpers from the pool,
 * merges the sorted listings of all sides by name, and measures each entry against the first
 * folder. Files that look alike can then have their bytes compared in a second pass. The helpers
 * share the result under one lock and a token that ends the work once `proceed` says no. The
 * entries are sorted by name at the end, and PlanSync relies on that order to meet a folder before
 * what lies in it.
 */
#include "fileops/FolderCompare.h"

#include "fileops/Checksum.h"
#include "platform/Entry.h"
#include "platform/UniqueFd.h"
#include "platform/Worker.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>


namespace {
// Bytes compared at a time when contents are compared.
constexpr size_t kBlock = size_t(256) << 10;

// One entry of a single folder; the lists of these are what the merge walks through.
struct Listed {
    std::string name;
    EntryFacts facts;
};

// A folder to read in every folder that has it.
struct Pending {
    std::string rel;          // "" for the folders themselves
    // A side without the folder is not listed, so its list stays empty and everything found below
    // counts as missing there.
    std::vector<bool> present; // per side
};

// Relative paths have no leading slash: "" and "a" give "a", then "a" and "b" give "a/b". The
// marks and PlanSync both depend on this form.
std::string Below(const std::string& rel, const std::string& name) { return rel.empty() ? name : rel + "/" + name; }

EntryFacts FactsOf(int dirFd, const char* name, const struct stat& st)
{
    EntryFacts facts;
    facts.mtime = st.st_mtime;
    if (S_ISREG(st.st_mode)) {
        facts.kind = EntryFacts::Kind::File;
        facts.size = st.st_size;
    } else if (S_ISDIR(st.st_mode)) {
        facts.kind = EntryFacts::Kind::Folder;
    } else if (S_ISLNK(st.st_mode)) {
        facts.kind = EntryFacts::Kind::Link;
        char target[4096];
        // readlinkat writes no terminating zero and returns -1 on failure, so the length comes
        // from n, and a failure gives an empty target.
        const ssize_t n = ::readlinkat(dirFd, name, target, sizeof target);
        facts.linkTarget.assign(target, size_t(std::max<ssize_t>(n, 0)));
    } else {
        facts.kind = EntryFacts::Kind::Other;
    }
    return facts;
}

// The entries of `path` sorted by name, never through a link; false with
// `*error` when it cannot be read.
bool ListFolder(const std::string& path, std::vector<Listed>* out, std::string* error)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    UniqueDir dir = OpenDir(std::move(fd));
    if (!dir) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    const int dirFd = ::dirfd(dir.get());
    while (dirent* e = ::readdir(dir.get())) {
        const char* name = e->d_name;
        // Only "." and ".." are skipped; other names that start with a dot are compared like the
        // rest.
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        struct stat st;
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone meanwhile
        out->push_back({name, FactsOf(dirFd, name, st)});
    }
    // The merge in CompareFolders needs all sides in this same byte order; readdir promises none.
    std::sort(out->begin(), out->end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });
    return true;
}

// Whether the facts agree, without looking at contents.
bool Alike(const EntryFacts& a, const EntryFacts& b, int64_t tolerance)
{
    // A folder on one side and a file on the other differ whatever else agrees. Two folders are
    // alike by kind alone, since their contents appear as entries of their own.
    if (a.kind != b.kind)
        return false;
    switch (a.kind) {
    case EntryFacts::Kind::File:
        // The tolerance is inclusive: with 2 seconds, times 100 and 102 are alike and 100 and 103
        // are not.
        return a.size == b.size && std::llabs(a.mtime - b.mtime) <= tolerance;
    case EntryFacts::Kind::Link:
        return a.linkTarget == b.linkTarget;
    default:
        return true;
    }
}

// Whether two files hold the same bytes; an unreadable one differs.
bool SameBytes(const std::string& a, const std::string& b, std::string* problem)
{
    // O_NONBLOCK keeps the open from hanging if the name has become a FIFO since it was listed,
    // and O_NOFOLLOW refuses a link put in its place.
    UniqueFd fa(::open(a.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    UniqueFd fb(::open(b.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fa.Valid() || !fb.Valid()) {
        *problem = (fa.Valid() ? b : a) + ": " + std::strerror(errno);
        return false;
    }
    // Each thread allocates its two buffers once and uses them again for the next pair of files.
    thread_local std::unique_ptr<char[]> bufferA(new char[kBlock]), bufferB(new char[kBlock]);
    for (;;) {
        const ssize_t na = ::read(fa.Get(), bufferA.get(), kBlock);
        if (na < 0) {
            *problem = a + ": " + std::strerror(errno);
            return false;
        }
        size_t got = 0;
        // A read may return fewer bytes than asked for, so the second file is read until it has
        // matched the length of the first one's block. If it ends before that, the files differ.
        while (got < size_t(na)) {
            const ssize_t nb = ::read(fb.Get(), bufferB.get() + got, size_t(na) - got);
            if (nb < 0) {
                *problem = b + ": " + std::strerror(errno);
                return false;
            }
            if (nb == 0)
                return false;
            got += size_t(nb);
        }
        // The first file has ended; the two are the same only if the second has no further byte.
        // This also catches a file that grew after its size was taken.
        if (na == 0) {
            char extra;
            return ::read(fb.Get(), &extra, 1) == 0;
        }
        if (std::memcmp(bufferA.get(), bufferB.get(), size_t(na)) != 0)
            return false;
    }
}
} // namespace

FolderComparison CompareFolders(const std::vector<std::string>& folders, const CompareOptions& options,
    const std::function<bool()>& proceed)
{
    FolderComparison result;
    const size_t sides = folders.size();
    result.marks.resize(sides);
    std::mutex lock; // guards result and `next` while a level is read
    const CancelToken stopped; // the helpers stop once one of them was told to
    // Runs on the helpers, possibly on several at a time and with no lock held, so `proceed` must
    // be fit for that. The first refusal sets the token, and later calls return false without
    // asking again.
    auto going = [&] {
        if (stopped.Cancelled())
            return false;
        if (proceed && !proceed()) {
            stopped.Cancel();
            return false;
        }
        return true;
    };
    const size_t helpers = DefaultHashHelpers();

    // Level by level: every folder of a level is read (in all sides that have
    // it) by the pool, and the folders found make the next level.
    std::vector<Pending> level{{"", std::vector<bool>(sides, true)}};
    // Holds indexes and not pointers, because result.entries moves its elements as it grows. They
    // stay right only until the entries are sorted, so the byte comparison has to come before the
    // sort.
    std::vector<size_t> candidates; // entries whose bytes are to be compared
    while (!level.empty() && going()) {
        std::vector<Pending> next;
        ForEachChunk(level.size(), 4, helpers, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end && going(); ++i) {
                const Pending& pending = level[i];
                // Everything up to the lock below works on data of this one folder, so the slow
                // reading of folders runs in parallel.
                std::vector<std::vector<Listed>> lists(sides);
                std::vector<std::string> problems;
                for (size_t s = 0; s < sides; ++s) {
                    std::string error;
                    // A folder that cannot be read adds a problem and leaves its list empty, and
                    // the comparison goes on with the other sides.
                    if (pending.present[s] && !ListFolder(JoinPath(folders[s], pending.rel), &lists[s], &error))
                        problems.push_back(error);
                }
                // Merge the sorted lists by name.
                std::vector<ComparedEntry> merged;
                std::vector<Pending> below;
                std::vector<size_t> at(sides, 0);
                std::vector<size_t> same;
                // Each round takes the smallest name not yet used on any side. Lists a, c and b, c
                // give the entries a, b and c, with c filled in on both sides.
                for (;;) {
                    const std::string* least = nullptr;
                    for (size_t s = 0; s < sides; ++s)
                        if (at[s] < lists[s].size() && (!least || lists[s][at[s]].name < *least))
                            least = &lists[s][at[s]].name;
                    if (!least)
                        break;
                    ComparedEntry entry;
                    entry.name = Below(pending.rel, *least);
                    entry.sides.resize(sides);
                    Pending folder{entry.name, std::vector<bool>(sides, false)};
                    bool anyFolder = false;
                    const std::string name = *least;
                    for (size_t s = 0; s < sides; ++s)
                        if (at[s] < lists[s].size() && lists[s][at[s]].name == name) {
                            entry.sides[s] = lists[s][at[s]].facts;
                            if (entry.sides[s]->kind == EntryFacts::Kind::Folder)
                                anyFolder = folder.present[s] = true;
                            // Only the sides that hold this name move on; the others keep their
                            // place for a later round.
                            ++at[s];
                        }
                    const std::optional<EntryFacts>& first = entry.sides[0];
                    // All sides are measured against the first one, not against each other. An
                    // entry missing from any side differs, and so does one that the first side
                    // lacks.
                    for (size_t s = 0; s < sides; ++s)
                        if (!entry.sides[s] || !first || !Alike(*first, *entry.sides[s], options.toleranceSeconds))
                            entry.differs = true;
                    if (options.subfolders && anyFolder)
                        below.push_back(std::move(folder));
                    merged.push_back(std::move(entry));
                }
                // Held only while the finished entries are moved over, once for each folder.
                std::lock_guard<std::mutex> guard(lock);
                for (ComparedEntry& entry : merged) {
                    // An entry that does not differ is present on all sides, so sides[0] may be
                    // read here. Files of size 0 are left out, since equal sizes already settle
                    // them.
                    if (options.byContent && !entry.differs && entry.sides[0]->kind == EntryFacts::Kind::File &&
                        entry.sides[0]->size > 0)
                        candidates.push_back(result.entries.size());
                    result.entries.push_back(std::move(entry));
                }
                result.problems.insert(result.problems.end(), problems.begin(), problems.end());
                next.insert(next.end(), std::make_move_iterator(below.begin()), std::make_move_iterator(below.end()));
            }
        });
        // The helpers refer to items of `level`, so it is replaced only after ForEachChunk has
        // returned.
        level = std::move(next);
    }

    // Contents of files alike in size and time.
    ForEachChunk(candidates.size(), 16, helpers, [&](size_t begin, size_t end) {
        // An index occurs once in `candidates` and the entries no longer grow, so a helper may
        // change its entry without the lock. Only the list of problems is shared.
        for (size_t i = begin; i < end && going(); ++i) {
            ComparedEntry& entry = result.entries[candidates[i]];
            // The first side that differs settles the entry, and the remaining ones are not read.
            for (size_t s = 1; s < sides && !entry.differs; ++s) {
                std::string problem;
                if (!SameBytes(JoinPath(folders[0], entry.name), JoinPath(folders[s], entry.name), &problem)) {
                    entry.differs = entry.contentDiffers = true;
                    if (!problem.empty()) {
                        std::lock_guard<std::mutex> guard(lock);
                        result.problems.push_back(problem);
                    }
                }
            }
        }
    });
    // When this is set, the entries cover only what was read before the stop, and some files may
    // not have had their bytes compared.
    result.stopped = stopped.Cancelled();

    std::sort(result.entries.begin(), result.entries.end(),
              [](const ComparedEntry& a, const ComparedEntry& b) { return a.name < b.name; });
    // What differs marks the name directly in the folders (the entry or the
    // folder it lies in), in every folder that has that name.
    std::vector<std::set<std::string>> marked(sides);
    // Only the part before the first slash is marked: a difference in "docs/a.txt" marks "docs". A
    // name without a slash is taken whole, because find then returns npos.
    for (const ComparedEntry& entry : result.entries)
        if (entry.differs)
            for (size_t s = 0; s < sides; ++s)
                marked[s].insert(entry.name.substr(0, entry.name.find('/')));
    // The loop above marked each name for all sides; this takes it away from the sides that have
    // no such entry to mark.
    for (const ComparedEntry& entry : result.entries)
        if (entry.name.find('/') == std::string::npos)
            for (size_t s = 0; s < sides; ++s)
                if (!entry.sides[s])
                    marked[s].erase(entry.name);
    for (size_t s = 0; s < sides; ++s)
        result.marks[s].assign(marked[s].begin(), marked[s].end());
    return result;
}

// Looks only at sides 0 and 1. In each action the second value is true when the left side provides
// the entry, and the third is true when both sides have it.
SyncPlan PlanSync(const FolderComparison& comparison, SyncRule rule, int64_t toleranceSeconds)
{
    SyncPlan plan;
    std::vector<std::string> wholeFolders; // copied whole: what is below them goes along
    // The slash after the prefix has to match too: with "a" copied whole, "a/b" is inside it and
    // "ab" is not.
    auto insideCopied = [&](const std::string& name) {
        for (const std::string& folder : wholeFolders)
            if (name.size() > folder.size() && name.compare(0, folder.size(), folder) == 0 && name[folder.size()] == '/')
                return true;
        return false;
    };
    for (const ComparedEntry& entry : comparison.entries) {
        if (!entry.differs || entry.sides.size() < 2 || insideCopied(entry.name))
            continue;
        const std::optional<EntryFacts>& left = entry.sides[0];
        const std::optional<EntryFacts>& right = entry.sides[1];
        if (!left && !right)
            continue; // only in a third folder
        // The rule is not consulted here: whichever side has the entry provides it, even when the
        // other side is the one that wins.
        if (!left || !right) {
            plan.actions.push_back({entry.name, bool(left), false});
            if ((left ? left : right)->kind == EntryFacts::Kind::Folder)
                wholeFolders.push_back(entry.name);
            continue;
        }
        // A file against a folder, or a link against a file, is left undecided under each rule.
        if (left->kind != right->kind) {
            plan.unsettled.push_back(entry.name);
            continue;
        }
        if (left->kind == EntryFacts::Kind::Folder)
            continue; // what differs is below it
        if (rule == SyncRule::LeftWins || rule == SyncRule::RightWins) {
            plan.actions.push_back({entry.name, rule == SyncRule::LeftWins, true});
            continue;
        }
        // What remains is decided by time. With a tolerance of 2, times 105 and 100 give 5 and the
        // left side provides the entry. Times within the tolerance do not tell which is newer, for
        // example when only the sizes differ, so the entry stays unsettled.
        const int64_t newer = left->mtime - right->mtime;
        if (std::llabs(newer) <= toleranceSeconds)
            plan.unsettled.push_back(entry.name);
        else
            plan.actions.push_back({entry.name, newer > 0, true});
    }
    return plan;
}
