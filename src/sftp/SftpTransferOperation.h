// Downloads from and uploads to an SFTP server in the transfer window.
//
// Download (ID_XFER_DOWNLOAD with "Protocol" "SFTP"): the server folder
// "FtpPath" and its entries "FtpFile" (files) and "FtpDir" (folders, with
// everything in them) go into the destination folder. Upload ('DATA' with
// "Session" and "Protocol" "SFTP"): the "refs" entries go into "FtpPath".
// "SftpLogin" names the pane's login (SftpLogin registry): the transfer opens a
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
bool IsSftpRequest(const Message& request);

std::unique_ptr<TransferOperation> MakeSftpDownload(const Message& request, const std::string& destination);
std::unique_ptr<TransferOperation> MakeSftpUpload(const Message& request, const std::string& destination);

namespace sftptransfer {
constexpr int kMaxFolderDepth = 64;
} // namespace sftptransfer
