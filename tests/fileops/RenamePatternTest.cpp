// Multi-rename names: patterns, counters, slices, dates, search and replace
// (plain and regular expressions), case, the problems that block a rename
// (clashes, empty and unsafe names), bytes that are not UTF-8 kept, and the
// order of the renames with a cycle resolved through a temporary name and
// undone, and the operation that carries them out.
#include "fileops/RenameOperations.h"
#include "fileops/RenamePattern.h"
#include "fileops/TransferJob.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>

namespace {
// 2017-07-14 02:40:00 UTC.
constexpr std::time_t kTime = 1'500'000'000;

// One row of the table below. `names`, `expected` and `problems` run in parallel: entry i of each
// belongs to the same renamed file. The test indexes `problems` by row, so a new case needs one
// entry there for each name, even if it is "".
struct Case {
    const char* what;
    // Changes default-constructed rules before the preview; left empty, the defaults themselves
    // are tested.
    std::function<void(RenameRules&)> rules;
    std::vector<std::string> names;
    std::vector<std::string> expected;
    std::vector<std::string> problems; // a part of each row's problem, "" for none
};

// Carries out `steps` on `folder` (name -> what the entry holds), never onto a name in use.
void Apply(const std::vector<RenameStep>& steps, std::map<std::string, std::string>& folder)
{
    for (const RenameStep& step : steps) {
        // An ASSERT in a helper leaves only the helper, so after a failed step the calling test
        // still goes on to compare the folder.
        ASSERT_TRUE(folder.count(step.from)) << step.from;
        // This check gives the order of the steps its meaning. A swap planned as a to b, then b to
        // a, would stop at its first step because "b" is still there.
        ASSERT_FALSE(folder.count(step.to)) << step.to;
        folder[step.to] = folder[step.from];
        folder.erase(step.from);
    }
}
} // namespace

TEST(RenamePatternTest, NamesAndProblems)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // These three helpers return a function that sets only its own fields, so every other rule
    // keeps its default. The text is captured as a pointer, which holds because the cases pass
    // string literals.
    auto pattern = [](const char* text) { return [text](RenameRules& r) { r.pattern = text; }; };
    auto search = [](const char* s, const char* r, bool regex, bool all) {
        return [=](RenameRules& rules) {
            rules.search = s;
            rules.replace = r;
            rules.regularExpression = regex;
            rules.replaceAll = all;
        };
    };
    auto letters = [](RenameRules::Case c) { return [c](RenameRules& r) { r.letterCase = c; }; };
    // Slices count from 1 and include both ends: of "abcdef", [N2-4] is "bcd" and [N4-] is "def",
    // while a range past the end gives nothing. They count characters, not bytes: [N1-3] of
    // "\xff\xfe\xc3\xa9zz" takes two undecodable bytes and the two-byte letter, four bytes in all.
    // In the case of the long name, six times 50 letters make 300, over the limit of 255.
    const std::vector<Case> cases = {
        {"default keeps", {}, {"a.txt", "README", ".profile", "x.tar.gz"}, {"a.txt", "README", ".profile", "x.tar.gz"},
            {"", "", "", ""}},
        {"counter",
            [](RenameRules& r) {
                // Counts 5, 2, -1. The padding to three digits leaves the minus sign out, so the
                // last is "-001". "c" has no extension, and the dot before the empty [E] goes with
                // it: "c_-001", not "c_-001.".
                r.pattern = "[N]_[C].[E]";
                r.counterStart = 5;
                r.counterStep = -3;
                r.counterDigits = 3;
            },
            {"a.txt", "b.jpg", "c"}, {"a_005.txt", "b_002.jpg", "c_-001"}, {"", "", ""}},
        {"slices", pattern("[N2-4]|[N3]|[N4-]|[N9-12]|[[x]"), {"abcdef.txt"}, {"bcd|c|def||[x]"}, {""}},
        {"slice past the end is empty", pattern("[N9-12]"), {"abc"}, {""}, {"empty"}},
        {"date and time", pattern("[D]-[T]-[N]"), {"photo.jpg"}, {"20170714-024000-photo"}, {""}},
        {"plain, all", search("-", "_", false, true), {"a-b-c"}, {"a_b_c"}, {""}},
        {"plain, first", search("-", "_", false, false), {"a-b-c"}, {"a_b-c"}, {""}},
        {"expression with groups", search("(\\d+)", "<\\1>", true, true), {"x12y34"}, {"x<12>y<34>"}, {""}},
        {"expression, first", search("[0-9]", "#", true, false), {"x12"}, {"x#2"}, {""}},
        {"expression not valid", search("(", "", true, true), {"a"}, {""}, {"regular expression"}},
        {"upper", letters(RenameRules::Case::Upper), {"hello wörld.txt"}, {"HELLO WÖRLD.TXT"}, {""}},
        {"lower", letters(RenameRules::Case::Lower), {"HeLLo.TXT"}, {"hello.txt"}, {""}},
        {"first letter", letters(RenameRules::Case::FirstLetter), {"12 hELLO.TXT"}, {"12 Hello.txt"}, {""}},
        {"slash", pattern("a/[N]"), {"b"}, {"a/b"}, {"\"/\""}},
        {"dot", pattern("."), {"b"}, {"."}, {"not names"}},
        {"dot dot", pattern(".."), {"b"}, {".."}, {"not names"}},
        {"unknown field", pattern("[X]"), {"b"}, {""}, {"not known"}},
        {"open field", pattern("[N"), {"b"}, {""}, {"\"[\""}},
        {"too long", pattern("[N][N][N][N][N][N]"), {std::string(50, 'a')}, {std::string(300, 'a')}, {"255"}},
        {"clash with each other", pattern("same"), {"a", "b"}, {"same", "same"}, {"Another", "Another"}},
        {"clash with an entry staying", pattern("taken"), {"a"}, {"taken"}, {"exists"}},
        {"onto a renamed entry's old name", pattern("[N]x"), {"a", "ax"}, {"ax", "axx"}, {"", ""}},
        {"bytes kept", [](RenameRules& r) {
             // The change of case comes after the pattern is filled in: the literal "_x" and the
             // extension turn to capitals too, while the bytes that are no valid text pass through
             // unchanged.
             r.pattern = "[N]_x.[E]";
             r.letterCase = RenameRules::Case::Upper;
         },
            {"\xff\xfe-na\x80me.txt"}, {"\xff\xfe-NA\x80ME_X.TXT"}, {""}},
        {"bytes kept by an expression", search("-(.)", "+\\1", true, true), {"\xff-\xfe"}, {"\xff+\xfe"}, {""}},
        {"bytes in a slice", pattern("[N1-3]"), {"\xff\xfe\xc3\xa9zz"}, {"\xff\xfe\xc3\xa9"}, {""}},
    };
    // Names in the folder that no row renames. Only a clash with such a name is reported as one
    // that exists.
    const std::set<std::string> staying = {"taken", "other"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RenameRules rules;
        if (c.rules)
            c.rules(rules);
        std::vector<RenameInput> inputs;
        std::set<std::string> existing = staying;
        for (const std::string& name : c.names) {
            inputs.push_back({name, kTime});
            // The old names are in the folder as well, yet they do not block: with "a" to "ax" and
            // "ax" to "axx", "ax" is in `existing` but its own row moves it away.
            existing.insert(name);
        }
        const std::vector<RenameRow> rows = PreviewRenames(rules, inputs, existing);
        // Must stop here on a mismatch, since the loop below indexes `expected` with the rows'
        // count.
        ASSERT_EQ(rows.size(), c.expected.size());
        bool blocked = false;
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].newName, c.expected[i]);
            // No problem must be exactly none; an expected one is matched by a fragment, so the
            // rest of its wording may change.
            if (c.problems[i].empty())
                EXPECT_EQ(rows[i].problem, "");
            else
                EXPECT_NE(rows[i].problem.find(c.problems[i]), std::string::npos) << rows[i].problem;
            // A single row with a problem is enough to block the whole set.
            blocked = blocked || !c.problems[i].empty();
        }
        EXPECT_EQ(RenamesBlocked(rows), blocked);
    }
}

TEST(RenamePatternTest, OrderResolvesCyclesAndChainsAndUndoes)
{
    struct Plan {
        const char* what;
        std::vector<std::pair<std::string, std::string>> renames;
        size_t steps; // with the temporary names
    };
    // A cycle costs one step more than its renames. The swap can go a to temporary, b to a,
    // temporary to b: three steps for two renames. The ring and the chain hold five renames and
    // one cycle, so six. A chain needs no temporary if it starts at its free end: c to d, b to c,
    // a to b.
    const std::vector<Plan> plans = {
        {"swap", {{"a", "b"}, {"b", "a"}}, 3},
        {"chain onto a free name", {{"a", "b"}, {"b", "c"}, {"c", "d"}}, 3},
        {"ring of three and a chain", {{"a", "b"}, {"b", "c"}, {"c", "a"}, {"x", "y"}, {"w", "x"}}, 6},
        {"unchanged rows stay out", {{"a", "a"}, {"b", "c"}}, 1},
    };
    for (const Plan& plan : plans) {
        SCOPED_TRACE(plan.what);
        std::vector<RenameRow> rows;
        // An entry already has a name of the temporary kind. Were the plan to pick it for a cycle,
        // Apply would stop at its check for names in use.
        std::map<std::string, std::string> folder = {{".pantrel-rename-1", "in the way"}};
        std::set<std::string> existing = {".pantrel-rename-1"};
        for (const auto& [from, to] : plan.renames) {
            rows.push_back({from, to, ""});
            // The content carries the old name, so after the steps it shows which entry ended up
            // where.
            folder[from] = "content of " + from;
            existing.insert(from);
        }
        const std::map<std::string, std::string> before = folder;
        const std::vector<RenameStep> steps = PlanRenames(rows, existing);
        EXPECT_EQ(steps.size(), plan.steps);
        Apply(steps, folder);
        for (const auto& [from, to] : plan.renames)
            EXPECT_EQ(folder[to], "content of " + from);
        // Looking up a missing name in the loop above adds it to the map, so a wrong result also
        // shows as a larger count here.
        EXPECT_EQ(folder.size(), before.size());
        // The way back has to run in reverse order too: b to temporary, a to b, temporary to a for
        // the swap above. Apply checks each of these steps for names in use as well.
        Apply(UndoSteps(steps), folder);
        EXPECT_EQ(folder, before);
    }
}

TEST(RenamePatternTest, OperationRenamesInOrderAndUndoesOnFailure)
{
    using namespace testsupport;
    RegisterRenameOperations();
    const std::string folder = MakeTempFolder("rename");
    WriteFile(folder + "/a", "A");
    WriteFile(folder + "/b", "B");
    WriteFile(folder + "/c", "C");
    // Runs the steps through the same request and operation a real job uses and returns its
    // problems; an empty list means success. `record` receives what was done and the folder's time
    // afterwards. Passing `folderTime` makes the run depend on the folder still having that time.
    auto run = [&](const std::vector<RenameStep>& steps, RenameRecord* record,
                   std::optional<int64_t> folderTime = std::nullopt) {
        const TransferRequest request = RenameRequest(folder, steps, record, folderTime);
        auto operation = TransferOperations::Make(request);
        TransferJob job;
        operation->Run(job);
        return job.Problems();
    };
    // A swap through a temporary name, then its undoing.
    const std::vector<RenameRow> rows = {{"a", "b", ""}, {"b", "a", ""}};
    RenameRecord record;
    EXPECT_TRUE(run(PlanRenames(rows, {"a", "b", "c"}), &record).empty());
    EXPECT_EQ(ReadFile(folder + "/a"), "B");
    EXPECT_EQ(ReadFile(folder + "/b"), "A");
    EXPECT_EQ(ListNames(folder), (std::vector<std::string>{"a", "b", "c"}));
    // Undone only while the folder is as the renames left it.
    RenameRecord undone;
    SetMTime(folder, 1'000'000'000); // something else changed it
    // The recorded time no longer fits, so the operation refuses with one problem and the files
    // stay swapped.
    EXPECT_EQ(run(UndoSteps(record.done), &undone, record.folderTime).size(), 1u);
    EXPECT_EQ(ReadFile(folder + "/a"), "B");
    RenameRecord again;
    // Two steps that end with the names they began with, but leave a fresh record whose time does
    // fit, so the undoing after it is accepted.
    EXPECT_TRUE(run({{"a", "d"}, {"d", "a"}}, &again).empty());
    EXPECT_TRUE(run(UndoSteps(again.done), &undone, again.folderTime).empty());
    // The runs in between have changed the folder since `record` was filled. No time is passed
    // here, so the old swap can still be undone.
    EXPECT_TRUE(run(UndoSteps(record.done), &undone).empty());
    EXPECT_EQ(ReadFile(folder + "/a"), "A");
    EXPECT_EQ(ReadFile(folder + "/b"), "B");

    // A name taken since the plan was made: never replaced, and what was done is undone.
    RenameRecord failed;
    // The first step succeeds, the second meets the existing "c". The step already done is taken
    // back, so "a" is there again.
    const std::vector<TransferProblem> problems = run({{"a", "x"}, {"b", "c"}}, &failed);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].text.find("were undone"), std::string::npos) << problems[0].text;
    // Nothing is left to undo, so the record must not offer the step that was taken back.
    EXPECT_TRUE(failed.done.empty());
    EXPECT_EQ(ListNames(folder), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(ReadFile(folder + "/c"), "C");
}
