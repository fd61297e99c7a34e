/* The parallel same-work floor of a folder listing: what a lister has to do at
 * the least, done on every core. Threads read the names with getdents64 (on an
 * indexed ext4 folder each thread reads its own stretch of the name hashes, as
 * the directory's positions are those hashes; elsewhere one thread reads and
 * the others take the names in slices), read each entry's status with statx
 * for the fields a row shows (type, mode, inode, size, modification time;
 * links not followed, a link's target type asked for too), sort what they hold
 * (folders first, then files; by name, byte by byte) and merge the sorted runs
 * in pairs, in parallel, until one is left. Nothing else.
 *
 * Prints the time from the open to the last merge in milliseconds, the number
 * of entries and of threads; with -o FILE also writes the sorted names, one a
 * line, for checking another lister's order against.
 *
 *   pfloor [-j THREADS] [-o FILE] FOLDER      (THREADS: the cores, by default)
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

struct linux_dirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

struct entry {
    const char* name;
    uint64_t size;
    int64_t mtime;
    uint64_t ino;
    uint32_t mode;
    uint32_t target_mode; /* a link's target type, 0 otherwise */
};

/* A growing array of entries and the names they point into (blocks that never move). */
struct run {
    struct entry* v;
    size_t n, cap;
    char** blocks;
    size_t nblocks;
    char* cur;
    size_t left;
};

enum { kBlock = 1 << 20, kReadBytes = 256 * 1024 };
static const unsigned kMask = STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_MTIME;

static void* must(void* p)
{
    if (!p) {
        perror("pfloor");
        exit(1);
    }
    return p;
}

static const char* keep_name(struct run* r, const char* name)
{
    const size_t len = strlen(name) + 1;
    if (len > r->left) {
        r->blocks = must(realloc(r->blocks, (r->nblocks + 1) * sizeof *r->blocks));
        r->cur = r->blocks[r->nblocks++] = must(malloc(kBlock));
        r->left = kBlock;
    }
    char* at = r->cur;
    memcpy(at, name, len);
    r->cur += len;
    r->left -= len;
    return at;
}

static struct entry* push(struct run* r)
{
    if (r->n == r->cap) {
        r->cap = r->cap ? r->cap * 2 : 4096;
        r->v = must(realloc(r->v, r->cap * sizeof *r->v));
    }
    return &r->v[r->n++];
}

static int is_dot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

/* Fills in the status of `e` (named `name` in `dir`); 0 when it vanished. */
static int stat_entry(int dir, const char* name, struct entry* e)
{
    struct statx sx;
    if (statx(dir, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kMask, &sx) != 0)
        return 0;
    e->size = sx.stx_size;
    e->mtime = sx.stx_mtime.tv_sec;
    e->ino = sx.stx_ino;
    e->mode = sx.stx_mode;
    e->target_mode = 0;
    if (S_ISLNK(sx.stx_mode)) {
        struct statx tx;
        if (statx(dir, name, AT_NO_AUTOMOUNT, STATX_TYPE, &tx) == 0)
            e->target_mode = tx.stx_mode;
    }
    return 1;
}

static int less(const struct entry* a, const struct entry* b)
{
    const int da = S_ISDIR(a->mode), db = S_ISDIR(b->mode);
    if (da != db)
        return da;
    return strcmp(a->name, b->name) < 0;
}

/* Merges a[0..na) and b[0..nb) into out. */
static void merge(const struct entry* a, size_t na, const struct entry* b, size_t nb, struct entry* out)
{
    size_t i = 0, j = 0, k = 0;
    while (i < na && j < nb)
        out[k++] = less(&b[j], &a[i]) ? b[j++] : a[i++];
    memcpy(out + k, a + i, (na - i) * sizeof *a);
    k += na - i;
    memcpy(out + k, b + j, (nb - j) * sizeof *b);
}

/* A merge sort of v[0..n) with scratch of the same size; the result is in v. */
static void sort_entries(struct entry* v, struct entry* scratch, size_t n)
{
    enum { kSmall = 16 };
    for (size_t s = 0; s < n; s += kSmall) { /* insertion sort of small runs */
        const size_t e = s + kSmall < n ? s + kSmall : n;
        for (size_t i = s + 1; i < e; ++i) {
            struct entry x = v[i];
            size_t j = i;
            while (j > s && less(&x, &v[j - 1])) {
                v[j] = v[j - 1];
                --j;
            }
            v[j] = x;
        }
    }
    struct entry *from = v, *to = scratch;
    for (size_t width = kSmall; width < n; width *= 2) {
        for (size_t s = 0; s < n; s += 2 * width) {
            const size_t m = s + width < n ? s + width : n;
            const size_t e = s + 2 * width < n ? s + 2 * width : n;
            merge(from + s, m - s, from + m, e - m, to + s);
        }
        struct entry* t = from;
        from = to;
        to = t;
    }
    if (from != v)
        memcpy(v, from, n * sizeof *v);
}

struct job {
    int k, threads;
    int dir;             /* the folder */
    int hashed;          /* each thread reads a stretch of the hashes */
    const struct run* all; /* otherwise: the names one thread read, sliced */
    struct run out;
};

static void* list_part(void* arg)
{
    struct job* j = arg;
    if (j->hashed) {
        const uint64_t span = (UINT64_C(1) << 63) / (uint64_t)j->threads;
        const uint64_t from = (uint64_t)j->k * span;
        const uint64_t up_to = j->k + 1 == j->threads ? UINT64_MAX : from + span;
        const int dir = openat(j->dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0 || (from && lseek(dir, (off_t)from, SEEK_SET) < 0)) {
            perror("pfloor: reading a stretch");
            exit(1);
        }
        char* buf = must(malloc(kReadBytes));
        for (int done = 0; !done;) {
            const long n = syscall(SYS_getdents64, dir, buf, kReadBytes);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                perror("getdents64");
                exit(1);
            }
            if (n == 0)
                break;
            for (long pos = 0; pos < n && !done;) {
                const struct linux_dirent64* d = (const struct linux_dirent64*)(buf + pos);
                pos += d->d_reclen;
                done = up_to != UINT64_MAX && (uint64_t)d->d_off >= up_to;
                if (is_dot(d->d_name))
                    continue;
                struct entry* e = push(&j->out);
                if (!stat_entry(dir, d->d_name, e)) {
                    --j->out.n;
                    continue;
                }
                e->name = keep_name(&j->out, d->d_name);
            }
        }
        free(buf);
        close(dir);
    } else {
        const size_t n = j->all->n, per = (n + j->threads - 1) / j->threads;
        const size_t s = (size_t)j->k * per < n ? (size_t)j->k * per : n;
        const size_t e = s + per < n ? s + per : n;
        for (size_t i = s; i < e; ++i) {
            struct entry* x = push(&j->out);
            *x = j->all->v[i];
            if (!stat_entry(j->dir, x->name, x))
                --j->out.n;
        }
    }
    struct entry* scratch = must(malloc((j->out.n + 1) * sizeof *scratch));
    sort_entries(j->out.v, scratch, j->out.n);
    free(scratch);
    return NULL;
}

struct merge_job {
    const struct entry *a, *b;
    size_t na, nb;
    struct entry* out;
};

static void* merge_part(void* arg)
{
    struct merge_job* m = arg;
    merge(m->a, m->na, m->b, m->nb, m->out);
    return NULL;
}

static double now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

/* Whether the folder's positions are name hashes over a known range. */
static int hash_positions(int dir)
{
    struct statfs fs;
    struct stat st;
    int flags = 0;
    return fstatfs(dir, &fs) == 0 && fs.f_type == 0xEF53 && fstat(dir, &st) == 0 && st.st_size >= 256 * 1024
        && ioctl(dir, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_INDEX_FL);
}

int main(int argc, char** argv)
{
    const char* out = NULL;
    long threads = sysconf(_SC_NPROCESSORS_ONLN);
    int opt;
    while ((opt = getopt(argc, argv, "j:o:")) != -1) {
        if (opt == 'o')
            out = optarg;
        else if (opt == 'j')
            threads = atol(optarg);
        else
            return 2;
    }
    if (optind + 1 != argc || threads < 1 || threads > 1024) {
        fprintf(stderr, "usage: pfloor [-j THREADS] [-o FILE] FOLDER\n");
        return 2;
    }
    const char* path = argv[optind];

    const double start = now_ms();
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        perror(path);
        return 1;
    }
    struct run names = {0};
    const int hashed = threads > 1 && hash_positions(fd);
    if (!hashed) {
        char* buf = must(malloc(kReadBytes));
        for (;;) {
            const long n = syscall(SYS_getdents64, fd, buf, kReadBytes);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                perror("getdents64");
                return 1;
            }
            if (n == 0)
                break;
            for (long pos = 0; pos < n;) {
                const struct linux_dirent64* d = (const struct linux_dirent64*)(buf + pos);
                pos += d->d_reclen;
                if (!is_dot(d->d_name))
                    push(&names)->name = keep_name(&names, d->d_name);
            }
        }
        free(buf);
    }
    struct job* jobs = must(calloc((size_t)threads, sizeof *jobs));
    pthread_t* tids = must(calloc((size_t)threads, sizeof *tids));
    for (long k = 0; k < threads; ++k) {
        jobs[k] = (struct job){.k = (int)k, .threads = (int)threads, .dir = fd, .hashed = hashed, .all = &names};
        if (pthread_create(&tids[k], NULL, list_part, &jobs[k]) != 0) {
            perror("pthread_create");
            return 1;
        }
    }
    for (long k = 0; k < threads; ++k)
        pthread_join(tids[k], NULL);

    /* The runs merged in pairs, each pair on a thread of its own, until one is left. */
    size_t nruns = (size_t)threads, total = 0;
    struct entry** runs = must(calloc(nruns, sizeof *runs));
    size_t* counts = must(calloc(nruns, sizeof *counts));
    for (size_t k = 0; k < nruns; ++k) {
        runs[k] = jobs[k].out.v;
        counts[k] = jobs[k].out.n;
        total += counts[k];
    }
    struct entry *area = must(malloc((total + 1) * sizeof *area)), *other = must(malloc((total + 1) * sizeof *other));
    size_t at = 0;
    for (size_t k = 0; k < nruns; ++k) { /* the runs side by side, so that merging can go between two areas */
        if (counts[k])
            memcpy(area + at, runs[k], counts[k] * sizeof *area);
        runs[k] = area + at;
        at += counts[k];
    }
    struct merge_job* merges = must(calloc(nruns, sizeof *merges));
    while (nruns > 1) {
        const size_t pairs = nruns / 2;
        struct entry* to = other;
        for (size_t p = 0; p < pairs; ++p) {
            merges[p] = (struct merge_job){runs[2 * p], runs[2 * p + 1], counts[2 * p], counts[2 * p + 1], to};
            to += counts[2 * p] + counts[2 * p + 1];
            pthread_create(&tids[p], NULL, merge_part, &merges[p]);
        }
        if (nruns % 2) /* the odd one out moves along */
            memcpy(to, runs[nruns - 1], counts[nruns - 1] * sizeof *to);
        for (size_t p = 0; p < pairs; ++p)
            pthread_join(tids[p], NULL);
        size_t n = 0;
        to = other;
        for (size_t p = 0; p < pairs; ++p) {
            const size_t c = counts[2 * p] + counts[2 * p + 1];
            runs[n] = to;
            counts[n++] = c;
            to += c;
        }
        if (nruns % 2) {
            runs[n] = to;
            counts[n++] = counts[nruns - 1];
        }
        nruns = n;
        struct entry* t = area;
        area = other;
        other = t;
    }
    close(fd);
    const double ms = now_ms() - start;

    printf("floor_ms %.2f\nentries %zu\nthreads %ld\n", ms, total, threads);
    if (out) {
        FILE* f = fopen(out, "w");
        if (!f) {
            perror(out);
            return 1;
        }
        for (size_t i = 0; i < total; ++i)
            fprintf(f, "%s\n", area[i].name);
        fclose(f);
    }
    return 0;
}
