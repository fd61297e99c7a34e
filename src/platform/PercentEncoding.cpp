/*
 * Converts byte strings to and from %XX form one byte at a time, assuming no character encoding.
 * Encoding writes upper-case digits. Both decoders take either case through the same digit lookup
 * and differ in how they treat a malformed "%": one copies it through, the other fails the whole
 * text.
 */
#include "platform/PercentEncoding.h"

namespace {
bool IsUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_'
        || c == '~';
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

std::string PercentEncoded(const std::string& path)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    // As unsigned, byte 0xE9 gives the digit indexes 14 and 9, hence "%E9"; a negative char would
    // index outside the table.
    for (unsigned char c : path) {
        if (IsUnreserved(c) || c == '/') {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

std::string PercentDecoded(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so a trailing "%4" is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += char(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// `out` is assigned only once the whole text has decoded; a failure leaves it as it was.
bool StrictlyPercentDecoded(const std::string& text, std::string* out)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        const int hi = i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
        const int lo = hi >= 0 ? HexValue(text[i + 2]) : -1;
        if (lo < 0)
            return false;
        decoded += char(hi * 16 + lo);
        i += 2;
    }
    *out = std::move(decoded);
    return true;
}
