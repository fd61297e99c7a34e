// Fuzz target of the reply reader and the listing parser. The input is read as a
// control connection's bytes: fed whole, then again in chunks whose sizes come
// from the input itself; both must give the same replies and the same failure.
// The same bytes are parsed as a LIST reply; no entry may be named "", "." or "..".
// Built as a libFuzzer target with -DPANTREL_FUZZ=ON (clang), and as a plain
// program that replays the corpus (FtpFuzzReplay.cpp) in the test suite.
#include "ftp/FtpListing.h"
#include "ftp/FtpReply.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {
struct Outcome {
    std::vector<FtpReply> replies;
    bool failed = false;
};

void Drain(FtpReplyReader& r, Outcome& o)
{
    FtpReply reply;
    for (;;) {
        FtpReplyReader::Status s = r.Next(reply);
        if (s == FtpReplyReader::Status::Reply) {
            if (reply.code < 100 || reply.code > 599 || reply.text.empty())
                std::abort();
            o.replies.push_back(reply);
            continue;
        }
        o.failed = s == FtpReplyReader::Status::Error;
        return;
    }
}

// Feeds the bytes in chunks, taking every reply that is complete after each one,
// as the client does between receives.
Outcome Read(std::string_view bytes, const std::vector<size_t>& chunks)
{
    FtpReplyReader r;
    Outcome o;
    size_t at = 0;
    for (size_t i = 0; at < bytes.size() && !o.failed; ++i) {
        size_t n = chunks.empty() ? bytes.size() : chunks[i % chunks.size()];
        n = std::min(n, bytes.size() - at);
        r.Feed(bytes.substr(at, n));
        at += n;
        Drain(r, o);
    }
    return o;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Chunk sizes 1..64 from the first bytes, so that lines are cut everywhere.
    std::vector<size_t> chunks;
    for (size_t i = 0; i < std::min<size_t>(size, 8); ++i)
        chunks.push_back(size_t(data[i] % 64) + 1);
    Outcome whole = Read(bytes, {});
    Outcome pieces = Read(bytes, chunks);
    // A failure may be found earlier in pieces than whole (a multi-line reply over
    // the bound is only seen once it is queued); the replies before it agree.
    if (whole.failed != pieces.failed)
        std::abort();
    if (!whole.failed && whole.replies.size() != pieces.replies.size())
        std::abort();
    size_t common = std::min(whole.replies.size(), pieces.replies.size());
    for (size_t i = 0; i < common; ++i) {
        if (whole.replies[i].code != pieces.replies[i].code || whole.replies[i].text != pieces.replies[i].text)
            std::abort();
    }
    for (const FtpListEntry& e : ParseFtpListing(bytes)) {
        if (e.name.empty() || e.name == "." || e.name == ".." || e.name.find('\n') != std::string::npos)
            std::abort();
        if (FtpIsPlainName(e.name) && e.name.find('/') != std::string::npos)
            std::abort();
    }
    return 0;
}
