// What the platform tells of the frame around a top-level window: the window manager's frame on
// X11; on Wayland the toolkit's own decorations, or those a compositor draws that says so (sway,
// through its IPC socket: the Wayland protocol gives a client no size of the decorations its
// compositor draws). Used by the form to keep its outer width.
//
// All of these run on the GUI thread.
#pragma once

#include <QByteArray>

#include <chrono>
#include <optional>

class QWidget;

namespace ui {

// The frame's left plus right width in screen pixels, as far as the platform knows it now;
// 0 without a frame. On X11 this is the running window manager's _NET_FRAME_EXTENTS (also for a
// window that is not framed yet, when the manager was asked for it), and 0 without a manager,
// whatever one that ended left on the window. On Wayland it is the toolkit's frame margins plus
// the border that sway draws around the window; nothing (not known yet) while sway runs and has
// not placed the window. Elsewhere it is the toolkit's frame margins.
std::optional<int> FrameWidthInScreenPixels(const QWidget* window);

// sway's border around this process's window (left plus right, in sway's layout pixels), read
// from the compositor's tree through its IPC socket at `socketPath`: the container's width
// beyond the window's own. Nothing while sway has not placed the window yet; 0 when nothing
// answers there within 250 ms (no sway, or a stuck one).
std::optional<int> SwayBorderWidth(const QByteArray& socketPath);

// X11: asks the window manager for the frame it will put around `window` (not mapped yet), and
// waits at most `limit` for the answer, so that the window can take its size before it is
// first shown. Returns at once without a window manager, or with one that does not answer such
// requests, and on other platforms.
void RequestFrameExtents(QWidget* window, std::chrono::milliseconds limit);

// True for a native event of a window after which its frame may be different: on X11 its
// frame extents changing, and the window being configured or mapped (framed by a window
// manager, or given back to the root by one that is ending: such a manager may still run for a
// moment, its extents on the window).
bool IsFrameEvent(const QByteArray& eventType, void* message);

} // namespace ui
