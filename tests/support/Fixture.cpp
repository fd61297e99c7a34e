/*
 * Builds and inspects the files, folders and links that tests work on, directly through POSIX
 * calls. MakeFile generates its bytes, leaves the writing to WriteFile, and then sets the mode
 * and, last, the time. A file, folder or link that cannot be created throws std::runtime_error,
 * which ends the set-up at that point.
 */
#include "support/Fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace testsupport {

void WriteFile(const std::string& path, const std::string& content)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path);
    size_t done = 0;
    // write() may take fewer bytes than asked, so each round goes on from where the last one
    // stopped.
    while (done < content.size()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n <= 0)
            throw std::runtime_error("cannot write " + path);
        done += size_t(n);
    }
    close(fd);
}

void MakeFile(const std::string& path, int64_t size, std::time_t mtime, unsigned mode)
{
    std::string data(size_t(size), '\0');
    // Letters advance by 7, so bytes 0, 1 and 4 are 'a', 'h' and 'c'. The i / 251 term shifts the
    // pattern by one letter every 251 bytes: byte 251 is 'q', not 'p'.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char('a' + (i * 7 + i / 251) % 26);
    WriteFile(path, data);
    // The mode given to open() is cut by the umask and ignored for an existing file, so it is set
    // here explicitly.
    chmod(path.c_str(), mode);
    // Zero keeps the time of writing.
    if (mtime)
        SetMTime(path, mtime);
}

std::string ReadFile(const std::string& path)
{
    std::string out;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        throw std::runtime_error("cannot read " + path);
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    close(fd);
    return out;
}

void MakeFolder(const std::string& path, unsigned mode)
{
    if (mkdir(path.c_str(), mode) != 0)
        throw std::runtime_error("cannot make folder " + path);
}

void MakeLink(const std::string& target, const std::string& path)
{
    if (symlink(target.c_str(), path.c_str()) != 0)
        throw std::runtime_error("cannot make link " + path);
}

void SetMTime(const std::string& path, std::time_t mtime)
{
    struct timespec times[2];
    times[0].tv_sec = mtime;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    // Stamps a link itself, not its target.
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

std::vector<std::string> ListNames(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    if (!d)
        return names;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..")
            names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

bool Exists(const std::string& path)
{
    struct stat st;
    // lstat does not follow links, so a dangling link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

} // namespace testsupport
