/*
 * Turns rename rules and a list of entries into new names, and those into an order of single
 * renames. NewName runs its stages in a fixed order: ApplyPattern builds the name, Replace edits
 * that result, ApplyCase changes its letters, all on code points, and Encode returns bytes.
 * PreviewRenames calls it for each entry and adds the clash checks; PlanRenames takes the rows and
 * orders them; UndoSteps reverses what was carried out. Nothing is kept between calls, and an
 * error of the rules travels in a string that is empty on success.
 */
#include "fileops/RenamePattern.h"

#include "platform/Entry.h"

#include <QChar>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <map>

namespace {
// A name as characters: code points, and every byte that is not valid UTF-8 as
// kEscape + the byte (a lone surrogate, which no valid UTF-8 decodes to).
using Text = std::u32string;
constexpr char32_t kEscape = 0xDC00;
// For the regular expressions (QString needs valid UTF-16): such a byte stands
// for the private-use character kRegexEscape + byte meanwhile. A name that holds
// one of those 256 characters itself gets the byte back in its place.
constexpr char32_t kRegexEscape = 0x10FF00;
constexpr size_t kMaxNameBytes = 255;

// Byte 0xE9 is held as U+DCE9, so the range ends at U+DCFF.
bool IsEscape(char32_t c)
{
    return c >= kEscape && c <= kEscape + 0xFF;
}

// Each pass consumes at least one byte. An invalid byte advances by one only, so decoding resumes
// right behind it: the bytes 61 FF 62 give three characters, "a", U+DCFF and "b".
Text Decode(const std::string& bytes)
{
    Text out;
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t i = 0;
    while (i < bytes.size()) {
        char32_t cp = 0;
        const int length = s[i] < 0x80 ? 1 : DecodeUtf8(s, bytes.size(), i, &cp);
        if (s[i] < 0x80) {
            out += char32_t(s[i]);
            ++i;
        } else if (length == 0) {
            out += kEscape + s[i];
            ++i;
        } else {
            out += cp;
            i += size_t(length);
        }
    }
    return out;
}

// The inverse of Decode. The escape test has to come first: U+DC80 also falls in the three-byte
// range and would come out as ED B2 80 instead of the single byte 80.
std::string Encode(const Text& text)
{
    std::string out;
    for (char32_t c : text) {
        if (IsEscape(c)) {
            out += char(c - kEscape);
        } else if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Moves the escapes one to one, U+DCE9 to U+10FFE9, so that a "." in the expression still matches
// such a byte as one character.
QString ToRegexText(const Text& text)
{
    Text mapped = text;
    for (char32_t& c : mapped)
        if (IsEscape(c))
            c = kRegexEscape + (c - kEscape);
    return QString::fromUcs4(mapped.data(), qsizetype(mapped.size()));
}

Text FromRegexText(const QString& text)
{
    const QList<uint> ucs4 = text.toUcs4();
    Text out(ucs4.begin(), ucs4.end());
    // No upper bound is needed, since U+10FFFF, the last code point there is, stands for byte
    // 0xFF.
    for (char32_t& c : out)
        if (c >= kRegexEscape)
            c = kEscape + (c - kRegexEscape);
    return out;
}

// Splits at the last dot; a dot that starts the name does not count (".profile").
void SplitName(const Text& name, Text* stem, Text* extension)
{
    // "a.tar.gz" gives "a.tar" and "gz"; "README" and ".profile" are all stem with an empty
    // extension.
    const size_t dot = name.rfind(U'.');
    if (dot == Text::npos || dot == 0) {
        *stem = name;
        extension->clear();
    } else {
        *stem = name.substr(0, dot);
        *extension = name.substr(dot + 1);
    }
}

// Widens char by char, which is right for ASCII only; the callers pass digits, a minus sign and
// numeric dates.
Text Ascii(const std::string& text)
{
    return Text(text.begin(), text.end());
}

// Start 1, step 2 and 3 digits give index 3 the value 7, written "007". The sign is not counted in
// the width: -5 becomes "-005".
std::string Counter(const RenameRules& rules, int64_t index)
{
    const int64_t value = rules.counterStart + index * rules.counterStep;
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (int(digits.size()) < rules.counterDigits)
        digits.insert(0, size_t(rules.counterDigits) - digits.size(), '0');
    return value < 0 ? "-" + digits : digits;
}

std::string TimeText(std::time_t when, const char* format)
{
    struct tm parts {};
    // Local time, written to the caller's own struct; plain localtime shares one buffer between
    // threads.
    localtime_r(&when, &parts);
    char buffer[32];
    strftime(buffer, sizeof buffer, format, &parts);
    return buffer;
}

// Reads a number at pattern[*i]; false when there is none.
bool ReadNumber(const Text& pattern, size_t* i, int64_t* out)
{
    const size_t start = *i;
    int64_t value = 0;
    // Stops once the value reaches a million, so it cannot overflow. Digits left over make the
    // caller refuse the field: of "N12345678" it reads 1234567, and the 8 remains.
    while (*i < pattern.size() && pattern[*i] >= U'0' && pattern[*i] <= U'9' && value < 1'000'000)
        value = value * 10 + (pattern[(*i)++] - U'0');
    *out = value;
    return *i > start;
}

// Walks the pattern once, copying text and filling in fields. What a field inserts is not scanned
// again, so a "[" in an entry's name stays plain text. Errors return an empty name, but so can a
// valid pattern, so callers must test *error.
Text ApplyPattern(const RenameRules& rules, const RenameInput& input, int64_t index, std::string* error)
{
    const Text pattern = Decode(rules.pattern);
    Text stem, extension;
    SplitName(Decode(input.name), &stem, &extension);
    Text out;
    for (size_t i = 0; i < pattern.size();) {
        if (pattern[i] != U'[') {
            out += pattern[i++];
            continue;
        }
        // Has to come before the search for "]", or "[[N]" would be read as a field called "[N"
        // instead of giving the text "[N]".
        if (i + 1 < pattern.size() && pattern[i + 1] == U'[') {
            out += U'[';
            i += 2;
            continue;
        }
        const size_t close = pattern.find(U']', i);
        if (close == Text::npos) {
            *error = "The pattern has a \"[\" without its \"]\" (write \"[[\" for a \"[\").";
            return {};
        }
        const Text field = pattern.substr(i + 1, close - i - 1);
        i = close + 1;
        if (field == U"N") {
            out += stem;
        } else if (field == U"E") {
            // Tests the text built so far, and drops one dot at most.
            if (extension.empty() && !out.empty() && out.back() == U'.')
                out.pop_back();
            out += extension;
        } else if (field == U"C") {
            out += Ascii(Counter(rules, index));
        } else if (field == U"D") {
            out += Ascii(TimeText(input.mtime, "%Y%m%d"));
        } else if (field == U"T") {
            out += Ascii(TimeText(input.mtime, "%H%M%S"));
        } else {
            // [Na], [Na-b], [Na-]: a slice of the name, characters counted from 1.
            size_t at = 1;
            int64_t first = 0, last = 0;
            bool ok = field.size() > 1 && field[0] == U'N' && ReadNumber(field, &at, &first) && first >= 1;
            last = first;
            // For the stem "holiday", [N2-4] gives "oli" and [N3-] gives "liday"; [N4-2] is
            // refused as not known.
            if (ok && at < field.size() && field[at] == U'-') {
                ++at;
                if (at == field.size())
                    last = INT64_MAX;
                else
                    ok = ReadNumber(field, &at, &last) && last >= first;
            }
            if (!ok || at != field.size()) {
                *error = "The pattern has a field that is not known: [" + Encode(field) + "].";
                return {};
            }
            // The end is cut to the stem's length before the subtraction, which also keeps the
            // open end INT64_MAX from overflowing: [N5-] of "holiday" takes 7 - 5 + 1 = 3
            // characters, "day". A start beyond the stem adds nothing and is no error.
            if (size_t(first) <= stem.size())
                out += stem.substr(size_t(first - 1), size_t(std::min<int64_t>(last, int64_t(stem.size())) - first + 1));
        }
    }
    return out;
}

// The replacement text of one match, with \0 to \9 standing for its groups.
QString Expand(const QString& replace, const QRegularExpressionMatch& match)
{
    QString out;
    for (qsizetype i = 0; i < replace.size(); ++i) {
        // One digit only: "\12" is group 1 followed by "2". Skipping both characters of a double
        // backslash lets "\\1" stand for the text "\1".
        if (replace[i] == '\\' && i + 1 < replace.size() && replace[i + 1].isDigit()) {
            out += match.captured(replace[i + 1].digitValue());
            ++i;
        } else if (replace[i] == '\\' && i + 1 < replace.size() && replace[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else {
            out += replace[i];
        }
    }
    return out;
}

Text Replace(const RenameRules& rules, const Text& name, std::string* error)
{
    // An empty search would match at every position, so it means no replacement.
    if (rules.search.empty())
        return name;
    if (!rules.regularExpression) {
        const Text search = Decode(rules.search);
        const Text replace = Decode(rules.replace);
        Text out = name;
        size_t at = 0;
        while ((at = out.find(search, at)) != Text::npos) {
            out.replace(at, search.size(), replace);
            // Goes on behind the inserted text, so replacing "a" by "aa" ends. Text that a removal
            // brings together is not matched from before the cut: "aabb" without "ab" is "ab".
            at += replace.size();
            if (!rules.replaceAll)
                break;
        }
        return out;
    }
    const QRegularExpression expression(ToRegexText(Decode(rules.search)));
    if (!expression.isValid()) {
        *error = "The regular expression is not valid: " + expression.errorString().toStdString() + ".";
        return name;
    }
    // Match positions count UTF-16 units of this string, so all slices are taken from it and only
    // the finished text is converted back.
    const QString text = ToRegexText(name);
    const QString replace = ToRegexText(Decode(rules.replace));
    QString out;
    qsizetype done = 0;
    QRegularExpressionMatchIterator matches = expression.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        out += text.mid(done, match.capturedStart() - done);
        out += Expand(replace, match);
        // Marks how far the name has been copied; the text behind the last match, or the whole
        // name without a match, is added after the loop.
        done = match.capturedEnd();
        if (!rules.replaceAll)
            break;
    }
    out += text.mid(done);
    return FromRegexText(out);
}

// Leaves escaped bytes alone, as they have no letter case and must reach Encode unchanged.
char32_t Lower(char32_t c)
{
    return IsEscape(c) ? c : QChar::toLower(c);
}

char32_t Upper(char32_t c)
{
    return IsEscape(c) ? c : QChar::toUpper(c);
}

// Works on the whole name, extension included.
void ApplyCase(RenameRules::Case letterCase, Text* text)
{
    switch (letterCase) {
    case RenameRules::Case::AsIs:
        return;
    case RenameRules::Case::Lower:
        for (char32_t& c : *text)
            c = Lower(c);
        return;
    case RenameRules::Case::Upper:
        for (char32_t& c : *text)
            c = Upper(c);
        return;
    case RenameRules::Case::FirstLetter: {
        bool first = true;
        for (char32_t& c : *text) {
            // Characters that are not letters do not use up the capital: "2024 summer TRIP"
            // becomes "2024 Summer trip".
            const bool letter = !IsEscape(c) && QChar::isLetter(c);
            c = letter && first ? Upper(c) : Lower(c);
            first = first && !letter;
        }
        return;
    }
    }
}

// Gives the first problem found, or an empty string. The length is in bytes, not characters: 128
// two-byte letters make 256 and are too long.
std::string NameProblem(const std::string& name)
{
    if (name.empty())
        return "The name is empty.";
    if (name == "." || name == "..")
        return "\".\" and \"..\" are not names.";
    if (name.find('/') != std::string::npos)
        return "A name cannot hold \"/\".";
    if (name.find('\0') != std::string::npos)
        return "A name cannot hold a NUL byte.";
    if (name.size() > kMaxNameBytes)
        return "The name is longer than 255 bytes.";
    return {};
}
} // namespace

// Clears *error first, since each stage signals failure through it. The result is not checked as a
// file name here; PreviewRenames does that with NameProblem.
std::string NewName(const RenameRules& rules, const RenameInput& input, int64_t index, std::string* error)
{
    error->clear();
    Text name = ApplyPattern(rules, input, index, error);
    if (!error->empty())
        return {};
    name = Replace(rules, name, error);
    if (!error->empty())
        return {};
    ApplyCase(rules.letterCase, &name);
    return Encode(name);
}

std::vector<RenameRow> PreviewRenames(
    const RenameRules& rules, const std::vector<RenameInput>& inputs, const std::set<std::string>& existing)
{
    std::vector<RenameRow> rows;
    std::map<std::string, int> uses; // new name -> rows that get it
    std::set<std::string> renamed;
    // Collected before the rows are built, because an entry may take the name of one that comes
    // later in the list.
    for (const RenameInput& input : inputs)
        renamed.insert(input.name);
    for (size_t i = 0; i < inputs.size(); ++i) {
        RenameRow row;
        row.oldName = inputs[i].name;
        std::string error;
        row.newName = NewName(rules, inputs[i], int64_t(i), &error);
        row.problem = !error.empty() ? error : NameProblem(row.newName);
        // Counts unchanged names too, so with "a" staying and "b" becoming "a" both rows are
        // marked. Clashes need a second pass, once all names are counted.
        ++uses[row.newName];
        rows.push_back(std::move(row));
    }
    for (RenameRow& row : rows) {
        if (!row.problem.empty())
            continue;
        // This test covers entries in the list that keep their name, which is why the next one can
        // let through names found in `renamed`.
        if (uses[row.newName] > 1)
            row.problem = "Another entry gets this name too.";
        else if (row.newName != row.oldName && existing.count(row.newName) && !renamed.count(row.newName))
            row.problem = "An entry of this name exists.";
    }
    return rows;
}

// An empty list is not blocked.
bool RenamesBlocked(const std::vector<RenameRow>& rows)
{
    for (const RenameRow& row : rows)
        if (!row.problem.empty())
            return true;
    return false;
}

// Expects rows that RenamesBlocked lets through: each target is then wanted once, and is either
// free or held by another pending rename.
std::vector<RenameStep> PlanRenames(const std::vector<RenameRow>& rows, const std::set<std::string>& existing)
{
    std::vector<RenameStep> pending;
    std::set<std::string> taken = existing;
    for (const RenameRow& row : rows) {
        // Every new name counts as taken, so a temporary name cannot sit on a target that a later
        // step needs.
        taken.insert(row.newName);
        if (row.Changes())
            pending.push_back({row.oldName, row.newName});
    }
    std::map<std::string, size_t> holder; // a name a pending rename's entry holds -> that rename
    for (size_t i = 0; i < pending.size(); ++i)
        holder[pending[i].from] = i;
    std::vector<bool> done(pending.size(), false), onChain(pending.size(), false);
    std::vector<RenameStep> steps;
    int temporary = 0;
    for (size_t start = 0; start < pending.size(); ++start) {
        // Follow the renames whose targets are held by the next one, to a free
        // target or back into the chain (a cycle, broken through a temporary name).
        std::vector<size_t> chain;
        size_t at = start;
        // With a -> b and b -> c the chain is both renames, ending at the free name c.
        while (!done[at] && !onChain[at]) {
            chain.push_back(at);
            onChain[at] = true;
            const auto next = holder.find(pending[at].to);
            if (next == holder.end() || done[next->second])
                break;
            at = next->second;
            if (onChain[at]) {
                // For a -> b, b -> a the walk returns to the first rename. Its entry moves to the
                // spare name at once, which frees a; the loop below then adds b -> a and spare ->
                // b.
                std::string spare;
                do
                    spare = ".pantrel-rename-" + std::to_string(++temporary);
                while (taken.count(spare));
                taken.insert(spare);
                steps.push_back({pending[at].from, spare});
                holder.erase(pending[at].from);
                pending[at].from = spare;
                holder[spare] = at;
                break;
            }
        }
        // Backwards, because only the last rename has a free target; each step frees the name that
        // the one before it in the chain needs.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            steps.push_back(pending[*it]);
            holder.erase(pending[*it].from);
            done[*it] = true;
        }
    }
    return steps;
}

// Both the order and the direction turn round: a -> t, b -> a, t -> b is undone by b -> t, a -> b,
// t -> a. This holds for any first part of a plan.
std::vector<RenameStep> UndoSteps(const std::vector<RenameStep>& done)
{
    std::vector<RenameStep> undo;
    for (auto it = done.rbegin(); it != done.rend(); ++it)
        undo.push_back({it->to, it->from});
    return undo;
}
