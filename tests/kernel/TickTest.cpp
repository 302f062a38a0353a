#include "platform/kernel/Tick.h"
#include "support/ScopedSeam.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(Tick, SpanFollowsWrappingArithmetic) {
    struct Case {
        uint32_t earlier;
        uint32_t later;
        uint32_t span;
    };
    const Case cases[] = {
        {0, 100000, 100000},
        {0, 4294867296u, 100000}, // 100000 short of the wrap: |0 - x| wraps to 100000
        {1000, 71000, 70000},
        {4294967290u, 40, 46},           // the counter wrapped between the readings
        {2147483600u, 2147483700u, 100}, // across 2^31
        {4294967295u, 4294967295u, 0},
        {500, 400, 100}, // the absolute value
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kernel::TickSpan(static_cast<int32_t>(c.earlier), static_cast<int32_t>(c.later)),
                  c.span)
            << c.earlier << " -> " << c.later;
    }
}

TEST(Tick, SourceIsReplaceable) {
    uint32_t now = 4294967290u;
    {
        const seam::Scoped source(kernel::SetTickSourceForTesting, [&] { return now; });
        EXPECT_EQ(kernel::GetTickCount(), 4294967290u);
        now += 10; // wraps
        EXPECT_EQ(kernel::GetTickCount(), 4u);
        {
            // A replacement within a replacement gives the outer one back when it ends.
            const seam::Scoped inner(kernel::SetTickSourceForTesting, [] { return 7u; });
            EXPECT_EQ(kernel::GetTickCount(), 7u);
        }
        EXPECT_EQ(kernel::GetTickCount(), 4u);
    }
    // The system clock again.
    const uint32_t a = kernel::GetTickCount();
    const uint32_t b = kernel::GetTickCount();
    EXPECT_LE(kernel::TickSpan(static_cast<int32_t>(a), static_cast<int32_t>(b)), 1000u);
}

} // namespace
