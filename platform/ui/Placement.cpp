#include "platform/ui/Placement.h"

#include <algorithm>
#include <cstdint>

namespace ui {

namespace {

// In 64 bits: the area's far edge and the room in it may lie past what an int holds.
int Fit(int wanted, int length, int64_t start, int64_t room) {
    if (length >= room) {
        return static_cast<int>(start);
    }
    return static_cast<int>(std::clamp<int64_t>(wanted, start, start + room - length));
}

} // namespace

QPoint FitFramePosition(QPoint wanted, QSize frame, const QRect& available) {
    if (!available.isValid()) {
        return wanted;
    }
    // QRect's own width and height overflow for an area that spans more than an int.
    const int64_t width = int64_t{available.right()} - available.left() + 1;
    const int64_t height = int64_t{available.bottom()} - available.top() + 1;
    return {Fit(wanted.x(), frame.width(), available.left(), width),
            Fit(wanted.y(), frame.height(), available.top(), height)};
}

} // namespace ui
