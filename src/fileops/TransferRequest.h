// A transfer request as the program carries it: what to do (kind), on which
// entries, from where, into which folder, and the server at the other end.
// Lists build one from their rows, answer one dropped or routed onto them, and
// hand it to the transfer window, whose operation reads these fields.
//
// Between windows a request travels as a Message (window routing: a key in one
// list sends it to the next pane's list, as the message catalogue numbers it);
// ToMessage and FromMessage are the one place that knows those fields.
// Qt Core at most; any thread.
#pragma once
#include "platform/Entry.h"
#include "platform/Message.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What a transfer request asks for.
enum class TransferKind { Copy, Move, Link, Delete, Pack, Unpack, Upload, Download, Checksum, Verify, Rename,
    Compare, Synchronise, Split, Join };

// The server an upload writes to or a download reads from.
struct TransferEndpoint {
    std::string session;  // the stored session's name ("" when none)
    std::string host;
    int32_t port = 21;
    std::string user;
    std::string password;
    std::string folder;   // the server's folder the transfer reads or writes
    // FTP over TLS, with the fingerprint of the certificate the pane trusted
    // (one the system does not vouch for is then not asked about again).
    bool tls = false;
    std::string certificate;
    // Connections a transfer may open to the server at once (0: its default).
    int32_t connections = 0;
    // SFTP: the id of the login the pane shares with its transfers.
    bool sftp = false;
    std::string login;
};

// What a kind needs beyond the fields below (the checksum algorithm, the
// renames of a multi-rename): each such kind derives its own.
struct TransferDetails {
    virtual ~TransferDetails() = default;
};

struct TransferRequest {
    TransferKind kind = TransferKind::Copy;
    // The local entries, in order (copy, move, link, delete, pack, upload, checksums,
    // split, join).
    std::vector<entry_ref> entries;
    // Entries that are no local files: names in `archiveFolder` of `archive`
    // (unpack) or in the endpoint's folder (download); folders go with
    // everything in them.
    std::vector<std::string> files;
    std::vector<std::string> folders;
    // Where the entries come from, as lists compare it with the folder they
    // show: a local folder, "<archive>/<folder inside>", "ftp://host/folder".
    std::string source;
    std::string archive;        // unpack: the archive file
    std::string archiveFolder;  // unpack: the folder inside it ("" the top, else ending in "/")
    // The local folder the transfer goes into (for an upload, the server's folder).
    std::string destination;
    std::optional<TransferEndpoint> endpoint; // upload and download
    bool dragged = false;                     // made by a drop rather than a key
    std::shared_ptr<const TransferDetails> details;

    // True when there is something to do: entries for the kinds that take them,
    // names or an archive for an unpack, names for a download.
    bool AsksForSomething() const;
    // The details of the kind, or null when they are absent or of another type.
    template <typename T> const T* Details() const { return dynamic_cast<const T*>(details.get()); }

    // The routing message of a request (copy, move, link, delete, pack, unpack,
    // download; upload and the kinds with details are never routed).
    Message ToMessage() const;
    // The request a routed message carries; nothing when it carries none (another
    // code, or no entries where the kind needs them).
    static std::optional<TransferRequest> FromMessage(const Message& message);
};

// Copy, move, link and pack: what a drop of local entries or a list's key asks
// of the list it reaches.
bool IsEntriesTransfer(TransferKind kind);

// "Move" and "Link" select those kinds, "Pack" and "UnPack" the archive kinds;
// anything else (or nothing) is Copy.
TransferKind TransferKindFromText(const std::string& typeOfCopy);
// The text of a routed request's "TypeOfCopy" for a kind.
const char* TransferKindText(TransferKind kind);
