// The kind of buffers the windows are drawn into on a Wayland compositor.
#pragma once

namespace ui {

// Call once the toolkit has started and before the first window is shown. On Qt's Wayland
// platform, when the compositor draws the windows' decorations itself, it tells the toolkit to
// use shared-memory buffers only and so not to set up EGL, which the program never draws with
// (it would load the system's OpenGL drivers: tens of megabytes and tens of milliseconds at
// start). Where the toolkit must draw the decorations, EGL stays: Qt 6 draws its decorations
// only when a client buffer integration is loaded. A choice the user made through
// QT_WAYLAND_CLIENT_BUFFER_INTEGRATION is kept. Returns whether it chose shared memory.
bool PreferSharedMemoryBuffers();

} // namespace ui
