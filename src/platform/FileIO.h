// Whole-buffer reads and writes on file descriptors, retried when interrupted.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

// Writes all `size` bytes; false (errno set, EIO for a write of nothing) on failure.
bool WriteAll(int fd, const char* data, size_t size);
inline bool WriteAll(int fd, const std::string& data) { return WriteAll(fd, data.data(), data.size()); }
// Reads the whole file at `path` into `out`; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string* out);
// The same for a file of outside origin that may hold at most `most` bytes: only
// a regular file is read (false, errno EINVAL for anything else; it is opened
// without waiting, so a FIFO in its place never blocks), and a larger one is
// not read on (false, errno EFBIG). `openFlags` are added to O_RDONLY |
// O_CLOEXEC | O_NONBLOCK (O_NOFOLLOW, say). `out` is set only on success.
bool ReadBoundedFile(const std::string& path, size_t most, std::string* out, int openFlags = 0);

// The lines of a file's text, each without its LF or CRLF.
std::vector<std::string> TextLines(const std::string& text);
