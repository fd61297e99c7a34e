/* The other process of bench/live-burst.sh (it also makes the folder): makes (or removes) COUNT empty files
 * named PREFIX000000.dat, PREFIX000001.dat, ... in FOLDER as fast as it can, one
 * open(O_CREAT|O_EXCL) and close per file (unlink to remove), and prints
 * "<CLOCK_MONOTONIC ns after the last file> <ns the whole burst took>".
 * Built with nothing but libc, so its speed is the machine's. */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static long long now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

int main(int argc, char** argv)
{
    if (argc != 5 || (strcmp(argv[1], "create") != 0 && strcmp(argv[1], "remove") != 0)) {
        fprintf(stderr, "usage: creator create|remove FOLDER PREFIX COUNT\n");
        return 2;
    }
    const int create = strcmp(argv[1], "create") == 0;
    const char* prefix = argv[3];
    const long count = strtol(argv[4], NULL, 10);
    if (count <= 0 || count > 999999) {
        fprintf(stderr, "creator: COUNT must be 1 to 999999\n");
        return 2;
    }
    int dir = open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        fprintf(stderr, "creator: %s: %s\n", argv[2], strerror(errno));
        return 1;
    }
    /* Names are made before the clock starts. */
    const size_t width = strlen(prefix) + 16;
    char* names = malloc((size_t)count * width);
    if (!names)
        return 1;
    for (long i = 0; i < count; ++i)
        snprintf(names + (size_t)i * width, width, "%s%06ld.dat", prefix, i);

    const long long start = now_ns();
    for (long i = 0; i < count; ++i) {
        const char* name = names + (size_t)i * width;
        if (create) {
            int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0 || close(fd) != 0) {
                fprintf(stderr, "creator: %s: %s\n", name, strerror(errno));
                return 1;
            }
        } else if (unlinkat(dir, name, 0) != 0 && errno != ENOENT) {
            fprintf(stderr, "creator: %s: %s\n", name, strerror(errno));
            return 1;
        }
    }
    const long long end = now_ns();
    printf("%lld %lld\n", end, end - start);
    free(names);
    close(dir);
    return 0;
}
