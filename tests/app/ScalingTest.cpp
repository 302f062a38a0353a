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
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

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

} // namespace
