// Fuzz target of the readers of replies that carry a value: the address and port
// of a 227, the path of a 257 and the size of a 150. The input is one reply text.
// Each reader must look at the first line only (the same answer with anything
// after it), and what it gives must be what the line says: a 227's numbers
// printed again read back the same, a path holds no line break, a size is
// -1 or a number of at most 18 digits that the line holds after a "(".
// Built as a libFuzzer target with -DPANTREL_FUZZ=ON (clang), and as a plain
// program that replays the corpus (tests/support/FuzzReplay.cpp) in the test suite.
#include "ftp/FtpReply.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {
void Check(bool ok)
{
    if (!ok)
        std::abort();
}

void Pasv(std::string_view text, std::string_view firstLine)
{
    uint8_t a[4] = {}, b[4] = {};
    uint16_t port = 0, port2 = 0;
    const bool ok = ParsePasvReply(text, a, port);
    Check(ok == ParsePasvReply(firstLine, b, port2));
    if (!ok)
        return;
    Check(port == port2 && std::equal(a, a + 4, b));
    const std::string again = "227 Entering Passive Mode (" + std::to_string(a[0]) + "," + std::to_string(a[1]) +
                              "," + std::to_string(a[2]) + "," + std::to_string(a[3]) + "," +
                              std::to_string(port >> 8) + "," + std::to_string(port & 0xff) + ")";
    Check(ParsePasvReply(again, b, port2) && port == port2 && std::equal(a, a + 4, b));
}

void Pwd(std::string_view text, std::string_view firstLine)
{
    std::string path, path2;
    const bool ok = ParsePwdReply(text, path);
    Check(ok == ParsePwdReply(firstLine, path2) && path == path2);
    Check(ok == !path.empty());
    Check(path.find_first_of("\r\n") == std::string::npos);
    Check(path.size() <= firstLine.size());
}

void Size(std::string_view text, std::string_view firstLine)
{
    const int64_t size = AnnouncedSize(text);
    Check(size == AnnouncedSize(firstLine));
    Check(size >= -1 && size < 1000000000000000000LL);
    if (size >= 0) {
        const std::string digits = "(" + std::to_string(size);
        Check(firstLine.find(digits) != std::string_view::npos || firstLine.find("(0") != std::string_view::npos);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string_view firstLine = text.substr(0, text.find_first_of("\r\n"));
    Pasv(text, firstLine);
    Pwd(text, firstLine);
    Size(text, firstLine);
    return 0;
}
