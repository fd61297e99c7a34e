/* The same-work floor of a folder listing, on one thread: read the names with
 * getdents64, one lstat per entry, sort (folders first, then files; by name,
 * byte by byte), and nothing else. Prints the time that took in milliseconds
 * and the number of entries; with -o FILE also writes the sorted names, one a
 * line, for checking another lister's order against.
 *
 *   floor [-o FILE] FOLDER
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
    char* name;
    int64_t size;
    int64_t mtime;
    int is_dir;
};

static int compare(const void* pa, const void* pb)
{
    const struct entry* a = pa;
    const struct entry* b = pb;
    if (a->is_dir != b->is_dir)
        return a->is_dir ? -1 : 1;
    return strcmp(a->name, b->name);
}

static double now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

int main(int argc, char** argv)
{
    const char* out = NULL;
    int opt;
    while ((opt = getopt(argc, argv, "o:")) != -1) {
        if (opt == 'o')
            out = optarg;
        else
            return 2;
    }
    if (optind + 1 != argc) {
        fprintf(stderr, "usage: floor [-o FILE] FOLDER\n");
        return 2;
    }
    const char* path = argv[optind];

    const double start = now_ms();
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        perror(path);
        return 1;
    }
    size_t count = 0, cap = 4096;
    struct entry* entries = malloc(cap * sizeof *entries);
    /* Names are kept in one growing store of blocks, like any lister would. */
    static char buf[256 * 1024];
    for (;;) {
        long n = syscall(SYS_getdents64, fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            perror("getdents64");
            return 1;
        }
        if (n == 0)
            break;
        for (long pos = 0; pos < n;) {
            struct linux_dirent64* d = (struct linux_dirent64*)(buf + pos);
            pos += d->d_reclen;
            const char* name = d->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            struct stat st;
            if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue; /* vanished since it was read */
            if (count == cap) {
                cap *= 2;
                entries = realloc(entries, cap * sizeof *entries);
            }
            entries[count].name = strdup(name);
            entries[count].size = S_ISREG(st.st_mode) ? (int64_t)st.st_size : 0;
            entries[count].mtime = (int64_t)st.st_mtime;
            entries[count].is_dir = S_ISDIR(st.st_mode);
            ++count;
        }
    }
    close(fd);
    qsort(entries, count, sizeof *entries, compare);
    const double ms = now_ms() - start;

    printf("floor_ms %.2f\nentries %zu\n", ms, count);
    if (out) {
        FILE* f = fopen(out, "w");
        if (!f) {
            perror(out);
            return 1;
        }
        for (size_t i = 0; i < count; ++i)
            fprintf(f, "%s\n", entries[i].name);
        fclose(f);
    }
    return 0;
}
