// Copying one regular file: the space check (preflight_file_size), the data
// (copy_data) and the extended attributes (copy_attributes), tied together by
// CopyFile. VantorEntry::CopyTo calls CopyFile for a regular file it is given,
// and the same code on folder descriptors for the files inside a folder
// (CopyInternals.h); nothing else needs to call these directly (tests and the
// benchmark do).
//
// Work thread only. `job` may be null (no progress, no Stop, no question).
#pragma once
#include "fileops/TransferJob.h"
#include "platform/Entry.h"

#include <cstdint>
#include <string>

class VantorEntry;

// copy_data's result when the user stopped the transfer (the partial file is gone).
constexpr status_t kCopyStopped = -1;

// Size of the read/write buffer (and of one progress chunk when the data goes
// through it).
constexpr size_t kCopyBufferSize = 512 * 1024;
// Bytes asked of one copy_file_range call (one progress chunk when the kernel
// copies). Without a user buffer a chunk can be larger: 8 MiB keeps the bars
// moving several hundred times a second and Stop within milliseconds, while
// the cost per call stays negligible.
constexpr size_t kKernelCopyChunkSize = 8 * 1024 * 1024;
// The buffer shrinks by this much when memory is short.
constexpr size_t kCopyBufferStep = 8 * 1024;
// Blocks kept free on the destination by the space check.
constexpr int64_t kReservedBlocks = 128;

// How copy_data ended, beside its status.
enum class CopyOutcome {
    Written,  // the destination holds the complete data
    Skipped,  // the destination existed and was left untouched (an overwrite answer)
    Stopped,  // Stop: nothing of this file is left at the destination
    Failed,   // an error; the destination is as it was before (old file intact, no partial file)
};

// Copies the file `source` to `destination` (its folder and name). With
// `preflight`, first compares the estimated blocks with the destination's free
// blocks minus kReservedBlocks and returns B_DEVICE_FULL (recording
// kInsufficientSpaceText) when it does not fit. Then copy_data and, when the data
// was written, copy_attributes, the permission bits (less the umask) and the
// modification time, all on the new file before it takes the destination's name.
// Returns B_OK when written or skipped (see `outcome`), kCopyStopped, or the
// error (recorded in `job` with the file's name).
status_t CopyFile(VantorEntry* source, const entry_ref& destination, TransferJob* job, bool preflight = true,
    CopyOutcome* outcome = nullptr);

// The data of one file (no attributes, permission bits less the umask, times
// of the new file's creation). A new destination is created exclusively; an
// existing one is decided by job->DecideCopy and, when replaced, the data is
// written into a temporary beside it that takes its name only when complete.
// Copies in chunks, calling job->AddBytes and job->CheckPoint after each.
// Returns B_OK (written or skipped: see `outcome`), kCopyStopped, or the error
// (B_DEVICE_FULL for ENOSPC, recorded with the file's name). On every way out
// except Written, nothing new remains at the destination.
status_t copy_data(VantorEntry* source, const entry_ref& destination, TransferJob* job, CopyOutcome* outcome = nullptr);

// Copies every user.* extended attribute of `source` to `destination` (links not
// followed). A destination file system without extended attributes is not an
// error (nothing to copy onto). Returns the first failing call's status.
status_t copy_attributes(const entry_ref& source, const entry_ref& destination);
// The same on open files.
status_t copy_attributes_fd(int sourceFd, int destFd);

// Estimates the blocks a copy of `source` occupies on the volume that holds the
// folder `destinationFolder`: ceil(size / block size) + 1, plus, for attributes
// that a Linux file system keeps outside the inode, ceil(attribute size / block
// size) + 1 each and 2 more when any spilled, then + 2. `blockSize` receives the
// destination's block size and `freeBlocks` its blocks available to the user.
status_t preflight_file_size(const entry_ref& source, const std::string& destinationFolder, int64_t* blocks,
    int64_t* blockSize = nullptr, int64_t* freeBlocks = nullptr);
