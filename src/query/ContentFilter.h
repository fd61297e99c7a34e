// Keeps the files that contain a text: reads a regular file in windows of
// kWindowBytes and finds the exact bytes anywhere in it, also across the edge of
// two windows (the last bytes of one window are searched again with the next).
#pragma once
#include <atomic>
#include <cstddef>
#include <string>

constexpr size_t kContentWindowBytes = 10240;

enum class ContentMatch { Found, NotFound, Unreadable };

// Opens `path` without following a link and without blocking (FIFOs, devices and
// folders are never read: they give NotFound). An empty text is found in every
// readable file.
// `stop` (may be null) ends the reading early: NotFound.
ContentMatch FileContains(const std::string& path, const std::string& text, const std::atomic<bool>* stop = nullptr);
// The same on an open descriptor, from its start.
ContentMatch DescriptorContains(int fd, const std::string& text, const std::atomic<bool>* stop = nullptr);
