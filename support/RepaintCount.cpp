// Counts, from outside, how often a window repaints an area: an X Damage observer on the
// window for SECONDS seconds. Damage reports that come less than 30 ms apart are one repaint
// (a program may put one repaint on the screen in several pieces). Prints
//     repaints N longest-gap-ms G
// where G is the longest time between two repaints (or from the start to the first one).
// Usage: kelvara-repaints WINDOW-ID SECONDS [X Y W H]   (the area in window coordinates;
// the whole window without it)
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3 && argc != 7) {
        std::fprintf(stderr, "usage: %s WINDOW-ID SECONDS [X Y W H]\n", argv[0]);
        return 2;
    }
    char* end = nullptr;
    const unsigned long window = std::strtoul(argv[1], &end, 0);
    if (end == argv[1] || *end != '\0') {
        std::fprintf(stderr, "%s: not a window id: %s\n", argv[0], argv[1]);
        return 2;
    }
    const double seconds = std::atof(argv[2]);
    int ax = 0, ay = 0, aw = 1 << 30, ah = 1 << 30;
    if (argc == 7) {
        ax = std::atoi(argv[3]);
        ay = std::atoi(argv[4]);
        aw = std::atoi(argv[5]);
        ah = std::atoi(argv[6]);
    }

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "%s: cannot open the display\n", argv[0]);
        return 1;
    }
    int eventBase = 0, errorBase = 0;
    if (!XDamageQueryExtension(display, &eventBase, &errorBase)) {
        std::fprintf(stderr, "%s: the X server has no Damage extension\n", argv[0]);
        return 1;
    }
    const Damage damage = XDamageCreate(display, window, XDamageReportRawRectangles);
    XSync(display, False);

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto stop = start + std::chrono::duration<double>(seconds);
    auto last = start;   // the start of the last repaint counted
    auto latest = start; // the last report of any kind that touched the area
    long repaints = 0;
    double longestGap = 0.0;
    const int fd = ConnectionNumber(display);
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != eventBase + XDamageNotify) {
                continue;
            }
            const auto& d = *reinterpret_cast<XDamageNotifyEvent*>(&event);
            const auto now = Clock::now();
            if (now >= stop) {
                break;
            }
            const bool touches = d.area.x < ax + aw && d.area.x + d.area.width > ax &&
                                 d.area.y < ay + ah && d.area.y + d.area.height > ay;
            if (!touches) {
                continue;
            }
            if (repaints == 0 || now - latest >= std::chrono::milliseconds(30)) {
                longestGap = std::max(
                    longestGap, std::chrono::duration<double, std::milli>(now - last).count());
                last = now;
                ++repaints;
            }
            latest = now;
        }
        const auto now = Clock::now();
        if (now >= stop) {
            break;
        }
        pollfd p{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(stop - now);
        poll(&p, 1, static_cast<int>(std::min<long>(left.count() + 1, 100)));
    }
    longestGap =
        std::max(longestGap, std::chrono::duration<double, std::milli>(stop - last).count());
    XDamageDestroy(display, damage);
    XCloseDisplay(display);
    std::printf("repaints %ld longest-gap-ms %.0f\n", repaints, longestGap);
    return 0;
}
