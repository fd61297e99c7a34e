// Comparing folders: what differs agrees with diff -rq on the same trees, the
// marks of two and three folders, the time tolerance, and the plan of a
// synchronisation under each rule.
#include "fileops/FolderCompare.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>

using namespace testsupport;

namespace {
constexpr std::time_t kT = 1600000000;

std::string Shell(const std::string& command)
{
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe.get()))
        out.append(buffer, n);
    return out;
}

// Two trees with an entry of every case: equal, newer on the left, older on
// the left, of other content (same size and time), other size, only on one
// side, a folder only on one side, a file against a folder, links.
void MakeTrees(const std::string& left, const std::string& right)
{
    for (const std::string& root : {left, right}) {
        MakeFolder(root + "/sub");
        MakeFolder(root + "/same-folder");
        MakeFile(root + "/same-folder/x", 10, kT);
        WriteFile(root + "/equal.txt", "equal");
        SetMTime(root + "/equal.txt", kT);
        MakeFile(root + "/sub/deep-equal", 300, kT);
        MakeLink("equal.txt", root + "/link");
    }
    WriteFile(left + "/newer.txt", "new");
    SetMTime(left + "/newer.txt", kT + 100);
    WriteFile(right + "/newer.txt", "old");
    SetMTime(right + "/newer.txt", kT);
    WriteFile(left + "/older.txt", "old");
    SetMTime(left + "/older.txt", kT);
    WriteFile(right + "/older.txt", "new");
    SetMTime(right + "/older.txt", kT + 100);
    WriteFile(left + "/sub/content", "aaaa");
    WriteFile(right + "/sub/content", "aaab");
    SetMTime(left + "/sub/content", kT);
    SetMTime(right + "/sub/content", kT + 1); // within the tolerance
    MakeFile(left + "/size", 10, kT);
    MakeFile(right + "/size", 11, kT);
    WriteFile(left + "/left-only", "l");
    MakeFolder(right + "/right-folder");
    MakeFile(right + "/right-folder/inner", 5);
    WriteFile(left + "/kind", "file");
    MakeFolder(right + "/kind");
    MakeLink("elsewhere", left + "/other-link");
    MakeLink("equal.txt", right + "/other-link");
}

std::set<std::string> Differing(const FolderComparison& c)
{
    std::set<std::string> out;
    for (const ComparedEntry& e : c.entries)
        if (e.differs)
            out.insert(e.name);
    return out;
}
} // namespace

TEST(FolderCompareTest, WhatDiffersByContentIsWhatDiffSays)
{
    const std::string left = MakeTempFolder("cmp-l"), right = MakeTempFolder("cmp-r");
    MakeTrees(left, right);
    const FolderComparison c = CompareFolders({left, right}, {2, true, true});
    EXPECT_TRUE(c.problems.empty());

    // diff names the topmost entry only on one side, and every pair that differs.
    std::set<std::string> fromDiff;
    const std::string out = Shell("diff -rq --no-dereference '" + left + "' '" + right + "'");
    size_t start = 0;
    while (start < out.size()) {
        const std::string line = out.substr(start, out.find('\n', start) - start);
        start += line.size() + 1;
        if (line.rfind("Only in ", 0) == 0) {
            const size_t colon = line.find(": ");
            std::string folder = line.substr(8, colon - 8);
            folder = folder.size() > left.size() ? folder.substr(left.size() + 1) : "";
            fromDiff.insert((folder.empty() ? "" : folder + "/") + line.substr(colon + 2));
        } else {
            const size_t at = line.find(left + "/") + left.size() + 1;
            fromDiff.insert(line.substr(at, line.find(' ', at) - at));
        }
    }
    std::set<std::string> ours = Differing(c);
    ours.erase("right-folder/inner"); // diff stops at the folder only on one side
    ours.erase("newer.txt");          // differs in time (and content: diff sees that)
    ours.erase("older.txt");
    fromDiff.erase("newer.txt");
    fromDiff.erase("older.txt");
    EXPECT_EQ(ours, fromDiff);
    EXPECT_TRUE(Differing(c).count("newer.txt") && Differing(c).count("older.txt"));

    // Without contents, the bytes of files alike in size and time are trusted.
    const FolderComparison quick = CompareFolders({left, right}, {2, false, true});
    EXPECT_FALSE(Differing(quick).count("sub/content"));
    // A tolerance of none tells the second apart.
    EXPECT_TRUE(Differing(CompareFolders({left, right}, {0, false, true})).count("sub/content"));
    // Without sub-folders, nothing below is looked at.
    EXPECT_TRUE(Differing(CompareFolders({left, right}, {2, true, false})).count("sub") == 0);
}

TEST(FolderCompareTest, EachFolderMarksWhatTheOthersLackOrHoldOtherwise)
{
    const std::string a = MakeTempFolder("m-a"), b = MakeTempFolder("m-b"), c = MakeTempFolder("m-c");
    MakeTrees(a, b);
    using Names = std::vector<std::string>;
    const FolderComparison two = CompareFolders({a, b}, {2, true, true});
    EXPECT_EQ(two.marks[0], (Names{"kind", "left-only", "newer.txt", "older.txt", "other-link", "size", "sub"}));
    EXPECT_EQ(two.marks[1], (Names{"kind", "newer.txt", "older.txt", "other-link", "right-folder", "size", "sub"}));

    // A third folder holding only equal.txt: everything else is missing there.
    WriteFile(c + "/equal.txt", "equal");
    SetMTime(c + "/equal.txt", kT);
    const FolderComparison three = CompareFolders({a, b, c}, {2, false, false});
    EXPECT_EQ(three.marks[2], Names{});
    EXPECT_EQ(std::count(three.marks[0].begin(), three.marks[0].end(), "equal.txt"), 0);
    EXPECT_EQ(std::count(three.marks[0].begin(), three.marks[0].end(), "same-folder"), 1);
    EXPECT_EQ(std::count(three.marks[1].begin(), three.marks[1].end(), "link"), 1);
}

TEST(FolderCompareTest, SyncPlansFollowTheRule)
{
    const std::string left = MakeTempFolder("s-l"), right = MakeTempFolder("s-r");
    MakeTrees(left, right);
    const FolderComparison c = CompareFolders({left, right}, {2, true, true});
    auto describe = [](const SyncPlan& plan) {
        std::vector<std::string> out;
        for (const SyncAction& a : plan.actions)
            out.push_back(std::string(a.leftToRight ? "> " : "< ") + a.name + (a.replaces ? " (replaces)" : ""));
        for (const std::string& name : plan.unsettled)
            out.push_back("? " + name);
        return out;
    };
    using Lines = std::vector<std::string>;
    EXPECT_EQ(describe(PlanSync(c, SyncRule::NewerWins, 2)),
              (Lines{"> left-only", "> newer.txt (replaces)", "< older.txt (replaces)", "< right-folder", "? kind",
                     "? other-link", "? size", "? sub/content"}));
    EXPECT_EQ(describe(PlanSync(c, SyncRule::RightWins, 2)),
              (Lines{"> left-only", "< newer.txt (replaces)", "< older.txt (replaces)", "< other-link (replaces)",
                     "< right-folder", "< size (replaces)", "< sub/content (replaces)", "? kind"}));
}
