// sftpbench: one SFTP transfer as the transfer window runs it (the download or
// upload operation with its job, on a connection of its own; no window), for sftp.sh.
//   sftpbench get    PORT SSHDIR REMOTE LOCALDIR      download one file into LOCALDIR
//   sftpbench put    PORT SSHDIR LOCALFILE REMOTEDIR  upload one file into REMOTEDIR
//   sftpbench getdir PORT SSHDIR REMOTEDIR LOCALDIR   download a folder into LOCALDIR
//   sftpbench putdir PORT SSHDIR LOCALDIR REMOTEDIR   upload a folder into REMOTEDIR
// Connects to 127.0.0.1 with the keys and known_hosts of SSHDIR, as the user
// running it; nothing is asked. Exits 1 when the operation reported any problem.
#include "fileops/TransferJob.h"
#include "platform/Entry.h"
#include "platform/MessageCodes.h"
#include "sftp/SftpLogin.h"
#include "sftp/SftpTransferOperation.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
std::string Parent(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: sftpbench get|put|getdir|putdir PORT SSHDIR FROM TO\n");
        return 2;
    }
    const std::string mode = argv[1];
    SftpTarget target;
    target.host = "127.0.0.1";
    target.port = std::atoi(argv[2]);
    target.sshDir = argv[3];
    auto login = std::make_shared<SftpLogin>(target, nullptr);
    const std::string id = RegisterSftpLogin(login);
    std::unique_ptr<TransferOperation> operation;
    if (mode == "get" || mode == "getdir") {
        const std::string remote = argv[4];
        TransferRequest request;
        request.kind = TransferKind::Download;
        request.endpoint = TransferEndpoint{};
        request.endpoint->sftp = true;
        request.endpoint->login = id;
        request.endpoint->folder = Parent(remote);
        (mode == "get" ? request.files : request.folders).push_back(remote.substr(remote.rfind('/') + 1));
        request.destination = argv[5];
        operation = MakeSftpDownload(request);
        TransferJob job;
        operation->Run(job);
        for (const TransferProblem& problem : job.Problems())
            std::fprintf(stderr, "%s: %s\n", mode.c_str(), problem.DisplayText().toUtf8().constData());
        return job.Problems().empty() ? 0 : 1;
    }
    if (mode == "put" || mode == "putdir") {
        TransferRequest request;
        request.kind = TransferKind::Upload;
        request.endpoint = TransferEndpoint{};
        request.endpoint->session = "bench";
        request.endpoint->sftp = true;
        request.endpoint->login = id;
        request.endpoint->folder = argv[5];
        request.destination = argv[5];
        entry_ref ref;
        if (RefForPath(argv[4], &ref) != B_OK) {
            std::fprintf(stderr, "%s: cannot be read\n", argv[4]);
            return 1;
        }
        request.entries.push_back(ref);
        operation = MakeSftpUpload(request);
        TransferJob job;
        operation->Run(job);
        for (const TransferProblem& problem : job.Problems())
            std::fprintf(stderr, "%s: %s\n", mode.c_str(), problem.DisplayText().toUtf8().constData());
        return job.Problems().empty() ? 0 : 1;
    }
    std::fprintf(stderr, "bad arguments\n");
    return 2;
}
