#include "panes/FolderSizer.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {
// Adds the sizes of regular files under the open folder `fd`; hard links count once.
int64_t SizeOfFolder(int fd, std::set<std::pair<dev_t, ino_t>>& seen)
{
    int64_t total = 0;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return 0;
    }
    while (dirent* e = readdir(dir)) {
        const char* name = e->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        struct stat st;
        if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!seen.insert({st.st_dev, st.st_ino}).second)
            continue;
        if (S_ISREG(st.st_mode)) {
            total += int64_t(st.st_size);
        } else if (S_ISDIR(st.st_mode)) {
            int sub = openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0)
                total += SizeOfFolder(sub, seen);
        }
    }
    closedir(dir);
    return total;
}
} // namespace

int64_t FolderSizer::Compute(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::set<std::pair<dev_t, ino_t>> seen;
    return SizeOfFolder(fd, seen);
}

void FolderSizer::Start(const std::string& path, QObject* context, std::function<void(int64_t)> done)
{
    // The context is only looked at on its own thread: the worker posts to the
    // application object, which outlives every context.
    QPointer<QObject> target(context);
    QObject* relay = QCoreApplication::instance();
    std::thread([path, target, relay, done = std::move(done)]() {
        const int64_t bytes = Compute(path);
        QMetaObject::invokeMethod(relay, [target, done, bytes]() {
            if (target)
                done(bytes);
        }, Qt::QueuedConnection);
    }).detach();
}
