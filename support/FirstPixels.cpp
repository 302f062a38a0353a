// Times a program's first window from outside, for the measuring scripts: listens on the
// display's root for new top-level windows, watches each with X Damage from its creation, and
// reports the first one that is mapped: when its MapNotify came and when the first pixels were
// drawn into it after that (the first Damage report), as wall-clock microseconds
// (CLOCK_REALTIME, the clock of bash's EPOCHREALTIME). Prints "ready" once it listens, then
//     mapped US window ID damaged US
// (damaged - when nothing was drawn within the limit). Exits 1 when no window is mapped within
// LIMIT seconds.
//   kelvara-firstpixels LIMIT
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <poll.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <map>

namespace {

long long Micros() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::atof(argv[1]) <= 0) {
        std::fprintf(stderr, "usage: %s LIMIT\n", argv[0]);
        return 2;
    }
    const long long stop = Micros() + static_cast<long long>(std::atof(argv[1]) * 1e6);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "%s: cannot open the display\n", argv[0]);
        return 1;
    }
    int damageEvent = 0, damageError = 0;
    if (!XDamageQueryExtension(display, &damageEvent, &damageError)) {
        std::fprintf(stderr, "%s: the X server has no Damage extension\n", argv[0]);
        return 1;
    }
    // A window that ends before we watch it is no error of ours.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    std::printf("ready\n");
    std::fflush(stdout);

    std::map<Window, Damage> watched;
    Window mapped = 0;
    long long mappedAt = 0, damagedAt = 0;
    const int fd = ConnectionNumber(display);
    while (damagedAt == 0 && Micros() < stop) {
        while (XPending(display) > 0 && damagedAt == 0) {
            XEvent event;
            XNextEvent(display, &event);
            const long long now = Micros();
            if (event.type == CreateNotify) {
                const Window w = event.xcreatewindow.window;
                watched[w] = XDamageCreate(display, w, XDamageReportNonEmpty);
                XFlush(display);
            } else if (event.type == MapNotify && mapped == 0 &&
                       watched.count(event.xmap.window) != 0) {
                mapped = event.xmap.window;
                mappedAt = now;
            } else if (event.type == damageEvent + XDamageNotify) {
                const auto& d = *reinterpret_cast<XDamageNotifyEvent*>(&event);
                if (mapped != 0 && d.drawable == mapped) {
                    damagedAt = now;
                }
                XDamageSubtract(display, d.damage, None, None);
            }
        }
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 10);
    }
    if (mapped == 0) {
        std::fprintf(stderr, "%s: no window was mapped\n", argv[0]);
        return 1;
    }
    if (damagedAt == 0) {
        std::printf("mapped %lld window %lu damaged -\n", mappedAt, mapped);
    } else {
        std::printf("mapped %lld window %lu damaged %lld\n", mappedAt, mapped, damagedAt);
    }
    XCloseDisplay(display);
    return 0;
}
