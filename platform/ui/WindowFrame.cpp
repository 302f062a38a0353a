#include "platform/ui/WindowFrame.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <cmath>
#include <cstdlib>
#include <thread>

#if defined(KELVARA_HAVE_XCB)
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#endif

namespace ui {

namespace {

// The toolkit's frame margins (device-independent) in screen pixels.
int ToolkitFrameWidth(const QWidget* window) {
    const QWindow* handle = window->windowHandle();
    if (handle == nullptr) {
        return 0;
    }
    const QMargins m = handle->frameMargins();
    return static_cast<int>(std::lround((m.left() + m.right()) * handle->devicePixelRatio()));
}

#if defined(KELVARA_HAVE_XCB)

// Replies of xcb are malloc'ed and freed by the caller.
template <class T> using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <class T> Reply<T> Own(T* reply) {
    return Reply<T>(reply, &std::free);
}

xcb_connection_t* Connection() {
    const auto* x11 = qGuiApp != nullptr
                          ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                          : nullptr;
    return x11 != nullptr ? x11->connection() : nullptr;
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    const auto reply = Own(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The atoms this file uses, interned once per connection (a test may make a new one).
struct Atoms {
    xcb_connection_t* connection = nullptr;
    xcb_atom_t frameExtents = XCB_ATOM_NONE;
    xcb_atom_t requestFrameExtents = XCB_ATOM_NONE;
    xcb_atom_t supported = XCB_ATOM_NONE;
    xcb_atom_t supportingWmCheck = XCB_ATOM_NONE;
};

const Atoms& AtomsOf(xcb_connection_t* c) {
    static Atoms atoms;
    if (atoms.connection != c) {
        atoms.connection = c;
        atoms.frameExtents = Atom(c, "_NET_FRAME_EXTENTS");
        atoms.requestFrameExtents = Atom(c, "_NET_REQUEST_FRAME_EXTENTS");
        atoms.supported = Atom(c, "_NET_SUPPORTED");
        atoms.supportingWmCheck = Atom(c, "_NET_SUPPORTING_WM_CHECK");
    }
    return atoms;
}

// The window's (left, right, top, bottom) frame extents, when a window manager set them.
std::optional<std::array<uint32_t, 4>> FrameExtents(xcb_connection_t* c, xcb_window_t w) {
    const Atoms& a = AtomsOf(c);
    const auto reply = Own(xcb_get_property_reply(
        c, xcb_get_property(c, 0, w, a.frameExtents, XCB_ATOM_CARDINAL, 0, 4), nullptr));
    if (!reply || reply->type != XCB_ATOM_CARDINAL || reply->format != 32 ||
        xcb_get_property_value_length(reply.get()) != 16) {
        return std::nullopt;
    }
    std::array<uint32_t, 4> extents;
    std::memcpy(extents.data(), xcb_get_property_value(reply.get()), sizeof extents);
    return extents;
}

struct Tree {
    xcb_window_t root = XCB_WINDOW_NONE;
    xcb_window_t parent = XCB_WINDOW_NONE;
};

std::optional<Tree> TreeOf(xcb_connection_t* c, xcb_window_t w) {
    const auto reply = Own(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
    if (!reply) {
        return std::nullopt;
    }
    return Tree{reply->root, reply->parent};
}

// True while a window manager that follows the EWMH runs on `root`: its check window exists.
// A manager that ended leaves its property on the root behind, and the window is gone.
bool ManagerRuns(xcb_connection_t* c, xcb_window_t root) {
    const Atoms& a = AtomsOf(c);
    const auto check = Own(xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, a.supportingWmCheck, XCB_ATOM_WINDOW, 0, 1), nullptr));
    if (!check || check->format != 32 || xcb_get_property_value_length(check.get()) != 4) {
        return false;
    }
    xcb_window_t wm;
    std::memcpy(&wm, xcb_get_property_value(check.get()), sizeof wm);
    return TreeOf(c, wm).has_value();
}

// True when the running window manager lists _NET_REQUEST_FRAME_EXTENTS as supported.
bool ManagerAnswersRequests(xcb_connection_t* c, xcb_window_t root) {
    if (!ManagerRuns(c, root)) {
        return false;
    }
    const Atoms& a = AtomsOf(c);
    const auto supported = Own(xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, a.supported, XCB_ATOM_ATOM, 0, 4096), nullptr));
    if (!supported || supported->format != 32) {
        return false;
    }
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(supported.get()));
    const int count = xcb_get_property_value_length(supported.get()) / 4;
    return std::find(atoms, atoms + count, a.requestFrameExtents) != atoms + count;
}

#endif // KELVARA_HAVE_XCB

} // namespace

int FrameWidthInScreenPixels(const QWidget* window) {
#if defined(KELVARA_HAVE_XCB)
    xcb_connection_t* c = Connection();
    if (c != nullptr && window->testAttribute(Qt::WA_WState_Created)) {
        const auto w = static_cast<xcb_window_t>(window->winId());
        const auto tree = TreeOf(c, w);
        // Without a window manager there is no frame, whatever one that ended left behind.
        if (!tree || !ManagerRuns(c, tree->root)) {
            return 0;
        }
        // The manager's word, also before the window is framed (when it was asked for it).
        if (const auto extents = FrameExtents(c, w)) {
            return static_cast<int>((*extents)[0] + (*extents)[1]);
        }
        if (tree->parent == tree->root) {
            return 0;
        }
        // A frame from a manager that does not set the extents: the toolkit measures it from
        // the window tree.
        return ToolkitFrameWidth(window);
    }
#endif
    return ToolkitFrameWidth(window);
}

void RequestFrameExtents(QWidget* window, std::chrono::milliseconds limit) {
#if defined(KELVARA_HAVE_XCB)
    xcb_connection_t* c = Connection();
    if (c == nullptr) {
        return;
    }
    const auto w = static_cast<xcb_window_t>(window->winId());
    const auto tree = TreeOf(c, w);
    if (!tree || !ManagerAnswersRequests(c, tree->root)) {
        return;
    }
    const Atoms& a = AtomsOf(c);
    // The request of the EWMH: a client message to the root window; the manager answers by
    // setting _NET_FRAME_EXTENTS on the window.
    xcb_client_message_event_t request;
    std::memset(&request, 0, sizeof request);
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = w;
    request.type = a.requestFrameExtents;
    xcb_send_event(c, 0, tree->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&request));
    xcb_flush(c);
    // The toolkit's own thread reads the connection's events, so the answer is polled for.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!FrameExtents(c, w) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
#else
    (void)window;
    (void)limit;
#endif
}

bool IsFrameEvent(const QByteArray& eventType, void* message) {
#if defined(KELVARA_HAVE_XCB)
    if (eventType != "xcb_generic_event_t" || message == nullptr) {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    switch (event->response_type & 0x7f) {
    case XCB_PROPERTY_NOTIFY: {
        xcb_connection_t* c = Connection();
        const auto* e = static_cast<const xcb_property_notify_event_t*>(message);
        return c != nullptr && e->atom == AtomsOf(c).frameExtents;
    }
    case XCB_CONFIGURE_NOTIFY:
    case XCB_MAP_NOTIFY:
        return true;
    default:
        return false;
    }
#else
    (void)eventType;
    (void)message;
    return false;
#endif
}

} // namespace ui
