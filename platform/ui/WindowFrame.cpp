#include "platform/ui/WindowFrame.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWidget>
#include <QWindow>

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#if defined(KELVARA_HAVE_XCB)
#include <xcb/xcb.h>

#include <algorithm>
#include <memory>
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

// ---- sway -------------------------------------------------------------------------------------

// One request and its reply over sway's IPC socket (the i3 protocol: "i3-ipc", the payload's
// length and the message type, both 32-bit in the machine's order, then the payload). Bounded:
// a compositor that does not answer within 250 ms is taken as silent.
std::optional<QByteArray> SwayRequest(const QByteArray& socketPath, uint32_t type) {
    sockaddr_un address{};
    if (socketPath.size() >= static_cast<qsizetype>(sizeof address.sun_path)) {
        return std::nullopt;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.constData(), socketPath.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::nullopt;
    }
    const timeval limit{0, 250000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const auto exchange = [&]() -> std::optional<QByteArray> {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            return std::nullopt;
        }
        std::array<char, 14> header{'i', '3', '-', 'i', 'p', 'c'};
        const uint32_t length = 0;
        std::memcpy(header.data() + 6, &length, 4);
        std::memcpy(header.data() + 10, &type, 4);
        if (::send(fd, header.data(), header.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(header.size())) {
            return std::nullopt;
        }
        const auto receive = [&](char* to, std::size_t size) {
            while (size > 0) {
                const ssize_t got = ::recv(fd, to, size, 0);
                if (got <= 0) {
                    return false;
                }
                to += got;
                size -= static_cast<std::size_t>(got);
            }
            return true;
        };
        if (!receive(header.data(), header.size()) ||
            std::memcmp(header.data(), "i3-ipc", 6) != 0) {
            return std::nullopt;
        }
        uint32_t size = 0;
        std::memcpy(&size, header.data() + 6, 4);
        if (size > (64u << 20)) {
            return std::nullopt;
        }
        QByteArray payload(static_cast<qsizetype>(size), Qt::Uninitialized);
        if (!receive(payload.data(), size)) {
            return std::nullopt;
        }
        return payload;
    };
    auto reply = exchange();
    ::close(fd);
    return reply;
}

// The window of this process in sway's tree: a container whose process is ours.
std::optional<QJsonObject> OurSwayWindow(const QJsonObject& node, qint64 pid) {
    if (node.value(QLatin1String("pid")).toInteger() == pid) {
        return node;
    }
    for (const char* children : {"nodes", "floating_nodes"}) {
        for (const QJsonValue child : node.value(QLatin1String(children)).toArray()) {
            if (auto found = OurSwayWindow(child.toObject(), pid)) {
                return found;
            }
        }
    }
    return std::nullopt;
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

std::optional<int> SwayBorderWidth(const QByteArray& socketPath) {
    constexpr uint32_t getTree = 4;
    const auto tree = SwayRequest(socketPath, getTree);
    if (!tree) {
        return 0; // not sway after all, or a silent one: nothing to go by
    }
    const auto window = OurSwayWindow(QJsonDocument::fromJson(*tree).object(), ::getpid());
    if (!window) {
        return std::nullopt;
    }
    const int outer =
        window->value(QLatin1String("rect")).toObject().value(QLatin1String("width")).toInt();
    const int inner = window->value(QLatin1String("window_rect"))
                          .toObject()
                          .value(QLatin1String("width"))
                          .toInt();
    return outer > inner ? outer - inner : 0;
}

std::optional<int> FrameWidthInScreenPixels(const QWidget* window) {
    if (QGuiApplication::platformName() == QLatin1String("wayland")) {
        const int toolkit = ToolkitFrameWidth(window);
        const QByteArray sway = qgetenv("SWAYSOCK");
        if (sway.isEmpty() || window->windowHandle() == nullptr) {
            return toolkit;
        }
        const auto border = SwayBorderWidth(sway);
        if (!border) {
            return std::nullopt;
        }
        return toolkit +
               static_cast<int>(std::lround(*border * window->windowHandle()->devicePixelRatio()));
    }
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
            // sway frames its XWayland windows without reparenting them or setting the
            // extents: its border is in its tree, as for its Wayland windows (in X pixels).
            const QByteArray sway = qgetenv("SWAYSOCK");
            return sway.isEmpty() ? std::optional<int>(0) : SwayBorderWidth(sway);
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
