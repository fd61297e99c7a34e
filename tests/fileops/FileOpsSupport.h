// Helpers of the file-operation tests: a scripted overwrite asker and a few
// file facts (mode, times, attributes) read straight from the disk.
#pragma once
#include "fileops/OverwriteRules.h"
#include "platform/MessageCodes.h"

#include <deque>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <vector>

namespace fileops_test {

// Answers overwrite questions from a queue of button codes (ID_OVER_*, Cancel
// when it runs dry) and records every question asked.
class ScriptedAsker : public OverwriteAsker {
public:
    explicit ScriptedAsker(std::deque<int32_t> answers = {}) : fAnswers(std::move(answers)) {}
    OverwriteAnswer Ask(const OverwriteQuestion& question) override
    {
        fQuestions.push_back(question);
        if (fAnswers.empty())
            return OverwriteAnswer::Cancel;
        const int32_t code = fAnswers.front();
        fAnswers.pop_front();
        switch (code) {
        case ID_OVER_OVERWRITE: return OverwriteAnswer::Overwrite;
        case ID_OVER_OVERWRITEALL: return OverwriteAnswer::OverwriteAll;
        case ID_OVER_OVERWRITEOLDER: return OverwriteAnswer::OverwriteAllOlder;
        case ID_OVER_SKIP: return OverwriteAnswer::Skip;
        case ID_OVER_SKIPALL: return OverwriteAnswer::SkipAll;
        case ID_OVER_CANCEL: return OverwriteAnswer::Cancel;
        default: return OverwriteAnswer::None;
        }
    }
    const std::vector<OverwriteQuestion>& Questions() const { return fQuestions; }

private:
    std::deque<int32_t> fAnswers;
    std::vector<OverwriteQuestion> fQuestions;
};

inline struct stat LStat(const std::string& path)
{
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

inline mode_t Mode(const std::string& path) { return LStat(path).st_mode & 07777; }

inline std::string GetXattr(const std::string& path, const std::string& name)
{
    char buf[65536];
    ssize_t n = ::lgetxattr(path.c_str(), name.c_str(), buf, sizeof buf);
    return n < 0 ? std::string("<none>") : std::string(buf, size_t(n));
}

inline bool SetXattr(const std::string& path, const std::string& name, const std::string& value)
{
    return ::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

// The umask the code under test applies.
inline mode_t CurrentUmask()
{
    mode_t m = ::umask(022);
    ::umask(m);
    return m;
}

// Entries in a folder whose names start with ".pantrel-" (left-over temporaries).
std::vector<std::string> Temporaries(const std::string& folder);

// Permission cases hold only for a user the permissions apply to. When the
// tests run as root, the launcher test runs this program again as this uid
// (which no account has), without groups, and those cases run there.
constexpr unsigned kThrowAwayUid = 48879;
// Runs this test program again under `setpriv` as kThrowAwayUid with
// --gtest_filter=`filter`, its output into ours. Returns its exit status, or
// -1 when it cannot be started (no setpriv).
int RerunAsThrowAwayUser(const std::string& filter);

} // namespace fileops_test
