// Test samples whose every value tells where it came from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// `count` samples counting up from `first`: first, first + 1, ...
inline std::vector<int16_t> Ramp(int first, std::size_t count) {
    std::vector<int16_t> v(count);
    for (std::size_t i = 0; i < count; ++i) {
        v[i] = static_cast<int16_t>(first + static_cast<int>(i));
    }
    return v;
}
