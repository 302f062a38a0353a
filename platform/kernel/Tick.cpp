#include "platform/kernel/Tick.h"

#include <chrono>
#include <utility>

namespace kernel {

namespace {
std::function<uint32_t()>& Source() {
    static std::function<uint32_t()> source;
    return source;
}
} // namespace

uint32_t GetTickCount() {
    if (const auto& source = Source()) {
        return source();
    }
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    return static_cast<uint32_t>(ms);
}

std::function<uint32_t()> SetTickSourceForTesting(std::function<uint32_t()> source) {
    return std::exchange(Source(), std::move(source));
}

uint32_t TickSpan(int32_t earlier, int32_t later) {
    // Difference and absolute value in unsigned arithmetic: both wrap exactly as 32-bit
    // two's-complement would, without the undefined behaviour of signed overflow.
    const uint32_t diff = static_cast<uint32_t>(earlier) - static_cast<uint32_t>(later);
    return static_cast<int32_t>(diff) < 0 ? 0u - diff : diff;
}

} // namespace kernel
