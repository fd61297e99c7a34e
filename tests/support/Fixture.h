// Fixture folders with chosen names, sizes, times and modes.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace testsupport {
// Writes a file of `size` bytes (a repeating pattern, or `content` when given).
void MakeFile(const std::string& path, int64_t size = 0, std::time_t mtime = 0, unsigned mode = 0644);
void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
void MakeFolder(const std::string& path, unsigned mode = 0755);
void MakeLink(const std::string& target, const std::string& path);
void SetMTime(const std::string& path, std::time_t mtime);
// Names in a folder, sorted, without "." and "..".
std::vector<std::string> ListNames(const std::string& folder);
bool Exists(const std::string& path);
} // namespace testsupport
