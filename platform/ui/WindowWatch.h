// The main window's native window, watched for its destruction by another program: on X11 any
// client may destroy it (XDestroyWindow), and a reparenting window manager that ends without
// having put it in its save-set takes it down with its frame. The toolkit does not notice: its
// widget lives on without a window to show, to close or to take input.
#pragma once

#include <functional>
#include <memory>

class QObject;
class QWidget;

namespace ui {

// Calls `destroyed` on the GUI thread when the X server reports the window's native window
// destroyed while the toolkit still holds it; nothing on other platforms. The watch lasts as
// long as the object returned.
std::unique_ptr<QObject> WatchForDestruction(QWidget* window, std::function<void()> destroyed);

} // namespace ui
