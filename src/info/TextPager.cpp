/*
 * Cuts a file into display lines without holding it whole, on top of a small cache of 64 KiB
 * blocks. LineStart, Line and PreviousLine work out line boundaries; they and Read get their bytes
 * from BlockAt, which moves a held block to the front of the list and otherwise either reads it on
 * the spot or asks the fetch function for it. With a fetch function set, a missing block comes
 * back as empty bytes and raises fMisses, so callers compare Misses() before and after a call to
 * learn whether the answer counts. DisplayText needs no pager and turns raw bytes into what the
 * screen shows.
 */
#include "info/TextPager.h"

#include "platform/Entry.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// How far back LineStart looks for the "\n" before an offset; beyond it the
// line is cut at a multiple of kMaxLineBytes counted from the file's start.
constexpr int64_t kBackLimit = 1 << 20;
} // namespace

TextPager::~TextPager() = default;

std::shared_ptr<TextPager::File> TextPager::OpenFile(const std::string& path)
{
    // O_NONBLOCK: a FIFO opened by mistake must not hang the reader.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.Valid())
        return nullptr;
    auto file = std::make_shared<File>();
    file->fd = std::move(fd);
    struct stat st;
    // Checked on the open descriptor, so the answer is about the very file that will be read; a
    // directory, pipe or device gives null.
    if (::fstat(file->fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return nullptr;
    file->size = int64_t(st.st_size);
    return file;
}

// pread takes its own offset, so jobs on several threads can read through one shared File without
// disturbing each other. An interrupted read is repeated, a partial one goes on where it stopped,
// and the caller sees an error only as a shorter block.
std::string TextPager::ReadBlock(const File& file, int64_t index)
{
    std::string bytes(size_t(kBlockBytes), '\0');
    size_t got = 0;
    while (file.fd.Valid() && got < bytes.size()) {
        ssize_t n = ::pread(file.fd.Get(), bytes.data() + got, bytes.size() - got, off_t(index * kBlockBytes) + off_t(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    bytes.resize(got);
    return bytes;
}

bool TextPager::Open(const std::string& path)
{
    Adopt(OpenFile(path));
    return IsOpen();
}

// Blocks and requests belong to the old file and go with it, while the fetch function and both
// counters stay. A block of the old file arriving after this would be taken for one of the new
// file, so the feeder has to drop it.
void TextPager::Adopt(std::shared_ptr<File> file)
{
    fBlocks.clear();
    fAsked.clear();
    fFile = std::move(file);
    fSize = fFile ? fFile->size : 0;
}

bool TextPager::Holds(int64_t index) const
{
    for (const Block& block : fBlocks)
        if (block.index == index)
            return true;
    return false;
}

// The new block goes to the front, and the least recently used one falls off the back when there
// would be 65. A reference from BlockAt lasts only until its block is dropped here or by Adopt.
void TextPager::AddBlock(int64_t index, std::string bytes)
{
    fAsked.erase(index);
    if (Holds(index))
        return;
    fBlocks.push_front(Block{index, std::move(bytes)});
    if (fBlocks.size() > kMaxBlocks)
        fBlocks.pop_back();
}

void TextPager::Prefetch(int64_t index)
{
    if (!fFetch || index < 0 || index * kBlockBytes >= fSize || fAsked.count(index) || Holds(index))
        return;
    // Marked before the call, so that a fetch which answers at once through AddBlock finds the
    // mark and clears it.
    fAsked.insert(index);
    fFetch(index);
}

const std::string& TextPager::BlockAt(int64_t index)
{
    // Expects the block at the front of the list and counts it when it is shorter than it should
    // be. In a file of 100000 bytes, block 1 should hold 100000 - 65536 = 34464 bytes.
    auto held = [this, index]() -> const std::string& {
        const std::string& bytes = fBlocks.front().bytes;
        if (int64_t(bytes.size()) < std::min(kBlockBytes, fSize - index * kBlockBytes))
            ++fShortReads;
        return bytes;
    };
    for (auto it = fBlocks.begin(); it != fBlocks.end(); ++it) {
        if (it->index == index) {
            fBlocks.splice(fBlocks.begin(), fBlocks, it);
            return held();
        }
    }
    if (fFetch) {
        static const std::string kNone;
        ++fMisses;
        Prefetch(index);
        return kNone;
    }
    AddBlock(index, fFile ? ReadBlock(*fFile, index) : std::string());
    return held();
}

void TextPager::Read(int64_t offset, int64_t length, std::string* out)
{
    out->clear();
    if (offset < 0 || offset >= fSize)
        return;
    length = std::min(length, fSize - offset);
    while (length > 0) {
        const int64_t index = offset / kBlockBytes;
        const std::string& block = BlockAt(index);
        const int64_t within = offset - index * kBlockBytes;
        if (within >= int64_t(block.size()))
            return; // the file is shorter than it was
        const int64_t n = std::min(length, int64_t(block.size()) - within);
        out->append(block, size_t(within), size_t(n));
        offset += n;
        length -= n;
    }
}

// Searches backwards block by block for the newline before `offset`, then steps forward in pieces
// of kMaxLineBytes. For a line starting at 100 and an offset of 20000, (20000 - 100) / 8192 is 2,
// so the piece starts at 16484. A newline at `offset` itself ends the line that holds it and is
// not searched.
int64_t TextPager::LineStart(int64_t offset)
{
    if (fSize <= 0)
        return 0;
    offset = std::clamp<int64_t>(offset, 0, fSize - 1);
    int64_t start = -1;
    int64_t pos = offset; // look at the bytes before pos
    const int64_t limit = std::max<int64_t>(0, offset - kBackLimit);
    const uint64_t misses = fMisses;
    while (pos > limit) {
        const int64_t index = (pos - 1) / kBlockBytes;
        const std::string& block = BlockAt(index);
        if (fMisses != misses)
            return offset; // not known yet
        const int64_t blockStart = index * kBlockBytes;
        const int64_t from = std::max(limit, blockStart);
        const int64_t end = std::min<int64_t>(pos, blockStart + int64_t(block.size()));
        if (end > from) {
            const void* hit = ::memrchr(block.data() + (from - blockStart), '\n', size_t(end - from));
            if (hit) {
                start = blockStart + (static_cast<const char*>(hit) - block.data()) + 1;
                break;
            }
        }
        pos = from;
    }
    if (start < 0)
        start = limit == 0 ? 0 : offset - offset % kMaxLineBytes;
    return start + (offset - start) / kMaxLineBytes * kMaxLineBytes;
}

std::string TextPager::Line(int64_t start, int64_t* next)
{
    // Find the end in the cached blocks first, then copy only the line itself.
    const int64_t limit = std::min(fSize, start + kMaxLineBytes);
    int64_t end = -1;
    for (int64_t pos = start; pos < limit && end < 0;) {
        const int64_t index = pos / kBlockBytes;
        const std::string& block = BlockAt(index);
        const int64_t blockStart = index * kBlockBytes;
        const int64_t to = std::min(limit, blockStart + int64_t(block.size()));
        if (to <= pos)
            break; // the file is shorter than it was
        const void* hit = std::memchr(block.data() + (pos - blockStart), '\n', size_t(to - pos));
        if (hit)
            end = blockStart + (static_cast<const char*>(hit) - block.data());
        pos = to;
    }
    std::string bytes;
    if (end >= 0) {
        Read(start, end - start, &bytes);
        *next = end + 1;
        if (!bytes.empty() && bytes.back() == '\r')
            bytes.pop_back();
    } else {
        // No newline within the limit: the line is cut there, or the file ends. The next start is
        // at least one byte on, so a loop over lines ends even when nothing could be read.
        Read(start, limit - start, &bytes);
        *next = std::min(fSize, start + std::max<int64_t>(int64_t(bytes.size()), 1));
    }
    return bytes;
}

int64_t TextPager::PreviousLine(int64_t start)
{
    if (start <= 0)
        return -1;
    // The byte before a line's start is the newline that ended the previous line, or the last byte
    // of a cut piece, so the line holding it is the one wanted.
    return LineStart(start - 1);
}

QString TextPager::DisplayText(const std::string& bytes, QList<std::pair<int, int>>* escapes)
{
    QString out;
    out.reserve(int(bytes.size()));
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    int column = 0;
    auto escape = [&](unsigned char c) {
        if (escapes) {
            // Runs of escapes make one range, so a binary line stays cheap to lay out.
            if (!escapes->isEmpty() && escapes->back().first + escapes->back().second == int(out.size()))
                escapes->back().second += 4;
            else
                escapes->append({int(out.size()), 4});
        }
        static constexpr char kHex[] = "0123456789ABCDEF";
        const QChar escaped[4] = {QChar('\\'), QChar('x'), QChar(kHex[c >> 4]), QChar(kHex[c & 0xF])};
        out.append(escaped, 4);
        column += 4;
    };
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        if (c == '\t') {
            // From column 5 this gives 3 spaces, from column 8 a full 8.
            const int spaces = kTabWidth - column % kTabWidth;
            out += QString(spaces, QChar(' '));
            column += spaces;
            ++i;
            continue;
        }
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F)
                escape(c);
            else {
                out += QChar(c);
                ++column;
            }
            ++i;
            continue;
        }
        char32_t cp = 0;
        const int len = DecodeUtf8(s, n, i, &cp);
        // The control characters U+0080 to U+009F are escaped like invalid bytes. Only the first
        // byte is consumed here; the next round looks at the rest.
        if (len == 0 || (cp >= 0x80 && cp < 0xA0)) {
            escape(c);
            ++i;
            continue;
        }
        out += QString::fromUcs4(&cp, 1);
        ++column;
        i += size_t(len);
    }
    return out;
}
