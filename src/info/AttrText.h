// The value texts of extended attributes as the attribute list shows them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Type codes the value text knows besides the two of platform/Attributes.h.
constexpr uint32_t B_INT32_TYPE = 0x4C4F4E47; // 'LONG'
constexpr uint32_t B_TIME_TYPE = 0x54494D45;  // 'TIME'

// The longest value text kept; longer values are cut.
constexpr size_t kMaxAttrValueBytes = 4095;

// The text of one value of type `type`: a string's bytes as text (unprintable bytes
// escaped as \xNN, a trailing NUL dropped, cut at kMaxAttrValueBytes); a 32-bit
// integer in decimal; every other known type by its type name ("B_RAW_TYPE");
// an unknown code as its four characters in quotes ('abcd').
std::string ReadAttr(uint32_t type, const std::string& bytes);
// The name of a type code ("B_TIME_TYPE"), or "" when the code is unknown.
std::string TypeName(uint32_t type);

struct AttrRow {
    std::string name;  // as listed: without the "user." prefix
    std::string value; // ReadAttr of the value
};

// The attributes of the entry at `path` in the node's order, without the file-type
// attribute (shown as Kind). A symbolic link cannot carry user attributes on Linux,
// so a link's list is its target's. A node that cannot be read gives an empty list.
std::vector<AttrRow> ReadAttributeRows(const std::string& path);
