// The checksum operations of the transfer window, on the hashing of Checksum.h.
// Registered with TransferOperations by RegisterChecksumOperations() at start-up.
//
// Calculate (TransferKind::Checksum) hashes the request's entries with the
// details' algorithm (a label of ChecksumAlgorithms(), SHA-256 when empty) and writes
// the lines sha256sum & co. read: with a one-file name, one file of that name
// in the request's source folder for every file marked or below a marked folder
// (names relative to it); without it, one file beside each marked file, its name
// and the algorithm's extension. A file is written under a temporary name and
// renamed; an existing one is replaced only when the overwrite question says
// so; a stopped run writes nothing.
//
// Verify (TransferKind::Verify) reads the details' checksum file, hashes every file
// it lists (relative to its folder) and fills the details' ChecksumReport: every entry OK, FAILED or MISSING (or unreadable, or refused
// when its name leads outside the folder), and the lines that were not read.
// The request's sender keeps the report alive until the window has finished
// and reads it then (CopyWin::finished).
//
// Both hash on the work thread and helpers of the worker pool, with the
// transfer window's progress, Pause and Stop.
#pragma once
#include "fileops/Checksum.h"
#include "fileops/TransferOperation.h"

#include <string>
#include <vector>

void RegisterChecksumOperations();

struct VerifyResult {
    enum class Status { Ok, Failed, Missing, Unreadable, Refused };
    Status status = Status::Ok;
    std::string name; // as the checksum file lists it
    std::string path; // the file it names
    std::string text; // why, for Unreadable and Refused
};

struct ChecksumReport {
    std::string checksumFile;
    std::vector<VerifyResult> results; // in the order of the file
    std::vector<std::string> problems; // lines not read, a file not readable
    bool stopped = false;
    int Count(VerifyResult::Status status) const;
    // "12 OK, 1 FAILED, 2 MISSING" (and the unreadable and refused when there are any).
    std::string Summary() const;
};

const char* StatusLabel(VerifyResult::Status status);

// What a Checksum request needs beyond its entries.
struct ChecksumDetails : TransferDetails {
    std::string algorithm; // a label of ChecksumAlgorithms(); "" SHA-256
    std::string oneFile;   // "" one sums file beside each file
};
// What a Verify request needs: the sums file, and the report its sender reads
// once the window has finished.
struct VerifyDetails : TransferDetails {
    std::string checksumFile;
    ChecksumReport* report = nullptr;
};
