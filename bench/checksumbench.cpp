// checksumbench: hashes files with the checksum code (no window), for checksum.sh.
// Usage: checksumbench ALGORITHM LIST   (ALGORITHM: SHA-256, SHA-1, MD5, BLAKE2b;
// LIST: the paths, NUL-separated). Prints the lines sha256sum & co. print.
#include "fileops/Checksum.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {
// The gate handed to HashFiles: Proceed answers true whatever its argument, so it never holds the
// hashing back.
class Always : public ChecksumGate {
public:
    bool Proceed(bool) override { return true; }
};
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || !AlgorithmFromLabel(argv[1])) {
        std::fprintf(stderr, "usage: checksumbench SHA-256|SHA-1|MD5|BLAKE2b LIST\n");
        return 2;
    }
    // The check above has turned away unknown labels, so there is a value to dereference.
    const ChecksumAlgorithm algorithm = *AlgorithmFromLabel(argv[1]);
    std::ifstream in(argv[2], std::ios::binary);
    const std::string list((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<HashItem> items;
    // Splits at each NUL; empty pieces are skipped and the last path needs no NUL after it. With
    // "a\0\0b", start goes 0, 2, 3, 5 and the items are "a" and "b".
    for (size_t start = 0; start < list.size();) {
        size_t end = list.find('\0', start);
        if (end == std::string::npos)
            end = list.size();
        if (end > start)
            items.push_back({list.substr(start, end - start), algorithm});
        start = end + 1;
    }
    Always gate;
    std::atomic<int64_t> read{0};
    const std::vector<FileDigest> digests = HashFiles(items, DefaultHashHelpers(), gate, read);
    std::string out;
    int failed = 0;
    // digests[i] is read as the result for items[i], so lines come out in LIST order.
    for (size_t i = 0; i < items.size(); ++i) {
        // An unread file gets no output line but the rest still do; the exit code becomes 1.
        if (digests[i].status != FileDigest::Status::Done) {
            std::fprintf(stderr, "%s: not read\n", items[i].path.c_str());
            ++failed;
            continue;
        }
        out += ChecksumLine(digests[i].hex, items[i].path);
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return failed ? 1 : 0;
}
