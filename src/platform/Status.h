// Status codes of the platform layer. Every errno the layer meets is turned into
// one of these in StatusFromErrno, so callers test results by name.
#pragma once
#include <cstdint>

using status_t = int32_t;

constexpr status_t B_OK = 0;
constexpr status_t B_ERROR = -1;
constexpr status_t B_NO_MEMORY = -2147483646;
constexpr status_t B_BAD_VALUE = -2147483643;
constexpr status_t B_BUSY = -2147483634;
constexpr status_t B_NO_INIT = -2147483626;
constexpr status_t B_FILE_ERROR = -2147454976;
constexpr status_t B_FILE_EXISTS = -2147454974;
constexpr status_t B_ENTRY_NOT_FOUND = -2147454971;
constexpr status_t B_NAME_TOO_LONG = -2147454970;
constexpr status_t B_NOT_A_DIRECTORY = -2147454969;
constexpr status_t B_DIRECTORY_NOT_EMPTY = -2147454968;
constexpr status_t B_DEVICE_FULL = -2147454967;
constexpr status_t B_READ_ONLY_DEVICE = -2147454966;
constexpr status_t B_IS_A_DIRECTORY = -2147454965;
constexpr status_t B_NOT_ALLOWED = -2147454962;
constexpr status_t B_LINK_LIMIT = -2147454960;
constexpr status_t B_PERMISSION_DENIED = -2147483633;
constexpr status_t B_IO_ERROR = -2147483647;
constexpr status_t B_CROSS_DEVICE_LINK = -2147454971 + 100;

// Maps an errno value to a status code (0 gives B_OK).
status_t StatusFromErrno(int err);
// A short English description of the status, for messages shown to the user.
const char* StatusText(status_t status);
