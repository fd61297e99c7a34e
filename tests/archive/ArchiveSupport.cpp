/*
 * Runs outside tools on archives and turns what they report into values that tests can compare.
 * RunTool is the base: MakeCase uses it to have a Python script build an archive, and PythonRead
 * and PythonDescribe use it to read one through Python's zipfile, a reader independent of the code
 * under test. These three throw when the tool fails, so a broken set-up is not mistaken for a
 * result. Snapshot describes a folder tree as a map, and Recorder keeps the progress calls it
 * receives and decides how each is answered.
 */
#include "ArchiveSupport.h"

#include "support/Fixture.h"

#include <QProcess>
#include <QStringList>

#include <dirent.h>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace archivetest {

RunResult RunTool(const std::string& program, const std::vector<std::string>& args, const std::string& workdir)
{
    QProcess process;
    QStringList list;
    for (const std::string& arg : args)
        list << QString::fromStdString(arg);
    if (!workdir.empty())
        process.setWorkingDirectory(QString::fromStdString(workdir));
    // Error output joins the normal output, so the exceptions thrown below can quote a Python
    // traceback.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QString::fromStdString(program), list);
    RunResult result;
    if (!process.waitForStarted(-1))
        return result;
    // A tool that reads its standard input sees the end at once instead of waiting forever.
    process.closeWriteChannel();
    process.waitForFinished(-1);
    result.out = process.readAll().toStdString();
    // A crashed tool has no meaningful exit code, so -1 stands for it and differs from success.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

void MakeCase(const std::string& path, const std::string& caseName, const std::string& argument)
{
    std::vector<std::string> args{ARCHIVE_TEST_DIR "/mkzip.py", path, caseName};
    // An empty argument is left out altogether, so the script sees a shorter argument list rather
    // than an empty string.
    if (!argument.empty())
        args.push_back(argument);
    RunResult r = RunTool("python3", args);
    if (r.exitCode != 0)
        throw std::runtime_error("mkzip.py " + caseName + ": " + r.out);
}

std::map<std::string, std::string> PythonRead(const std::string& archive)
{
    // Contents are printed as hex, so binary data cannot disturb the line format. Member names are
    // printed as they are and must not contain a newline.
    static const char* script = "import sys, zipfile\n"
                                "z = zipfile.ZipFile(sys.argv[1])\n"
                                "for i in z.infolist():\n"
                                "    print(i.filename + '\\t' + z.read(i).hex())\n";
    RunResult r = RunTool("python3", {"-c", script, archive});
    if (r.exitCode != 0)
        throw std::runtime_error("zipfile cannot read " + archive + ": " + r.out);
    std::map<std::string, std::string> members;
    size_t start = 0;
    while (start < r.out.size()) {
        size_t end = r.out.find('\n', start);
        std::string line = r.out.substr(start, end - start);
        // Hex digits contain no tab, so the last tab is the border even if the name has one.
        size_t tab = line.rfind('\t');
        std::string bytes;
        // Two digits make one byte: 4869 becomes 0x48 and 0x69, the text Hi. An empty member
        // yields an empty string.
        for (size_t i = tab + 1; i + 1 < line.size(); i += 2)
            bytes += char(std::stoi(line.substr(i, 2), nullptr, 16));
        members[line.substr(0, tab)] = bytes;
        start = end == std::string::npos ? r.out.size() : end + 1;
    }
    return members;
}

std::string PythonDescribe(const std::string& archive)
{
    // Hashes the compressed bytes as stored. They start after the 30 fixed bytes of the local
    // header, the name and the extra field: at offset 0, a five-letter name without extra data
    // gives 35. The lengths come from the central directory and must match the local header.
    static const char* script = "import sys, zipfile, hashlib\n"
                                "z = zipfile.ZipFile(sys.argv[1])\n"
                                "raw = open(sys.argv[1], 'rb').read()\n"
                                "for i in z.infolist():\n"
                                "    start = i.header_offset + 30 + len(i.orig_filename.encode()) + len(i.extra)\n"
                                "    digest = hashlib.sha1(raw[start:start + i.compress_size]).hexdigest()\n"
                                "    print(i.filename, i.date_time, i.compress_type, i.CRC, i.compress_size, i.file_size,\n"
                                "          i.header_offset, i.flag_bits, i.external_attr, digest)\n"
                                "print(z.comment)\n";
    RunResult r = RunTool("python3", {"-c", script, archive});
    if (r.exitCode != 0)
        throw std::runtime_error("zipfile cannot read " + archive + ": " + r.out);
    return r.out;
}

std::map<std::string, std::string> Snapshot(const std::string& root)
{
    std::map<std::string, std::string> tree;
    std::function<void(const std::string&)> walk = [&](const std::string& rel) {
        const std::string folder = rel.empty() ? root : root + "/" + rel;
        for (const std::string& name : testsupport::ListNames(folder)) {
            const std::string relPath = rel.empty() ? name : rel + "/" + name;
            const std::string path = root + "/" + relPath;
            struct stat st;
            // lstat keeps links as links, so the walk neither leaves the tree nor runs in circles.
            lstat(path.c_str(), &st);
            if (S_ISLNK(st.st_mode)) {
                char target[4096];
                ssize_t n = readlink(path.c_str(), target, sizeof target);
                // readlink adds no terminating zero, so its length is used; a failure gives an
                // empty target.
                tree[relPath] = "-> " + std::string(target, size_t(n > 0 ? n : 0));
            } else if (S_ISDIR(st.st_mode)) {
                tree[relPath] = "<dir>";
                walk(relPath);
            } else {
                tree[relPath] = testsupport::ReadFile(path);
            }
        }
    };
    walk("");
    return tree;
}

int Recorder::Callback(int overall, int file, char* text, void* data)
{
    auto* self = static_cast<Recorder*>(data);
    self->calls.push_back({overall, file, text});
    // Without an answer function each call returns 1.
    return self->answer ? self->answer(self->calls.back()) : 1;
}

std::vector<int> Recorder::FilePercents(const std::string& text) const
{
    std::vector<int> percents;
    // Calls with a negative overall value are left out, even when their text matches.
    for (const Call& call : calls)
        if (call.overall >= 0 && call.text == text)
            percents.push_back(call.file);
    return percents;
}
} // namespace archivetest
