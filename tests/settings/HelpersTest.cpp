/*
 * Pins down the helpers that turn numbers, sizes and text into strings and back.
 */
#include "settings/zstring.h"

#include <gtest/gtest.h>

TEST(Helpers, ItoaAndAtoi)
{
    EXPECT_EQ(pt::itoa(0), "0");
    EXPECT_EQ(pt::itoa(-42), "-42");
    EXPECT_EQ(pt::itoa(1234567890123LL), "1234567890123");
    // Only leading digits count: "12ab" gives 12, while a sign, space or letter in front gives 0.
    struct { const char* text; int32_t value; } cases[] = {
        {"007", 7}, {"x1", 0}, {"12ab", 12}, {"-5", 0}, {" 5", 0}, {"", 0}, {"300", 300}};
    for (const auto& c : cases)
        EXPECT_EQ(pt::atoi(c.text), c.value) << c.text;
}

TEST(Helpers, FtoaTruncates)
{
    // Rounding would give 12.8 here and 0.1 on the next line.
    EXPECT_EQ(pt::ftoa(12.75f, 1), "12.7");
    EXPECT_EQ(pt::ftoa(0.05, 1), "0.0");
    EXPECT_EQ(pt::ftoa(1.0625, 2), "1.06");
}

TEST(Helpers, SizeStringThresholdsAreStrict)
{
    // A unit starts one byte past its limit: 1024 stays in bytes, 1025 / 1024 is cut to 1 K.
    struct { int64_t size; const char* text; } cases[] = {{0, "0 Bytes"}, {1024, "1024 Bytes"}, {1025, "1 K"},
        {1048576, "1024 K"}, {1048577, "1 M"}, {1073741824LL, "1024 M"}, {1073741825LL, "1 G"},
        {2147483648LL, "2 G"}, {3221225472LL, "3 G"}};
    for (const auto& c : cases)
        EXPECT_EQ(pt::GetSizeString(c.size), c.text) << c.size;
}

TEST(Helpers, ReplaceAll)
{
    EXPECT_EQ(pt::ReplaceAll("ab", "x", "ababc"), "xxc");
    EXPECT_EQ(pt::ReplaceAll("zz", "x", "ababc"), "ababc");
    EXPECT_EQ(pt::ReplaceAll("aa", "a", "aaaa"), "aa"); // no overlaps, no rescans
}
