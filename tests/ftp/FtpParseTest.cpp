// The reply reader and the listing parser, on bytes chosen to show their faults.
#include "ftp/FtpListing.h"
#include "ftp/FtpReply.h"

#include <gtest/gtest.h>

namespace {
// Takes replies until the reader has no further complete one. It stops in the same way on an
// error, so callers have to notice that from the number of replies.
std::vector<FtpReply> ReadAll(FtpReplyReader& r)
{
    std::vector<FtpReply> out;
    FtpReply reply;
    while (r.Next(reply) == FtpReplyReader::Status::Reply)
        out.push_back(reply);
    return out;
}
} // namespace

// A multi-line greeting, then a 150 followed by an empty line (which carries
// nothing) and a 226, together: split at every byte, the reader gives the same
// three replies as from one chunk.
TEST(FtpReplyReader, ChunkingNeverChangesTheReplies)
{
    // The two middle lines are traps: one starts with "220-" and the other with a blank before the
    // code. Only "220" followed by a blank at the start of a line ends the greeting.
    const std::string bytes = "220-Welcome\r\n220-  220 is not the end\r\n 220 nor this\r\n220 ready\r\n"
                              "150 Opening (5 bytes)\r\n\r\n226 Transfer complete\r\n";
    // Both ends are included, so the first and last rounds feed one empty chunk. Others split a
    // code, or a carriage return from its line feed.
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
        FtpReplyReader r;
        r.Feed(std::string_view(bytes).substr(0, cut));
        // Replies completed by the first part are taken before the second is fed, so the reader
        // has to carry an unfinished reply from one call to the next.
        std::vector<FtpReply> got = ReadAll(r);
        r.Feed(std::string_view(bytes).substr(cut));
        for (FtpReply& x : ReadAll(r))
            got.push_back(x);
        // The empty line after the 150 must not count as a fourth reply.
        ASSERT_EQ(got.size(), 3u) << "cut at " << cut;
        EXPECT_EQ(got[0].code, 220);
        EXPECT_EQ(got[0].text, "220-Welcome\r\n220-  220 is not the end\r\n 220 nor this\r\n220 ready\r\n");
        EXPECT_EQ(got[1].code, 150);
        EXPECT_EQ(got[2].code, 226);
        EXPECT_EQ(got[2].text, "226 Transfer complete\r\n");
    }
}

// Input that is too long or malformed has to end in an error instead of a wait for more bytes.
TEST(FtpReplyReader, BoundsAndMalformedRepliesFail)
{
    struct Case {
        const char* what;
        std::string bytes;
    };
    // The first case has no line feed at all, so the bound must work on an unfinished line. In the
    // second each line is short and only the sum passes the bound, as the closing "220 " never
    // comes.
    const Case cases[] = {
        {"line over 64 KiB", "220 " + std::string(FtpReplyReader::kMaxLine, 'a')},
        {"endless multi-line reply", "220-x\r\n" + [] {
             std::string s;
             while (s.size() <= FtpReplyReader::kMaxReply)
                 s += "more of the same\r\n";
             return s;
         }()},
        {"no code", "hello there\r\n"},
        {"code of two digits", "22 ready\r\n"},
        {"code glued to text", "220ready\r\n"},
    };
    for (const Case& c : cases) {
        FtpReplyReader r;
        FtpReply reply;
        // Fed in pieces of 4096 bytes with a read after each, as from a socket, so the error may
        // come long before the input ends.
        for (size_t i = 0; i < c.bytes.size(); i += 4096) {
            r.Feed(std::string_view(c.bytes).substr(i, 4096));
            if (r.Next(reply) == FtpReplyReader::Status::Error)
                break;
        }
        // Asked once more after the error: the failure must last and not turn into a request for
        // more data.
        EXPECT_EQ(r.Next(reply), FtpReplyReader::Status::Error) << c.what;
    }
}

TEST(FtpListing, UnixAndDosLines)
{
    struct Case {
        const char* line;
        const char* name;   // nullptr: no entry
        const char* size;
        const char* date;
        bool dir;
        const char* target;
    };
    // The lines vary one thing at a time. One blank parts the date from the name and further
    // blanks belong to the name; a trailing carriage return does not. A missing group column, a
    // device's "4, 1" in place of a size and a "+" after the mode must not shift the other
    // columns. Where the name itself looks like a date, the first date counts.
    const Case cases[] = {
        {"drwxr-xr-x   2 ftp ftp 4096 Jan  5 12:00 pub", "pub", "4096", "Jan  5 12:00", true, ""},
        {"-rw-r--r--   1 ftp ftp 12 Jan  5  2023 my file.txt", "my file.txt", "12", "Jan  5  2023", false, ""},
        {"-rw-r--r--   1 ftp ftp 12 Jan  5  2023  leading blank", " leading blank", "12", "Jan  5  2023", false, ""},
        {"-rw-r--r--   1 1000 1000 7 Dec 31 23:59 two  blanks  inside\r", "two  blanks  inside", "7",
         "Dec 31 23:59", false, ""},
        {"lrwxrwxrwx   1 ftp ftp 3 Mar  1 09:15 link -> target dir", "link", "3", "Mar  1 09:15", false,
         "target dir"},
        {"-rw-r--r--   1 owner 99 Feb 29 10:00 nogroup", "nogroup", "99", "Feb 29 10:00", false, ""},
        {"crw-rw----   1 root tty 4, 1 Jun  2 08:00 tty1", "tty1", "4, 1", "Jun  2 08:00", false, ""},
        {"drwxr-xr-x+  3 a b 4096 Jan  5 12:00 acl", "acl", "4096", "Jan  5 12:00", true, ""},
        {"-rw-r--r--   1 ftp ftp 5 Jan  5 12:00 Jan  5 12:00 x", "Jan  5 12:00 x", "5", "Jan  5 12:00", false, ""},
        {"01-05-23  12:00PM       <DIR>          Program Files", "Program Files", "<DIR>", "01-05-23  12:00PM",
         true, ""},
        {"01-05-2023  09:30  1234 report.doc", "report.doc", "1234", "01-05-2023  09:30", false, ""},
        {"total 12", nullptr, "", "", false, ""},
        {"drwxr-xr-x   2 ftp ftp 4096 Jan  5 12:00 .", nullptr, "", "", false, ""},
        {"drwxr-xr-x   2 ftp ftp 4096 Jan  5 12:00 ..", nullptr, "", "", false, ""},
        {"drwxr-xr-x   2 ftp ftp 4096 Jan  5 12:00", nullptr, "", "", false, ""},
        {"", nullptr, "", "", false, ""},
    };
    for (const Case& c : cases) {
        FtpListEntry e;
        bool ok = ParseFtpListLine(c.line, e);
        // The line is shown on failure, as the cases have no names of their own. Refused lines
        // have a null name, so they must not reach the comparisons below.
        ASSERT_EQ(ok, c.name != nullptr) << c.line;
        if (!ok)
            continue;
        EXPECT_EQ(e.name, c.name) << c.line;
        // Size and date are compared as the server wrote them, since "<DIR>" and "4, 1" have no
        // plain number.
        EXPECT_EQ(e.sizeText, c.size) << c.line;
        EXPECT_EQ(e.dateText, c.date) << c.line;
        EXPECT_EQ(e.isDir, c.dir) << c.line;
        EXPECT_EQ(e.linkTarget, c.target) << c.line;
    }
}

// The first line is an entry when the server sends no "total" line (pyftpdlib
// does not); a last line without a line feed is still read.
TEST(FtpListing, FirstAndLastLinesCount)
{
    auto rows = ParseFtpListing("-rw-r--r-- 1 a b 1 Jan  5 12:00 first\r\n"
                                "-rw-r--r-- 1 a b 22 Jan  5 12:00 last");
    // Two rows prove that the parser does not skip the first line unseen as a "total" line.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "first");
    EXPECT_EQ(rows[1].name, "last");
    EXPECT_EQ(rows[1].size, 22);
}

TEST(FtpListing, PlainNames)
{
    // Dots are harmless within a longer name; just "." and ".." as whole names are refused.
    for (const char* good : {"a", "my file", "..a", "a..", ".hidden", " "})
        EXPECT_TRUE(FtpIsPlainName(good)) << good;
    // These are std::string because of the last one: built with length 3 it keeps its zero byte,
    // while a C string would end after "a" and pass as plain.
    for (std::string bad : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                            std::string("/etc"), std::string("../x"), std::string("a\nb"), std::string("a\0b", 3)})
        EXPECT_FALSE(FtpIsPlainName(bad)) << bad;
}

// MLSD lines: names taken after the facts' blank whatever they hold (blanks,
// ";", "=", "../x" stays a name for FtpIsPlainName to refuse), the folder and its
// parent skipped, exact sizes and UTC times, modes, links; lines without facts
// or over the bound give nothing.
TEST(FtpMlsd, Lines)
{
    // Eleven lines. Besides the folder and its parent, the one without facts, the one without a
    // type and the overlong one give no entry, which leaves six.
    const std::string text =
        "type=cdir;modify=20270103230800; .\r\n"
        "type=pdir; ..\r\n"
        "type=file;size=1234567890123;modify=20270103230805;UNIX.mode=0640; a file; with=odd ;bytes\r\n"
        "Type=DIR;Modify=19700101000000.123;unix.mode=755; sub\r\n"
        "type=OS.unix=slink:/etc/passwd;size=11; link\r\n"
        "type=file;size=3; ../escape\r\n"
        "no facts here\r\n"
        "size=3; untyped\r\n"
        "type=file;size=9x;modify=2027; bad values\r\n"
        "type=file; " + std::string(kMaxListLine, 'n') + "\r\n"
        "type=file;size=1;  leading blank";
    // Counts the lines dropped for their length, so a caller can tell a cut listing from a
    // complete one.
    size_t tooLong = 0;
    const std::vector<FtpListEntry> e = ParseMlsdListing(text, &tooLong);
    EXPECT_EQ(tooLong, 1u);
    ASSERT_EQ(e.size(), 6u);
    EXPECT_EQ(e[0].name, "a file; with=odd ;bytes");
    EXPECT_EQ(e[0].size, 1234567890123);
    EXPECT_EQ(e[0].mtime, 1799017685);   // 2027-01-03 23:08:05 UTC
    // Mode 0640 in octal: 6 gives "rw-", 4 gives "r--", 0 gives "---", with "-" in front for a
    // file.
    EXPECT_EQ(e[0].permText, "-rw-r-----");
    EXPECT_FALSE(e[0].isDir);
    EXPECT_EQ(e[1].name, "sub");
    EXPECT_TRUE(e[1].isDir);
    // The fraction of a second is dropped. 0 is a real time here, the start of 1970, and differs
    // from the -1 of an unknown one. This line also has its fact names and type in other letter
    // case.
    EXPECT_EQ(e[1].mtime, 0);
    EXPECT_EQ(e[1].permText, "drwxr-xr-x");
    EXPECT_EQ(e[2].name, "link");
    EXPECT_TRUE(e[2].isLink);
    // The target is the part of the type fact after "slink:".
    EXPECT_EQ(e[2].linkTarget, "/etc/passwd");
    EXPECT_EQ(e[3].name, "../escape");
    EXPECT_FALSE(FtpIsPlainName(e[3].name));
    EXPECT_EQ(e[4].name, "bad values");
    // "9x" is no number and "2027" no full time. Both become -1, but the entry stays, because its
    // name is good.
    EXPECT_EQ(e[4].size, -1);
    EXPECT_EQ(e[4].mtime, -1);
    // The first blank ends the facts and the second is part of the name. The line has no line feed
    // and still counts.
    EXPECT_EQ(e[5].name, " leading blank");
}

// The 229 reply: the port between the delimiters, nothing else.
TEST(FtpEpsv, Reply)
{
    // The delimiter may be another character than "|", as in "(!!!1!)", but not a digit:
    // "(111121)" could not be read without doubt. Ports 0 and 65536 lie just outside the range,
    // and a reply with the protocol and address filled in is refused.
    const struct {
        const char* reply;
        int port;   // -1: refused
    } cases[] = {
        {"229 Entering Extended Passive Mode (|||6446|)\r\n", 6446},
        {"229 ok (!!!1!)", 1},
        {"229 (|||65535|)", 65535},
        {"229 (|||65536|)", -1},
        {"229 (|||0|)", -1},
        {"229 (|1|127.0.0.1|21|)", -1},
        {"229 (|||12|", -1},
        {"229 (111121)", -1},
        {"229 no parenthesis", -1},
        {"229 (|||12a|)", -1},
    };
    for (const auto& c : cases) {
        // Compared only after a success, so the cases do not fix what a refused reply leaves in
        // it.
        uint16_t port = 0;
        EXPECT_EQ(ParseEpsvReply(c.reply, port), c.port >= 0) << c.reply;
        if (c.port >= 0)
            EXPECT_EQ(port, c.port) << c.reply;
    }
}
