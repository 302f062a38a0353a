/*
 * Listens to the application's native X events for the end of one window and runs a callback if
 * the toolkit still holds that window's id. The filter stays installed as long as the watch object
 * lives; off X11, or without a native window, the caller gets an inert object instead.
 */
#include "platform/ui/WindowWatch.h"

#include <QObject>

#if defined(KELVARA_HAVE_XCB)

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>

#include <xcb/xcb.h>

namespace ui {

namespace {

class X11DestructionWatch final : public QObject, public QAbstractNativeEventFilter {
public:
    // internalWinId reads the id without creating a native window, as winId would.
    X11DestructionWatch(QWidget* window, std::function<void()> destroyed)
        : window_(window), native_(window->internalWinId()), destroyed_(std::move(destroyed)) {
        qGuiApp->installNativeEventFilter(this);
    }
    ~X11DestructionWatch() override {
        // The application object may be gone before the watch is.
        if (qGuiApp != nullptr) {
            qGuiApp->removeNativeEventFilter(this);
        }
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t" || message == nullptr) {
            return false;
        }
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit marks an event sent by a client, so 0x91 and 0x11 both count as
        // DestroyNotify (17).
        if ((event->response_type & 0x7f) != XCB_DESTROY_NOTIFY) {
            return false;
        }
        const auto* e = static_cast<const xcb_destroy_notify_event_t*>(message);
        // The toolkit forgets the id of a window it destroys itself before the event comes.
        if (e->window == native_ && window_ != nullptr && window_->internalWinId() == native_ &&
            destroyed_) {
            destroyed_();
        }
        return false;
    }

private:
    // Turns null when the widget is deleted first, which the filter checks before it asks for the
    // id.
    QPointer<QWidget> window_;
    WId native_;
    std::function<void()> destroyed_;
};

} // namespace

std::unique_ptr<QObject> WatchForDestruction(QWidget* window, std::function<void()> destroyed) {
    if (QGuiApplication::platformName() != QLatin1String("xcb") || window == nullptr ||
        window->internalWinId() == 0) {
        return std::make_unique<QObject>();
    }
    return std::make_unique<X11DestructionWatch>(window, std::move(destroyed));
}

} // namespace ui

#else

namespace ui {
std::unique_ptr<QObject> WatchForDestruction(QWidget*, std::function<void()>) {
    return std::make_unique<QObject>();
}
} // namespace ui

#endif
