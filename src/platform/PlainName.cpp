/*
 * Checks a name's bytes without touching the file system.
 */
#include "platform/PlainName.h"

bool IsPlainName(std::string_view name)
{
    // The explicit length 2 keeps the NUL in the set.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}
