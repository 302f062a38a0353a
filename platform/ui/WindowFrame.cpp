/*
 * Limits how often a window's frame is asked for, keeps the last plausible answer and picks the
 * source to ask. Refresh only marks a wish and starts the single-shot timer; the timeout turns the
 * wish into a Query, and Answer or NoAnswer ends that request and starts the timer again. A Query
 * that ends in neither would hold back later requests for good.
 */
#include "platform/ui/WindowFrame.h"

#include "platform/messages/Diagnostic.h"
#include "platform/ui/Scale.h"
#include "platform/ui/SwayFrame.h"
#include "platform/ui/X11Frame.h"

#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cmath>

namespace ui {

std::optional<FrameExtents> PlausibleExtents(qint64 left, qint64 right, qint64 top, qint64 bottom) {
    for (const qint64 edge : {left, right, top, bottom}) {
        // Checked at 64 bits, before the narrowing below: an unsigned 4294967295 is refused here
        // instead of turning into -1.
        if (edge < 0 || edge > kMaxFrameEdge) {
            return std::nullopt;
        }
    }
    return FrameExtents{static_cast<int>(left), static_cast<int>(right), static_cast<int>(top),
                        static_cast<int>(bottom)};
}

void DiagnoseOnce(bool& said, const QString& text) {
    if (said) {
        return;
    }
    said = true;
    messages::PrintDiagnostic(text);
}

WindowFrame::WindowFrame(QWidget* window) : window_(window), interval_(new QTimer(this)) {
    interval_->setSingleShot(true);
    interval_->setInterval(kFrameRequestInterval);
    connect(interval_, &QTimer::timeout, this, [this] {
        // Both flags change before Query, which may answer before it returns: setting underWay_
        // afterwards would undo Finished and block later requests. A Refresh during the request
        // sets again_ anew.
        if (again_ && !underWay_) {
            again_ = false;
            underWay_ = true;
            Query();
        }
    });
}

WindowFrame::~WindowFrame() = default;

void WindowFrame::Refresh() {
    again_ = true;
    // With a request under way or the timer running, the mark is enough: a later timeout picks it
    // up.
    if (!underWay_ && !interval_->isActive()) {
        // The first request of a quiet spell goes out with the loop's next round; the next
        // one an interval later.
        interval_->start(0);
    }
}

void WindowFrame::Answer(const FrameExtents& extents) {
    // Unknown differs from zero, so even a first answer of 0, 0, 0, 0 emits Changed.
    const bool changed = extents_ != extents;
    extents_ = extents;
    // Ended before the signal, so a slot that calls Refresh only marks the next request.
    Finished();
    if (changed) {
        emit Changed();
    }
}

void WindowFrame::NoAnswer() {
    Finished();
}

void WindowFrame::Finished() {
    underWay_ = false;
    // The explicit time replaces the interval of 0 that Refresh may have left in the timer.
    interval_->start(kFrameRequestInterval);
}

std::optional<FrameExtents> WindowFrame::ToolkitExtents() {
    const QWindow* handle = window_->windowHandle();
    if (handle == nullptr) {
        return FrameExtents{};
    }
    const QMargins m = handle->frameMargins();
    const double ratio = BoundedRatio(handle->devicePixelRatio());
    const auto scaled = [ratio](int v) { return std::llround(v * ratio); };
    // The bound applies after scaling: at a ratio of 1.5 a margin of 5 becomes 8, while 150
    // becomes 225 and is refused.
    const auto extents =
        PlausibleExtents(scaled(m.left()), scaled(m.right()), scaled(m.top()), scaled(m.bottom()));
    if (!extents) {
        DiagnoseOnce(saidToolkit_, QStringLiteral("ignoring a window frame of %1, %2, %3, %4 "
                                                  "pixels (left, right, top, bottom)")
                                       .arg(m.left())
                                       .arg(m.right())
                                       .arg(m.top())
                                       .arg(m.bottom()));
    }
    return extents;
}

namespace {

// The toolkit's frame margins: its own decorations, or what it measures of a frame.
class ToolkitFrame final : public WindowFrame {
public:
    using WindowFrame::WindowFrame;

    // The margins are known once the window exists.
    void BeforeFirstMap(std::function<void()> ready) override {
        // This Query answers before it returns, so the result is in when ready runs.
        Query();
        ready();
    }

protected:
    void Query() override {
        if (const auto extents = ToolkitExtents()) {
            Answer(*extents);
        } else {
            NoAnswer();
        }
    }
};

} // namespace

std::unique_ptr<WindowFrame> CreateWindowFrame(QWidget* window) {
    if (QGuiApplication::platformName() == QLatin1String("wayland")) {
        const QByteArray sway = qgetenv("SWAYSOCK");
        if (!sway.isEmpty()) {
            return std::make_unique<SwayFrame>(window, sway);
        }
    }
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        // An X11 client of sway's XWayland: sway reparents nothing and sets no extents, and
        // its border is in its tree.
        const QByteArray sway = qgetenv("SWAYSOCK");
        if (!sway.isEmpty()) {
            return std::make_unique<SwayFrame>(window, sway, true);
        }
        if (auto x11 = CreateX11Frame(window)) {
            return x11;
        }
    }
    return std::make_unique<ToolkitFrame>(window);
}

} // namespace ui
