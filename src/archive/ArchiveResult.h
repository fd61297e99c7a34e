// How an unpacking ended, as a value: its outcome and each problem with its
// kind and status, so that the transfer above it reads facts, not sentences.
// The sentences stay for the user.
#pragma once
#include "platform/Status.h"

#include <string>
#include <vector>

struct WriteProblem;

// A path that was left out or a member that was not unpacked, with the reason.
struct ArchiveProblem {
    enum class Kind {
        Other,       // anything not below (out of memory, ...)
        CannotOpen,  // the archive, or the destination folder, cannot be opened
        Unsafe,      // a name or link that leads outside the destination, refused
        Damaged,     // the archive is damaged or truncated in it (CRC, sizes, data)
        Unsupported, // encrypted, an unknown compression, a device or FIFO
        NotFound,    // no member of that name
        InTheWay,    // a link, file or folder at the destination is in its way
        NoSpace,     // the destination has no room for it
        WriteFailed, // writing it failed (the file system's error)
    };
    std::string path; // the file packed or the member name (bytes), may be empty
    std::string text; // English sentence, e.g. "CRC mismatch: the member is damaged."
    Kind kind = Kind::Other;
    status_t status = B_ERROR; // the platform status that says the same

    // The problem of a member the tree writer could not write.
    static ArchiveProblem OfWrite(const std::string& member, const WriteProblem& problem);
};

enum class ArchiveOutcome {
    Done,    // every chosen member was unpacked whole
    Partial, // some were, the others are in the problems
    Stopped, // stopped by the user (or an answer that ends it); not a failure
    Failed,  // nothing could be unpacked (the archive or the destination cannot be used)
};

struct ArchiveResult {
    ArchiveOutcome outcome = ArchiveOutcome::Done;
    std::vector<ArchiveProblem> problems; // those of this unpacking, in order

    bool Whole() const { return outcome == ArchiveOutcome::Done; }
};
