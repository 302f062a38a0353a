// The frame a window manager puts around the window on X11: _NET_FRAME_EXTENTS on the window,
// set by a manager that follows the EWMH (also before the window is mapped, when it is asked
// with _NET_REQUEST_FRAME_EXTENTS), 0 without a running manager, and the toolkit's measure of
// the window tree for a manager that frames the window and sets no extents. Every request goes
// out without waiting: its reply is picked up by a timer, once per frame, until the request's
// time limit; the window's property and structure events start a new request.
#pragma once

#include "platform/ui/WindowFrame.h"

namespace ui {

// Nothing when the application does not run on an X server (or was built without xcb).
std::unique_ptr<WindowFrame> CreateX11Frame(QWidget* window);

// Whether the application runs on an X server whose connection has failed (the server ended
// or was killed) while the toolkit has not yet told of it: a request sent now would be lost,
// and the toolkit warns of each one. False off X11 and without xcb.
bool X11ConnectionFailed();

} // namespace ui
