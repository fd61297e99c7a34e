#include "panes/NameFilter.h"

#include <QString>

#include <cstring>

namespace {
inline char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; }

bool HasCapital(std::string_view typed)
{
    const QString text = QString::fromUtf8(typed.data(), qsizetype(typed.size()));
    for (const QChar c : text)
        if (c.isUpper())
            return true;
    return false;
}

std::string Fold(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size())).toCaseFolded().toStdString();
}

// The length of the UTF-8 sequence at `s[i]` (a stray byte counts as one).
size_t SequenceLength(std::string_view s, size_t i)
{
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (i + n > s.size())
        return 1;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
            return 1;
    return n;
}

// Whether `name` contains `needle`, ASCII letters folded when `fold`.
bool Contains(std::string_view name, std::string_view needle, bool fold)
{
    if (needle.size() > name.size())
        return false;
    if (!fold)
        return name.find(needle) != std::string_view::npos;
    const char first = needle[0];
    const char other = first >= 'a' && first <= 'z' ? char(first - ('a' - 'A')) : first;
    const size_t last = name.size() - needle.size();
    for (size_t i = 0; i <= last; ++i) {
        if (name[i] != first && name[i] != other)
            continue;
        size_t k = 1;
        while (k < needle.size() && FoldAscii(name[i + k]) == needle[k])
            ++k;
        if (k == needle.size())
            return true;
    }
    return false;
}

// Whether `name` matches `*pattern*` ("*" any run, "?" one sequence), ASCII
// letters folded when `fold`; the usual backtracking over the last star.
bool Glob(std::string_view name, std::string_view pattern, bool fold)
{
    size_t n = 0, p = 0;
    size_t starP = 0, starN = 0; // the implicit leading star
    bool star = true;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = true;
            starP = ++p;
            starN = n;
        } else if (p < pattern.size() && pattern[p] == '?') {
            n += SequenceLength(name, n);
            ++p;
        } else if (p < pattern.size() && (fold ? FoldAscii(name[n]) : name[n]) == pattern[p]) {
            ++n;
            ++p;
        } else if (p == pattern.size()) {
            return true; // the implicit trailing star takes the rest
        } else if (star) {
            starN += SequenceLength(name, starN);
            n = starN;
            p = starP;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}
} // namespace

NameFilter::NameFilter(std::string_view typed) : fTyped(typed)
{
    fIgnoreCase = !HasCapital(typed);
    fWildcards = typed.find_first_of("*?") != std::string_view::npos;
    for (const char c : typed)
        if (static_cast<unsigned char>(c) >= 0x80)
            fAsciiOnly = false;
    if (!fIgnoreCase || fAsciiOnly) {
        fPattern = typed;
        if (fIgnoreCase)
            for (char& c : fPattern)
                c = FoldAscii(c);
    } else {
        fPattern = Fold(typed);
    }
    // A pattern of stars only passes everything.
    if (fPattern.find_first_not_of('*') == std::string::npos)
        fPattern.clear();
}

bool NameFilter::Matches(std::string_view name) const
{
    if (fPattern.empty())
        return true;
    if (fIgnoreCase && !fAsciiOnly)
        return MatchesFolded(name);
    const bool fold = fIgnoreCase;
    return fWildcards ? Glob(name, fPattern, fold) : Contains(name, fPattern, fold);
}

bool NameFilter::MatchesFolded(std::string_view name) const
{
    // Only for a pattern beyond ASCII: the name is folded whole first.
    const std::string folded = Fold(name);
    return fWildcards ? Glob(folded, fPattern, false) : Contains(folded, fPattern, false);
}
