// The quick filter's test of a name: does the name contain what was typed?
// Letters match either case unless what was typed holds a capital letter;
// "*" stands for any run of characters and "?" for one character (a whole
// UTF-8 sequence), anywhere in the name. Names are bytes and need not be valid
// UTF-8; they are compared as they are, folded only where the case is ignored.
//
// Built once per keystroke and asked of every row, so the common case (ASCII
// typed, no wildcard) compares bytes without allocating. Any thread; a filter
// is not changed after it is made.
#pragma once
#include <string>
#include <string_view>

class NameFilter {
public:
    NameFilter() = default;
    explicit NameFilter(std::string_view typed);

    // Nothing typed: every name passes.
    bool Empty() const { return fPattern.empty(); }
    bool Matches(std::string_view name) const;
    const std::string& Typed() const { return fTyped; }

private:
    bool MatchesFolded(std::string_view name) const;

    std::string fTyped;
    std::string fPattern;      // folded when the case is ignored
    bool fIgnoreCase = true;
    bool fWildcards = false;
    bool fAsciiOnly = true;    // the pattern folds byte by byte
};
