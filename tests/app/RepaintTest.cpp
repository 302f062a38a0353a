// The window after each block, as the block handler paints it: only what changed is painted
// (the image's changed rows, the chart's changed strips, the status panels whose text changed;
// nothing of the image and the chart for a block equal to the one before), and what the screen
// then shows is, pixel for pixel, the window painted whole.
#include "app/Unit1.h"
#include "platform/chart/Chart.h"
#include "platform/kernel/Tick.h"
#include "platform/ui/Image.h"
#include "platform/ui/StatusBar.h"
#include "support/ScopedSeam.h"
#include "tests/app/MainWindowTest.h"
#include "tests/support/ImageDiff.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

class Repaint : public testform::MainWindowTest {
protected:
    // What the screen shows of the window (the offscreen platform's backing store).
    static QImage Screen() {
        return QGuiApplication::primaryScreen()
            ->grabWindow(Form1->winId())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }
    static QImage WholeWindow() {
        return Form1->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    // Feeds one block and runs the loop until the handler has taken it (its five readings of
    // the tick counter) and what it posted is painted.
    bool Handle(const std::vector<int16_t>& block) {
        const int target = reads + 5;
        if (!DeliverBlock(block, [&] { return reads >= target; })) {
            return false;
        }
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        return reads == target;
    }

    // The counter steps by 7 ms a reading, so that the period and the stage times (and the
    // status panels) change from block to block.
    int reads = 0;
    const seam::Scoped tickSource{kernel::SetTickSourceForTesting,
                                  [this] { return static_cast<uint32_t>(7 * ++reads); }};
};

// Counts the paint events of one widget.
struct PaintCounter : QObject {
    explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        paints += e->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
    int paints = 0;
};

TEST_F(Repaint, AfterEveryBlockTheScreenShowsTheWholeWindowAsItPaints) {
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0.0, 1.0);
    const auto tone = [](double hz, double amplitude) {
        std::vector<int16_t> b(1000);
        for (int j = 0; j < 1000; ++j) {
            b[j] =
                static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * j / 20000)));
        }
        return b;
    };
    std::vector<std::pair<std::string, std::vector<int16_t>>> blocks = {
        {"a 1000 Hz tone", tone(1000, 8000)},
        {"the same tone again", tone(1000, 8000)},
        {"a quieter tone", tone(1000, 2000)},
        {"a 500 Hz tone", tone(500, 8000)},
        {"silence", std::vector<int16_t>(1000, 0)},
        {"silence again", std::vector<int16_t>(1000, 0)},
        {"full scale, beyond the image", tone(2000, 32767)},
        {"a 4000 Hz tone", tone(4000, 12000)},
    };
    for (int n = 0; n < 8; ++n) {
        std::vector<int16_t> b(1000);
        const double level = n % 2 == 0 ? 3000 : 12000;
        for (auto& s : b) {
            s = static_cast<int16_t>(std::clamp(level * noise(random), -32768.0, 32767.0));
        }
        blocks.push_back({"noise " + std::to_string(n), b});
    }
    const PaintCounter image(Form1->Image1);
    const std::vector<int16_t>* previous = nullptr;
    for (const auto& [what, block] : blocks) {
        const int chartPaints = Form1->ChartSpectr->PaintCount();
        const int imagePaints = image.paints;
        ASSERT_TRUE(Handle(block)) << what;
        // A block equal to the one before changes neither the trace nor the spectrum.
        const bool same = previous != nullptr && *previous == block;
        EXPECT_EQ(Form1->ChartSpectr->PaintCount() > chartPaints, !same) << what;
        EXPECT_EQ(image.paints > imagePaints, !same) << what;
        previous = &block;
        const QImage shown = Screen();
        const QImage whole = WholeWindow();
        ASSERT_EQ(shown, whole) << what << ": " << imagediff::FirstDifference(shown, whole);
    }
    EXPECT_FALSE(Form1->StatusBar1->PanelText(0).isEmpty());
}

} // namespace
