// Extended attributes of the user. namespace. A value that is valid UTF-8 text is
// a B_STRING_TYPE attribute, anything else B_RAW_TYPE. The file type lives in
// user.mime_type and is listed under the name kTypeAttribute.
#pragma once
#include "platform/Status.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t B_STRING_TYPE = 0x43535452; // 'CSTR'
constexpr uint32_t B_RAW_TYPE = 0x52415754;    // 'RAWT'
constexpr uint32_t B_MIME_STRING_TYPE = 0x4D494D53; // 'MIMS'

// The name under which the file-type attribute is known to the rest of the program.
inline constexpr const char* kTypeAttribute = "BEOS:TYPE";
// Its Linux name.
inline constexpr const char* kMimeTypeXattr = "user.mime_type";

struct AttrInfo {
    std::string name; // without the "user." prefix; kTypeAttribute for user.mime_type
    uint32_t type = B_RAW_TYPE;
    int64_t size = 0;
};

// Lists the attributes of a node (links not followed unless `traverse`).
status_t ListAttributes(const std::string& path, std::vector<AttrInfo>* out, bool traverse = false);
status_t ReadAttribute(const std::string& path, const std::string& name, std::string* value, bool traverse = false);
status_t WriteAttribute(const std::string& path, const std::string& name, const std::string& value, bool traverse = false);
status_t RemoveAttribute(const std::string& path, const std::string& name, bool traverse = false);
// The type a value gets when listed.
uint32_t AttributeTypeOf(const std::string& value);
// Whether bytes are valid UTF-8.
bool IsValidUtf8(const std::string& bytes);
