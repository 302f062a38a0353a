#include "platform/ui/X11Frame.h"

#if defined(KELVARA_HAVE_XCB)

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>

#include <xcb/xcb.h>
#include <xcb/xcbext.h> // xcb_poll_for_reply

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ui {

namespace {

xcb_connection_t* Connection() {
    const auto* x11 = qGuiApp != nullptr
                          ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                          : nullptr;
    return x11 != nullptr ? x11->connection() : nullptr;
}

// Requests whose replies are taken as they come: xcb keeps a reply until it is asked for it,
// and a timer asks for each outstanding one every few milliseconds without waiting. A handler
// gets the reply (owned by this class), or nullptr for an error.
class Replies : public QObject {
public:
    using Handler = std::function<void(const void* reply)>;

    Replies(xcb_connection_t* c, QObject* parent)
        : QObject(parent), c_(c), timer_(new QTimer(this)) {
        timer_->setInterval(4);
        connect(timer_, &QTimer::timeout, this, &Replies::Poll);
    }
    ~Replies() override { Abandon(); }

    void Add(unsigned int sequence, Handler handler) {
        waiting_.push_back({sequence, std::move(handler)});
        if (!timer_->isActive()) {
            timer_->start();
        }
    }
    void Send() { xcb_flush(c_); }
    // Takes every outstanding reply now, waiting for each, and those of the requests their
    // handlers add, until none is outstanding. Only for requests the X server answers itself:
    // no window manager stands between them and their replies.
    void Drain() {
        while (!waiting_.empty()) {
            Waiting w = std::move(waiting_.front());
            waiting_.erase(waiting_.begin());
            xcb_generic_error_t* error = nullptr;
            void* reply = xcb_wait_for_reply(c_, w.sequence, &error);
            std::free(error);
            w.handler(reply);
            std::free(reply);
        }
        timer_->stop();
    }
    // Forgets every outstanding request; xcb drops their replies when they come.
    void Abandon() {
        for (const auto& w : waiting_) {
            xcb_discard_reply(c_, w.sequence);
        }
        waiting_.clear();
        timer_->stop();
    }

private:
    struct Waiting {
        unsigned int sequence;
        Handler handler;
    };
    void Poll() {
        for (std::size_t i = 0; i < waiting_.size();) {
            void* reply = nullptr;
            xcb_generic_error_t* error = nullptr;
            if (xcb_poll_for_reply(c_, waiting_[i].sequence, &reply, &error) == 0) {
                ++i;
                continue;
            }
            std::free(error);
            Handler handler = std::move(waiting_[i].handler);
            waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(i));
            // The handler may add requests, or abandon them all.
            handler(reply);
            std::free(reply);
        }
        if (waiting_.empty()) {
            timer_->stop();
        }
    }

    xcb_connection_t* c_;
    QTimer* timer_;
    std::vector<Waiting> waiting_;
};

// A property's value as 32-bit items, when it has the type and at least `count` of them.
template <std::size_t N>
std::optional<std::array<uint32_t, N>> Items(const void* reply, xcb_atom_t type) {
    const auto* r = static_cast<const xcb_get_property_reply_t*>(reply);
    if (r == nullptr || r->type != type || r->format != 32 ||
        xcb_get_property_value_length(r) < static_cast<int>(4 * N)) {
        return std::nullopt;
    }
    std::array<uint32_t, N> items;
    std::memcpy(items.data(), xcb_get_property_value(r), sizeof items);
    return items;
}

constexpr std::array<const char*, 4> kAtomNames = {"_NET_FRAME_EXTENTS",
                                                   "_NET_REQUEST_FRAME_EXTENTS", "_NET_SUPPORTED",
                                                   "_NET_SUPPORTING_WM_CHECK"};
enum AtomIndex { kFrameExtents, kRequestFrameExtents, kSupported, kSupportingWmCheck };

class X11Frame final : public WindowFrame, public QAbstractNativeEventFilter {
public:
    X11Frame(QWidget* window, xcb_connection_t* c)
        : WindowFrame(window), c_(c), replies_(new Replies(c, this)), limit_(new QTimer(this)),
          settled_(new QTimer(this)), firstMapLimit_(new QTimer(this)) {
        w_ = static_cast<xcb_window_t>(window->winId());
        limit_->setSingleShot(true);
        limit_->setInterval(kFrameRequestLimit);
        connect(limit_, &QTimer::timeout, this, [this] {
            // Silence: what was known stays.
            replies_->Abandon();
            NoAnswer();
        });
        // Once more when things have settled: a window manager that ends gives its windows
        // back to the root a moment before it is gone.
        settled_->setSingleShot(true);
        settled_->setInterval(250);
        connect(settled_, &QTimer::timeout, this, &WindowFrame::Refresh);
        firstMapLimit_->setSingleShot(true);
        firstMapLimit_->setInterval(kFrameRequestLimit);
        connect(firstMapLimit_, &QTimer::timeout, this, &X11Frame::FirstMapReady);
        qGuiApp->installNativeEventFilter(this);
        // The atoms first: every request waits for them.
        for (std::size_t i = 0; i < kAtomNames.size(); ++i) {
            const char* name = kAtomNames[i];
            replies_->Add(
                xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name).sequence,
                [this, i](const void* reply) {
                    const auto* r = static_cast<const xcb_intern_atom_reply_t*>(reply);
                    atoms_[i] = r != nullptr ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
                    if (++atomsIn_ == atoms_.size()) {
                        for (auto& then : afterAtoms_) {
                            then();
                        }
                        afterAtoms_.clear();
                    }
                });
        }
        replies_->Send();
    }
    ~X11Frame() override {
        if (qGuiApp != nullptr) {
            qGuiApp->removeNativeEventFilter(this);
        }
    }

    // The atoms, the manager's check window and what it supports are the X server's own
    // replies: they are taken at once, so that without a manager the window is mapped before
    // this returns, ahead of the work the first round of the message loop brings (the first
    // layout loads the fonts). What the manager answers comes with the loop.
    void BeforeFirstMap(std::function<void()> ready) override {
        firstMap_ = std::move(ready);
        firstMapLimit_->start();
        WithAtoms([this] {
            Manager([this](std::optional<xcb_window_t> manager) {
                if (!manager) {
                    FirstMapReady();
                    return;
                }
                replies_->Add(
                    xcb_get_property(c_, 0, root_, atoms_[kSupported], XCB_ATOM_ATOM, 0, 4096)
                        .sequence,
                    [this](const void* reply) { AskForExtents(reply); });
                replies_->Send();
            });
        });
        replies_->Drain();
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t" || message == nullptr) {
            return false;
        }
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        switch (event->response_type & 0x7f) {
        case XCB_PROPERTY_NOTIFY: {
            const auto* e = static_cast<const xcb_property_notify_event_t*>(message);
            if (atomsIn_ < atoms_.size()) {
                break;
            }
            if (e->window == w_ && e->atom == atoms_[kFrameExtents]) {
                Changes();
            } else if (e->window == root_ && e->atom == atoms_[kSupportingWmCheck]) {
                Changes(); // a manager starts or ends
            }
            break;
        }
        case XCB_CONFIGURE_NOTIFY:
            if (static_cast<const xcb_configure_notify_event_t*>(message)->window == w_) {
                Changes();
            }
            break;
        case XCB_MAP_NOTIFY:
            if (static_cast<const xcb_map_notify_event_t*>(message)->window == w_) {
                Changes();
            }
            break;
        case XCB_REPARENT_NOTIFY:
            if (static_cast<const xcb_reparent_notify_event_t*>(message)->window == w_) {
                Changes();
            }
            break;
        default:
            break;
        }
        return false;
    }

protected:
    void Query() override {
        limit_->start();
        WithAtoms([this] {
            Manager([this](std::optional<xcb_window_t> manager) {
                if (!manager) {
                    // Without a window manager there is no frame, whatever one that ended
                    // left behind on the window.
                    Done(FrameExtents{});
                    return;
                }
                struct Facts {
                    std::optional<std::array<uint32_t, 4>> extents;
                    std::optional<xcb_window_t> parent;
                    int in = 0;
                };
                auto facts = std::make_shared<Facts>();
                const auto conclude = [this, facts] {
                    if (++facts->in == 2) {
                        Conclude(facts->extents, facts->parent);
                    }
                };
                replies_->Add(
                    xcb_get_property(c_, 0, w_, atoms_[kFrameExtents], XCB_ATOM_CARDINAL, 0, 4)
                        .sequence,
                    [facts, conclude](const void* reply) {
                        facts->extents = Items<4>(reply, XCB_ATOM_CARDINAL);
                        conclude();
                    });
                replies_->Add(xcb_query_tree(c_, w_).sequence, [facts,
                                                                conclude](const void* reply) {
                    if (reply != nullptr) {
                        facts->parent = static_cast<const xcb_query_tree_reply_t*>(reply)->parent;
                    }
                    conclude();
                });
                replies_->Send();
            });
        });
    }

private:
    // Something happened that may change the frame: asked now, and once more when it is quiet.
    void Changes() {
        Refresh();
        settled_->start();
    }

    void WithAtoms(std::function<void()> then) {
        if (root_ == XCB_WINDOW_NONE) {
            const xcb_setup_t* setup = xcb_get_setup(c_);
            const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
            // The window's screen: Qt puts each of its screens on a root of the connection.
            root_ = screens.data != nullptr ? screens.data->root
                                            : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
        }
        if (atomsIn_ == atoms_.size()) {
            then();
        } else {
            afterAtoms_.push_back(std::move(then));
        }
    }

    // The running window manager's check window, when one runs that follows the EWMH: the root
    // names it, and it exists and names itself. A manager that ended leaves its property on
    // the root behind, and the window is gone.
    void Manager(std::function<void(std::optional<xcb_window_t>)> then) {
        replies_->Add(
            xcb_get_property(c_, 0, root_, atoms_[kSupportingWmCheck], XCB_ATOM_WINDOW, 0, 1)
                .sequence,
            [this, then](const void* reply) {
                const auto check = Items<1>(reply, XCB_ATOM_WINDOW);
                if (!check) {
                    then(std::nullopt);
                    return;
                }
                const xcb_window_t wm = (*check)[0];
                replies_->Add(
                    xcb_get_property(c_, 0, wm, atoms_[kSupportingWmCheck], XCB_ATOM_WINDOW, 0, 1)
                        .sequence,
                    [then, wm](const void* own) {
                        const auto self = Items<1>(own, XCB_ATOM_WINDOW);
                        then(self && (*self)[0] == wm ? std::optional(wm) : std::nullopt);
                    });
                replies_->Send();
            });
        replies_->Send();
    }

    // Asks a manager that lists _NET_REQUEST_FRAME_EXTENTS for the frame to come; the window
    // is shown when its answer is in (or at the limit).
    void AskForExtents(const void* supportedReply) {
        const auto* r = static_cast<const xcb_get_property_reply_t*>(supportedReply);
        bool answers = false;
        if (r != nullptr && r->type == XCB_ATOM_ATOM && r->format == 32) {
            const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r));
            const int count = xcb_get_property_value_length(r) / 4;
            answers =
                std::find(atoms, atoms + count, atoms_[kRequestFrameExtents]) != atoms + count;
        }
        if (!answers) {
            FirstMapReady();
            return;
        }
        // The request of the EWMH: a client message to the root window; the manager answers
        // by setting _NET_FRAME_EXTENTS on the window, which comes as a property event.
        xcb_client_message_event_t request;
        std::memset(&request, 0, sizeof request);
        request.response_type = XCB_CLIENT_MESSAGE;
        request.format = 32;
        request.window = w_;
        request.type = atoms_[kRequestFrameExtents];
        xcb_send_event(c_, 0, root_,
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&request));
        xcb_flush(c_);
        // A manager that set the extents already sends no event for the same value.
        Refresh();
    }

    void Conclude(const std::optional<std::array<uint32_t, 4>>& extents,
                  std::optional<xcb_window_t> parent) {
        if (extents) {
            const auto& e = *extents;
            if (const auto plausible = PlausibleExtents(e[0], e[1], e[2], e[3])) {
                Done(*plausible);
            } else {
                DiagnoseOnce(
                    saidImplausible_,
                    QStringLiteral("ignoring implausible _NET_FRAME_EXTENTS %1, %2, %3, %4")
                        .arg(e[0])
                        .arg(e[1])
                        .arg(e[2])
                        .arg(e[3]));
                limit_->stop();
                NoAnswer();
            }
            // The manager has answered (perhaps with nothing to go by): the window is shown.
            FirstMapReady();
            return;
        }
        if (!parent || *parent == root_) {
            Done(FrameExtents{});
            return;
        }
        // A frame from a manager that does not set the extents: the toolkit measures it from
        // the window tree.
        const auto toolkit = ToolkitExtents();
        limit_->stop();
        if (toolkit) {
            Answer(*toolkit);
        } else {
            NoAnswer();
        }
    }

    void Done(const FrameExtents& extents) {
        limit_->stop();
        Answer(extents);
    }

    void FirstMapReady() {
        firstMapLimit_->stop();
        if (auto ready = std::exchange(firstMap_, nullptr)) {
            ready();
        }
    }

    xcb_connection_t* c_;
    xcb_window_t w_ = XCB_WINDOW_NONE;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    std::array<xcb_atom_t, kAtomNames.size()> atoms_{};
    std::size_t atomsIn_ = 0;
    std::vector<std::function<void()>> afterAtoms_;
    Replies* replies_;
    QTimer* limit_;
    QTimer* settled_;
    QTimer* firstMapLimit_;
    std::function<void()> firstMap_;
};

} // namespace

std::unique_ptr<WindowFrame> CreateX11Frame(QWidget* window) {
    xcb_connection_t* c = Connection();
    if (c == nullptr) {
        return nullptr;
    }
    return std::make_unique<X11Frame>(window, c);
}

bool X11ConnectionFailed() {
    xcb_connection_t* c = Connection();
    return c != nullptr && xcb_connection_has_error(c) != 0;
}

} // namespace ui

#else

namespace ui {
std::unique_ptr<WindowFrame> CreateX11Frame(QWidget*) {
    return nullptr;
}
bool X11ConnectionFailed() {
    return false;
}
} // namespace ui

#endif
