/*
 * Numbers become text and text becomes numbers by plain digit arithmetic, independent of the
 * locale. itoa is the base: ftoa and GetSizeString format their whole numbers with it.
 */
#include "settings/zstring.h"

#include <algorithm>
#include <cmath>

namespace pt {

// The magnitude is negated as unsigned, because the lowest int64_t has no positive counterpart.
std::string itoa(int64_t value)
{
    // Digits least significant first, then the sign, then reversed.
    uint64_t magnitude = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    std::string out;
    // Runs at least once, so 0 gives "0" and not an empty string.
    do {
        out += char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        out += '-';
    std::reverse(out.begin(), out.end());
    return out;
}

int32_t atoi(const char* text)
{
    uint32_t value = 0;
    // A null pointer ends the loop at once and reads as 0.
    for (const char* p = text; p && *p >= '0' && *p <= '9'; ++p)
        value = value * 10 + uint32_t(*p - '0');
    return int32_t(value);
}

std::string ftoa(double value, int digits)
{
    double whole = std::trunc(value);
    double fraction = value - whole;
    for (int i = 0; i < digits; ++i)
        fraction *= 10;
    std::string out = itoa(int64_t(whole));
    if (digits <= 0)
        return out;
    std::string frac = itoa(int64_t(std::trunc(fraction)));
    // Restores leading zeros: 3.0625 with 2 digits leaves 6, padded to "06" for "3.06".
    if (int(frac.size()) < digits)
        frac.insert(0, size_t(digits) - frac.size(), '0');
    return out + "." + frac;
}

std::string GetSizeString(int64_t size)
{
    constexpr int64_t kKilo = 1024, kMega = 1048576, kGiga = 1073741824;
    // Division drops the remainder, so 1536 gives "1 K".
    if (size > kGiga)
        return itoa(size / kGiga) + " G";
    if (size > kMega)
        return itoa(size / kMega) + " M";
    if (size > kKilo)
        return itoa(size / kKilo) + " K";
    return itoa(size) + " Bytes";
}

std::string ReplaceAll(const std::string& find, const std::string& replacement, const std::string& source)
{
    // An empty search text would match at the cursor forever.
    if (find.empty())
        return source;
    std::string result;
    size_t cursor = 0;
    for (size_t at = source.find(find); at != std::string::npos; at = source.find(find, cursor)) {
        result.append(source, cursor, at - cursor);
        result += replacement;
        // Continues behind the match in the source, so inserted text is never searched.
        cursor = at + find.size();
    }
    result.append(source, cursor, std::string::npos);
    return result;
}

} // namespace pt
