// The overwrite question's answers and their memory over one transfer, for
// copies and same-volume moves, observed as file contents on disk and the
// number of questions asked.
#include "FileOpsSupport.h"

#include "fileops/LocalTransfer.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

using namespace testsupport;
using fileops_test::ScriptedAsker;

namespace {
// The times lie one hour either side of the source's, so the age comparisons never depend on the
// clock of the machine.
constexpr std::time_t kSourceTime = 1'600'000'000;
constexpr std::time_t kOlder = kSourceTime - 3600;
constexpr std::time_t kNewer = kSourceTime + 3600;

// `refs` follows the request order, not the file numbers: with one extra name refs[1] is the extra
// entry, and only without extras do refs[0] to refs[2] stand for f1 to f3.
struct Scene {
    std::string src, dst;
    std::vector<entry_ref> refs;
};

// Sources f1..f3 ("new-i", mtime kSourceTime) and clashing destinations
// ("old-i" with attribute user.tag=old, the given mtimes); `extra` names
// non-clashing sources placed after f1 in the request.
Scene MakeScene(const std::vector<std::time_t>& destTimes, const std::vector<std::string>& extra = {})
{
    Scene s;
    s.src = MakeTempFolder("src");
    s.dst = MakeTempFolder("dst");
    std::vector<std::string> names;
    for (int i = 1; i <= 3; ++i) {
        std::string n = "f" + std::to_string(i);
        WriteFile(s.src + "/" + n, "new-" + std::to_string(i));
        SetMTime(s.src + "/" + n, kSourceTime);
        WriteFile(s.dst + "/" + n, "old-" + std::to_string(i));
        // The attribute marks the old file, so Contents can tell a full replacement from new data
        // that kept the old file's attributes.
        fileops_test::SetXattr(s.dst + "/" + n, "user.tag", "old");
        // Set after the writes, because writing moves the modification time to now. `destTimes`
        // needs an entry for each of the three files, as the index is not checked.
        SetMTime(s.dst + "/" + n, destTimes[size_t(i - 1)]);
        names.push_back(n);
        // The extras go between f1 and f2, so a cancel at f1 shows up as an extra that never
        // arrived.
        if (i == 1)
            for (const std::string& e : extra) {
                WriteFile(s.src + "/" + e, "extra");
                names.push_back(e);
            }
    }
    for (const std::string& n : names) {
        entry_ref ref;
        RefForPath(s.src + "/" + n, &ref);
        s.refs.push_back(ref);
    }
    return s;
}

// For each of f1..f3: 'n' new data, 'o' old data (and its attribute kept).
std::string Contents(const Scene& s)
{
    // The result has one letter per file in order, such as "nno". A '?' means data and attribute
    // disagree (new data still tagged "old", or old data that lost its tag) and 'x' means any
    // other data; no expected string contains either, so both fail the comparison.
    std::string out;
    for (int i = 1; i <= 3; ++i) {
        std::string path = s.dst + "/f" + std::to_string(i);
        std::string data = ReadFile(path);
        if (data == "new-" + std::to_string(i))
            out += fileops_test::GetXattr(path, "user.tag") == "<none>" ? 'n' : '?';
        else if (data == "old-" + std::to_string(i))
            out += fileops_test::GetXattr(path, "user.tag") == "old" ? 'o' : '?';
        else
            out += 'x';
    }
    return out;
}

// In each row `answers` is exactly as long as `questions`, so a remembered answer shows as a short
// list against three clashes. `name` becomes part of the test's name and must be unique within its
// suite.
struct AnswerCase {
    const char* name;
    std::deque<int32_t> answers;
    std::vector<std::time_t> destTimes;
    TransferKind kind;
    std::string expected;  // per file: n replaced, o kept
    size_t questions;
    bool extraCopied;      // the non-clashing entry after f1 arrived
};

class OverwriteAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(OverwriteAnswers, DecideEachClashAndRememberTheAnswer)
{
    const AnswerCase& c = GetParam();
    Scene s = MakeScene(c.destTimes, {"extra"});
    ScriptedAsker asker(c.answers);
    TransferJob job(&asker);
    RunLocalTransfer(s.refs, s.dst, c.kind, &job);
    EXPECT_EQ(Contents(s), c.expected);
    EXPECT_EQ(asker.Questions().size(), c.questions);
    EXPECT_EQ(Exists(s.dst + "/extra"), c.extraCopied);
    // Holds after a cancel and after skips too: no answer may leave a temporary file beside the
    // targets.
    EXPECT_TRUE(fileops_test::Temporaries(s.dst).empty());
    if (c.kind == TransferKind::Move) {
        // A replaced file left its source; a kept one's source stays.
        for (int i = 1; i <= 3; ++i)
            EXPECT_EQ(Exists(s.src + "/f" + std::to_string(i)), c.expected[size_t(i - 1)] == 'o') << i;
    }
    // Skipping and cancelling are the user's choice and are not recorded as problems.
    EXPECT_TRUE(job.Problems().empty());
}

const std::vector<std::time_t> kAllOlder{kOlder, kOlder, kOlder};
// f1 is newer than its source, f2 older and f3 of the same age, so one row covers all three
// outcomes of the age rule.
const std::vector<std::time_t> kMixed{kNewer, kOlder, kSourceTime};

// In SkipThenOverwriteAll, f1 is skipped, f2 is asked about again because a plain skip is not
// remembered, and the second answer then covers f3 without a question: "onn" after 2 questions.
INSTANTIATE_TEST_SUITE_P(Copy, OverwriteAnswers,
    ::testing::Values(
        AnswerCase{"OverwriteAsksEachTime", {ID_OVER_OVERWRITE, ID_OVER_OVERWRITE, ID_OVER_OVERWRITE}, kAllOlder,
            TransferKind::Copy, "nnn", 3, true},
        AnswerCase{"OverwriteAllAsksOnce", {ID_OVER_OVERWRITEALL}, kAllOlder, TransferKind::Copy, "nnn", 1, true},
        AnswerCase{"SkipAsksEachTime", {ID_OVER_SKIP, ID_OVER_SKIP, ID_OVER_SKIP}, kAllOlder, TransferKind::Copy, "ooo",
            3, true},
        AnswerCase{"SkipAllAsksOnce", {ID_OVER_SKIPALL}, kAllOlder, TransferKind::Copy, "ooo", 1, true},
        AnswerCase{"SkipThenOverwriteAll", {ID_OVER_SKIP, ID_OVER_OVERWRITEALL}, kAllOlder, TransferKind::Copy, "onn",
            2, true},
        // The file asked about is replaced whatever its age; later ones only when
        // older (a destination of the same time is kept).
        AnswerCase{"OverwriteAllOlderByDate", {ID_OVER_OVERWRITEOLDER}, kMixed, TransferKind::Copy, "nno", 1, true},
        AnswerCase{"CancelEndsTheRequest", {ID_OVER_CANCEL}, kAllOlder, TransferKind::Copy, "ooo", 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

// With kMixed the move gives "ono": f1 is newer and f3 of the same age, so both stay and keep
// their sources, while f2 is older and is replaced. The same answers and times give "nno" for a
// copy.
INSTANTIATE_TEST_SUITE_P(Move, OverwriteAnswers,
    ::testing::Values(
        AnswerCase{"OverwriteAllReplaces", {ID_OVER_OVERWRITEALL}, kAllOlder, TransferKind::Move, "nnn", 1, true},
        AnswerCase{"SkipKeepsBoth", {ID_OVER_SKIP, ID_OVER_SKIP, ID_OVER_SKIP}, kAllOlder, TransferKind::Move, "ooo", 3,
            true},
        // A move applies the age rule to the file asked about too.
        AnswerCase{"OverwriteAllOlderByDate", {ID_OVER_OVERWRITEOLDER}, kMixed, TransferKind::Move, "ono", 1, true},
        AnswerCase{"CancelEndsTheMove", {ID_OVER_CANCEL}, kAllOlder, TransferKind::Move, "ooo", 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OverwriteMemory, ANewTransferAsksAgain)
{
    Scene s = MakeScene(kAllOlder);
    ScriptedAsker asker({ID_OVER_OVERWRITEALL, ID_OVER_SKIPALL});
    {
        // The asker outlives this job, so only the job could carry the first answer over. If it
        // leaked, f2 and f3 would be overwritten after a single question and the result would be
        // "nnn".
        TransferJob job(&asker);
        RunLocalTransfer({s.refs[0]}, s.dst, TransferKind::Copy, &job);
    }
    TransferJob second(&asker);
    RunLocalTransfer({s.refs[1], s.refs[2]}, s.dst, TransferKind::Copy, &second);
    EXPECT_EQ(asker.Questions().size(), 2u);
    EXPECT_EQ(Contents(s), "noo");
}

TEST(OverwriteMemory, WithoutAskerAnExistingFileIsKeptAndReported)
{
    Scene s = MakeScene(kAllOlder);
    // With no asker the clash cannot be put to anybody, so the transfer keeps the file and records
    // a problem. f2 and f3 are not in the request and stay old anyway.
    TransferJob job;
    RunLocalTransfer({s.refs[0]}, s.dst, TransferKind::Copy, &job);
    EXPECT_EQ(Contents(s), "ooo");
    ASSERT_EQ(job.Problems().size(), 1u);
    EXPECT_EQ(job.Problems()[0].status, B_FILE_EXISTS);
}

TEST(OverwriteQuestionText, NamesBothEntriesWithSizeAndDate)
{
    Scene s = MakeScene(kAllOlder);
    // The sizes sit on either side of the unit change: 1024 is still written in bytes, while 1025
    // becomes "1 K" with the fraction dropped.
    MakeFile(s.dst + "/f1", 1024, kOlder);
    MakeFile(s.src + "/f1", 1025, kSourceTime);
    ScriptedAsker asker({ID_OVER_SKIP});
    TransferJob job(&asker);
    RunLocalTransfer({s.refs[0]}, s.dst, TransferKind::Copy, &job);
    ASSERT_EQ(asker.Questions().size(), 1u);
    const OverwriteQuestion& q = asker.Questions()[0];
    EXPECT_EQ(q.existingPath, s.dst + "/f1");
    EXPECT_EQ(q.sourcePath, s.src + "/f1");
    char when[64];
    struct tm local;
    localtime_r(&kOlder, &local);
    asctime_r(&local, when);
    // asctime_r ends its text with a newline, which the question's text does not have.
    when[std::strlen(when) - 1] = '\0';
    EXPECT_EQ(q.existingInfo, std::string("1024 Bytes  ") + when);
    // Only the size part is compared here; the date format is covered by the existing file's line
    // above.
    EXPECT_EQ(q.sourceInfo.substr(0, 5), "1 K  ");
}
} // namespace
