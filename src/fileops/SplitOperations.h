// The split and join operations of the transfer window, on FileSplitter.h.
// Registered with TransferOperations by RegisterSplitOperations() at start-up.
//
// Split (ID_XFER_SPLIT) cuts the request's one "refs" file into pieces of
// "PieceSize" bytes in the destination folder; Join (ID_XFER_JOIN) joins the
// pieces that start with its one "refs" entry (a ".001" piece) into the
// destination folder and checks the sum beside them. Names already taken are
// put to the overwrite question of a copy once; progress, Pause and Stop as a
// copy has them; a stopped or failed run leaves nothing under a final name.
#pragma once
#include "fileops/TransferOperation.h"

#include <cstdint>

void RegisterSplitOperations();

inline constexpr const char* kPieceSizeField = "PieceSize";
