// The viewer's file pager: line boundaries, long lines, and how bytes are shown.
#include "info/TextPager.h"
#include "support/Fixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <random>

using namespace testsupport;

namespace {
// Tests the pager by walking files line by line and by jumping to offsets, and checks that both
// ways agree. AllLines starts at offset 0 and follows the next start that Line reports until it
// reaches the size of the file. The starts it collects are the reference for LineStart and
// PreviousLine. The last test covers DisplayText, which needs no open file.
std::vector<std::string> AllLines(TextPager& pager, std::vector<int64_t>* starts = nullptr)
{
    std::vector<std::string> lines;
    for (int64_t start = 0; start < pager.Size();) {
        int64_t next = 0;
        lines.push_back(pager.Line(start, &next));
        if (starts)
            starts->push_back(start);
        // Each line has to take up at least one byte, or the walk would never end.
        EXPECT_GT(next, start);
        start = next;
    }
    return lines;
}
} // namespace

TEST(TextPager, LinesAndTheirStarts)
{
    const std::string path = MakeTempFolder("pager") + "/text";
    const int64_t M = TextPager::kMaxLineBytes;
    std::string content = "one\r\ntwo\n\nlast-without-newline";
    content = std::string("") + content;
    // A line longer than the limit continues as new lines; one of exactly the limit.
    const std::string longLine(2 * M + 5, 'x');
    const std::string exact(M, 'y');
    content += "\n" + longLine + "\n" + exact + "\nend\n";
    WriteFile(path, content);

    TextPager pager;
    ASSERT_TRUE(pager.Open(path));
    std::vector<int64_t> starts;
    const auto lines = AllLines(pager, &starts);
    // The long line of 2 * M + 5 bytes comes as M, M and 5 bytes. The line of exactly M bytes is
    // cut before its newline, so that newline then reads as an empty line of its own.
    const std::vector<std::string> expected = {"one", "two", "", "last-without-newline", std::string(M, 'x'),
        std::string(M, 'x'), "xxxxx", exact, "", "end"};
    EXPECT_EQ(lines, expected);

    // Every byte maps back to the start of the line that holds it.
    for (size_t i = 0; i < starts.size(); ++i) {
        // The end includes the line's terminator, so end - 1 tests that a newline belongs to the
        // line it ends.
        const int64_t end = i + 1 < starts.size() ? starts[i + 1] : pager.Size();
        for (int64_t offset : {starts[i], (starts[i] + end) / 2, end - 1})
            EXPECT_EQ(pager.LineStart(offset), starts[i]) << "offset " << offset;
        // The first line has none before it, which is reported as -1.
        EXPECT_EQ(pager.PreviousLine(starts[i]), i == 0 ? -1 : starts[i - 1]);
    }
}

TEST(TextPager, RandomContentRoundTrips)
{
    // Newlines at random places, across block boundaries: walking forward and
    // looking lines up by offset agree, and the lines hold every byte.
    std::mt19937 rng(7);
    std::string content;
    // Three blocks of data make lines cross block boundaries.
    while (content.size() < 3 * TextPager::kBlockBytes) {
        // Lengths run from 0 to 299, so empty lines occur. They have to stay below kMaxLineBytes,
        // since a split line would add a newline to the joined text.
        const int length = int(rng() % 300);
        content += std::string(size_t(length), char('a' + rng() % 26)) + "\n";
    }
    const std::string path = MakeTempFolder("pager") + "/random";
    WriteFile(path, content);
    TextPager pager;
    ASSERT_TRUE(pager.Open(path));
    std::vector<int64_t> starts;
    std::string joined;
    for (const auto& line : AllLines(pager, &starts))
        joined += line + "\n";
    EXPECT_EQ(joined, content);
    for (int i = 0; i < 2000; ++i) {
        const int64_t offset = int64_t(rng() % content.size());
        // upper_bound finds the first start after the offset, and the one before it holds the
        // offset. With starts 0, 5 and 9, offset 6 finds 9 and steps back to 5. The first start is
        // 0, so there is always one to step back to.
        const auto it = std::upper_bound(starts.begin(), starts.end(), offset) - 1;
        ASSERT_EQ(pager.LineStart(offset), *it);
    }
}

TEST(TextPager, UnreadableAndEmptyFiles)
{
    TextPager pager;
    EXPECT_FALSE(pager.Open("/nonexistent/file"));
    EXPECT_EQ(pager.Size(), 0);
    EXPECT_FALSE(pager.Open(MakeTempFolder("dir")));
    const std::string empty = MakeTempFolder("pager") + "/empty";
    WriteFile(empty, "");
    // Unlike a missing file or a folder, an empty file opens, and the same pager can be used again
    // after failed attempts.
    ASSERT_TRUE(pager.Open(empty));
    EXPECT_TRUE(AllLines(pager).empty());
    // An offset past the end is accepted and gives 0 here.
    EXPECT_EQ(pager.LineStart(100), 0);
}

TEST(TextPager, DisplayTextEscapesWhatIsNotText)
{
    // Tabs fill up to the next multiple of eight columns: after "a" that takes 7 spaces, after
    // "1234567" just one. Neighbouring escaped bytes count as one run, while a plain character
    // between them starts a second.
    struct {
        std::string bytes;
        QString shown;
        int escapes;
    } cases[] = {
        {"plain", "plain", 0},
        {"a\tb", "a       b", 0},
        {"1234567\tx", "1234567 x", 0},
        {"caf\xc3\xa9", QString::fromUtf8("caf\xc3\xa9"), 0},
        {std::string("\x00\x01", 2), "\\x00\\x01", 1}, // one run
        {std::string("\x00-\x01", 3), "\\x00-\\x01", 2},
        {"\xff\xfe", "\\xFF\\xFE", 1},
        {"\xc3", "\\xC3", 1},            // a cut sequence
        {"\xc2\x85", "\\xC2\\x85", 1},    // a C1 control
        {"bell\x07", "bell\\x07", 1},
    };
    for (const auto& c : cases) {
        // A new list for each case, so the runs of earlier cases are not counted again.
        QList<std::pair<int, int>> escapes;
        EXPECT_EQ(TextPager::DisplayText(c.bytes, &escapes), c.shown) << c.shown.toStdString();
        EXPECT_EQ(escapes.size(), c.escapes) << c.shown.toStdString();
    }
}
