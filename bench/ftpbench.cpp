// ftpbench: one FTP transfer as the transfer window runs it (the download or
// upload operation with its job, on a client of its own; no window), for ftp.sh.
//   ftpbench get    PORT REMOTE LOCALDIR      download one file into LOCALDIR
//   ftpbench put    PORT LOCALFILE [REMOTEDIR] upload one file into REMOTEDIR (/)
//   ftpbench getdir PORT REMOTEDIR LOCALDIR   download a folder into LOCALDIR
//   ftpbench putdir PORT LOCALDIR [REMOTEDIR]  upload a folder into REMOTEDIR (/)
// Connects to 127.0.0.1 as user "user", password "secret" (FTPBENCH_USER and
// FTPBENCH_PASSWORD to log in otherwise); with FTPBENCH_TLS set to the SHA-256
// fingerprint of the server's certificate, over TLS trusting that certificate.
// Exits 1 when the operation reported any problem (each is printed).
#include "fileops/TransferJob.h"
#include "ftp/FtpTransferOperation.h"
#include "platform/Entry.h"
#include "platform/MessageCodes.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
const char* EnvOr(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value ? value : fallback;
}

Message Request(uint32_t code, int port, const std::string& folder)
{
    Message request(code);
    request.AddString("Host", "127.0.0.1");
    request.AddString("User", EnvOr("FTPBENCH_USER", "user"));
    request.AddString("Password", EnvOr("FTPBENCH_PASSWORD", "secret"));
    request.AddString("FtpPath", folder);
    request.AddInt32("Port", port);
    if (const char* fingerprint = std::getenv("FTPBENCH_TLS")) {
        request.AddString("Protocol", "FTP over TLS");
        request.AddString("Certificate", fingerprint);
    }
    return request;
}

std::string Parent(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: ftpbench get|put|getdir|putdir PORT ARGS...\n");
        return 2;
    }
    const std::string mode = argv[1];
    const int port = std::atoi(argv[2]);
    std::unique_ptr<TransferOperation> operation;
    TransferRequest typed; // outlives the operation, which keeps a reference to it
    if ((mode == "get" || mode == "getdir") && argc == 5) {
        const std::string remote = argv[3];
        Message request = Request(ID_XFER_DOWNLOAD, port, Parent(remote));
        request.AddString(mode == "get" ? "FtpFile" : "FtpDir", remote.substr(remote.rfind('/') + 1));
        typed = TransferRequest::FromMessage(request).value();
        typed.destination = argv[4];
        operation = MakeFtpDownload(typed);
    } else if ((mode == "put" || mode == "putdir") && (argc == 4 || argc == 5)) {
        const std::string remote = argc == 5 ? argv[4] : "/";
        Message request = Request(B_SIMPLE_DATA, port, remote);
        request.AddString("Session", "bench");
        entry_ref ref;
        if (RefForPath(argv[3], &ref) != B_OK) {
            std::fprintf(stderr, "%s: cannot be read\n", argv[3]);
            return 1;
        }
        request.AddRef("refs", ref);
        typed = TransferRequest::FromMessage(request).value();
        typed.destination = remote;
        operation = MakeFtpUpload(typed);
    } else {
        std::fprintf(stderr, "bad arguments\n");
        return 2;
    }
    TransferJob job;
    operation->Run(job);
    const std::vector<TransferProblem> problems = job.Problems();
    for (const TransferProblem& problem : problems)
        std::fprintf(stderr, "%s: %s\n", mode.c_str(), problem.DisplayText().toUtf8().constData());
    return problems.empty() ? 0 : 1;
}
