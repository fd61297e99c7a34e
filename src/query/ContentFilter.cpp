#include "query/ContentFilter.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// How common each byte is in the files people search (text, source code,
// documents, binaries), roughly: the bytes of kCommonFirst from the most
// common on; bytes not named there are the rarest.
constexpr char kCommonFirst[] =
    " e\ntaoinsrlhdcu\tmpf.g_y,=wb()/-v\"k>:<;0'x1*2{}3#45CSETARINDOMLP6789F&|[]BHUGWVKYXJQZqj\\+%!?@$^~`";

constexpr std::array<uint8_t, 256> CommonRanks()
{
    std::array<uint8_t, 256> ranks{};
    const size_t n = sizeof kCommonFirst - 1;
    for (size_t i = 0; i < n; ++i)
        ranks[uint8_t(kCommonFirst[i])] = uint8_t(250 - i);
    ranks[0x00] = 255; // binaries are full of zeros and 0xFF
    ranks[0xFF] = 150;
    return ranks;
}
constexpr std::array<uint8_t, 256> kRanks = CommonRanks();
} // namespace

ContentSearcher::ContentSearcher(std::string text)
    : fText(std::move(text)), fCarry(fText.empty() ? 0 : fText.size() - 1),
      fBuffer(new char[fCarry + kContentWindowBytes])
{
    for (size_t i = 1; i < fText.size(); ++i)
        if (kRanks[uint8_t(fText[i])] < kRanks[uint8_t(fText[fRare])])
            fRare = i;
}

const char* ContentSearcher::Find(const char* begin, const char* end) const
{
    const size_t length = fText.size();
    if (size_t(end - begin) < length)
        return nullptr;
    if (length == 0)
        return begin;
    const char rare = fText[fRare];
    // The rare byte of a match lies in [begin + fRare, end - length + fRare].
    const char* from = begin + fRare;
    const char* const last = end - length + fRare;
    while (from <= last) {
        const char* hit = static_cast<const char*>(std::memchr(from, rare, size_t(last - from) + 1));
        if (!hit)
            return nullptr;
        const char* start = hit - fRare;
        if (std::memcmp(start, fText.data(), length) == 0)
            return start;
        from = hit + 1;
    }
    return nullptr;
}

ContentMatch ContentSearcher::Descriptor(int fd, const CancelToken* stop)
{
    auto read = [](void* context, char* into, size_t bytes) { return ::read(*static_cast<int*>(context), into, bytes); };
    return Continue(nullptr, 0, read, &fd, stop);
}

ContentMatch ContentSearcher::Continue(const char* start, size_t size, ReadFn read, void* context,
    const CancelToken* stop)
{
    // The window follows the last fCarry bytes of the one before, so that a
    // match across two windows is found; a text longer than a window still works.
    char* const buffer = fBuffer.get();
    size_t kept = 0;
    if (size > 0) {
        if (fText.empty() || Find(start, start + size))
            return ContentMatch::Found;
        kept = std::min(fCarry, size);
        std::memcpy(buffer, start + size - kept, kept);
    }
    for (;;) {
        if (stop && stop->Cancelled())
            return ContentMatch::NotFound;
        const ssize_t n = read(context, buffer + kept, kContentWindowBytes);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return ContentMatch::Unreadable;
        }
        if (fText.empty())
            return ContentMatch::Found;
        const size_t have = kept + size_t(n);
        if (Find(buffer, buffer + have))
            return ContentMatch::Found;
        // A regular file reads short only at its end.
        if (size_t(n) < kContentWindowBytes)
            return ContentMatch::NotFound;
        kept = std::min(fCarry, have);
        std::memmove(buffer, buffer + have - kept, kept);
    }
}

ContentMatch DescriptorContains(int fd, const std::string& text, const CancelToken* stop)
{
    if (::lseek(fd, 0, SEEK_SET) < 0 && errno != ESPIPE)
        return ContentMatch::Unreadable;
    ContentSearcher searcher(text);
    return searcher.Descriptor(fd, stop);
}

ContentMatch FileContains(const std::string& path, const std::string& text, const CancelToken* stop)
{
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.Valid())
        return errno == ELOOP ? ContentMatch::NotFound : ContentMatch::Unreadable;
    struct stat st;
    if (fstat(fd.Get(), &st) != 0)
        return ContentMatch::Unreadable;
    return S_ISREG(st.st_mode) ? DescriptorContains(fd.Get(), text, stop) : ContentMatch::NotFound;
}
