// Reads a file for the text viewer a piece at a time, so a file of any size opens
// at once: blocks are read with pread when they are first needed and a bounded
// number of them is kept. The file is divided into lines at "\n"; a line longer
// than kMaxLineBytes continues as a new line every kMaxLineBytes bytes, so no
// line (a binary file without newlines) ever has to be read or laid out whole.
// Offsets are byte offsets into the file; a line is named by the offset of its
// first byte. One thread uses a pager at a time.
#pragma once
#include <QList>
#include <QString>

#include <cstdint>
#include <list>
#include <string>
#include <vector>

class TextPager {
public:
    static constexpr int64_t kMaxLineBytes = 8192;
    static constexpr int64_t kBlockBytes = 64 * 1024;
    static constexpr size_t kMaxBlocks = 64; // 4 MiB kept at most
    static constexpr int kTabWidth = 8;

    TextPager() = default;
    ~TextPager();
    TextPager(const TextPager&) = delete;
    TextPager& operator=(const TextPager&) = delete;

    // Opens the file (read only); false when it cannot be opened (an empty text).
    bool Open(const std::string& path);
    bool IsOpen() const { return fFd >= 0; }
    // The size when opened; reads past the real end (a file cut meanwhile) give nothing.
    int64_t Size() const { return fSize; }

    // The first byte of the line that holds `offset` (clamped to the file).
    int64_t LineStart(int64_t offset);
    // The line starting at `start`: its bytes without the "\n" (or "\r\n"), and the
    // start of the next line (Size() after the last line).
    std::string Line(int64_t start, int64_t* next);
    // The start of the line before the one starting at `start`; -1 at the top.
    int64_t PreviousLine(int64_t start);

    // How a line's bytes are shown: valid UTF-8 as text, tabs expanded to the next
    // multiple of kTabWidth columns, every other control byte and every byte that is
    // not valid UTF-8 as "\xNN". `escapes` (may be null) gets the (position, length)
    // of each run of escapes in the result.
    static QString DisplayText(const std::string& bytes, QList<std::pair<int, int>>* escapes = nullptr);

    // Reads `length` bytes at `offset` into `out` (less at the end of the file).
    void Read(int64_t offset, int64_t length, std::string* out);

private:
    struct Block {
        int64_t index;
        std::string bytes;
    };
    const std::string& BlockAt(int64_t index);

    int fFd = -1;
    int64_t fSize = 0;
    std::list<Block> fBlocks; // most recently used first
};
