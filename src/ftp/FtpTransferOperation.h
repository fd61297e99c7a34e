// Uploads and downloads of the transfer window, on the FTP client (clsFTP).
//
// Download: the request's files and folders (taken with everything in them) of
// its endpoint's folder go into the destination folder.
// Upload: the request's entries (files, and folders with everything in them;
// links and other kinds are skipped) go into the endpoint's folder.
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

std::unique_ptr<TransferOperation> MakeFtpDownload(const TransferRequest& request);
std::unique_ptr<TransferOperation> MakeFtpUpload(const TransferRequest& request);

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
