#include "panes/DirLister.h"

#include "platform/Message.h"

#include <QPointer>

#include <cerrno>
#include <cstddef>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

struct DirLister::Shared {
    QPointer<QObject> context; // looked at on the GUI thread only
    ListingCallbacks callbacks;
};

// The handler the listing's results are posted to: once the lister (and with it
// the relay) is gone, whatever is still queued for it is dropped.
class DirLister::Relay : public Handler {
public:
    void MessageReceived(Message*) override {}
};

namespace {
struct linux_dirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    // the name follows d_type, NUL-terminated
};
constexpr size_t kNameOffset = offsetof(linux_dirent64, d_type) + 1;

struct Name {
    std::string name;
    unsigned char type;
};

// Reads every name of the folder but "." and "..". Returns the status that ended
// the reading: B_ENTRY_NOT_FOUND at the normal end.
status_t ReadNames(int fd, std::vector<Name>* names, const CancelToken& cancelled)
{
    alignas(linux_dirent64) char buf[64 * 1024];
    for (;;) {
        if (cancelled.Cancelled())
            return B_ENTRY_NOT_FOUND;
        long n = syscall(SYS_getdents64, fd, buf, sizeof buf);
        if (n == 0)
            return B_ENTRY_NOT_FOUND;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return StatusFromErrno(errno);
        }
        for (long pos = 0; pos < n;) {
            auto* d = reinterpret_cast<linux_dirent64*>(buf + pos);
            pos += d->d_reclen;
            const char* name = reinterpret_cast<const char*>(d) + kNameOffset;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            names->push_back({name, d->d_type});
        }
    }
}
} // namespace

DirLister::DirLister(const std::string& path, QObject* context, ListingCallbacks callbacks)
    : fPath(path), fShared(std::make_shared<Shared>()), fRelay(std::make_unique<Relay>())
{
    fShared->context = context;
    fShared->callbacks = std::move(callbacks);
    // The shared state outlives both sides: the job and queued deliveries hold it.
    Handler* relay = fRelay.get();
    WorkerPool::Shared().Run(fToken, [shared = fShared, relay, path](const CancelToken& token) {
        auto deliver = [&](auto fn) {
            if (token.Cancelled())
                return;
            PostCall(relay, [shared, token, fn]() mutable {
                if (!token.Cancelled() && shared->context)
                    fn(shared->callbacks);
            });
        };
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        status_t openStatus = fd < 0 ? StatusFromErrno(errno) : B_OK;
        deliver([openStatus](ListingCallbacks& c) { if (c.opened) c.opened(openStatus); });
        if (openStatus == B_ENTRY_NOT_FOUND)
            return;

        // The ".." row leads up even when the folder itself cannot be read.
        RowBatch rows;
        if (path != "/") {
            struct stat st;
            if ((fd >= 0 && ::fstatat(fd, "..", &st, 0) == 0) || ::stat(ParentPath(path).c_str(), &st) == 0) {
                auto parent = std::make_unique<DirListItem>();
                rows.push_back(std::move(parent));
            }
        }
        if (fd < 0) {
            auto batch = std::make_shared<RowBatch>(std::move(rows));
            deliver([batch](ListingCallbacks& c) { if (c.batch) c.batch(*batch); });
            deliver([openStatus](ListingCallbacks& c) { if (c.finished) c.finished(openStatus); });
            return;
        }

        std::vector<Name> names;
        status_t end = ReadNames(fd, &names, token);
        const int count = int(names.size());
        deliver([count](ListingCallbacks& c) { if (c.counted) c.counted(count); });

        using Clock = std::chrono::steady_clock;
        auto lastPost = Clock::now();
        bool first = true;
        rows.reserve(DirLister::kFirstBatch);
        auto post = [&]() {
            auto batch = std::make_shared<RowBatch>(std::move(rows));
            rows = RowBatch();
            deliver([batch](ListingCallbacks& c) { if (c.batch) c.batch(*batch); });
            lastPost = Clock::now();
        };
        for (size_t i = 0; i < names.size(); ++i) {
            if (token.Cancelled())
                break;
            struct stat st;
            if (::fstatat(fd, names[i].name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue; // vanished since it was read
            struct stat target;
            bool haveTarget = S_ISLNK(st.st_mode) && ::fstatat(fd, names[i].name.c_str(), &target, 0) == 0;
            rows.push_back(std::make_unique<DirListItem>(std::move(names[i].name), st, haveTarget ? &target : nullptr));
            if ((first && rows.size() >= DirLister::kFirstBatch)
                || (!first && (rows.size() & 255) == 0
                    && Clock::now() - lastPost >= std::chrono::milliseconds(DirLister::kBatchIntervalMs))) {
                first = false;
                post();
            }
        }
        ::close(fd);
        post();
        deliver([end](ListingCallbacks& c) { if (c.finished) c.finished(end); });
    });
}

DirLister::~DirLister()
{
    Cancel();
}

void DirLister::Cancel()
{
    fToken.Cancel();
}
