// Whole-buffer reads and writes on file descriptors, retried when interrupted.
#pragma once
#include <cstddef>
#include <string>

// Writes all `size` bytes; false (errno set, EIO for a write of nothing) on failure.
bool WriteAll(int fd, const char* data, size_t size);
inline bool WriteAll(int fd, const std::string& data) { return WriteAll(fd, data.data(), data.size()); }
// Reads the whole file at `path` into `out`; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string* out);
