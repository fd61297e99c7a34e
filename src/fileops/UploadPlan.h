// What an upload sends, in the order it goes: every file and folder of the
// chosen local entries, a folder before what it holds, each with the server
// folder it goes into. Links, FIFOs, sockets and devices are left out, and so
// are folders nested deeper than a bound; each is reported with a sentence.
// The FTP and SFTP uploads both send what this plans.
// Threads: the transfer's work thread (it reads the local disk).
#pragma once
#include "platform/Entry.h"

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

struct UploadItem {
    std::string local;        // path of the local entry
    std::string remoteFolder; // the server folder it goes into
    std::string name;
    bool folder = false;
    int64_t size = 0;
    mode_t mode = 0644; // permission bits
};

struct UploadPlan {
    std::vector<UploadItem> items;
    std::vector<std::string> problems;
    int64_t TotalBytes() const;
};

// `join(folder, name)` makes a server path; folders below `maxDepth` levels
// are not entered.
UploadPlan PlanUpload(const std::vector<entry_ref>& entries, const std::string& remoteFolder,
    const std::function<std::string(const std::string&, const std::string&)>& join, int maxDepth);
