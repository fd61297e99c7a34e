// Copying one regular file: the space check, the data and the user extended
// attributes, tied together by CopyFile. VantorEntry::CopyTo calls CopyFile for
// a regular file it is given, and the same code on folder descriptors for the
// files inside a folder (CopyInternals.h); nothing else needs to call it
// directly (tests and the benchmark do).
//
// Work thread only. `job` may be null (no progress, no Stop, no question).
#pragma once
#include "fileops/Outcome.h"
#include "fileops/TransferJob.h"
#include "platform/Entry.h"

#include <cstdint>
#include <string>

class VantorEntry;

// Size of the read/write buffer (and of one progress chunk when the data goes
// through it).
constexpr size_t kCopyBufferSize = 512 * 1024;
// Bytes asked of one copy_file_range call (one progress chunk when the kernel
// copies): the same as a buffer's chunk, so a file's bytes are told, and Pause
// and Stop take hold, every 512 KiB however the data travels; on a slow stick
// that is a fraction of a second, and the cost per call stays negligible.
constexpr size_t kKernelCopyChunkSize = kCopyBufferSize;
// Threads of a folder copy's crew at most, the walk's own thread (which helps)
// included, and the folders whose new files the crew works on at once, at most,
// per thread: the files in flight (a Stop lets them finish, and begins no more).
constexpr unsigned kMaxCrewThreads = 8;
constexpr size_t kCrewBatchesPerThread = 2;
// The buffer shrinks by this much when memory is short.
constexpr size_t kCopyBufferStep = 8 * 1024;
// Blocks kept free on the destination by the space check.
constexpr int64_t kReservedBlocks = 128;

// Copies the file `source` to `destination` (its folder and name). With
// `preflight`, first compares the estimated blocks with the destination's free
// blocks minus kReservedBlocks and fails (recording kInsufficientSpaceText with
// B_DEVICE_FULL) when it does not fit. Then the data, the user attributes, the
// permission bits (less the umask) and the modification time, all on the new
// file before it takes the destination's name. A new destination is created
// exclusively; an existing one is decided by job->DecideCopy and, when
// replaced, the data is written into a temporary beside it that takes its name
// only when complete. On every outcome but Done nothing new remains at the
// destination; a failure is recorded in `job` with the file's name.
Outcome CopyFile(VantorEntry* source, const entry_ref& destination, TransferJob* job, bool preflight = true);
