#include "query/ContentBatch.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <liburing.h>

namespace {
// A slot of the ring's table is no descriptor of the process: it takes no O_CLOEXEC.
constexpr int kOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
} // namespace

struct ContentBatch::Ring {
    io_uring ring;
};

ContentBatch::ContentBatch(ContentSearcher& searcher) : fSearcher(searcher)
{
    auto ring = std::make_unique<Ring>();
    // Two requests per file, and a read more at a time.
    constexpr unsigned kEntries = 4 * kFiles;
    io_uring_params params{};
    params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_COOP_TASKRUN;
    if (io_uring_queue_init_params(kEntries, &ring->ring, &params) != 0) {
        params = io_uring_params{}; // an older kernel
        if (io_uring_queue_init_params(kEntries, &ring->ring, &params) != 0)
            return;
    }
    if (io_uring_register_files_sparse(&ring->ring, kFiles) != 0) {
        io_uring_queue_exit(&ring->ring);
        return;
    }
    fRing = std::move(ring);
    fBuffers.reset(new char[kFiles * kFirstRead]);
}

ContentBatch::~ContentBatch()
{
    if (fRing)
        io_uring_queue_exit(&fRing->ring);
}

namespace {
// Waits for the next completion.
io_uring_cqe* NextCompletion(io_uring* ring)
{
    for (;;) {
        io_uring_cqe* cqe = nullptr;
        const int r = io_uring_wait_cqe(ring, &cqe);
        if (r == -EINTR)
            continue;
        return r < 0 ? nullptr : cqe;
    }
}

// Reads the further bytes of the file in `slot` of the ring's table.
struct SlotReader {
    io_uring* ring;
    unsigned slot;
    uint64_t at;
    static ssize_t Read(void* context, char* into, size_t bytes)
    {
        auto* self = static_cast<SlotReader*>(context);
        io_uring_sqe* sqe = io_uring_get_sqe(self->ring);
        if (!sqe) {
            errno = EBUSY;
            return -1;
        }
        io_uring_prep_read(sqe, int(self->slot), into, unsigned(bytes), self->at);
        sqe->flags |= IOSQE_FIXED_FILE;
        sqe->user_data = self->slot;
        io_uring_submit(self->ring);
        io_uring_cqe* cqe = NextCompletion(self->ring);
        if (!cqe) {
            errno = EIO;
            return -1;
        }
        const int res = cqe->res;
        io_uring_cqe_seen(self->ring, cqe);
        if (res < 0) {
            errno = -res;
            return -1;
        }
        self->at += uint64_t(res);
        return res;
    }
};
} // namespace

ContentMatch ContentBatch::SearchAlone(int folder, const char* leaf, const CancelToken* stop)
{
    const UniqueFd fd(::openat(folder, leaf, kOpenFlags | O_CLOEXEC));
    if (!fd.Valid())
        return errno == ENOENT || errno == ELOOP ? ContentMatch::NotFound : ContentMatch::Unreadable;
    return fSearcher.Descriptor(fd.Get(), stop);
}

void ContentBatch::Search(int folder, const char* const* leaves, size_t count, ContentMatch* results,
    const CancelToken* stop)
{
    io_uring* ring = &fRing->ring;
    int opened[kFiles];
    int read[kFiles];
    for (size_t i = 0; i < count; ++i) {
        io_uring_sqe* open = io_uring_get_sqe(ring);
        io_uring_prep_openat_direct(open, folder, leaves[i], kOpenFlags, 0, unsigned(i));
        open->flags |= IOSQE_IO_LINK;
        open->user_data = 2 * i;
        io_uring_sqe* first = io_uring_get_sqe(ring);
        io_uring_prep_read(first, int(i), fBuffers.get() + i * kFirstRead, kFirstRead, 0);
        first->flags |= IOSQE_FIXED_FILE;
        first->user_data = 2 * i + 1;
        opened[i] = read[i] = -ECANCELED;
    }
    io_uring_submit_and_wait(ring, unsigned(2 * count));
    for (size_t done = 0; done < 2 * count; ++done) {
        io_uring_cqe* cqe = NextCompletion(ring);
        if (!cqe) { // the ring failed: what was not heard of counts as unreadable
            break;
        }
        const uint64_t tag = cqe->user_data;
        (tag % 2 == 0 ? opened : read)[tag / 2] = cqe->res;
        io_uring_cqe_seen(ring, cqe);
    }
    for (size_t i = 0; i < count; ++i) {
        if (opened[i] == -EINVAL || opened[i] == -EOPNOTSUPP || opened[i] == -ECANCELED || opened[i] == -EBADF) {
            // The ring would not open it (or failed; a kernel that does not
            // replace a slot's file): the file is opened as usual.
            results[i] = SearchAlone(folder, leaves[i], stop);
            continue;
        }
        if (opened[i] < 0) {
            const int error = -opened[i];
            results[i] = error == ENOENT || error == ELOOP ? ContentMatch::NotFound : ContentMatch::Unreadable;
            continue;
        }
        if (read[i] < 0) {
            results[i] = ContentMatch::Unreadable;
        } else if (size_t(read[i]) < kFirstRead) {
            const char* data = fBuffers.get() + i * kFirstRead;
            results[i] = fSearcher.Text().empty() || fSearcher.Find(data, data + read[i]) ? ContentMatch::Found
                                                                                            : ContentMatch::NotFound;
        } else {
            SlotReader more{ring, unsigned(i), kFirstRead};
            results[i] = fSearcher.Continue(fBuffers.get() + i * kFirstRead, kFirstRead, &SlotReader::Read, &more, stop);
        }
    }
    // The files stay in their slots until the next batch opens others there
    // (which closes them) or the ring is closed: no request of their own.
}
