/* Start-up of an X program as its user sees it: starts COMMAND (in a process
 * group of its own) and watches the display from outside, through the X server
 * alone, so that any program is timed the same way:
 *   mapped   the first top-level window the server maps (not an override-
 *            redirect one: menus, tooltips) of at least MIN_WxMIN_H pixels
 *            (smaller ones: splash screens, helpers), from the fork;
 *   painted  the last paint (a DAMAGE report) of that window before it stays
 *            unchanged for QUIET ms: the window with its first folder drawn,
 *            however many paints it took.
 * Then the program's process group is ended (SIGTERM, then SIGKILL after a
 * second). Prints "mapped_ms N" and "painted_ms N" (-1 when it never came
 * within LIMIT ms) and the window's size.
 *
 *   startprobe [-q QUIET_MS] [-t LIMIT_MS] [-m MIN_WxMIN_H] -- COMMAND [ARGS...]
 */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

/* Errors about windows that went away before they were looked at are expected. */
static int ignore_errors(Display* d, XErrorEvent* e)
{
    (void)d;
    (void)e;
    return 0;
}

static void end_group(pid_t pid)
{
    kill(-pid, SIGTERM);
    const double until = now_ms() + 1000;
    for (;;) {
        const pid_t r = waitpid(pid, NULL, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD))
            break;
        if (now_ms() > until) {
            kill(-pid, SIGKILL);
            waitpid(pid, NULL, 0);
            break;
        }
        poll(NULL, 0, 10);
    }
    kill(-pid, SIGKILL); /* whatever of the group is left */
}

int main(int argc, char** argv)
{
    int quiet = 400, limit = 30000, min_w = 200, min_h = 150, opt;
    while ((opt = getopt(argc, argv, "q:t:m:")) != -1) {
        if (opt == 'q')
            quiet = atoi(optarg);
        else if (opt == 't')
            limit = atoi(optarg);
        else if (opt == 'm' && sscanf(optarg, "%dx%d", &min_w, &min_h) == 2)
            continue;
        else
            return 2;
    }
    if (optind >= argc) {
        fprintf(stderr, "usage: startprobe [-q QUIET_MS] [-t LIMIT_MS] [-m MIN_WxMIN_H] -- COMMAND [ARGS...]\n");
        return 2;
    }
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "startprobe: cannot open the display\n");
        return 1;
    }
    int damage_event, damage_error;
    if (!XDamageQueryExtension(d, &damage_event, &damage_error)) {
        fprintf(stderr, "startprobe: the X server has no DAMAGE extension\n");
        return 1;
    }
    XSetErrorHandler(ignore_errors);
    const Window root = DefaultRootWindow(d);
    XSelectInput(d, root, SubstructureNotifyMask);
    XSync(d, False);

    const double start = now_ms();
    const pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        return 1;
    }
    if (pid == 0) {
        setpgid(0, 0);
        close(ConnectionNumber(d));
        execvp(argv[optind], argv + optind);
        perror(argv[optind]);
        _exit(127);
    }
    setpgid(pid, pid);

    Window win = 0;
    double mapped = -1, painted = -1;
    int width = 0, height = 0, exited = 0;
    const int fd = ConnectionNumber(d);
    for (;;) {
        const double t = now_ms();
        if (t - start > limit)
            break;
        if (mapped >= 0 && t - (painted >= 0 ? painted + start : mapped + start) > quiet)
            break;
        if (!exited && waitpid(pid, NULL, WNOHANG) == pid) {
            exited = 1;
            fprintf(stderr, "startprobe: %s ended before its window was painted\n", argv[optind]);
            break;
        }
        if (!XPending(d)) {
            struct pollfd p = {fd, POLLIN, 0};
            poll(&p, 1, 5);
            continue;
        }
        XEvent e;
        XNextEvent(d, &e);
        const double at = now_ms() - start;
        if (e.type == CreateNotify && e.xcreatewindow.parent == root && !e.xcreatewindow.override_redirect) {
            /* Watched from its creation, so that no paint after its mapping is missed. */
            XDamageCreate(d, e.xcreatewindow.window, XDamageReportRawRectangles);
        } else if (e.type == MapNotify && !win && e.xmap.event == root && !e.xmap.override_redirect) {
            XWindowAttributes a;
            if (XGetWindowAttributes(d, e.xmap.window, &a) && a.width >= min_w && a.height >= min_h) {
                win = e.xmap.window;
                mapped = at;
                width = a.width;
                height = a.height;
            }
        } else if (e.type == damage_event + XDamageNotify && win
            && ((XDamageNotifyEvent*)&e)->drawable == win) {
            painted = at;
        }
    }
    if (!exited)
        end_group(pid);
    printf("mapped_ms %.2f\npainted_ms %.2f\nwindow %dx%d\n", mapped, painted, width, height);
    XCloseDisplay(d);
    return mapped >= 0 && painted >= 0 ? 0 : 1;
}
