#include "platform/ui/Splitter.h"

#include <gtest/gtest.h>

namespace {

TEST(Splitter, NewSizeLimitsAndSnapping) {
    // A neighbour of 247 beside a client of 244 with a minimum pane of 80: at most 411.
    struct Case {
        int start;
        int grow;
        int expected;
    };
    const Case cases[] = {
        {247, 0, 247},    {247, 100, 347}, {247, 164, 411}, {247, 165, 411}, {247, 1000, 411},
        {247, -100, 147}, {247, -166, 81}, {247, -167, 0},               // 80 or less snaps shut
        {247, -200, 0},   {0, 50, 0},      {0, 80, 0},      {0, 81, 81}, // reopens past 80
        {0, 500, 411},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ui::SplitterNewSize(c.start, c.grow, 80, 411, true), c.expected)
            << c.start << " + " << c.grow;
    }
    EXPECT_EQ(ui::SplitterNewSize(247, -200, 80, 411, false), 80) << "held without snapping";
}

} // namespace
