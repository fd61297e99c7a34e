// The quick filter's matching: contained text, either case unless a capital
// was typed, wildcards, names beyond ASCII and names that are not UTF-8.
#include "panes/NameFilter.h"

#include <gtest/gtest.h>

TEST(NameFilterTest, NamesThatPassAndNamesThatDoNot)
{
    const struct {
        const char* typed;
        const char* name;
        bool passes;
    } cases[] = {
        {"", "anything", true},
        {"rep", "Report.pdf", true},          // either case while no capital is typed
        {"REP", "report.pdf", false},         // a capital makes the case count
        {"Rep", "Report.pdf", true},
        {"port", "report.pdf", true},         // anywhere in the name
        {"pdfx", "report.pdf", false},
        {"*.pdf", "report.pdf", true},
        {"*.pdf", "report.pdf.bak", true},    // the pattern matches anywhere
        {"r*t.p", "report.pdf", true},
        {"r*t.x", "report.pdf", false},
        {"r?port", "report", true},
        {"r??port", "report", false},
        {"caf?", "caf\xc3\xa9", true},        // "?" takes a whole character
        {"caf??", "caf\xc3\xa9", false},
        {"\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89.txt", true}, // "été" folds "ÉTÉ"
        {"\xc3\x89t\xc3\xa9", "\xc3\xa9t\xc3\xa9", false},    // a capital É counts
        {"ab", "x\xff" "AB", true},           // bytes that are not UTF-8 stay as they are
        {"\xff", "x\xff", true},
        {"**", "whatever", true},
        {"a*", "b", false},
        {"*a*b*c", "xaxbxc", true},
        {"*a*b*c", "xaxcxb", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NameFilter(c.typed).Matches(c.name), c.passes) << "'" << c.typed << "' on '" << c.name << "'";
    EXPECT_TRUE(NameFilter("").Empty());
    EXPECT_TRUE(NameFilter("***").Empty());
}
