// The chart's layout arithmetic, without painting: fixed text sizes stand in for fonts.
#include "platform/chart/ChartLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace chart {
namespace {

// An empty series has no smallest or largest value, so it must yield 0 to 0. The layout then
// receives a zero-width range, which the later tests check down to the single label.
TEST(AutoRange, SmallestToLargestAndZeroWhenEmpty) {
    EXPECT_EQ(AutoRange(std::vector<double>{}), (TRange{0.0, 0.0}));
    EXPECT_EQ(AutoRange(std::vector<double>{3.0, -1.5, 2.0}), (TRange{-1.5, 3.0}));
}

// The brace lists give the overall automatic flag, the flags for the minimum and the maximum, then
// the two fixed limits. An automatic end comes from the series and a fixed one from the scale:
// with only the minimum automatic, -10 gives way to the series' 0 while 500 stays.
TEST(EffectiveRange, AutomaticFixedAndHalfAutomatic) {
    const TRange series{0.0, 255.0};
    EXPECT_EQ(EffectiveRange(TAxisScale{}, series), series);
    EXPECT_EQ(EffectiveRange({false, false, false, -10.0, 500.0}, series), (TRange{-10.0, 500.0}));
    EXPECT_EQ(EffectiveRange({false, true, false, -10.0, 500.0}, series), (TRange{0.0, 500.0}));
    // Automatic wins over the partial flags.
    EXPECT_EQ(EffectiveRange({true, false, false, -10.0, 500.0}, series), series);
}

TEST(AxisMap, MapsBothWaysAndSurvivesAZeroRange) {
    // The map takes a range, the pixel of its minimum and the pixel of its maximum. Pixels grow
    // downwards, so a vertical axis passes its bottom, 191, first.
    const TAxisMap vertical{{-10.0, 500.0}, 191, 27};
    EXPECT_EQ(vertical.ToPixel(-10.0), 191);
    EXPECT_EQ(vertical.ToPixel(500.0), 27);
    // 0 lies 10 of 510 units above the minimum, which is 3.2 of the 164 pixels: 187.8, rounded to
    // 188. Truncating would give 187.
    EXPECT_EQ(vertical.ToPixel(0.0), 188);
    EXPECT_DOUBLE_EQ(vertical.ToValue(27), 500.0);
    EXPECT_LT(vertical.ToPixel(3037.0), 27) << "beyond the range: outside the plot";
    // With minimum and maximum equal there is no scale to divide by, so each value maps to the
    // start pixel and each pixel back to the one value.
    const TAxisMap empty{{0.0, 0.0}, 67, 959};
    EXPECT_EQ(empty.ToPixel(0.0), 67);
    EXPECT_EQ(empty.ToValue(500), 0.0);
}

TEST(NiceStep, OneTwoOrFiveTimesAPowerOfTen) {
    const std::vector<std::pair<double, double>> cases = {
        {0.03, 0.05}, {0.3, 0.5},  {1.0, 1.0},  {1.5, 2.0},    {2.0, 2.0},
        {3.0, 5.0},   {5.9, 10.0}, {8.2, 10.0}, {58.9, 100.0}, {120.0, 200.0}};
    for (auto [rough, nice] : cases) {
        EXPECT_DOUBLE_EQ(NiceStep(rough), nice) << rough;
    }
}

// The rough step is the range per pixel times the label size with its gap: 510 / 162 * 17 * 1.1 is
// about 58.9, which rounds up to 100.
TEST(ValueLabels, StepKeepsTheLabelsApart) {
    // 162 pixels for -10..500 with 17-pixel labels and 10 % gaps: 100 per label.
    const double step = ValueLabelStep({-10.0, 500.0}, 162, 17, 10);
    EXPECT_DOUBLE_EQ(step, 100.0);
    // Labels sit on multiples of the step, not at the range's start, so the first one here is 0
    // and not -10.
    EXPECT_EQ(ValueLabelValues({-10.0, 500.0}, step),
              (std::vector<double>{0, 100, 200, 300, 400, 500}));
    // 892 pixels for 0..255 with 24-pixel labels and 20 % gaps: every 10.
    EXPECT_DOUBLE_EQ(ValueLabelStep({0.0, 255.0}, 892, 24, 20), 10.0);
    // Half the room: twice the step would crowd, so it goes up to the next nice one.
    EXPECT_DOUBLE_EQ(ValueLabelStep({0.0, 255.0}, 300, 24, 20), 50.0);
    // A zoomed axis gets fractional steps.
    const double small = ValueLabelStep({1.0, 2.0}, 500, 24, 20);
    EXPECT_DOUBLE_EQ(small, 0.1);
    // Both ends count: 1.0, 1.1 and so on to 2.0. Since 0.1 has no exact binary form, the last
    // label must not be lost to rounding error.
    EXPECT_EQ(ValueLabelValues({1.0, 2.0}, small).size(), 11u);
    // A zero-width range shows its one value.
    EXPECT_EQ(ValueLabelStep({0.0, 0.0}, 500, 24, 20), 0.0);
    // A step of 0 must not be used to walk the range, as it would never get to the end.
    EXPECT_EQ(ValueLabelValues({0.0, 0.0}, 0.0), (std::vector<double>{0.0}));
}

// A 0 in the picture forces a digit and a # shows one only if needed, so 12 under "000" becomes
// "012". Integer digits beyond the picture are still printed, and a negative value that rounds to
// zero loses its minus sign.
TEST(FormatAxisValue, Pictures) {
    struct Case {
        double value;
        const char* picture;
        const char* text;
    };
    const std::vector<Case> cases = {
        {100.0, "##0.##", "100"},
        {0.0, "##0.##", "0"},
        {2.5, "##0.##", "2.5"},
        {0.126, "##0.##", "0.13"},
        {-10.0, "##0.##", "-10"},
        {-0.001, "##0.##", "0"},
        {1234.5, "##0.##", "1234.5"},
        {255.0, "#,##0.###", "255"},
        {1234.5678, "#,##0.###", "1,234.568"},
        {1000000.0, "#,##0.###", "1,000,000"},
        {-2500.0, "#,##0.###", "-2,500"},
        {12.0, "000", "012"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatAxisValue(c.value, c.picture), c.text) << c.value << " " << c.picture;
    }
}

TEST(TextLabelsToDraw, SkipsLabelsTooCloseToTheLastOneDrawn) {
    // 10-pixel labels with a 10 % gap need 11 pixels between centres.
    const std::vector<int> centres = {0, 10, 18, 19, 29, 40};
    // The distance is measured from the last label drawn, not from the neighbour: 10 is skipped,
    // so 18 is compared with 0 and drawn. A distance of exactly 11, as from 18 to 29, is enough.
    EXPECT_EQ(TextLabelsToDraw(centres, 10, 10), (std::vector<int>{0, 2, 4, 5}));
    EXPECT_EQ(TextLabelsToDraw(std::vector<int>{}, 10, 10), std::vector<int>{});
    // Without a size every label is drawn.
    EXPECT_EQ(TextLabelsToDraw(centres, 0, 10).size(), centres.size());
}

// Monospaced stand-ins: 8 pixels per character, 17-pixel lines (13 for the title).
TAxisInput Axis(TRange range) {
    TAxisInput axis;
    axis.Range = range;
    axis.Labels = {[](const std::string& s) { return 8 * static_cast<int>(s.size()); }, 17};
    return axis;
}

// A point's position and its text differ: the point at x = 100 is labelled "2000". Tests can
// therefore tell whether a label came from the point or from the axis value.
struct Spectrum {
    std::vector<double> x;
    std::vector<std::string> labels;
    Spectrum() {
        for (int k = 0; k < 256; ++k) {
            x.push_back(k);
            labels.push_back(std::to_string(20 * k));
        }
    }
};

TChartLayout SpectrumLayout(const Spectrum& s, TRange xRange) {
    TAxisInput left = Axis({-10.0, 500.0});
    left.ValuesFormat = "##0.##";
    TAxisInput top = Axis(xRange);
    top.LabelsSeparation = 20;
    top.TickLength = 4;
    TAxisInput bottom = Axis(xRange);
    // Without points there are no texts to show, so the bottom axis falls back to value labels.
    // The single "0" of the empty series comes from there.
    bottom.TextLabels = !s.x.empty();
    // Turned by 90 degrees, a label takes its line height of 17 pixels along the axis, and its
    // text width becomes the depth below the plot.
    bottom.LabelsAngle = 90;
    bottom.AxisLineWidth = 2;
    bottom.TitleHeight = 13;
    return ComputeLayout(1000, 250, TMargins{}, left, top, bottom, s.x, s.labels);
}

TEST(ComputeLayout, SpectrumPlotAreaAndLabels) {
    const Spectrum s;
    const TChartLayout l = SpectrumLayout(s, {0.0, 255.0});
    // Margins 40/40 and 5/5 pixels; top labels and ticks above, the bottom axis's line,
    // turned labels ("5100": 32 pixels) and title below; left labels ("500": 24) to the left.
    EXPECT_EQ(l.Plot, (TPixelRect{67, 27, 959, 191}));
    EXPECT_EQ(l.TopLabelsBottom, 22);
    EXPECT_EQ(l.BottomLabelsDepth, 32);
    // The sum is 232. With the title's 13 pixels it ends at 245, which leaves the bottom margin of
    // 5.
    EXPECT_EQ(l.TitleTop, 191 + 2 + 3 + 1 + 32 + 3);

    std::vector<std::string> left;
    for (const TAxisLabel& a : l.LeftLabels) {
        left.push_back(a.Text);
    }
    EXPECT_EQ(left, (std::vector<std::string>{"0", "100", "200", "300", "400", "500"}));
    EXPECT_EQ(l.LeftLabels.back().Pos, 27);

    // 255 / 892 * 24 * 1.2 is about 8.2, so the step is 10 and the labels run from 0 to 250.
    ASSERT_EQ(l.TopLabels.size(), 26u);
    EXPECT_EQ(l.TopLabels[1].Text, "10");
    EXPECT_EQ(l.TopLabels.back().Text, "250");
    EXPECT_EQ(l.TopLabels.front().Pos, 67);

    // 3.5 pixels per bin and 17-pixel labels with 10 % gaps: every sixth point's label.
    ASSERT_EQ(l.BottomLabels.size(), 43u);
    // Five bins are 17.5 pixels, short of the 18.7 needed, and six are 21. Points 0, 6 and so on
    // to 252 make 43 labels.
    for (size_t i = 0; i < l.BottomLabels.size(); ++i) {
        EXPECT_EQ(l.BottomLabels[i].Value, 6.0 * static_cast<double>(i));
        EXPECT_EQ(l.BottomLabels[i].Text, std::to_string(120 * i));
    }
}

TEST(ComputeLayout, EmptySeriesShowsOneValueAtTheStart) {
    // The constructor always fills the series, so the empty one is made by clearing it afterwards.
    const Spectrum none = [] {
        Spectrum s;
        s.x.clear();
        s.labels.clear();
        return s;
    }();
    const TChartLayout l = SpectrumLayout(none, {0.0, 0.0});
    ASSERT_EQ(l.BottomLabels.size(), 1u);
    EXPECT_EQ(l.BottomLabels[0].Text, "0");
    EXPECT_EQ(l.BottomLabels[0].Pos, l.Plot.Left);
    ASSERT_EQ(l.TopLabels.size(), 1u);
    EXPECT_EQ(l.TopLabels[0].Pos, l.Plot.Left);
}

TEST(ComputeLayout, ZoomedBottomAxisShowsOnlyThePointsInRange) {
    const Spectrum s;
    const TChartLayout l = SpectrumLayout(s, {100.0, 120.0});
    ASSERT_FALSE(l.BottomLabels.empty());
    EXPECT_EQ(l.BottomLabels.front().Text, "2000");
    EXPECT_EQ(l.BottomLabels.front().Pos, l.Plot.Left);
    EXPECT_EQ(l.BottomLabels.back().Text, "2400");
    EXPECT_EQ(l.BottomLabels.size(), 21u) << "44 pixels per bin: every label fits";
}

// Only a drag to the right and down zooms. Going left or up on either axis is enough to make it an
// undo.
TEST(ClassifyZoomDrag, DirectionDecides) {
    EXPECT_EQ(ClassifyZoomDrag(10, 10, 110, 60), TDragResult::Zoom);
    EXPECT_EQ(ClassifyZoomDrag(10, 10, 30, 12), TDragResult::Zoom);
    EXPECT_EQ(ClassifyZoomDrag(110, 60, 10, 10), TDragResult::Undo);
    EXPECT_EQ(ClassifyZoomDrag(100, 10, 60, 50), TDragResult::Undo);
    EXPECT_EQ(ClassifyZoomDrag(10, 50, 60, 10), TDragResult::Undo);
    EXPECT_EQ(ClassifyZoomDrag(10, 10, 15, 15), TDragResult::None) << "a click";
    // 15 pixels both ways is still a click, while 20 across and 2 down already zooms above. So the
    // longer side decides, not the sum or the diagonal.
    EXPECT_EQ(ClassifyZoomDrag(20, 20, 5, 5), TDragResult::None);
}

TEST(PictureResolution, OneUnitOfTheLastDecimal) {
    EXPECT_DOUBLE_EQ(PictureResolution("##0.##"), 0.01);
    EXPECT_DOUBLE_EQ(PictureResolution("#,##0.###"), 0.001);
    EXPECT_DOUBLE_EQ(PictureResolution("000"), 1.0);
}

// Zoom after zoom into a rectangle of about a ninth of the plot's width and a fifth of its
// height, around a point off the label steps: at every depth, each axis's labels read apart.
TEST(ComputeLayout, NestedZoomsKeepEveryAxisLabelDistinct) {
    const Spectrum s;
    TAxisScale left{false, false, false, -10.0, 500.0};
    TAxisScale top;
    TAxisScale bottom;
    // The scales are captured by reference, so each call lays out the ranges as the latest zoom
    // left them.
    const auto layout = [&] {
        TAxisInput l = Axis(EffectiveRange(left, {}));
        l.ValuesFormat = "##0.##";
        TAxisInput t = Axis(EffectiveRange(top, {0.0, 255.0}));
        t.LabelsSeparation = 20;
        t.TickLength = 4;
        TAxisInput b = Axis(EffectiveRange(bottom, {0.0, 255.0}));
        b.TextLabels = true;
        b.LabelsAngle = 90;
        b.AxisLineWidth = 2;
        b.TitleHeight = 13;
        return ComputeLayout(1000, 250, TMargins{}, l, t, b, s.x, s.labels);
    };
    const auto distinct = [](const std::vector<TAxisLabel>& labels) {
        std::vector<std::string> texts;
        for (const TAxisLabel& a : labels) {
            texts.push_back(a.Text);
        }
        // Sorting a copy brings equal texts side by side for the search, while the failure message
        // still lists them in axis order.
        std::vector<std::string> sorted = texts;
        std::sort(sorted.begin(), sorted.end());
        const bool apart = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
        std::string all;
        for (const std::string& t : texts) {
            all += t + " ";
        }
        return apart ? testing::AssertionSuccess() : testing::AssertionFailure() << all;
    };
    TZoomHistory h;
    const double x = 117.00437;
    const double y = 251.3333;
    for (int depth = 1; depth <= 14; ++depth) {
        const TChartLayout l = layout();
        const std::vector<TZoomAxis> axes = {
            {&left, l.Left, false}, {&top, l.Top, true}, {&bottom, l.Bottom, true}};
        // The point's pixel is worked out anew at each depth, since every zoom moves it. The
        // rectangle thus stays centred on the same value to within a pixel's rounding.
        const int cx = static_cast<int>(std::lround(l.Top.ToPixelF(x)));
        const int cy = static_cast<int>(std::lround(l.Left.ToPixelF(y)));
        h.Zoom(axes, cx - 50, cy - 16, cx + 50, cy + 16);
        const TChartLayout zoomed = layout();
        EXPECT_TRUE(distinct(zoomed.TopLabels)) << "top axis, zoom " << depth;
        EXPECT_TRUE(distinct(zoomed.LeftLabels)) << "left axis, zoom " << depth;
        EXPECT_TRUE(distinct(zoomed.BottomLabels)) << "bottom axis, zoom " << depth;
        if (depth == 5) {
            // Still some labels to read at the depth where repeats showed up first.
            EXPECT_GE(zoomed.TopLabels.size(), 2u);
        }
    }
}

class ZoomHistoryTest : public testing::Test {
protected:
    TAxisScale left{false, false, false, -10.0, 500.0};
    TAxisScale top;
    TAxisScale bottom;
    // Each entry points at the fixture's own scale, which the history writes to, and carries a map
    // computed at the time of the call. Call this again before every gesture, or the pixels are
    // read against an outdated range.
    std::vector<TZoomAxis> Axes() const {
        // The range each shows now: the left one fixed, the others from the series.
        return {
            {const_cast<TAxisScale*>(&left), {EffectiveRange(left, {}), 191, 27}, false},
            {const_cast<TAxisScale*>(&top), {EffectiveRange(top, {0, 255}), 67, 959}, true},
            {const_cast<TAxisScale*>(&bottom), {EffectiveRange(bottom, {0, 255}), 67, 959}, true}};
    }
    static TRange RangeOf(const TAxisScale& s) { return {s.Minimum, s.Maximum}; }
};

TEST_F(ZoomHistoryTest, ZoomFixesEveryAxisToTheRectangle) {
    TZoomHistory h;
    EXPECT_FALSE(h.Active());
    // The rectangle covers half the plot each way: 446 of 892 pixels gives 0 to 127.5, and 82 of
    // 164 gives the upper half, 245 to 500.
    h.Zoom(Axes(), 67, 27, 513, 109);
    EXPECT_TRUE(h.Active());
    for (const TAxisScale* s : {&left, &top, &bottom}) {
        EXPECT_FALSE(s->Automatic);
        EXPECT_FALSE(s->AutomaticMinimum);
        EXPECT_FALSE(s->AutomaticMaximum);
    }
    EXPECT_DOUBLE_EQ(bottom.Minimum, 0.0);
    EXPECT_DOUBLE_EQ(bottom.Maximum, 127.5);
    EXPECT_EQ(RangeOf(top), RangeOf(bottom));
    EXPECT_DOUBLE_EQ(left.Maximum, 500.0);
    EXPECT_DOUBLE_EQ(left.Minimum, 245.0);
}

TEST_F(ZoomHistoryTest, UndoRestoresTheSettingsBeforeTheFirstZoomOrPan) {
    const TAxisScale leftBefore = left;
    const TAxisScale bottomBefore = bottom;
    TZoomHistory h;
    // The pan comes first on purpose: the settings must be saved at the first gesture of either
    // kind, before it overwrites them.
    h.Pan(Axes(), 10, 0);
    h.Zoom(Axes(), 100, 50, 400, 150);
    h.Zoom(Axes(), 100, 50, 400, 150);
    // One undo takes back all three gestures at once, not just the last zoom.
    h.Undo(Axes());
    EXPECT_FALSE(h.Active());
    EXPECT_EQ(left, leftBefore);
    EXPECT_EQ(bottom, bottomBefore);
    EXPECT_TRUE(bottom.Automatic) << "automatic again";
    // Undo without a zoom changes nothing.
    h.Undo(Axes());
    EXPECT_EQ(left, leftBefore);
}

TEST_F(ZoomHistoryTest, PanMovesTheContentWithTheMouse) {
    TZoomHistory h;
    // 892 pixels for 255 bins: 89.2 pixels are 25.5 bins; 16.4 pixels are 51 units upwards.
    h.Pan(Axes(), 89, 0);
    EXPECT_TRUE(h.Active());
    // Panning has to switch the automatic range off, or the axis would take the series' range
    // again and ignore the move.
    EXPECT_FALSE(bottom.Automatic);
    EXPECT_NEAR(bottom.Minimum, -89 * 255.0 / 892, 1e-9) << "dragged right: lower X shows";
    EXPECT_NEAR(bottom.Maximum - bottom.Minimum, 255.0, 1e-9);
    EXPECT_EQ(left, (TAxisScale{false, false, false, -10.0, 500.0})) << "no vertical move";
    // 82 pixels are half the plot's height, so both limits rise by 255, to 245 and 755. Panning
    // may go past the original range.
    h.Pan(Axes(), 0, 82);
    EXPECT_NEAR(left.Minimum, -10.0 + 82 * 510.0 / 164, 1e-9) << "dragged down: higher Y shows";
    EXPECT_NEAR(left.Maximum, 500.0 + 82 * 510.0 / 164, 1e-9);
}

} // namespace
} // namespace chart
