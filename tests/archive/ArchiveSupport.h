// Helpers of the archive tests: other programs' archives (Info-ZIP zip, Python's
// zipfile through mkzip.py), a snapshot of a folder tree, and a recorder of the
// progress callback.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace archivetest {
struct RunResult {
    int exitCode = -1;
    std::string out;
};
// Runs a program with arguments (no shell) in `workdir` ("" for the current one).
RunResult RunTool(const std::string& program, const std::vector<std::string>& args, const std::string& workdir = "");
// Writes the archive CASE of mkzip.py to `path` (with its argument, if any).
void MakeCase(const std::string& path, const std::string& caseName, const std::string& argument = "");
// Python's zipfile reading an archive: "name\tsize\tdata-as-hex" per member.
std::map<std::string, std::string> PythonRead(const std::string& archive);

// Python's zipfile describing an archive: per member in order its name, date,
// method, CRC, sizes, offset, flags, external attributes and a digest of its
// stored bytes, then the archive comment (not the internal attributes).
std::string PythonDescribe(const std::string& archive);

// Every entry below `root` by relative path: file contents, "<dir>" for a
// folder, "-> target" for a link.
std::map<std::string, std::string> Snapshot(const std::string& root);

// Records the calls of the progress callback; `answer` decides each result.
struct Recorder {
    struct Call {
        int overall, file;
        std::string text;
    };
    std::vector<Call> calls;
    std::function<int(const Call&)> answer;
    static int Callback(int overall, int file, char* text, void* data);
    std::vector<int> FilePercents(const std::string& text) const;
};
} // namespace archivetest
