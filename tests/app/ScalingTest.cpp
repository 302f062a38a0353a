// The main window on a screen that the platform scales by 2: the design is laid out in logical
// pixels and scaled, while the outer width of 1008 counts the screen's own pixels.
#include "app/Unit1.h"
#include "platform/chart/Chart.h"
#include "platform/ui/Application.h"
#include "platform/ui/Image.h"
#include "platform/ui/Splitter.h"
#include "platform/ui/StatusBar.h"
#include "tests/app/MainWindowTest.h"

#include <QPixmap>
#include <QRgb>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace {

// The toolkit reads its scale factor once, when the test entry makes the application object,
// so it is set before main() runs.
const bool scaledScreen = qputenv("QT_SCALE_FACTOR", "2");

class ScalingTest : public testform::MainWindowTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(scaledScreen);
        CreateWindow();
    }
};

TEST_F(ScalingTest, OuterWidthIs1008DevicePixels) {
    ASSERT_EQ(Form1->devicePixelRatioF(), 2.0);
    EXPECT_EQ(Form1->Width(), 1008);
    // In logical pixels the frame is half as wide as the outer width, where the platform draws a
    // frame at all.
    EXPECT_EQ(Form1->frameGeometry().width(), 504);
    // The height is the design's, scaled with the rest of the design.
    EXPECT_EQ(Form1->height(), 517);
    EXPECT_EQ(Form1->minimumSize(), Form1->maximumSize()) << "fixed frame";
    // The offscreen platform's screen of 800x800 is 400x400 logical pixels: the window at
    // (282, 148) would stick out of it, so it is moved (never resized) into its corner.
    EXPECT_EQ(Form1->screen()->availableGeometry(), QRect(0, 0, 400, 400));
    EXPECT_EQ(Form1->pos(), QPoint(0, 0));
    // What reaches the screen: a render of the whole window in device pixels.
    EXPECT_EQ(Form1->grab().size(), QSize(2 * Form1->ClientWidth(), 1034));
}

TEST_F(ScalingTest, ControlsKeepTheDesignLayoutAcrossTheNarrowerWidth) {
    const int w = Form1->ClientWidth();
    ASSERT_LE(w, 504);
    ASSERT_GT(w, 490);
    EXPECT_EQ(Form1->Image1->geometry(), QRect(0, 0, w, 244));
    EXPECT_EQ(Form1->Splitter1->geometry(), QRect(0, 244, w, 4));
    EXPECT_EQ(Form1->ChartSpectr->geometry(), QRect(0, 248, w, 247));
    EXPECT_EQ(Form1->StatusBar1->geometry(), QRect(0, 495, w, 22));
    // The status panels keep their design widths in logical pixels.
    EXPECT_EQ(Form1->StatusBar1->PanelRect(1).left(), 100);
    EXPECT_EQ(Form1->StatusBar1->PanelRect(3).left(), 200);
    EXPECT_EQ(Form1->StatusBar1->PanelRect(3).right(), w - 1);
}

// The waveform bitmap is made in the screen's pixels, and the drawing rules run on them: one
// screen pixel per trace step, the trace one screen pixel thick, shown one to one.
TEST_F(ScalingTest, TheWaveformIsDrawnInScreenPixels) {
    const QSize logical = Form1->Image1->size();
    ASSERT_EQ(logical, QSize(Form1->ClientWidth(), 244));
    const int w = 2 * logical.width();
    const int h = 2 * logical.height();
    ASSERT_EQ(Form1->Image1->Width(), w);
    ASSERT_EQ(Form1->Image1->Height(), h);
    const QImage& pixels = Form1->Image1->Picture()->Bitmap()->Image();
    // The image's size at set-up in screen pixels: the 1008 of the widened window (the offscreen
    // platform's frame, which narrows the client, is known only once the window is shown).
    ASSERT_EQ(pixels.size(), QSize(1008, h)) << "the bitmap counts screen pixels";

    // A block of zeros: one row across, at the middle row of the screen pixels.
    Form1->DrawWaveform(std::vector<int16_t>(1000, 0));
    Form1->Update();
    // The window as it paints itself, in screen pixels (the offscreen platform's own screen
    // grab gives the window's logical size; the real screen is read back in the end-to-end
    // test of the scaled screen).
    const QImage screen = Form1->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(screen.size(), QSize(2 * Form1->ClientWidth(), 1034)) << "in screen pixels";
    const QImage shown = screen.copy(0, 0, w, h);
    EXPECT_EQ(shown, pixels.convertToFormat(QImage::Format_RGB32).copy(0, 0, w, h))
        << "shown one to one";
    const QRgb green = 0xFF008000u;
    const QRgb black = 0xFF000000u;
    for (int x = 0; x < w; ++x) {
        ASSERT_EQ(shown.pixel(x, h / 2), green) << "the trace spans the width, at x = " << x;
    }
    for (int x = 1; x < w - 1; ++x) {
        ASSERT_EQ(shown.pixel(x, h / 2 - 1), black) << "one pixel thick, at x = " << x;
        ASSERT_EQ(shown.pixel(x, h / 2 + 1), black) << "one pixel thick, at x = " << x;
    }

    // Samples at every step: each of the 1000 lands in a column of its own (W > 1000), the
    // frame is one screen pixel wide and the vertical scale is H per 32768.
    std::vector<int16_t> steps(1000);
    for (int j = 0; j < 1000; ++j) {
        steps[j] = static_cast<int16_t>(j % 2 == 0 ? 0 : 8192);
    }
    Form1->DrawWaveform(steps);
    Form1->Update();
    const QImage zigzag =
        Form1->grab().toImage().convertToFormat(QImage::Format_RGB32).copy(0, 0, w, h);
    EXPECT_EQ(zigzag, pixels.convertToFormat(QImage::Format_RGB32).copy(0, 0, w, h));
    const int low = h / 2 + h * 8192 / 32768; // the row of the odd samples
    int peaks = 0;
    for (int x = 1; x < w - 1; ++x) {
        peaks += zigzag.pixel(x, low) == green && zigzag.pixel(x, low + 1) == black;
    }
    EXPECT_GE(peaks, 490) << "half the samples reach their row, each in its own column";
    EXPECT_EQ(zigzag.pixel(1, 1), black);
    EXPECT_EQ(zigzag.pixel(0, 1), green);
    EXPECT_EQ(zigzag.pixel(1, 0), green);
}

// The chart is laid out and drawn in the screen's pixels, as the waveform is: each point of the
// line lies within one screen pixel of its exact place on the scale the screen shows, and the
// grids, the axis line and the tick marks are as many screen pixels wide as their pens are (1,
// and 2 for the axis line). The scale is read from the screen: bins 0 to 255 from the bottom
// axis line's ends, the values from the rows of the left axis's grid at its labels.
TEST_F(ScalingTest, TheChartIsDrawnInScreenPixels) {
    ASSERT_EQ(Form1->ChartSpectr->devicePixelRatioF(), 2.0);
    const auto magnitude = [](int k) {
        return k >= 100 && k <= 140 ? 100.0 : 250.0 + 190.0 * std::sin(k * 0.29) + 0.37 * (k % 7);
    };
    Form1->Series1->Clear();
    for (int k = 0; k < 256; ++k) {
        Form1->Series1->AddXY(k, magnitude(k), std::to_string(20 * k), chart::clTeeColor);
    }
    Form1->Update();
    const QRect area = Form1->ChartSpectr->geometry();
    const QImage chart = Form1->grab()
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32)
                             .copy(2 * area.x(), 2 * area.y(), 2 * area.width(), 2 * area.height());
    ASSERT_EQ(chart.size(), 2 * area.size());
    const auto count = [&](QRgb colour, int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = std::max(0, y0); y <= std::min(chart.height() - 1, y1); ++y) {
            for (int x = std::max(0, x0); x <= std::min(chart.width() - 1, x1); ++x) {
                n += chart.pixel(x, y) == colour;
            }
        }
        return n;
    };
    const int w = chart.width();
    const int h = chart.height();

    // The bottom axis line: dark green rows across the plotting area, 2 of them.
    const QRgb axisColour = 0xFF004000u;
    std::vector<int> axisRows;
    for (int y = 0; y < h; ++y) {
        if (count(axisColour, 0, y, w - 1, y) > w / 2) {
            axisRows.push_back(y);
        }
    }
    ASSERT_EQ(axisRows.size(), 2u) << "the axis line is 2 screen pixels wide";
    EXPECT_EQ(axisRows[1], axisRows[0] + 1);
    int left = 0;
    while (chart.pixel(left, axisRows[0]) != axisColour) {
        ++left;
    }
    int right = left;
    while (right + 1 < w && chart.pixel(right + 1, axisRows[0]) == axisColour) {
        ++right;
    }
    const auto exactX = [&](double bin) { return left + (right - left) * bin / 255.0; };

    // The left axis's grid: rows of its colour inside the plotting area, each one screen pixel
    // wide, at the labels' values.
    const QRgb gridColour = 0xFF2D402Du;
    std::vector<int> gridRows;
    for (int y = 0; y < axisRows[0]; ++y) {
        if (count(gridColour, left, y, right, y) > (right - left) / 3) {
            gridRows.push_back(y);
        }
    }
    std::vector<double> values;
    for (const chart::TAxisLabel& l : Form1->ChartSpectr->Layout().LeftLabels) {
        values.push_back(l.Value);
    }
    std::sort(values.rbegin(), values.rend());
    ASSERT_GE(gridRows.size(), 3u);
    ASSERT_EQ(gridRows.size(), values.size());
    for (size_t i = 0; i < gridRows.size(); ++i) {
        const int y = gridRows[i];
        EXPECT_LE(count(gridColour, left, y - 1, right, y - 1), 4) << "above the grid row " << y;
        EXPECT_LE(count(gridColour, left, y + 1, right, y + 1), 4) << "below the grid row " << y;
    }
    const double rowPerValue =
        (gridRows.back() - gridRows.front()) / (values.back() - values.front());
    const auto exactY = [&](double v) {
        return gridRows.front() + (v - values.front()) * rowPerValue;
    };

    // The bottom axis's grid: columns of its colour, each one screen pixel wide.
    const QRgb columnColour = 0xFF325033u; // TColor 0x335032
    int columns = 0;
    for (int x = left; x <= right; ++x) {
        if (count(columnColour, x, 0, x, axisRows[0] - 1) > 20) {
            ++columns;
            EXPECT_LE(count(columnColour, x - 1, 0, x - 1, axisRows[0] - 1), 2) << x;
            EXPECT_LE(count(columnColour, x + 1, 0, x + 1, axisRows[0] - 1), 2) << x;
        }
    }
    EXPECT_GT(columns, 5);

    // The top axis's tick marks: gray, one screen pixel wide and 4 long.
    const QRgb tickColour = 0xFF808080u;
    int ticks = 0;
    for (int x = 0; x < w; ++x) {
        const int n = count(tickColour, x, 0, x, gridRows.front());
        if (n > 0) {
            ++ticks;
            EXPECT_EQ(n, 4) << "the tick at x = " << x;
            EXPECT_EQ(count(tickColour, x + 1, 0, x + 1, gridRows.front()), 0) << x;
        }
    }
    EXPECT_GT(ticks, 5);

    // Each point within a screen pixel of a yellow pixel of the line.
    const QRgb yellow = 0xFFFFFF00u;
    for (int k = 0; k < 256; ++k) {
        const double x = exactX(k);
        const double y = exactY(magnitude(k));
        bool near = false;
        for (int py = static_cast<int>(std::ceil(y - 1)); py <= static_cast<int>(y + 1); ++py) {
            for (int px = static_cast<int>(std::ceil(x - 1)); px <= static_cast<int>(x + 1); ++px) {
                near = near || chart.pixel(px, py) == yellow;
            }
        }
        EXPECT_TRUE(near) << "no yellow within a pixel of point " << k << " at (" << x << ", " << y
                          << ")";
    }
    // The line is one screen pixel thick where it runs flat.
    for (int x = static_cast<int>(std::ceil(exactX(101))); x <= exactX(139); ++x) {
        EXPECT_EQ(count(yellow, x, 0, x, h - 1), 1) << "at x = " << x;
    }
}

} // namespace
