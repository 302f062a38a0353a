// The frame around the window under sway: the toolkit's own decorations plus the border sway
// draws around the window's container, read from sway's tree through its IPC socket (the
// Wayland protocol gives a client no size of the decorations its compositor draws, and sway
// frames its XWayland windows without a frame window or _NET_FRAME_EXTENTS).
#pragma once

#include "platform/ui/WindowFrame.h"

#include <QByteArray>

class QSocketNotifier;

namespace ui {

// What sway's tree (the JSON of GET_TREE) says of the container of process `pid`.
struct SwayBorder {
    enum Kind {
        NotPlaced,   // no container of the process (yet), or no tree at all
        Implausible, // a border edge outside 0..kMaxFrameEdge, or numbers that are no sizes
        Placed,
    };
    Kind kind = NotPlaced;
    // The container's width beyond the window's own on each side, in sway's layout pixels.
    FrameExtents border;
};
SwayBorder SwayBorderInTree(const QByteArray& tree, qint64 pid);

class SwayFrame final : public WindowFrame {
public:
    // `socketPath`: sway's IPC socket (SWAYSOCK). A Wayland window's border is in sway's layout
    // pixels, scaled to the screen's by the window's device pixel ratio; an XWayland window's
    // (`xwayland`) is in X pixels already, which are the screen's.
    SwayFrame(QWidget* window, QByteArray socketPath, bool xwayland = false);
    ~SwayFrame() override;

protected:
    void Query() override;

private:
    void Send();
    void Receive();
    // Ends the exchange: the socket closed, the time limit stopped.
    void Close();
    // The exchange came to nothing: what was known stays; the toolkit's frame when nothing was.
    void GiveUp();
    void Take(const SwayBorder& border);

    QByteArray path_;
    bool xwayland_;
    int fd_ = -1;
    QSocketNotifier* readable_ = nullptr;
    QSocketNotifier* writable_ = nullptr;
    QTimer* limit_;
    QTimer* retry_;
    int retries_ = 60;
    QByteArray request_;
    qsizetype sent_ = 0;
    QByteArray reply_;
    qint64 expected_ = -1; // the payload's length, once its header is in
    bool saidOversized_ = false;
};

} // namespace ui
