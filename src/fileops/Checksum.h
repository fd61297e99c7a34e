// Checksums of files: the digests (OpenSSL EVP), the lines of checksum files as
// sha256sum, sha1sum, md5sum and b2sum write and read them ("HEX  name" and
// "HEX *name", with their escaping of names holding a backslash or a line
// break, and the tagged "SHA256 (name) = HEX" lines), and the hashing of many
// files at once on the calling thread and helpers of the worker pool.
//
// Nothing here touches a widget or a TransferJob: the checksum operations
// (ChecksumOperations.h) drive it through a ChecksumGate.
//
// A checksum file is outside input: its size, the length of its lines and their
// number are bounded, and names that lead outside its folder (absolute, "..")
// are refused with a line that says so.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

enum class ChecksumAlgorithm { Sha256, Sha1, Md5, Blake2b };

struct ChecksumAlgorithmInfo {
    ChecksumAlgorithm algorithm;
    const char* label;     // "SHA-256", shown to the user
    const char* extension; // ".sha256", of the checksum files written
    const char* tag;       // "SHA256", of the tagged line format
    int hexLength;         // digits of a digest
};

// Every algorithm, SHA-256 (the default) first.
const std::vector<ChecksumAlgorithmInfo>& ChecksumAlgorithms();
const ChecksumAlgorithmInfo& InfoOf(ChecksumAlgorithm algorithm);
std::optional<ChecksumAlgorithm> AlgorithmFromLabel(const std::string& label);

// Files are read in blocks of this size, each once.
inline constexpr size_t kChecksumBlockSize = size_t(1) << 20;
// Bounds on a checksum file read for verification.
inline constexpr int64_t kMaxChecksumFileSize = int64_t(256) << 20;
inline constexpr size_t kMaxChecksumLineLength = 16384;
inline constexpr size_t kMaxChecksumLines = 1'000'000;
// Lines not read are listed one by one up to this many, then counted.
inline constexpr size_t kMaxListedChecksumProblems = 100;

// The digest of `data`, lower-case hex.
std::string DigestOf(ChecksumAlgorithm algorithm, const std::string& data);

// A digest fed block by block, for code that reads the bytes itself.
class Digester {
public:
    explicit Digester(ChecksumAlgorithm algorithm);
    ~Digester();
    Digester(const Digester&) = delete;
    Digester& operator=(const Digester&) = delete;
    void Add(const void* data, size_t size);
    // The digest of everything added, lower-case hex (once).
    std::string Hex();

private:
    struct Context;
    Context* fContext;
};

// One line of a checksum file for `name` (bytes, relative to the file's
// folder), ending in '\n', as `sha256sum` writes it in text mode.
std::string ChecksumLine(const std::string& hex, const std::string& name);

// One entry of a checksum file read for verification.
struct ChecksumEntry {
    int line = 0;            // 1-based line number in the file
    ChecksumAlgorithm algorithm = ChecksumAlgorithm::Sha256;
    std::string hex;         // lower case
    std::string name;        // unescaped bytes, as written
    std::string refusal;     // non-empty: the entry is not checked, and why
};

struct ChecksumFileContent {
    std::vector<ChecksumEntry> entries;
    // Lines that are neither an entry nor blank nor a comment ("Line 3 is not a checksum line.").
    std::vector<std::string> problems;
};

// Reads checksum lines. `fileName` (the checksum file's own name) settles what
// a 128-digit line means (BLAKE2b) and picks the algorithm named by an
// extension (".sha1", ".md5", ".b2", ...) when digits alone leave it open.
ChecksumFileContent ParseChecksumFile(const std::string& content, const std::string& fileName);

// Tells the hashing when to go on; see HashFiles.
class ChecksumGate {
public:
    virtual ~ChecksumGate() = default;
    // Called between blocks and between files. `caller` is true on the thread
    // that called HashFiles. False stops the hashing (the results so far stand).
    virtual bool Proceed(bool caller) = 0;
    // A file starts (any thread; `caller` as above).
    virtual void Began(size_t index, int64_t size, bool caller) { (void)index, (void)size, (void)caller; }
};

struct FileDigest {
    enum class Status { Done, Missing, Unreadable, NotAFile, Stopped };
    Status status = Status::Stopped;
    std::string hex;
    int error = 0; // errno of Missing and Unreadable
};

// The digest of one file, read once in kChecksumBlockSize blocks; `read` gets
// the bytes of every block. Follows a link to a file; anything but a regular
// file is NotAFile (a FIFO would block).
FileDigest HashFile(const std::string& path, ChecksumAlgorithm algorithm, ChecksumGate& gate, bool caller,
    std::atomic<int64_t>& read);

struct HashItem {
    std::string path;
    ChecksumAlgorithm algorithm = ChecksumAlgorithm::Sha256;
};

// Hashes every item, on the calling thread and `helpers` threads of the shared
// worker pool, a file at a time each, and returns their digests in the items'
// order; `read` counts the bytes read so far (any thread may look).
std::vector<FileDigest> HashFiles(const std::vector<HashItem>& items, size_t helpers, ChecksumGate& gate,
    std::atomic<int64_t>& read);

// Helpers worth starting on this machine for local files.
size_t DefaultHashHelpers();
