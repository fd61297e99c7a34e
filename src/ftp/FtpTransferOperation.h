// Uploads and downloads of the transfer window, on the FTP client (clsFTP).
//
// Download (ID_XFER_DOWNLOAD): "Host", "User", "Password", "Port" (int32), the
// server folder "FtpPath" and the names "FtpFile" (files) and "FtpDir" (folders,
// taken with everything in them) of that folder go into the destination folder.
// Upload ('DATA' with "Session"): the "refs" entries (files, and folders with
// everything in them; links and other kinds are skipped) go into "FtpPath".
//
// Each transfer opens a client and a control connection of its own (never the
// pane's), walks the tree first (the listing of every remote folder, or the
// local folders, links not followed) so that the totals are known, then moves the
// files in binary mode: folders and the files that meet an existing one or are
// large one by one, then the small files (up to 1 MiB) that meet nothing on
// "Connections" (int32, default kDefaultConnections) control connections at
// once, the extra ones helpers of a Crew that log in themselves (a server that
// lets one login in leaves them all to the first). Data connections are passive
// where the server offers EPSV. A file that exists at the other end is replaced
// (or, when shorter, resumed) only after the "Item Exists" question; a local file
// is replaced only when the download is complete (clsFTP::Download). Names from a listing are
// used locally only when they are plain names, remote folders deeper than
// kMaxFolderDepth are not followed, and remote links are not followed.
//
// Progress, Pause and Stop go through the TransferJob: the bytes of the current
// file after every chunk (a helper's files when they are done), Pause between
// chunks (helpers finish the file they hold), and Stop at once (the job
// token's hook ends the client's exchange, even one waiting for a silent server). Every
// failure is a problem naming the file or folder and why; a transfer that did
// not complete is never counted as done.
//
// Threads: Run in the transfer window's pool job; nothing here touches a widget.
#pragma once
#include "fileops/TransferOperation.h"

#include <memory>
#include <string>

// Registers both with TransferOperations (at start-up).
void RegisterFtpOperations();

std::unique_ptr<TransferOperation> MakeFtpDownload(const Message& request, const std::string& destination);
std::unique_ptr<TransferOperation> MakeFtpUpload(const Message& request, const std::string& destination);

// "ftp://host[:port]/path" ("ftp://[::1]:2121/path" for an IPv6 address): how a
// remote entry is named to the user.
std::string FtpDisplayPath(const std::string& host, int32_t port, const std::string& path);

namespace ftptransfer {
// Remote folders deeper than this below the one chosen are not followed (a
// server whose folders lead into themselves).
constexpr int kMaxFolderDepth = 64;
constexpr uint32_t kTimeoutMs = 60000;
// Control connections a download of small files uses at once ("Connections" in
// the request overrides it).
constexpr int32_t kDefaultConnections = 4;
} // namespace ftptransfer
