// A Tracker add-on for the tests: writes what process_refs received to the file
// named by PANTREL_TEST_ADDON_RECORD, fields separated by zero bytes: the folder,
// the count, "1" when `reserved` was not null, each path, and "N" when the path
// list ended with a null pointer.
#include "app/AddOnApi.h"

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" __attribute__((visibility("default"))) void process_refs(
    const char* directory, const char* const* paths, int32_t count, void* reserved)
{
    const char* out = std::getenv("PANTREL_TEST_ADDON_RECORD");
    if (!out)
        return;
    std::string record = std::string(directory) + '\0' + std::to_string(count) + '\0' + (reserved ? "1" : "0") + '\0';
    for (int32_t i = 0; i < count; ++i)
        record += std::string(paths[i]) + '\0';
    record += paths[count] == nullptr ? "N" : "X";
    if (FILE* f = std::fopen(out, "wb")) {
        std::fwrite(record.data(), 1, record.size(), f);
        std::fclose(f);
    }
}
