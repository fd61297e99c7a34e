// What a search looks for: a name term, a size term and a date term, each
// optional, joined by AND. It matches an entry by its leaf name and, only when a
// size or date term needs it, by its status, and renders itself as the predicate
// text the results pane shows as its header, e.g. (name=="*report*")&&(size>=10240).
#pragma once
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

struct stat;

enum class NameOp { Contains, IsNot, Is, StartsWith, EndsWith };
enum class SizeOp { Equal, AtLeast, AtMost };

struct NameTerm {
    NameOp op = NameOp::Contains;
    std::string text; // bytes, compared case-sensitively and literally
};

struct SizeTerm {
    SizeOp op = SizeOp::AtMost;
    int64_t bytes = 0;
};

// Modified at or after `from`; with `to`, also at or before it.
struct DateTerm {
    time_t from = 0;
    std::optional<time_t> to;
};

class QueryExpression {
public:
    std::optional<NameTerm> name;
    std::optional<SizeTerm> size;
    std::optional<DateTerm> date;

    bool HasCriterion() const { return name || size || date; }
    // Whether matching needs the entry's status (size or modification time).
    bool NeedsStatus() const { return size || date; }
    bool MatchesName(std::string_view leaf) const;
    // `st` is the entry's own status (links not followed).
    bool MatchesStatus(const struct stat& st) const;

    // The terms in query syntax, joined as they are built: name, size, AND, date,
    // AND, each present only when entered; a binary term is "(left)&&(right)".
    std::string Predicate() const;
};

// Quotes a name for the predicate text: the query syntax treats " \ * ? [ ] as
// special, so each is preceded by a backslash.
std::string QuotedForPredicate(std::string_view text);
