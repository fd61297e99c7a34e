/*
 * Turns the raw bytes of extended attributes into display text. ReadAttributeRows lists a node's
 * attributes, reads the bytes of each and hands them with the listed type code to ReadAttr. That
 * one tries strings, then 32-bit integers, then the name table through TypeName, and at last
 * spells out the code itself.
 */
#include "info/AttrText.h"

#include "platform/Attributes.h"
#include "platform/Entry.h"

#include <cstring>

namespace {
struct TypeNameEntry {
    uint32_t code;
    const char* name;
};

// Puts the first character in the highest byte on any host: "TIME" gives 0x54494D45, equal to
// B_TIME_TYPE. The array size of 5 counts the NUL, so a literal of another length does not
// compile.
constexpr uint32_t Code(const char (&c)[5])
{
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) | (uint32_t(uint8_t(c[2])) << 8)
        | uint32_t(uint8_t(c[3]));
}

// Types whose value is not shown: the list names the type instead.
constexpr TypeNameEntry kTypeNames[] = {
    {Code("ANYT"), "B_ANY_TYPE"},
    {Code("TEXT"), "B_ASCII_TYPE"},
    {Code("BOOL"), "B_BOOL_TYPE"},
    {Code("CHAR"), "B_CHAR_TYPE"},
    {Code("CLRB"), "B_COLOR_8_BIT_TYPE"},
    {Code("DBLE"), "B_DOUBLE_TYPE"},
    {Code("FLOT"), "B_FLOAT_TYPE"},
    {Code("GRYB"), "B_GRAYSCALE_8_BIT_TYPE"},
    {Code("LLNG"), "B_INT64_TYPE"},
    {Code("SHRT"), "B_INT16_TYPE"},
    {Code("BYTE"), "B_INT8_TYPE"},
    {Code("MSGG"), "B_MESSAGE_TYPE"},
    {Code("MSNG"), "B_MESSENGER_TYPE"},
    {Code("MIME"), "B_MIME_TYPE"},
    {Code("MNOB"), "B_MONOCHROME_1_BIT_TYPE"},
    {Code("BMCT"), "B_MEDIA_PARAMETER_TYPE"},
    {Code("BMCW"), "B_MEDIA_PARAMETER_WEB_TYPE"},
    {Code("BMCG"), "B_MEDIA_PARAMETER_GROUP_TYPE"},
    {Code("OPTR"), "B_OBJECT_TYPE"},
    {Code("OFFT"), "B_OFF_T_TYPE"},
    {Code("PATN"), "B_PATTERN_TYPE"},
    {Code("PNTR"), "B_POINTER_TYPE"},
    {Code("BPNT"), "B_POINT_TYPE"},
    {Code("RAWT"), "B_RAW_TYPE"},
    {Code("RECT"), "B_RECT_TYPE"},
    {Code("RREF"), "B_REF_TYPE"},
    {Code("RGBB"), "B_RGB_32_BIT_TYPE"},
    {Code("RGBC"), "B_RGB_COLOR_TYPE"},
    {Code("SIZT"), "B_SIZE_T_TYPE"},
    {Code("SSZT"), "B_SSIZE_T_TYPE"},
    {Code("TIME"), "B_TIME_TYPE"},
    {Code("ULLG"), "B_UINT64_TYPE"},
    {Code("ULNG"), "B_UINT32_TYPE"},
    {Code("USHT"), "B_UINT16_TYPE"},
    {Code("UBYT"), "B_UINT8_TYPE"},
};
} // namespace

std::string TypeName(uint32_t type)
{
    for (const auto& entry : kTypeNames)
        if (entry.code == type)
            return entry.name;
    return {};
}

std::string ReadAttr(uint32_t type, const std::string& bytes)
{
    if (type == B_STRING_TYPE || type == B_MIME_STRING_TYPE) {
        std::string text = bytes;
        if (!text.empty() && text.back() == '\0')
            text.pop_back();
        // The cut counts raw bytes before DisplayName runs, so escaping can make the shown text
        // longer than the limit.
        if (text.size() > kMaxAttrValueBytes)
            text.resize(kMaxAttrValueBytes);
        return DisplayName(text).toStdString();
    }
    if (type == B_INT32_TYPE) {
        // Too few bytes for the number give the type name instead; of a longer value only the
        // first four bytes are read.
        if (bytes.size() < sizeof(int32_t))
            return "B_INT32_TYPE";
        int32_t value = 0;
        // Copied because the string's buffer need not be aligned for an int32_t; the bytes are
        // taken in host order.
        std::memcpy(&value, bytes.data(), sizeof value);
        return std::to_string(value);
    }
    std::string name = TypeName(type);
    if (!name.empty())
        return name;
    std::string code = "'";
    // Goes from the highest byte down, with "?" for an unprintable one: 0x61626300 becomes 'abc?'.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char((type >> shift) & 0xFF);
        code += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return code + "'";
}

std::vector<AttrRow> ReadAttributeRows(const std::string& path)
{
    std::vector<AttrRow> rows;
    std::vector<AttrInfo> infos;
    if (ListAttributes(path, &infos, /*traverse=*/true) != B_OK)
        return rows;
    for (const AttrInfo& info : infos) {
        if (info.name == kTypeAttribute)
            continue;
        std::string value;
        if (ReadAttribute(path, info.name, &value, true) != B_OK)
            continue; // removed meanwhile
        rows.push_back({info.name, ReadAttr(info.type, value)});
    }
    return rows;
}
