// Percent-encoding of byte paths (RFC 3986, 2.1): how file URIs and the Trash's
// info files carry names that are not plain text.
#pragma once
#include <string>

// Every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~) and "/" as %XX.
std::string PercentEncoded(const std::string& path);
// %XX back to its byte; a "%" not followed by two hex digits stays as it is.
std::string PercentDecoded(const std::string& text);
// The same for text that must be well formed (a URI): false when a "%" is not
// followed by two hex digits.
bool StrictlyPercentDecoded(const std::string& text, std::string* out);
