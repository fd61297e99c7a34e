/*
 * Turns the text of a directory listing into FtpListEntry values, one line at a time. Two loops
 * cut the text at line feeds, one for LIST and one for MLSD, and hand each line to a parser that
 * fills an entry or rejects the line, so a bad line costs only itself. LIST lines are tried in the
 * Unix format first, then in the DOS format; MLSD lines are read as facts followed by a name.
 * Nothing is remembered between lines or calls, and a line parser writes to its caller's entry
 * only once the line is accepted.
 */
#include "ftp/FtpListing.h"

#include "platform/PlainName.h"

#include <array>
#include <ctime>
#include <cctype>
#include <strings.h>

namespace {
// Offsets into the line instead of copied text, so that a parser can also take the stretch from
// one token to a later one with its blanks, as the date and a "4, 1" size need.
struct Token {
    size_t begin;
    size_t end;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool AllDigits(std::string_view s)
{
    // An empty text is not a number; std::stoi and std::stoll would throw on it.
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The first `max` blank-separated tokens of the line.
std::vector<Token> Tokens(std::string_view line, size_t max)
{
    std::vector<Token> out;
    size_t i = 0;
    while (out.size() < max) {
        while (i < line.size() && IsBlank(line[i]))
            ++i;
        if (i >= line.size())
            break;
        size_t b = i;
        while (i < line.size() && !IsBlank(line[i]))
            ++i;
        out.push_back({b, i});
    }
    return out;
}

bool IsMonth(std::string_view s)
{
    static constexpr std::array<const char*, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                            "jul", "aug", "sep", "oct", "nov", "dec"};
    // The length must be known first: a string_view need not end in NUL, and strncasecmp compares
    // three bytes.
    if (s.size() != 3)
        return false;
    for (const char* m : kMonths)
        if (strncasecmp(s.data(), m, 3) == 0)
            return true;
    return false;
}

bool IsDay(std::string_view s)
{
    if (!AllDigits(s) || s.size() > 2)
        return false;
    int d = std::stoi(std::string(s));
    return d >= 1 && d <= 31;
}

// "12:00", "1:05" or a year "2023".
bool IsTimeOrYear(std::string_view s)
{
    size_t colon = s.find(':');
    if (colon == std::string_view::npos)
        return s.size() == 4 && AllDigits(s);
    // Only the shape is checked, not the range of hours or minutes. In "1:05" the colon is at 1
    // and 4 - 1 - 1 = 2 digits follow it.
    return colon >= 1 && colon <= 2 && s.size() - colon - 1 == 2 && AllDigits(s.substr(0, colon)) &&
           AllDigits(s.substr(colon + 1));
}

bool IsPermissions(std::string_view s)
{
    // Ten characters are the type and three rwx groups; what follows them, such as an ACL "+", is
    // not looked at.
    if (s.size() < 10)
        return false;
    if (std::string_view("-dlcbpsDn?").find(s[0]) == std::string_view::npos)
        return false;
    for (size_t i = 1; i < 10; ++i)
        if (std::string_view("rwxsStTl-").find(s[i]) == std::string_view::npos)
            return false;
    return true;
}

int64_t SizeOf(std::string_view s)
{
    // Any 18 digits fit in int64_t, so std::stoll cannot throw for overflow.
    if (!AllDigits(s) || s.size() > 18)
        return -1;
    return std::stoll(std::string(s));
}

bool ParseUnix(std::string_view line, FtpListEntry& out)
{
    // Ten tokens reach the name in the longest form, a device with a group column: month at index
    // 6, time at 8, name at 9.
    std::vector<Token> t = Tokens(line, 10);
    auto text = [&](size_t i) { return line.substr(t[i].begin, t[i].end - t[i].begin); };
    if (t.size() < 7 || !IsPermissions(text(0)))
        return false;
    // The date is found by its shape, so that a missing group column or a
    // device's "major, minor" size still places the name right.
    size_t month = 0;
    // The search starts after the first three columns, which also leaves 0 free to mean "no date
    // found". The first match wins, so a file name that looks like a date cannot displace the real
    // one.
    for (size_t i = 3; i + 2 < t.size(); ++i) {
        if (IsMonth(text(i)) && IsDay(text(i + 1)) && IsTimeOrYear(text(i + 2))) {
            month = i;
            break;
        }
    }
    if (month == 0)
        return false;
    size_t nameStart = t[month + 2].end + 1;   // the one blank after time or year
    if (nameStart >= line.size())
        return false;
    std::string_view name = line.substr(nameStart);
    std::string_view perm = text(0);
    out = FtpListEntry();
    out.permText = std::string(perm.substr(0, 10));
    out.isDir = perm[0] == 'd';
    out.isLink = perm[0] == 'l';
    // An " -> " in the name of anything but a link belongs to the name and stays there.
    if (out.isLink) {
        size_t arrow = name.find(" -> ");
        if (arrow != std::string_view::npos) {
            out.linkTarget = std::string(name.substr(arrow + 4));
            name = name.substr(0, arrow);
        }
    }
    out.name = std::string(name);
    std::string_view size = text(month - 1);
    // In "crw-rw-rw- 1 root root 4, 1 Jan 5 12:00 x" the month is token 6, token 4 is "4," and the
    // size text becomes "4, 1". With month >= 5 the token looked at lies behind the first three
    // columns.
    if (month >= 5 && line[t[month - 2].end - 1] == ',') // "4, 1": major, minor
        out.sizeText = std::string(line.substr(t[month - 2].begin, t[month - 1].end - t[month - 2].begin));
    else
        out.sizeText = std::string(size);
    out.size = SizeOf(size);
    // SizeOf saw only the minor number, 1 in "4, 1", which is no size.
    if (out.sizeText.find(',') != std::string::npos)
        out.size = -1;
    out.dateText = std::string(line.substr(t[month].begin, t[month + 2].end - t[month].begin));
    return true;
}

// "01-05-23  12:00PM       <DIR>          name", "01-05-2023  12:00  1234 name".
bool ParseDos(std::string_view line, FtpListEntry& out)
{
    std::vector<Token> t = Tokens(line, 3);
    if (t.size() < 3)
        return false;
    auto text = [&](size_t i) { return line.substr(t[i].begin, t[i].end - t[i].begin); };
    std::string_view date = text(0);
    // The length is tested first because the fixed positions 2 and 5 are read next; the rest from
    // 6 on is a year of two or four digits.
    if (!(date.size() == 8 || date.size() == 10) || date[2] != '-' || date[5] != '-' ||
        !AllDigits(date.substr(0, 2)) || !AllDigits(date.substr(3, 2)) || !AllDigits(date.substr(6)))
        return false;
    std::string_view time = text(1);
    if (time.size() > 2 && (time.substr(time.size() - 2) == "AM" || time.substr(time.size() - 2) == "PM"))
        time = time.substr(0, time.size() - 2);
    // IsTimeOrYear also accepts a bare year such as "2023", so the colon is asked for separately.
    if (!IsTimeOrYear(time) || time.find(':') == std::string_view::npos)
        return false;
    std::string_view size = text(2);
    bool dir = size == "<DIR>";
    if (!dir && !AllDigits(size))
        return false;
    // Blanks before the name are column padding here and are skipped, whereas ParseUnix keeps all
    // but the first.
    size_t i = t[2].end;
    while (i < line.size() && IsBlank(line[i]))
        ++i;
    if (i >= line.size())
        return false;
    out = FtpListEntry();
    out.name = std::string(line.substr(i));
    out.sizeText = std::string(size);
    out.size = dir ? -1 : SizeOf(size);
    out.dateText = std::string(line.substr(t[0].begin, t[1].end - t[0].begin));
    out.permText.assign(1, dir ? 'd' : '-');
    out.isDir = dir;
    return true;
}
} // namespace

bool ParseFtpListLine(std::string_view line, FtpListEntry& out)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (line.size() > kMaxListLine)
        return false;
    // A separate entry, because the name can still be rejected after a parser has succeeded, and
    // `out` must then stay as it was.
    FtpListEntry e;
    if (!ParseUnix(line, e) && !ParseDos(line, e))
        return false;
    if (e.name.empty() || e.name == "." || e.name == "..")
        return false;
    out = std::move(e);
    return true;
}

std::vector<FtpListEntry> ParseFtpListing(std::string_view text, size_t* tooLong)
{
    std::vector<FtpListEntry> out;
    if (tooLong)
        *tooLong = 0;
    while (!text.empty()) {
        size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        // The carriage return is left out of the length, just as ParseFtpListLine drops it before
        // its own test: 8192 bytes plus "\r" are not too long.
        if (tooLong && line.size() - (!line.empty() && line.back() == '\r') > kMaxListLine)
            ++*tooLong;
        FtpListEntry e;
        if (ParseFtpListLine(line, e))
            out.push_back(std::move(e));
        // A last line without a line feed has been parsed by now; only then does the loop end.
        if (lf == std::string_view::npos)
            break;
        text.remove_prefix(lf + 1);
    }
    return out;
}

bool FtpIsPlainName(std::string_view name)
{
    // A line break inside a name would end an FTP command early, so CR and LF are ruled out on top
    // of the general test.
    return IsPlainName(name) && name.find_first_of("\r\n") == std::string_view::npos;
}

namespace {
bool EqualsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// "YYYYMMDDHHMMSS[.sss]" (RFC 3659 2.3), UTC; -1 when it is not one.
int64_t TimeVal(std::string_view v)
{
    // The 14 digits are checked before num() turns them into numbers without a test of its own; a
    // fraction after them is ignored.
    if (v.size() < 14 || !AllDigits(v.substr(0, 14)))
        return -1;
    auto num = [&](size_t at, size_t n) {
        int x = 0;
        for (size_t i = 0; i < n; ++i)
            x = x * 10 + (v[at + i] - '0');
        return x;
    };
    std::tm tm{};
    tm.tm_year = num(0, 4) - 1900;
    tm.tm_mon = num(4, 2) - 1;
    tm.tm_mday = num(6, 2);
    tm.tm_hour = num(8, 2);
    tm.tm_min = num(10, 2);
    tm.tm_sec = num(12, 2);
    // Second 60 is allowed for a leap second; timegm carries it into the next minute.
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
        tm.tm_sec > 60)
        return -1;
    return int64_t(timegm(&tm));
}

// Walks the nine permission bits from the owner's read bit (0400) down: 0644 with kind '-' gives
// "-rw-r--r--".
std::string ModeText(unsigned mode, char kind)
{
    std::string text(1, kind);
    const char* rwx = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i)
        text += (mode & (0400u >> i)) ? rwx[i] : '-';
    return text;
}

bool ParseMlsdLine(std::string_view line, FtpListEntry& out)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (line.size() > kMaxListLine)
        return false;
    // The first blank ends the facts, so later blanks, even one directly after it, are part of the
    // name. A blank at position 0 means there are no facts.
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos || blank == 0)
        return false;
    std::string_view facts = line.substr(0, blank);
    FtpListEntry e;
    e.name = std::string(line.substr(blank + 1));
    if (e.name.empty() || e.name == "." || e.name == "..")
        return false;
    bool typed = false;
    int mode = -1;
    while (!facts.empty()) {
        const size_t semi = facts.find(';');
        std::string_view fact = facts.substr(0, semi);
        facts = semi == std::string_view::npos ? std::string_view() : facts.substr(semi + 1);
        // Only the first "=" splits a fact: "type=OS.unix=slink:x" has the value
        // "OS.unix=slink:x".
        const size_t eq = fact.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::string_view name = fact.substr(0, eq);
        const std::string_view value = fact.substr(eq + 1);
        if (EqualsNoCase(name, "type")) {
            typed = true;
            if (EqualsNoCase(value, "cdir") || EqualsNoCase(value, "pdir"))
                return false;
            e.isDir = EqualsNoCase(value, "dir");
            // "OS.unix=slink:target" (RFC 3659 7.5.1's OS-specific types).
            if (value.size() >= 13 && EqualsNoCase(value.substr(0, 13), "OS.unix=slink")) {
                e.isLink = true;
                if (value.size() > 14 && value[13] == ':')
                    e.linkTarget = std::string(value.substr(14));
            } else if (EqualsNoCase(value, "OS.unix=symlink")) {
                e.isLink = true;
            }
        } else if (EqualsNoCase(name, "size") && AllDigits(value) && value.size() <= 18) {
            e.sizeText = std::string(value);
            e.size = SizeOf(value);
        } else if (EqualsNoCase(name, "modify")) {
            e.mtime = TimeVal(value);
        } else if (EqualsNoCase(name, "UNIX.mode") && !value.empty() && value.size() <= 6) {
            // Six digits at most keep the value small. "100644" loses its file type bits through
            // the mask and leaves 0644.
            unsigned m = 0;
            bool octal = true;
            for (char c : value) {
                octal = octal && c >= '0' && c <= '7';
                m = m * 8 + unsigned(c - '0');
            }
            if (octal)
                mode = int(m & 07777);
        }
    }
    // Without a type the line could not be told to be a file, a folder or the listed folder
    // itself, so it gives no entry.
    if (!typed)
        return false;
    const char kind = e.isLink ? 'l' : e.isDir ? 'd' : '-';
    e.permText = mode >= 0 ? ModeText(unsigned(mode), kind) : std::string(1, kind);
    // Done after the loop because facts may come in any order, and a size sent for a folder must
    // not survive.
    if (e.isDir) {
        e.sizeText = "<DIR>";
        e.size = -1;
    }
    // A negative time, unknown or before 1970, leaves dateText empty. The text is in the local
    // time zone while mtime stays UTC.
    if (e.mtime >= 0) {
        const time_t t = time_t(e.mtime);
        std::tm local{};
        char buf[32];
        if (localtime_r(&t, &local) && std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &local))
            e.dateText = buf;
    }
    out = std::move(e);
    return true;
}
} // namespace

std::vector<FtpListEntry> ParseMlsdListing(std::string_view text, size_t* tooLong)
{
    std::vector<FtpListEntry> out;
    if (tooLong)
        *tooLong = 0;
    while (!text.empty()) {
        size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (tooLong && line.size() - (!line.empty() && line.back() == '\r') > kMaxListLine)
            ++*tooLong;
        FtpListEntry e;
        if (ParseMlsdLine(line, e))
            out.push_back(std::move(e));
        if (lf == std::string_view::npos)
            break;
        text.remove_prefix(lf + 1);
    }
    return out;
}
