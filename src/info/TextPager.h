// Reads a file for the text viewer a piece at a time, so a file of any size opens
// at once: blocks are read with pread when they are first needed and a bounded
// number of them is kept. The file is divided into lines at "\n"; a line longer
// than kMaxLineBytes continues as a new line every kMaxLineBytes bytes, so no
// line (a binary file without newlines) ever has to be read or laid out whole.
// Offsets are byte offsets into the file; a line is named by the offset of its
// first byte. One thread uses a pager at a time.
//
// A pager can also be fed: Adopt takes a file opened elsewhere and SetFetch names
// who reads missing blocks (a worker, for a file that may sit on a hung mount).
// A fed pager never reads itself: a block it does not hold is asked for once,
// the call answers as if the file ended there, and Misses() counts up so the
// caller knows to try again once AddBlock has brought the block.
#pragma once
#include "platform/UniqueFd.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <set>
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

    // An open file, shared by the pager and the jobs reading it; closed with the last holder.
    struct File {
        UniqueFd fd;
        int64_t size = 0;
    };
    // Opens a regular file read only; null when it cannot be opened. Any thread.
    static std::shared_ptr<File> OpenFile(const std::string& path);
    // Block `index` of the file, as read now (shorter at its end). Any thread.
    static std::string ReadBlock(const File& file, int64_t index);

    // Opens the file (read only); false when it cannot be opened (an empty text).
    bool Open(const std::string& path);
    // Takes a file opened with OpenFile (null: an empty text).
    void Adopt(std::shared_ptr<File> file);
    bool IsOpen() const { return fFile != nullptr; }
    const std::shared_ptr<File>& SharedFile() const { return fFile; }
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

    // From now on missing blocks are asked of `fetch` (called once per block until
    // it arrives) instead of read here.
    using Fetch = std::function<void(int64_t index)>;
    void SetFetch(Fetch fetch) { fFetch = std::move(fetch); }
    // A block read for a fetch (or ahead of need) arrives.
    void AddBlock(int64_t index, std::string bytes);
    // Asks for a block that is neither held nor asked for yet (reading ahead).
    void Prefetch(int64_t index);
    bool Holds(int64_t index) const;
    // How often a call lacked a block so far.
    uint64_t Misses() const { return fMisses; }
    // How often a call met a block shorter than the size promised (a read that
    // failed, or a file cut since it was opened).
    uint64_t ShortReads() const { return fShortReads; }

private:
    struct Block {
        int64_t index;
        std::string bytes;
    };
    const std::string& BlockAt(int64_t index);

    std::shared_ptr<File> fFile;
    int64_t fSize = 0;
    std::list<Block> fBlocks; // most recently used first
    Fetch fFetch;
    std::set<int64_t> fAsked; // fetched, not arrived yet
    uint64_t fMisses = 0;
    uint64_t fShortReads = 0;
};
