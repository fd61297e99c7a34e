// Text and number helpers shared by every subsystem. They live in namespace pt
// because the C library already owns the names atoi and itoa.
#pragma once
#include <cstdint>
#include <string>

namespace pt {

// Decimal, with a leading "-" when negative.
std::string itoa(int64_t value);
// The leading decimal digits only: no white space, no sign ("-5" and " 5" read as 0,
// "12ab" as 12). Overflow wraps like the unsigned arithmetic it is built on.
int32_t atoi(const char* text);
inline int32_t atoi(const std::string& text) { return atoi(text.c_str()); }
// A non-negative value with `digits` decimals, truncated (12.75, 1 gives "12.7").
std::string ftoa(double value, int digits);
// A byte count with a unit, thresholds strictly greater: "1024 Bytes", "1 K", "3 G".
std::string GetSizeString(int64_t size);
// Every non-overlapping occurrence of `find` (not empty) replaced, left to right.
std::string ReplaceAll(const std::string& find, const std::string& replacement, const std::string& source);

} // namespace pt
