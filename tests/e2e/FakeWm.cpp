// A window manager that lies: it claims to follow the EWMH (its check window, _NET_SUPPORTED
// with _NET_REQUEST_FRAME_EXTENTS), frames nothing, and sets _NET_FRAME_EXTENTS on every window
// that asks for it or is mapped to the values of MODE:
//   huge       1008, 1008, 20, 1   (left + right as wide as the whole window)
//   wide       1007, 0, 20, 1      (a client of one pixel)
//   negative   0x80000000, 0, 0, 0 (negative as a signed int)
//   enormous   0xFFF00000, 0, 0, 0
//   flip       0, 0, 0, 0 and 0xFFF00000, 0, 0, 0 in turn, every 20 ms
// Runs until it is killed.
//   kelvara-fakewm MODE
#include <xcb/xcb.h>

#include <poll.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = r != nullptr ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(r);
    return atom;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    std::array<uint32_t, 4> lie{};
    if (mode == "huge") {
        lie = {1008, 1008, 20, 1};
    } else if (mode == "wide") {
        lie = {1007, 0, 20, 1};
    } else if (mode == "negative") {
        lie = {0x80000000u, 0, 0, 0};
    } else if (mode == "enormous" || mode == "flip") {
        lie = {0xFFF00000u, 0, 0, 0};
    } else {
        std::fprintf(stderr, "usage: kelvara-fakewm huge|wide|negative|enormous|flip\n");
        return 2;
    }
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c) != 0) {
        std::fprintf(stderr, "kelvara-fakewm: no X display\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t root = screen->root;
    const xcb_atom_t extents = Atom(c, "_NET_FRAME_EXTENTS");
    const xcb_atom_t request = Atom(c, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t supported = Atom(c, "_NET_SUPPORTED");
    const xcb_atom_t check = Atom(c, "_NET_SUPPORTING_WM_CHECK");

    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    const xcb_window_t own = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, own, root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    for (const xcb_window_t w : {root, own}) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, check, XCB_ATOM_WINDOW, 32, 1, &own);
    }
    const std::array<xcb_atom_t, 2> list{request, extents};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, supported, XCB_ATOM_ATOM, 32, 2,
                        list.data());
    xcb_flush(c);
    std::printf("ready\n");
    std::fflush(stdout);

    std::vector<xcb_window_t> windows;
    bool zero = false;
    const auto set = [&](xcb_window_t w) {
        const std::array<uint32_t, 4> none{};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, extents, XCB_ATOM_CARDINAL, 32, 4,
                            zero ? none.data() : lie.data());
    };
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    for (;;) {
        ::poll(&fd, 1, mode == "flip" ? 20 : -1);
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            xcb_window_t w = XCB_WINDOW_NONE;
            switch (e->response_type & 0x7f) {
            case XCB_CLIENT_MESSAGE: {
                const auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
                if (m->type == request) {
                    w = m->window;
                }
                break;
            }
            case XCB_MAP_NOTIFY:
                w = reinterpret_cast<xcb_map_notify_event_t*>(e)->window;
                break;
            default:
                break;
            }
            std::free(e);
            if (w != XCB_WINDOW_NONE) {
                windows.push_back(w);
                set(w);
            }
        }
        if (xcb_connection_has_error(c) != 0) {
            return 0;
        }
        if (mode == "flip") {
            zero = !zero;
            for (const xcb_window_t w : windows) {
                set(w); // a window that is gone gives an error event, which is dropped
            }
        }
        xcb_flush(c);
    }
}
