// Downloads from and uploads to an SFTP server in the transfer window.
//
// Download (an endpoint marked SFTP): the request's files and folders (with
// everything in them) of the endpoint's folder go into the destination folder.
// Upload: the request's entries go into the endpoint's folder. The endpoint's
// login names the pane's login (SftpLogin registry): the transfer opens a
// connection of its own with it, so the user is not asked again for what the
// pane's connection learnt. No secret is carried in the request.
//
// Every file is written under a temporary name beside its target and takes its
// final name only when complete, on both sides: a stopped or cut transfer
// leaves nothing under a final name. An existing target is replaced only after
// the "Item Exists" question. Names from the server are used locally only when
// they are plain names; remote links to folders are not followed (links to
// files are downloaded as the file they lead to); folders deeper than
// kMaxFolderDepth are not entered. Local links are not uploaded.
//
// Progress, Pause and Stop go through the TransferJob after every block; Stop
// (the job's token) cuts the connection at once, also while waiting for a
// server that went silent.
//
// Threads: Run on the transfer window's work thread; nothing here touches a widget.
#pragma once
#include "fileops/TransferOperation.h"

#include <memory>
#include <string>

constexpr const char* kSftpProtocol = "SFTP";

// Whether a download or upload request is meant for SFTP.
bool IsSftpRequest(const TransferRequest& request);

std::unique_ptr<TransferOperation> MakeSftpDownload(const TransferRequest& request);
std::unique_ptr<TransferOperation> MakeSftpUpload(const TransferRequest& request);

namespace sftptransfer {
constexpr int kMaxFolderDepth = 64;
} // namespace sftptransfer
