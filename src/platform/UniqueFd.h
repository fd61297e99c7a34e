// Descriptors that close themselves: UniqueFd owns a POSIX file descriptor,
// UniqueDir an open folder listing. Every descriptor the program opens is held
// by one of them, so no path forgets to close one and none is closed twice.
//
// Threads: an object is used by one thread at a time.
#pragma once
#include <dirent.h>
#include <memory>
#include <unistd.h>

// An open file descriptor, closed when it goes (or by Close, which tells
// whether the close succeeded: a file system may report a write error only there).
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fFd(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fFd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fFd; }
    bool Valid() const { return fFd >= 0; }
    explicit operator bool() const { return Valid(); }
    // Gives the descriptor up without closing it.
    int Release()
    {
        int fd = fFd;
        fFd = -1;
        return fd;
    }
    void Reset(int fd = -1)
    {
        if (fFd >= 0)
            ::close(fFd);
        fFd = fd;
    }
    // Closes now: 0, or -1 with errno.
    int Close()
    {
        int fd = Release();
        return fd >= 0 ? ::close(fd) : 0;
    }

private:
    int fFd = -1;
};

// An open folder listing, closed when it goes.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;
// Lists the open folder `fd` (which the listing takes over; closed on failure).
inline UniqueDir OpenDir(UniqueFd fd)
{
    if (!fd.Valid())
        return nullptr;
    DIR* dir = ::fdopendir(fd.Get());
    if (dir)
        fd.Release();
    return UniqueDir(dir);
}
