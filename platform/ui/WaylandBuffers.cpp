#include "platform/ui/WaylandBuffers.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QString>
#include <QtGlobal>

#if defined(KELVARA_HAVE_WAYLAND_CLIENT)
#include <wayland-client.h>

#include <poll.h>

#include <chrono>
#include <cstring>
#endif

namespace ui {

namespace {

// The name given to the toolkit for "no client buffer integration": the toolkit knows no
// plugin of that name, so it draws into shared memory, and says so in two warnings, which
// the program expects and leaves out.
constexpr char kNoIntegration[] = "none";

QtMessageHandler previousHandler = nullptr;

void LeaveOutTheExpectedWarnings(QtMsgType type, const QMessageLogContext& context,
                                 const QString& message) {
    if (type == QtWarningMsg && context.category != nullptr &&
        std::strcmp(context.category, "qt.qpa.wayland") == 0 &&
        (message.startsWith(QLatin1String("Failed to load client buffer integration")) ||
         message.startsWith(QLatin1String("Available client buffer integrations")))) {
        return;
    }
    previousHandler(type, context, message);
}

#if defined(KELVARA_HAVE_WAYLAND_CLIENT)

// Whether the compositor offers to draw the decorations of xdg-shell windows, which Qt asks
// for where it is offered. Asked on a connection of its own, so that the toolkit's connection
// and its event queues are left alone; the compositor already answered the toolkit, and an
// answer that takes longer than the limit counts as no.
bool CompositorDecorates() {
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) {
        return false;
    }
    struct Answer {
        bool decorationManager = false;
        bool done = false;
    } answer;
    static const wl_registry_listener registryListener = {
        [](void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
            if (std::strcmp(interface, "zxdg_decoration_manager_v1") == 0) {
                static_cast<Answer*>(data)->decorationManager = true;
            }
        },
        [](void*, wl_registry*, uint32_t) {},
    };
    static const wl_callback_listener doneListener = {
        [](void* data, wl_callback*, uint32_t) { static_cast<Answer*>(data)->done = true; },
    };
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &answer);
    // The globals come before the answer to a sync sent after the registry request.
    wl_callback* sync = wl_display_sync(display);
    wl_callback_add_listener(sync, &doneListener, &answer);

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(250);
    pollfd fd{wl_display_get_fd(display), POLLIN, 0};
    while (!answer.done) {
        if (wl_display_dispatch_pending(display) < 0) {
            break;
        }
        if (answer.done) {
            break;
        }
        if (wl_display_prepare_read(display) != 0) {
            continue; // events already queued: dispatch them first
        }
        wl_display_flush(display);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            wl_display_cancel_read(display);
            break;
        }
        if (wl_display_read_events(display) < 0) {
            break;
        }
    }
    const bool decorates = answer.done && answer.decorationManager;
    wl_callback_destroy(sync);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return decorates;
}

#else

bool CompositorDecorates() {
    return false;
}

#endif

} // namespace

bool PreferSharedMemoryBuffers() {
    if (QGuiApplication::platformName() != QLatin1String("wayland") ||
        qEnvironmentVariableIsSet("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION") ||
        !CompositorDecorates()) {
        return false;
    }
    // Read by the toolkit when the first window is shown, not before.
    qputenv("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION", QByteArray(kNoIntegration));
    previousHandler = qInstallMessageHandler(LeaveOutTheExpectedWarnings);
    return true;
}

} // namespace ui
