/*
 * Tests a directory entry against optional name, size and date terms and renders the same terms as
 * query text. The name test needs just the leaf name, while the other two read a stat structure,
 * so a caller can try the name first and fetch a status only when it is needed. An absent term
 * accepts every entry. Matching leaves the expression unchanged, so several threads can share one.
 */
#include "query/QueryExpression.h"

#include <sys/stat.h>

#include <vector>

namespace {
bool StartsWith(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(std::string_view s, std::string_view suffix)
{
    // The length test must come first: for a name shorter than the suffix the unsigned subtraction
    // would wrap, and compare would throw out_of_range.
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string Joined(const std::string& left, const std::string& right)
{
    // The first term stands alone without parentheses; they appear once a second term is joined to
    // it.
    if (left.empty())
        return right;
    return "(" + left + ")&&(" + right + ")";
}

const char* SizeOperator(SizeOp op)
{
    switch (op) {
    case SizeOp::Equal:
        return "==";
    case SizeOp::AtLeast:
        return ">=";
    case SizeOp::AtMost:
        return "<=";
    }
    return "==";
}
} // namespace

std::string QuotedForPredicate(std::string_view text)
{
    std::string out;
    for (char c : text) {
        // The user's own wildcards become literal here, so a*b turns into a\*b, while the stars
        // that Predicate adds around the quoted text keep their meaning.
        if (c == '"' || c == '\\' || c == '*' || c == '?' || c == '[' || c == ']')
            out += '\\';
        out += c;
    }
    return out;
}

bool QueryExpression::MatchesName(std::string_view leaf) const
{
    if (!name)
        return true;
    const std::string& t = name->text;
    switch (name->op) {
    case NameOp::Contains:
        return leaf.find(t) != std::string_view::npos;
    case NameOp::IsNot:
        return leaf != t;
    case NameOp::Is:
        return leaf == t;
    case NameOp::StartsWith:
        return StartsWith(leaf, t);
    case NameOp::EndsWith:
        return EndsWith(leaf, t);
    }
    return false;
}

bool QueryExpression::MatchesStatus(const struct stat& st) const
{
    if (size) {
        const int64_t bytes = int64_t(st.st_size);
        switch (size->op) {
        case SizeOp::Equal:
            if (bytes != size->bytes)
                return false;
            break;
        case SizeOp::AtLeast:
            if (bytes < size->bytes)
                return false;
            break;
        case SizeOp::AtMost:
            if (bytes > size->bytes)
                return false;
            break;
        }
    }
    if (date) {
        // Both ends are inclusive: with from 100 and to 200, times 100 and 200 match and 201 does
        // not.
        if (st.st_mtime < date->from)
            return false;
        if (date->to && st.st_mtime > *date->to)
            return false;
    }
    return true;
}

std::string QueryExpression::Predicate() const
{
    std::string text;
    if (name) {
        const std::string q = QuotedForPredicate(name->text);
        switch (name->op) {
        case NameOp::Contains:
            text = "name==\"*" + q + "*\"";
            break;
        case NameOp::IsNot:
            text = "name!=\"" + q + "\"";
            break;
        case NameOp::Is:
            text = "name==\"" + q + "\"";
            break;
        case NameOp::StartsWith:
            text = "name==\"" + q + "*\"";
            break;
        case NameOp::EndsWith:
            text = "name==\"*" + q + "\"";
            break;
        }
    }
    if (size)
        text = Joined(text, std::string("size") + SizeOperator(size->op) + std::to_string(size->bytes));
    if (date) {
        // The date bounds are joined to each other before they meet the rest, so name "a" with the
        // range 100 to 200 gives (name=="*a*")&&((last_modified>=100)&&(last_modified<=200)).
        std::string term = "last_modified>=" + std::to_string(int64_t(date->from));
        if (date->to)
            term = Joined(term, "last_modified<=" + std::to_string(int64_t(*date->to)));
        text = Joined(text, term);
    }
    return text;
}
