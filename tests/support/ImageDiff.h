// Where two rendered images first differ, for a failing test's message.
#pragma once

#include <QImage>

#include <string>

namespace imagediff {

// "equal", "sizes differ", or "first difference at X,Y" (rows from the top, each left to right).
inline std::string FirstDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) {
        return "sizes differ";
    }
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y)) {
                return "first difference at " + std::to_string(x) + "," + std::to_string(y);
            }
        }
    }
    return "equal";
}

} // namespace imagediff
