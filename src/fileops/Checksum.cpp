/*
 * Computes file and text digests with OpenSSL, and writes and parses the lines of checksum files.
 * ChecksumAlgorithms is the table the rest leans on: its tags and digest lengths decide how
 * ParseLine recognises a line, and its labels serve the lookups. ParseChecksumFile splits the text
 * and gives each line to ParseLine, which yields an entry or a problem text. HashFiles spreads
 * files over threads, each running HashFile block by block; they share a byte counter, a gate that
 * can pause or stop them, and a token that spreads a stop.
 */
#include "fileops/Checksum.h"

#include "platform/Worker.h"
#include "platform/UniqueFd.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// More threads than this do not make local disks read faster.
constexpr size_t kMaxHashThreads = 8;

// Sha256 leaves the switch and shares the last return, so a value outside the enumeration also
// gives SHA-256.
const EVP_MD* DigestType(ChecksumAlgorithm algorithm)
{
    switch (algorithm) {
    case ChecksumAlgorithm::Sha1: return EVP_sha1();
    case ChecksumAlgorithm::Md5: return EVP_md5();
    case ChecksumAlgorithm::Blake2b: return EVP_blake2b512();
    case ChecksumAlgorithm::Sha256: break;
    }
    return EVP_sha256();
}

struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

// Writes the high half of each byte first, so the byte 0xAF becomes "af". The digits are lower
// case, as are those ParseLine stores, so the two can be compared as text.
std::string Hex(const unsigned char* bytes, unsigned int length)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

// Finishes the digest; the context takes no more data afterwards unless it is initialised again.
std::string Final(EVP_MD_CTX* context)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    return Hex(digest, length);
}

bool IsHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Only A to F need changing, since ParseLine has already checked that the text is all hex digits.
std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'F')
            c = char(c - 'A' + 'a');
    return text;
}

bool EndsWith(const std::string& text, const std::string& end)
{
    // Without this test the backward comparison would run past the start of a shorter text.
    if (text.size() < end.size())
        return false;
    // The casts matter: tolower is undefined for negative values, which a plain char can hold for
    // bytes above 127.
    return std::equal(end.rbegin(), end.rend(), text.rbegin(),
        [](char a, char b) { return std::tolower((unsigned char)a) == std::tolower((unsigned char)b); });
}

// The algorithm a checksum file's extension names, if any.
std::optional<ChecksumAlgorithm> AlgorithmOfName(const std::string& fileName)
{
    // Each ending has a single dot, at its start, so at most one of them fits a name and their
    // order does not matter.
    static const std::pair<const char*, ChecksumAlgorithm> kEnds[] = {{".sha256", ChecksumAlgorithm::Sha256},
        {".sha256sum", ChecksumAlgorithm::Sha256}, {".sha1", ChecksumAlgorithm::Sha1},
        {".sha1sum", ChecksumAlgorithm::Sha1}, {".md5", ChecksumAlgorithm::Md5}, {".md5sum", ChecksumAlgorithm::Md5},
        {".b2", ChecksumAlgorithm::Blake2b}, {".b2sum", ChecksumAlgorithm::Blake2b},
        {".blake2b", ChecksumAlgorithm::Blake2b}};
    for (const auto& [end, algorithm] : kEnds)
        if (EndsWith(fileName, end))
            return algorithm;
    return std::nullopt;
}

// Undoes the escaping of a line that starts with a backslash; false for an
// escape that is not one of "\\", "\n" and "\r".
bool Unescape(const std::string& in, std::string* out)
{
    out->clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '\\') {
            *out += in[i];
            continue;
        }
        // A backslash as the last character has nothing to escape and fails. On failure the output
        // holds only part of the name.
        if (++i == in.size())
            return false;
        switch (in[i]) {
        case '\\': *out += '\\'; break;
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        default: return false;
        }
    }
    return true;
}

// Why a listed name is not checked, or "" when it stays inside the folder.
std::string RefusalOf(const std::string& name)
{
    // A path handed to the system ends at the first NUL, so a different file than the one listed
    // would be opened.
    if (name.find('\0') != std::string::npos)
        return "The name holds a NUL byte; it was not checked.";
    // The name must not be empty here, as front() needs a character; ParseLine turns empty names
    // away first.
    if (name.front() == '/')
        return "The name leads outside the checksum file's folder; it was not checked.";
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        // Whole components are compared, so "a/../b" is refused while "a..b" passes. Even "a/.."
        // is refused, although it would stay inside.
        if (name.compare(start, end - start, "..") == 0)
            return "The name leads outside the checksum file's folder; it was not checked.";
        start = end + 1;
    }
    return {};
}

std::string LineText(int line, const std::string& what)
{
    return "Line " + std::to_string(line) + " " + what;
}

// Reads one line into `entry`; the problem's text, or "" when it is an entry.
std::string ParseLine(std::string line, int number, const std::string& fileName, ChecksumEntry* entry)
{
    // The marker belongs to the whole line and must go before the tag or the digits are looked
    // for; the name is unescaped only after it was cut out.
    const bool escaped = !line.empty() && line.front() == '\\';
    if (escaped)
        line.erase(0, 1);
    std::string hex, name;
    std::optional<ChecksumAlgorithm> algorithm;
    bool tagged = false;
    for (const ChecksumAlgorithmInfo& info : ChecksumAlgorithms()) {
        const std::string tag = std::string(info.tag) + " (";
        // Searched from the end, so a name that itself contains this sequence stays whole. In "MD5
        // (a.txt) = " plus digits the tag has 5 characters and the bracket is at 10, so the name
        // is characters 5 to 9 and the digits start at 14.
        const size_t close = line.rfind(") = ");
        if (line.compare(0, tag.size(), tag) == 0 && close != std::string::npos && close >= tag.size()) {
            name = line.substr(tag.size(), close - tag.size());
            hex = line.substr(close + 4);
            algorithm = info.algorithm;
            tagged = true;
            break;
        }
    }
    if (!tagged) {
        size_t digits = 0;
        while (digits < line.size() && IsHex(line[digits]))
            ++digits;
        // Two separators must follow the digits: a space, then a space or an asterisk. With 32
        // digits they are at 32 and 33 and the name starts at 34; further spaces belong to the
        // name.
        if (digits == 0 || digits + 2 > line.size() || line[digits] != ' '
            || (line[digits + 1] != ' ' && line[digits + 1] != '*'))
            return LineText(number, "is not a checksum line.");
        hex = line.substr(0, digits);
        name = line.substr(digits + 2);
    }
    if (hex.empty() || !std::all_of(hex.begin(), hex.end(), IsHex))
        return LineText(number, "is not a checksum line.");
    if (!algorithm) {
        // The lengths of the digests differ, so the digits name the algorithm,
        // unless the file's extension names another one (256-bit BLAKE2b, say).
        const std::optional<ChecksumAlgorithm> named = AlgorithmOfName(fileName);
        // A line of 64 digits is SHA-256 by length, but in a file ending in ".b2" the name says
        // BLAKE2b, which has 128 here, so nothing matches and the line is reported as unknown.
        for (const ChecksumAlgorithmInfo& info : ChecksumAlgorithms())
            if (info.hexLength == int(hex.size()) && (!named || *named == info.algorithm))
                algorithm = info.algorithm;
    }
    // Also catches tagged lines, whose algorithm was taken from the tag without looking at the
    // length: an MD5 tag with 40 digits is turned away.
    if (!algorithm || InfoOf(*algorithm).hexLength != int(hex.size()))
        return LineText(number, "has a checksum of a kind that is not known.");
    if (escaped && !Unescape(name, &entry->name))
        return LineText(number, "has a name with an unknown escape.");
    if (!escaped)
        entry->name = name;
    if (entry->name.empty())
        return LineText(number, "names no file.");
    entry->line = number;
    entry->algorithm = *algorithm;
    entry->hex = Lower(hex);
    // A refused name is no parse problem: the entry is still returned, with the reason in it, and
    // callers must look at refusal before opening the file.
    entry->refusal = RefusalOf(entry->name);
    return {};
}

// Set on the thread that called HashFiles while it hashes: the gate tells it
// from the helpers.
thread_local bool tHashingCaller = false;
} // namespace

// The first entry is what InfoOf falls back to. The digest lengths must stay different from each
// other, because ParseLine tells untagged lines apart by them; an algorithm of equal length would
// make the later entry win. The table is built once, on first use, and the references handed out
// stay valid.
const std::vector<ChecksumAlgorithmInfo>& ChecksumAlgorithms()
{
    static const std::vector<ChecksumAlgorithmInfo> kAll = {
        {ChecksumAlgorithm::Sha256, "SHA-256", ".sha256", "SHA256", 64},
        {ChecksumAlgorithm::Sha1, "SHA-1", ".sha1", "SHA1", 40},
        {ChecksumAlgorithm::Md5, "MD5", ".md5", "MD5", 32},
        {ChecksumAlgorithm::Blake2b, "BLAKE2b", ".b2", "BLAKE2b", 128},
    };
    return kAll;
}

const ChecksumAlgorithmInfo& InfoOf(ChecksumAlgorithm algorithm)
{
    for (const ChecksumAlgorithmInfo& info : ChecksumAlgorithms())
        if (info.algorithm == algorithm)
            return info;
    return ChecksumAlgorithms().front();
}

// The label must match exactly, case included.
std::optional<ChecksumAlgorithm> AlgorithmFromLabel(const std::string& label)
{
    for (const ChecksumAlgorithmInfo& info : ChecksumAlgorithms())
        if (label == info.label)
            return info.algorithm;
    return std::nullopt;
}

// Inside this struct the plain name means the struct itself, so the leading colons are needed to
// reach the owning pointer type defined above.
struct Digester::Context {
    ::Context context{EVP_MD_CTX_new()};
};

Digester::Digester(ChecksumAlgorithm algorithm) : fContext(new Context)
{
    EVP_DigestInit_ex2(fContext->context.get(), DigestType(algorithm), nullptr);
}

// The context was allocated by the constructor and belongs to this object.
Digester::~Digester() { delete fContext; }

void Digester::Add(const void* data, size_t size) { EVP_DigestUpdate(fContext->context.get(), data, size); }

// Ends the digest, so it is called once, after the last Add.
std::string Digester::Hex() { return Final(fContext->context.get()); }

std::string DigestOf(ChecksumAlgorithm algorithm, const std::string& data)
{
    Digester digester(algorithm);
    digester.Add(data.data(), data.size());
    return digester.Hex();
}

// Writes the untagged form that ParseLine reads back. A name holding a backslash, newline or
// carriage return gets those escaped and the line a leading backslash; otherwise a newline in a
// name would split the entry in two.
std::string ChecksumLine(const std::string& hex, const std::string& name)
{
    const bool escape = name.find_first_of("\\\n\r") != std::string::npos;
    std::string line;
    if (escape)
        line += '\\';
    line += hex;
    line += "  ";
    for (char c : name) {
        if (escape && c == '\\')
            line += "\\\\";
        else if (escape && c == '\n')
            line += "\\n";
        else if (escape && c == '\r')
            line += "\\r";
        else
            line += c;
    }
    line += '\n';
    return line;
}

ChecksumFileContent ParseChecksumFile(const std::string& content, const std::string& fileName)
{
    ChecksumFileContent out;
    size_t start = 0;
    int number = 0;
    // A newline at the end of the content starts no further line, and empty content gives no
    // entries and no problems.
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos)
            end = content.size();
        // Blank and comment lines are counted too, so the numbers in the messages match the lines
        // of the file.
        ++number;
        if (size_t(number) > kMaxChecksumLines) {
            out.problems.push_back("The file has more than " + std::to_string(kMaxChecksumLines)
                                   + " lines; the rest was not read.");
            break;
        }
        size_t length = end - start;
        if (length > 0 && content[end - 1] == '\r')
            --length; // a line ending written on another system
        if (length > kMaxChecksumLineLength) {
            // Tested before the line is copied, so an overlong line costs only the search for its
            // end; the lines after it are still read.
            out.problems.push_back(LineText(number, "is too long; it was not read."));
        } else if (length > 0 && content[start] != '#') {
            ChecksumEntry entry;
            const std::string problem = ParseLine(content.substr(start, length), number, fileName, &entry);
            if (problem.empty())
                out.entries.push_back(std::move(entry));
            else
                out.problems.push_back(problem);
        }
        start = end + 1;
    }
    // The count is taken before the list is cut: with 5 problems over the limit the last text says
    // 5 more.
    if (out.problems.size() > kMaxListedChecksumProblems) {
        const size_t more = out.problems.size() - kMaxListedChecksumProblems;
        out.problems.resize(kMaxListedChecksumProblems);
        out.problems.push_back("And " + std::to_string(more) + " more lines that were not read.");
    }
    return out;
}

FileDigest HashFile(const std::string& path, ChecksumAlgorithm algorithm, ChecksumGate& gate, bool caller,
    std::atomic<int64_t>& read)
{
    FileDigest result;
    // Not blocking: opening a FIFO for reading would wait for a writer.
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    const int fd = file.Get();
    if (!file.Valid()) {
        result.error = errno;
        result.status = errno == ENOENT || errno == ENOTDIR ? FileDigest::Status::Missing
                                                           : FileDigest::Status::Unreadable;
        return result;
    }
    struct stat st;
    // Asked of the open descriptor and not of the path, so the answer is about the very file that
    // is read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        result.status = FileDigest::Status::NotAFile;
        return result;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // One buffer per thread, kept for the next file that thread hashes.
    thread_local std::unique_ptr<char[]> buffer(new char[kChecksumBlockSize]);
    Context context(EVP_MD_CTX_new());
    EVP_DigestInit_ex2(context.get(), DigestType(algorithm), nullptr);
    result.status = FileDigest::Status::Done;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.get(), kChecksumBlockSize);
        // A read interrupted by a signal has failed to deliver anything and is simply repeated.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            result.error = errno;
            result.status = FileDigest::Status::Unreadable;
            break;
        }
        if (n == 0)
            break;
        EVP_DigestUpdate(context.get(), buffer.get(), size_t(n));
        // Relaxed order is enough, as the counter only adds up bytes and guards no other data.
        read.fetch_add(n, std::memory_order_relaxed);
        // Asked after every block, so a pause or stop takes effect within one block. A stop after
        // the last block still drops the digest; hex is filled only when the status is Done.
        if (!gate.Proceed(caller)) {
            result.status = FileDigest::Status::Stopped;
            break;
        }
    }
    if (result.status == FileDigest::Status::Done)
        result.hex = Final(context.get());
    return result;
}

std::vector<FileDigest> HashFiles(const std::vector<HashItem>& items, size_t helpers, ChecksumGate& gate,
    std::atomic<int64_t>& read)
{
    std::vector<FileDigest> results(items.size());
    // Ends the hashing of the other threads once the gate said stop.
    const CancelToken stopped;
    // Saved and put back at the end, so a call made while this thread is already hashing leaves
    // the outer call's mark in place.
    const bool outer = tHashingCaller;
    tHashingCaller = true;
    // Chunks of one item let a free thread take the next file. Each index goes to one thread,
    // which writes only its own result, so the results need no lock and keep the order of the
    // items.
    ForEachChunk(items.size(), 1, helpers, [&](size_t begin, size_t end) {
        // Read on the thread that runs the chunk: true on the calling thread, false on a helper,
        // whose own copy was never set.
        const bool caller = tHashingCaller;
        for (size_t i = begin; i < end; ++i) {
            if (stopped.Cancelled() || !gate.Proceed(caller)) {
                stopped.Cancel();
                continue; // stays Stopped
            }
            struct stat st;
            // The size is only for display; when stat fails it is 0, and HashFile then records the
            // actual error.
            gate.Began(i, ::stat(items[i].path.c_str(), &st) == 0 ? int64_t(st.st_size) : 0, caller);
            results[i] = HashFile(items[i].path, items[i].algorithm, gate, caller, read);
            if (results[i].status == FileDigest::Status::Stopped)
                stopped.Cancel();
        }
    });
    tHashingCaller = outer;
    return results;
}

size_t DefaultHashHelpers()
{
    const size_t cores = HardwareThreads();
    // The calling thread takes one share itself: 4 processors give 3 helpers, 16 give 7, and 1
    // gives none.
    return std::min(cores, kMaxHashThreads) - 1;
}
