/*
 * Decides whether a transfer replaces, skips or resumes an existing entry, from the last answer it
 * remembers or by asking. A decision first looks at that answer: an "All" answer settles it
 * without a question, and most others lead to the asker, whose reply is recorded for the next
 * entry. The copy, resume and move variants differ in how they treat Cancel, Resume and the age of
 * the existing entry. The text and age helpers read the disk without following links.
 */
#include "fileops/OverwriteRules.h"

#include "fileops/VantorEntry.h"

#include <cstring>
#include <sys/stat.h>

namespace {
// Sizes up to this many bytes are shown in bytes, larger ones in K.
constexpr int64_t kBytesShownLimit = 1024;
// The division drops the remainder: 1025 to 2047 bytes show as "1 K", 2048 as "2 K", while exactly
// 1024 still shows as "1024 Bytes".
constexpr int64_t kBytesPerK = 1024;

bool ModificationTime(const std::string& path, struct timespec* out)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    *out = st.st_mtim;
    return true;
}
} // namespace

std::string OverwriteInfoText(int64_t size, std::time_t mtime)
{
    std::string text = size <= kBytesShownLimit ? std::to_string(size) + " Bytes"
                                                : std::to_string(size / kBytesPerK) + " K";
    char buffer[64] = {};
    struct tm local;
    // asctime_r ends its text with a newline, which is cut off here. If the time cannot be
    // converted, the zeroed buffer leaves the size followed by two spaces.
    if (localtime_r(&mtime, &local) && asctime_r(&local, buffer)) {
        size_t len = std::strlen(buffer);
        if (len > 0 && buffer[len - 1] == '\n')
            buffer[len - 1] = '\0';
    }
    return text + "  " + buffer;
}

std::string OverwriteInfoTextFor(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return {};
    VantorEntry entry(path);
    return OverwriteInfoText(entry.CopySize(), st.st_mtime);
}

// Compares whole seconds first and nanoseconds on a tie. Equal times do not count as older, and
// neither does an unreadable entry, so under Overwrite All Older both are kept.
bool IsOlderThan(const std::string& existingPath, const std::string& sourcePath)
{
    struct timespec existing, source;
    if (!ModificationTime(existingPath, &existing) || !ModificationTime(sourcePath, &source))
        return false;
    if (existing.tv_sec != source.tv_sec)
        return existing.tv_sec < source.tv_sec;
    return existing.tv_nsec < source.tv_nsec;
}

// The source time has whole seconds, so fractions are ignored: an entry from 100.9 is not older
// than a source from 100, one from 99.9 is.
bool IsOlderThan(const std::string& existingPath, std::time_t sourceMtime)
{
    struct timespec existing;
    return ModificationTime(existingPath, &existing) && existing.tv_sec < sourceMtime;
}

OverwriteAnswer OverwriteState::Ask(const std::string& existingPath, const std::string& sourcePath)
{
    return Ask(existingPath, sourcePath, OverwriteInfoTextFor(sourcePath));
}

OverwriteAnswer OverwriteState::Ask(const std::string& existingPath, const std::string& sourcePath,
                                    const std::string& sourceInfo, bool offerResume)
{
    // Without an asker Cancel is also recorded, so Cancelled() turns true. The deciding functions
    // test for the asker themselves and skip without changing the remembered answer.
    if (!fAsker) {
        fLastAnswer = OverwriteAnswer::Cancel;
        return fLastAnswer;
    }
    OverwriteQuestion question;
    question.existingPath = existingPath;
    question.sourcePath = sourcePath;
    question.existingInfo = OverwriteInfoTextFor(existingPath);
    question.sourceInfo = sourceInfo;
    question.offerResume = offerResume;
    const OverwriteAnswer answer = fAsker->Ask(question);
    fLastAnswer = answer == OverwriteAnswer::None ? OverwriteAnswer::Cancel : answer;
    return fLastAnswer;
}

bool OverwriteState::DecideCopy(const std::string& existingPath, const std::string& sourcePath)
{
    return DecideCopy(existingPath, sourcePath, OverwriteInfoTextFor(sourcePath),
                      [&] { return IsOlderThan(existingPath, sourcePath); });
}

bool OverwriteState::DecideCopy(const std::string& existingPath, const std::string& sourcePath, int64_t sourceSize,
                                std::time_t sourceMtime)
{
    return DecideCopy(existingPath, sourcePath, OverwriteInfoText(sourceSize, sourceMtime),
                      [&] { return IsOlderThan(existingPath, sourceMtime); });
}

// The age test comes in as a function, so it runs just for a remembered Overwrite All Older. The
// same answer given to the question here replaces the entry whatever its age; the age counts from
// the next entry on.
bool OverwriteState::DecideCopy(const std::string& existingPath, const std::string& sourcePath,
                                const std::string& sourceInfo, const std::function<bool()>& existingIsOlder)
{
    switch (fLastAnswer) {
    case OverwriteAnswer::SkipAll: return false;
    case OverwriteAnswer::OverwriteAll: return true;
    case OverwriteAnswer::OverwriteAllOlder: return existingIsOlder();
    default: break; // None, Overwrite, Skip and (for copies) Cancel ask
    }
    if (!fAsker)
        return false;
    switch (Ask(existingPath, sourcePath, sourceInfo)) {
    case OverwriteAnswer::Overwrite:
    case OverwriteAnswer::OverwriteAll:
    case OverwriteAnswer::OverwriteAllOlder: return true;
    default: return false;
    }
}

CopyChoice OverwriteState::DecideCopyOrResume(const std::string& existingPath, const std::string& sourcePath,
                                              int64_t sourceSize, std::time_t sourceMtime)
{
    switch (fLastAnswer) {
    case OverwriteAnswer::SkipAll: return CopyChoice::Skip;
    case OverwriteAnswer::OverwriteAll: return CopyChoice::Replace;
    case OverwriteAnswer::OverwriteAllOlder:
        // With an unknown source time of 0 an entry modified since 1970 is not older, so it is
        // skipped.
        return IsOlderThan(existingPath, sourceMtime) ? CopyChoice::Replace : CopyChoice::Skip;
    default: break;
    }
    if (!fAsker)
        return CopyChoice::Skip;
    // A remote source's time may be unknown (0): then its size alone.
    const std::string sourceInfo = sourceMtime > 0 ? OverwriteInfoText(sourceSize, sourceMtime)
                                                   : std::to_string(sourceSize) + " Bytes";
    // A Resume recorded here matches no case of the switch above, so the next entry is asked about
    // again.
    switch (Ask(existingPath, sourcePath, sourceInfo, true)) {
    case OverwriteAnswer::Overwrite:
    case OverwriteAnswer::OverwriteAll:
    case OverwriteAnswer::OverwriteAllOlder: return CopyChoice::Replace;
    case OverwriteAnswer::Resume: return CopyChoice::Resume;
    default: return CopyChoice::Skip;
    }
}

// Unlike a copy, a move takes a remembered Cancel as a final no. It also checks the age right
// after the answer: Overwrite All Older keeps this entry when it is as new as its source or newer.
bool OverwriteState::DecideMove(const std::string& existingPath, const std::string& sourcePath)
{
    switch (fLastAnswer) {
    case OverwriteAnswer::SkipAll:
    case OverwriteAnswer::Cancel: return false;
    case OverwriteAnswer::OverwriteAll: return true;
    case OverwriteAnswer::OverwriteAllOlder: return IsOlderThan(existingPath, sourcePath);
    default: break; // None, Overwrite, Skip and (for copies) Cancel ask
    }
    if (!fAsker)
        return false;
    switch (Ask(existingPath, sourcePath)) {
    case OverwriteAnswer::Overwrite:
    case OverwriteAnswer::OverwriteAll: return true;
    case OverwriteAnswer::OverwriteAllOlder: return IsOlderThan(existingPath, sourcePath);
    default: return false;
    }
}
