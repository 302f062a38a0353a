/*
 * Places a window's frame inside the screen area, each axis on its own through the same clamp; an
 * invalid area leaves the wished position as it is.
 */
#include "platform/ui/Placement.h"

#include <algorithm>

namespace ui {

namespace {

int Fit(int wanted, int length, int start, int room) {
    // Tested first because std::clamp needs its upper bound no lower than its lower one.
    if (length >= room) {
        return start;
    }
    return std::clamp(wanted, start, start + room - length);
}

} // namespace

QPoint FitFramePosition(QPoint wanted, QSize frame, const QRect& available) {
    if (!available.isValid()) {
        return wanted;
    }
    return {Fit(wanted.x(), frame.width(), available.x(), available.width()),
            Fit(wanted.y(), frame.height(), available.y(), available.height())};
}

} // namespace ui
