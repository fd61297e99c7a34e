/*
 * Cuts a file into numbered pieces with a SHA-256 line beside them, and rebuilds the file from
 * such pieces. Both directions look up the taken names and ask about them, then let Pump move
 * blocks into a Temporary while a Digester hashes the same bytes, and rename the Temporary once
 * its content is complete. A stop requested by a callback comes back from Pump as false with an
 * empty error text, which the callers turn into Stopped, while a text becomes Failed. Files in the
 * target folder are reached by leaf name through one open folder descriptor, which has to outlive
 * the Temporary objects using it.
 */
#include "fileops/FileSplitter.h"

#include "fileops/Checksum.h"
#include "platform/Entry.h"
#include "platform/UniqueFd.h"
#include "platform/FileIO.h"
#include "platform/TempFiles.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>


namespace {
// Also the longest stretch between two calls of the add callback, so a stop is noticed after at
// most 1 MiB.
constexpr size_t kBlock = size_t(1) << 20;
constexpr const char* kFirstSuffix = ".001";
// A sum file beside the pieces is read up to this size.
constexpr size_t kMostSumFile = 64 << 10;

std::string Errno(int err) { return std::strerror(err); }

bool IsEntry(int dirFd, const std::string& name)
{
    // The link itself is looked at, so a dangling link counts as a taken name too. A failing
    // fstatat, for whatever reason, reads as a free name.
    struct stat st;
    return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Opens a file for reading without waiting on a FIFO and without following a
// final link when `noFollow`; a regular file only.
UniqueFd OpenFile(int dirFd, const std::string& name, bool noFollow, struct stat* st, std::string* error)
{
    UniqueFd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (noFollow ? O_NOFOLLOW : 0)));
    if (!fd.Valid()) {
        *error = "It could not be opened (" + Errno(errno) + ").";
        return {};
    }
    // The check is made on the open descriptor, so it concerns the very file that will be read,
    // even if the name is given to something else meanwhile. The caller also gets its size from
    // this stat.
    if (::fstat(fd.Get(), st) != 0 || !S_ISREG(st->st_mode)) {
        *error = "Only a file can be split or joined.";
        return {};
    }
    ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
    ::posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
}

// A file being written in the target folder under a temporary name.
class Temporary {
public:
    // CreateTempIn fills in fLeaf, the name that the destructor removes and that Name renames.
    Temporary(int dirFd) : fDirFd(dirFd) { fFd = UniqueFd(CreateTempIn(dirFd, 0666, &fLeaf)); }
    ~Temporary()
    {
        // Name clears fLeaf when it succeeds, so only a file that did not get its final name is
        // removed here. This is what cleans up on each early return of SplitFile and JoinPieces.
        if (!fLeaf.empty())
            ::unlinkat(fDirFd, fLeaf.c_str(), 0);
    }
    bool Valid() const { return fFd.Valid(); }
    int Fd() const { return fFd.Get(); }
    // Closes the file and gives it `name` (replacing what is there: the caller
    // asked); false with errno when either fails.
    bool Name(const std::string& name)
    {
        // Closing comes before the rename because some file systems report a failed write only at
        // close; such a file must not take the final name.
        if (fFd.Close() != 0)
            return false;
        // Both names lie in the same folder, so the rename stays within one file system and swaps
        // the new file in at one stroke.
        if (::renameat(fDirFd, fLeaf.c_str(), fDirFd, name.c_str()) != 0)
            return false;
        fLeaf.clear();
        return true;
    }

private:
    // Borrowed from the caller, who keeps it open for as long as this object lives.
    int fDirFd;
    std::string fLeaf;
    UniqueFd fFd;
};

// Copies `size` bytes from `from` into `to`, feeding `digester`; false with
// `*error` set (empty when the callbacks stopped it).
bool Pump(int from, int to, int64_t size, char* buffer, Digester& digester, const SplitCallbacks& callbacks,
    std::string* error)
{
    while (size > 0) {
        // No more than the rest of `size` is asked for. SplitFile reads all pieces from one
        // descriptor, and a byte read too far here would be missing from the next piece.
        const ssize_t n = ::read(from, buffer, size_t(std::min<int64_t>(int64_t(kBlock), size)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = "It could not be read (" + Errno(errno) + ").";
            return false;
        }
        // End of file while bytes are still owed: the size was taken earlier and the file has
        // shrunk since. Without this check the loop would not end.
        if (n == 0) {
            *error = "It got shorter while it was read.";
            return false;
        }
        if (!WriteAll(to, buffer, size_t(n))) {
            *error = "The target could not be written (" + Errno(errno) + ").";
            return false;
        }
        digester.Add(buffer, size_t(n));
        size -= n;
        // Called once the block is written and hashed. A false after the last block still counts
        // as a stop, although all bytes have been copied.
        if (callbacks.add && !callbacks.add(n)) {
            // The empty text is what tells the callers that this was a stop and not a failure.
            error->clear();
            return false;
        }
    }
    return true;
}

SplitResult Failure(std::string error)
{
    SplitResult result;
    result.status = SplitResult::Status::Failed;
    result.error = std::move(error);
    return result;
}

// Asks about the names taken; false when the caller keeps them.
bool MayReplace(const std::vector<std::string>& existing, const SplitCallbacks& callbacks)
{
    return existing.empty() || (callbacks.replace && callbacks.replace(existing));
}
} // namespace

// Reads spaces, a number, spaces, a unit and spaces, and refuses anything left over. "1.44 MB"
// gives 1.44 * 1048576 = 1509949.44, which is cut to 1509949 bytes.
std::optional<int64_t> ParsePieceSize(const std::string& text)
{
    size_t at = 0;
    while (at < text.size() && text[at] == ' ')
        ++at;
    const size_t numberStart = at;
    bool dot = false;
    // Only one dot belongs to the number. In "1.2.3" the second dot ends it, ".3" is taken for the
    // unit, and the text is refused. Signs and exponents are not accepted either.
    while (at < text.size() && (std::isdigit(static_cast<unsigned char>(text[at])) || (text[at] == '.' && !dot))) {
        dot = dot || text[at] == '.';
        ++at;
    }
    if (at == numberStart)
        return std::nullopt;
    const double number = std::strtod(text.substr(numberStart, at - numberStart).c_str(), nullptr);
    while (at < text.size() && text[at] == ' ')
        ++at;
    std::string unit;
    for (; at < text.size() && text[at] != ' '; ++at)
        unit += char(std::toupper(static_cast<unsigned char>(text[at])));
    while (at < text.size() && text[at] == ' ')
        ++at;
    if (at != text.size())
        return std::nullopt;
    double scale = 1;
    if (unit == "K" || unit == "KB" || unit == "KIB")
        scale = 1024.0;
    else if (unit == "M" || unit == "MB" || unit == "MIB")
        scale = 1024.0 * 1024;
    else if (unit == "G" || unit == "GB" || unit == "GIB")
        scale = 1024.0 * 1024 * 1024;
    else if (!unit.empty() && unit != "B" && unit != "BYTES")
        return std::nullopt;
    const double bytes = number * scale;
    // Written as a negated comparison so that a NaN would be refused as well. The upper limit lies
    // below the largest int64_t (about 9.22e18), which keeps the conversion defined. "0.5" is
    // refused, while "0.5K" gives 512.
    if (!(bytes >= 1) || bytes > 9.0e18)
        return std::nullopt;
    return int64_t(bytes);
}

std::string PieceName(const std::string& leaf, int index)
{
    // At least three digits, padded with zeros: index 7 gives ".007". Index 1 has to give
    // kFirstSuffix, by which a join recognises its first piece.
    char number[16];
    std::snprintf(number, sizeof number, ".%03d", index);
    return leaf + number;
}

SplitResult SplitFile(const std::string& path, int64_t pieceSize, const std::string& folder,
    const SplitCallbacks& callbacks)
{
    if (pieceSize <= 0)
        return Failure("A piece must hold at least one byte.");
    std::string error;
    struct stat st;
    UniqueFd source = OpenFile(AT_FDCWD, path, false, &st, &error);
    if (!source.Valid())
        return Failure(error);
    const int64_t size = st.st_size;
    // Rounds up without adding pieceSize to size, which could overflow. 10 bytes in pieces of 4
    // give 9 / 4 + 1 = 3 pieces. An empty file still gets one empty piece, so that there is
    // something to join.
    const int64_t count = size == 0 ? 1 : (size - 1) / pieceSize + 1;
    // Has to come before the loops below, which narrow count to int.
    if (count > kMaxPieces)
        return Failure("That makes more than " + std::to_string(kMaxPieces) + " pieces; choose a larger size.");
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.Valid())
        return Failure("The folder could not be opened (" + Errno(errno) + ").");

    // Names taken: the pieces and the sum file, and pieces of an earlier
    // split beyond the last one, which a join would take for part of this file.
    const std::string leaf = LeafName(path);
    const std::string sumName = leaf + ".sha256";
    std::vector<std::string> existing;
    for (int i = 1; i <= int(count); ++i)
        if (IsEntry(dir.Get(), PieceName(leaf, i)))
            existing.push_back(PieceName(leaf, i));
    // Stops at the first free number, just as PiecesIn does when joining. With 3 new pieces and
    // old ones up to .005, the stale ones are .004 and .005.
    std::vector<std::string> stale;
    for (int i = int(count) + 1; i <= kMaxPieces && IsEntry(dir.Get(), PieceName(leaf, i)); ++i)
        stale.push_back(PieceName(leaf, i));
    existing.insert(existing.end(), stale.begin(), stale.end());
    if (IsEntry(dir.Get(), sumName))
        existing.push_back(sumName);
    SplitResult result;
    // Asked before the first Temporary is made, so a refusal leaves the folder as it was.
    if (!MayReplace(existing, callbacks)) {
        result.status = SplitResult::Status::Kept;
        return result;
    }

    // Removes the pieces that already have their names, then returns a copy of the result with the
    // given status. The piece still in progress is not in `written`; its Temporary removes it when
    // the loop body is left.
    auto undo = [&](SplitResult::Status status, std::string text) {
        for (const std::string& made : result.written)
            ::unlinkat(dir.Get(), LeafName(made).c_str(), 0);
        result.written.clear();
        result.status = status;
        result.error = std::move(text);
        return result;
    };
    std::unique_ptr<char[]> buffer(new char[kBlock]);
    // One digester runs through all pieces, so the sum is that of the whole file and not of a
    // single piece.
    Digester digester(ChecksumAlgorithm::Sha256);
    for (int i = 1; i <= int(count); ++i) {
        const std::string name = PieceName(leaf, i);
        // The last piece takes what is left: for 10 bytes in pieces of 4 the third gets min(4, 10
        // - 8) = 2. For an empty file the length is 0 and Pump returns at once.
        const int64_t length = std::min(pieceSize, size - (i - 1) * pieceSize);
        if (callbacks.begin && !callbacks.begin(JoinPath(folder, name), length))
            return undo(SplitResult::Status::Stopped, "");
        Temporary piece(dir.Get());
        if (!piece.Valid())
            return undo(SplitResult::Status::Failed, "A piece could not be created (" + Errno(errno) + ").");
        if (!Pump(source.Get(), piece.Fd(), length, buffer.get(), digester, callbacks, &error))
            return undo(error.empty() ? SplitResult::Status::Stopped : SplitResult::Status::Failed, error);
        if (!piece.Name(name))
            return undo(SplitResult::Status::Failed, name + " could not be written (" + Errno(errno) + ").");
        result.written.push_back(JoinPath(folder, name));
    }
    // Done only after all new pieces have their names, so a split that ends earlier leaves these
    // old files in place.
    for (const std::string& name : stale)
        ::unlinkat(dir.Get(), name.c_str(), 0);

    const std::string line = ChecksumLine(digester.Hex(), leaf);
    Temporary sum(dir.Get());
    if (!sum.Valid() || !WriteAll(sum.Fd(), line) || !sum.Name(sumName))
        return undo(SplitResult::Status::Failed, sumName + " could not be written (" + Errno(errno) + ").");
    result.written.push_back(JoinPath(folder, sumName));
    result.status = SplitResult::Status::Done;
    return result;
}

namespace {
// The name of the whole file of a first piece ("name" of "name.001"), or "".
std::string BaseOfFirstPiece(const std::string& firstPiece)
{
    // Returns an empty string for a name that is nothing but ".001" as well, since no name would
    // remain for the joined file.
    const std::string first = LeafName(firstPiece);
    const size_t suffix = std::strlen(kFirstSuffix);
    if (first.size() <= suffix || first.compare(first.size() - suffix, suffix, kFirstSuffix) != 0)
        return {};
    return first.substr(0, first.size() - suffix);
}

// The pieces of `base` in the folder, in order, until a number is missing.
std::vector<std::string> PiecesIn(int dirFd, const std::string& base, int64_t* bytes = nullptr)
{
    std::vector<std::string> pieces;
    struct stat st;
    for (int i = 1; i <= kMaxPieces; ++i) {
        const std::string name = PieceName(base, i);
        // A link or a folder under a piece's name ends the run just like a missing number.
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            break;
        pieces.push_back(name);
        if (bytes)
            *bytes += st.st_size;
    }
    return pieces;
}
} // namespace

int64_t JoinedSize(const std::string& firstPiece)
{
    const std::string base = BaseOfFirstPiece(firstPiece);
    UniqueFd from(::open(ParentPath(firstPiece).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int64_t bytes = 0;
    // Only names and sizes are looked at; no piece is opened, so this stays cheap for large files.
    if (!base.empty() && from.Valid())
        PiecesIn(from.Get(), base, &bytes);
    return bytes;
}

SplitResult JoinPieces(const std::string& firstPiece, const std::string& folder, const SplitCallbacks& callbacks)
{
    const std::string base = BaseOfFirstPiece(firstPiece);
    if (base.empty())
        return Failure("Join starts from the first piece, whose name ends in .001.");
    const std::string piecesFolder = ParentPath(firstPiece);
    UniqueFd from(::open(piecesFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!from.Valid())
        return Failure("The folder of the pieces could not be opened (" + Errno(errno) + ").");
    const std::vector<std::string> pieces = PiecesIn(from.Get(), base);
    if (pieces.empty())
        return Failure("The first piece is not a file.");

    // The sum of the whole, when a sum file beside the pieces names it.
    std::string expected;
    ChecksumAlgorithm algorithm = ChecksumAlgorithm::Sha256;
    std::string sumText;
    // Without a readable sum file, or without an accepted line for this name, `expected` stays
    // empty and the join goes ahead unchecked. The algorithm is taken from the matching line,
    // since the digester below has to compute the same kind of sum.
    if (ReadBoundedFile(JoinPath(piecesFolder, base + ".sha256"), kMostSumFile, &sumText, O_NOFOLLOW))
        for (const ChecksumEntry& entry : ParseChecksumFile(sumText, base + ".sha256").entries)
            if (entry.refusal.empty() && entry.name == base) {
                expected = entry.hex;
                algorithm = entry.algorithm;
                break;
            }

    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.Valid())
        return Failure("The folder could not be opened (" + Errno(errno) + ").");
    SplitResult result;
    if (IsEntry(dir.Get(), base) && !MayReplace({base}, callbacks)) {
        result.status = SplitResult::Status::Kept;
        return result;
    }
    // Each return from here until Name succeeds drops the partly joined file through the
    // destructor.
    Temporary whole(dir.Get());
    if (!whole.Valid())
        return Failure("The joined file could not be created (" + Errno(errno) + ").");
    std::unique_ptr<char[]> buffer(new char[kBlock]);
    Digester digester(algorithm);
    for (const std::string& name : pieces) {
        std::string error;
        struct stat st;
        // Links are refused here too, because the name may have changed since PiecesIn looked at
        // it. The size comes from this open file and not from the earlier listing.
        UniqueFd piece = OpenFile(from.Get(), name, true, &st, &error);
        if (!piece.Valid())
            return Failure(name + ": " + error);
        if (callbacks.begin && !callbacks.begin(JoinPath(piecesFolder, name), st.st_size)) {
            result.status = SplitResult::Status::Stopped;
            return result;
        }
        if (!Pump(piece.Get(), whole.Fd(), st.st_size, buffer.get(), digester, callbacks, &error)) {
            if (error.empty()) {
                result.status = SplitResult::Status::Stopped;
                return result;
            }
            return Failure(name + ": " + error);
        }
    }
    // Compared before the file gets its name, so a mismatch leaves a file already present under
    // that name untouched.
    if (!expected.empty() && digester.Hex() != expected)
        return Failure("The joined file does not match its checksum in " + base +
                       ".sha256; it was not kept (a piece is damaged or missing).");
    if (!whole.Name(base))
        return Failure("The joined file could not be written (" + Errno(errno) + ").");
    result.status = SplitResult::Status::Done;
    // Tells the caller whether a sum was compared; a mismatch has already returned above.
    result.checked = !expected.empty();
    result.written.push_back(JoinPath(folder, base));
    return result;
}
