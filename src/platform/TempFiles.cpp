/*
 * Creates temporaries whose names record the pid and start time of the process that made them, and
 * sweeps a folder for those whose maker is gone. A pid alone can be reused, so the sweep compares
 * the recorded start time with the one /proc reports now. Names are written and parsed by separate
 * code, which must agree on the format for a sweep to recognise its files.
 */
#include "platform/TempFiles.h"
#include "platform/UniqueFd.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// TempLeafName spells the prefix, suffix and digit count out again in its format string, so change
// both together.
constexpr std::string_view kPrefix = ".pantrel-";
constexpr std::string_view kSuffix = ".part";
constexpr size_t kRandomDigits = 12;
constexpr int kAttempts = 100;

// The start time of process `pid` in clock ticks after boot (field 22 of
// /proc/<pid>/stat), or 0 when no such process runs.
unsigned long long StartTimeOf(pid_t pid)
{
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    const UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (!fd.Valid())
        return 0;
    char text[1024];
    const ssize_t n = read(fd.Get(), text, sizeof text - 1);
    if (n <= 0)
        return 0;
    const std::string_view stat(text, size_t(n));
    // The command name (field 2) is in parentheses and may hold anything.
    size_t at = stat.rfind(')');
    if (at == std::string_view::npos)
        return 0;
    // Skips ") " to land on field 3; the loop then passes 19 spaces to reach field 22.
    at += 2;
    for (int field = 3; field < 22 && at < stat.size(); ++field) {
        at = stat.find(' ', at);
        if (at == std::string_view::npos)
            return 0;
        ++at;
    }
    unsigned long long start = 0;
    if (at >= stat.size() || std::from_chars(stat.data() + at, stat.data() + stat.size(), start).ec != std::errc())
        return 0;
    return start;
}

unsigned long long OwnStartTime()
{
    static const unsigned long long start = StartTimeOf(getpid());
    return start;
}

// Reads a decimal number up to `end` from `*text`, moving past it.
bool ReadNumber(std::string_view* text, char end, unsigned long long* value)
{
    // An empty number is refused here, and one with other characters in it, such as "12x", by the
    // check of `ptr` below.
    const size_t stop = text->find(end);
    if (stop == 0 || stop == std::string_view::npos)
        return false;
    const auto [ptr, ec] = std::from_chars(text->data(), text->data() + stop, *value);
    if (ec != std::errc() || ptr != text->data() + stop)
        return false;
    text->remove_prefix(stop + 1);
    return true;
}

// The pid and start time a temporary's name records.
bool ParseTempLeaf(std::string_view leaf, unsigned long long* pid, unsigned long long* start)
{
    // The length test comes first, so the prefix and suffix cannot overlap and the subtraction
    // below cannot wrap.
    if (leaf.size() <= kPrefix.size() + kSuffix.size() || leaf.substr(0, kPrefix.size()) != kPrefix ||
        leaf.substr(leaf.size() - kSuffix.size()) != kSuffix)
        return false;
    std::string_view rest = leaf.substr(kPrefix.size(), leaf.size() - kPrefix.size() - kSuffix.size());
    if (!ReadNumber(&rest, '-', pid) || !ReadNumber(&rest, '-', start) || rest.size() != kRandomDigits)
        return false;
    for (char c : rest)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    // The pid must survive the later cast to pid_t. A start of 0 is refused because StartTimeOf
    // gives 0 for a process that is not there, and the two would compare equal.
    return *pid > 0 && *pid <= 0x7fffffff && *start > 0;
}
} // namespace

std::string TempLeafName()
{
    // Each thread has its own generator, since sharing one would need a lock. The mask keeps 48
    // bits, which print as exactly 12 hex digits.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char name[80];
    std::snprintf(name, sizeof name, ".pantrel-%d-%llu-%012llx.part", int(getpid()), OwnStartTime(),
                  static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
    return name;
}

// Returns a descriptor for the caller to close, or -1 with errno set; `leaf` is written only on
// success. O_EXCL makes a name already taken fail with EEXIST, and only that leads to a new name;
// EINTR repeats the same one.
int CreateTempIn(int dirFd, mode_t mode, std::string* leaf, int extraFlags)
{
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::string name = TempLeafName();
        int fd;
        do
            fd = openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | extraFlags, mode);
        while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            *leaf = std::move(name);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

bool IsTempLeafName(std::string_view leaf)
{
    unsigned long long pid = 0, start = 0;
    return ParseTempLeaf(leaf, &pid, &start);
}

size_t RemoveStaleTemps(int dirFd)
{
    // Opening "." anew gives the listing its own read position, leaving that of the caller's
    // descriptor alone.
    const UniqueDir dir = OpenDir(UniqueFd(openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (!dir)
        return 0;
    size_t removed = 0;
    while (const dirent* entry = readdir(dir.get())) {
        unsigned long long pid = 0, start = 0;
        if (entry->d_name[0] != '.' || !ParseTempLeaf(entry->d_name, &pid, &start))
            continue;
        // A symbolic link is examined and removed itself, never its target.
        struct stat st;
        if (fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != geteuid() ||
            !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
            continue;
        // If the name records pid 4242 with start 98765 and pid 4242 now has start 120000, the pid
        // was reused and the file is stale.
        if (StartTimeOf(pid_t(pid)) == start)
            continue; // its maker still runs
        if (unlinkat(dirFd, entry->d_name, 0) == 0)
            ++removed;
    }
    return removed;
}

size_t RemoveStaleTemps(const std::string& folder)
{
    const UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.Valid() ? RemoveStaleTemps(fd.Get()) : 0;
}
