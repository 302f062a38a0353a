// Where a window's frame goes on the screen.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace ui {

// The frame's top-left corner nearest to `wanted` at which a frame of `frame` size lies inside
// `available` (the screen's area that windows may take). Moved, never resized: a frame larger
// than the area in a direction starts at the area's left or top edge there.
QPoint FitFramePosition(QPoint wanted, QSize frame, const QRect& available);

} // namespace ui
