// The uncompressed size a gzip file records in its trailer, for the listing of
// a lone compressed file (whose data is not read to list it).
#pragma once
#include <cstdint>
#include <optional>
#include <string>

// The size from the trailer of the gzip file at `path` (the last four bytes:
// the size modulo 4 GiB of the last member). Nothing when the file cannot be
// read or the recorded size cannot be the real one (less than the compressed
// data itself, which a size of 4 GiB or more gives when it wraps round).
std::optional<uint64_t> GzipTrailerSize(const std::string& path);
