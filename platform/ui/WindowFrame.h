// What the platform tells of the frame around a top-level window: the window manager's frame on
// X11 (X11Frame), the border that sway draws on Wayland (SwayFrame), elsewhere the toolkit's own
// frame margins. Each source asks its platform without waiting for the answer: the answer comes
// with the event loop, and Changed() tells of it. What a platform reports is bounded before it
// is used: an edge outside 0..kMaxFrameEdge pixels, or a reply longer than kMaxReplyBytes, is
// ignored with one line on standard error, and the last plausible frame stays.
//
// All of this runs on the GUI thread.
#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTimer;
class QWidget;

namespace ui {

// The frame's widths on the window's four sides, in screen pixels.
struct FrameExtents {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
    int Width() const { return left + right; }
    int Height() const { return top + bottom; }
    bool operator==(const FrameExtents&) const = default;
};

// The widest frame edge or border a platform may report, in its pixels.
inline constexpr int kMaxFrameEdge = 200;
// The longest reply taken from a display server or a compositor's socket.
inline constexpr qint64 kMaxReplyBytes = 1 << 20;
// How long one request may take, all of its answer together.
inline constexpr std::chrono::milliseconds kFrameRequestLimit{1000};
// The shortest time between two requests of a source: one frame of a 60 Hz screen.
inline constexpr std::chrono::milliseconds kFrameRequestInterval{16};

// The four edges as extents when each lies in 0..kMaxFrameEdge.
std::optional<FrameExtents> PlausibleExtents(qint64 left, qint64 right, qint64 top, qint64 bottom);

// One line on standard error the first time for each `said` flag.
void DiagnoseOnce(bool& said, const QString& text);

class WindowFrame : public QObject {
    Q_OBJECT
public:
    explicit WindowFrame(QWidget* window);
    ~WindowFrame() override;

    // The frame as last reported; nothing while it is not known (the window is unframed then,
    // as far as anyone can tell).
    std::optional<FrameExtents> Extents() const { return extents_; }

    // Something about the frame may have changed: the platform is asked again, at most once
    // per kFrameRequestInterval and with at most one request under way; a flood of changes
    // costs one request per interval.
    void Refresh();

    // Called with the window created and not mapped yet; runs `ready` once the frame the
    // window will get is known, or at the latest after kFrameRequestLimit. At once here.
    virtual void BeforeFirstMap(std::function<void()> ready) { ready(); }

signals:
    // The extents have changed.
    void Changed();

protected:
    // Starts a request; its end calls Answer or NoAnswer, now or later.
    virtual void Query() = 0;
    // The platform's answer: the frame is `extents` now.
    void Answer(const FrameExtents& extents);
    // No usable answer (silence, an error, something implausible): what was known stays.
    void NoAnswer();
    // The toolkit's frame margins, bounded, in screen pixels; nothing when implausible.
    std::optional<FrameExtents> ToolkitExtents();

    QWidget* window_;
    bool saidImplausible_ = false;

private:
    void Finished();

    std::optional<FrameExtents> extents_;
    QTimer* interval_;
    bool underWay_ = false;
    bool again_ = false;
    bool saidToolkit_ = false;
};

// The frame source for `window` on the platform the application runs on.
std::unique_ptr<WindowFrame> CreateWindowFrame(QWidget* window);

} // namespace ui
