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
    EXPECT_EQ(Form1->pos(), QPoint(282, 148));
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

} // namespace
