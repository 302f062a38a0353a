// The scales the program lays its window out with: the device pixels per logical pixel of a
// screen, as the toolkit reports them.
#pragma once

#include <cmath>

namespace ui {

// The smallest and the largest scale factor the program honours. The application refuses
// others at its start (Startup.h); a screen that reports one later is taken at 100 % by the
// program's own arithmetic.
inline constexpr double kMinScale = 0.25;
inline constexpr double kMaxScale = 8.0;

// `ratio` when it is a scale the program lays out with (kMinScale..kMaxScale), 1 otherwise.
inline double BoundedRatio(double ratio) {
    return std::isfinite(ratio) && ratio >= kMinScale && ratio <= kMaxScale ? ratio : 1.0;
}

} // namespace ui
