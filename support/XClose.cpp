// Asks an X11 window to close, as a window manager's close button does: a WM_DELETE_WINDOW
// client message. Usage: kelvara-xclose WINDOW-ID [COUNT]; the window id in decimal or 0x
// hexadecimal. With a COUNT, that many messages are sent back to back (a user who clicks the
// close box again before the program has reacted). The program may rightly destroy its window
// as soon as the first message reaches it: a later message that finds the window gone
// (BadWindow) is then no failure. Only the first one must find the window.
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool ParseNumber(const char* text, unsigned long& value) {
    char* end = nullptr;
    value = std::strtoul(text, &end, 0);
    return end != text && *end == '\0';
}

// The serial of the first send, and what the server answered to the sends.
unsigned long firstSerial = 0;
bool firstFailed = false;
bool otherError = false;

int OnError(Display* display, XErrorEvent* error) {
    if (error->serial == firstSerial) {
        firstFailed = true;
    } else if (error->error_code != BadWindow) {
        otherError = true;
    }
    if (firstFailed || otherError) {
        char text[256] = {};
        XGetErrorText(display, error->error_code, text, sizeof text);
        std::fprintf(stderr, "kelvara-xclose: %s\n", text);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s WINDOW-ID [COUNT]\n", argv[0]);
        return 2;
    }
    unsigned long window = 0;
    if (!ParseNumber(argv[1], window)) {
        std::fprintf(stderr, "%s: not a window id: %s\n", argv[0], argv[1]);
        return 2;
    }
    unsigned long count = 1;
    if (argc == 3 && (!ParseNumber(argv[2], count) || count == 0 || count > 100)) {
        std::fprintf(stderr, "%s: not a count from 1 to 100: %s\n", argv[0], argv[2]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "%s: cannot open the display\n", argv[0]);
        return 1;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSetErrorHandler(OnError);
    bool sent = true;
    firstSerial = NextRequest(display);
    for (unsigned long i = 0; i < count; ++i) {
        sent = XSendEvent(display, window, False, NoEventMask, &event) != 0 && sent;
    }
    // All of them leave in one flush, so they reach the program together.
    XSync(display, False);
    XCloseDisplay(display);
    return sent && !firstFailed && !otherError ? 0 : 1;
}
