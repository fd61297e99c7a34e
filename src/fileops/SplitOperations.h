// The split and join operations of the transfer window, on FileSplitter.h.
// Registered with TransferOperations by RegisterSplitOperations() at start-up.
//
// Split (TransferKind::Split) cuts the request's one entry, a file, into pieces of
// its SplitDetails' size in the destination folder; Join (TransferKind::Join)
// joins the pieces that start with its one entry (a ".001" piece) into the
// destination folder and checks the sum beside them. Names already taken are
// put to the overwrite question of a copy once; progress, Pause and Stop as a
// copy has them; a stopped or failed run leaves nothing under a final name.
#pragma once
#include "fileops/TransferOperation.h"

#include <cstdint>

void RegisterSplitOperations();

// What a Split request needs: the size of each piece in bytes.
struct SplitDetails : TransferDetails {
    int64_t pieceSize = 0;
};
