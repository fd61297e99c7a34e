// Split and join: a file cut into numbered pieces of one size ("name.001",
// "name.002", ...) with "name.sha256" of the whole beside them (the line
// sha256sum writes), and the pieces put back together and checked against
// that sum.
//
// Every piece, the sum file and a joined file are written under a temporary
// name in the target folder and take their names only when whole. A split that
// stops or fails removes the pieces it had named; a join whose result does not
// match its sum keeps nothing. Names already taken in the target folder are put
// to `replace` first, once, before anything is written.
//
// Nothing here touches a widget or a TransferJob: the split and join
// operations (SplitOperations.h) drive it on the transfer window's work thread.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Pieces have three digits; no more than this many are made.
inline constexpr int kMaxPieces = 999;

struct SplitCallbacks {
    // A piece (or the joined file) is begun: its path and size. False stops.
    std::function<bool(const std::string& path, int64_t size)> begin;
    // After each block: the bytes done since the last call. False stops.
    std::function<bool(int64_t bytes)> add;
    // The names in the target folder that exist already: true replaces them,
    // false writes nothing. Without it nothing is replaced.
    std::function<bool(const std::vector<std::string>& existing)> replace;
};

struct SplitResult {
    enum class Status { Done, Stopped, Kept, Failed };
    Status status = Status::Failed;
    std::string error;                // for Failed: what went wrong, a sentence
    std::vector<std::string> written; // the paths made, in order
    bool checked = false;             // a join: the sum was there and matched
};

// A piece size as the user types it: a number of bytes, or of KB, MB, GB
// ("1.44 MB", "700M", "4 GiB"; K, M and G count 1024s). Nothing for text that
// is not such a size or is not more than zero bytes.
std::optional<int64_t> ParsePieceSize(const std::string& text);

// The piece name of `leaf` with number `index` (1-based): "leaf.001".
std::string PieceName(const std::string& leaf, int index);

// Cuts `path` into pieces of `pieceSize` bytes in `folder`.
SplitResult SplitFile(const std::string& path, int64_t pieceSize, const std::string& folder,
    const SplitCallbacks& callbacks);

// The bytes of the pieces that start with `firstPiece` (0 when it is none).
int64_t JoinedSize(const std::string& firstPiece);

// Joins the pieces that start with `firstPiece` (a name ending in ".001";
// the next numbers until one is missing) into `folder`, under the name without
// ".001", and checks it against the "name.sha256" beside the pieces when there
// is one.
SplitResult JoinPieces(const std::string& firstPiece, const std::string& folder, const SplitCallbacks& callbacks);
