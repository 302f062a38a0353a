// The main window with its chart in the states a user brings it into (zoomed and panned by
// mouse, zoom undone, several zooms in a row, a view the line lies wholly outside, wholly inside
// or across the edges of, a chart made small with the splitter, a window closed and opened
// again), interleaved with blocks of every kind: after every block, and after every change of
// state, what the screen shows is, pixel for pixel, the window painted afresh. The chart repaints
// only the strips its lines cross; a change it loses, or a strip it leaves out, shows here.
// Built twice: on a screen of the platform's own scale and on one the platform scales by 2.
#include "app/Unit1.h"
#include "platform/chart/Chart.h"
#include "platform/kernel/Tick.h"
#include "platform/ui/Splitter.h"
#include "support/ScopedSeam.h"
#include "tests/app/MainWindowTest.h"
#include "tests/support/ImageDiff.h"

#include <QBackingStore>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

#ifdef KELVARA_TEST_SCALE
// The toolkit reads its scale factor once, when the test entry makes the application object,
// so it is set before main() runs.
const bool scaledScreen = qputenv("QT_SCALE_FACTOR", KELVARA_TEST_SCALE);
#endif

// A sine at `bin` whose magnitude in that bin is `height` (a block's magnitude is half the
// amplitude).
std::vector<int16_t> Tone(double bin, double height) {
    std::vector<int16_t> b(1000);
    const double amplitude = std::min(2.0 * height, 32767.0);
    for (int j = 0; j < 1000; ++j) {
        b[static_cast<size_t>(j)] =
            static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * bin * j / 1000)));
    }
    return b;
}

class ChartStates : public testform::MainWindowTest {
protected:
    void SetUp() override {
#ifdef KELVARA_TEST_SCALE
        ASSERT_TRUE(scaledScreen);
#endif
        Open();
#ifdef KELVARA_TEST_SCALE
        ASSERT_EQ(Chart()->devicePixelRatioF(), std::stod(KELVARA_TEST_SCALE));
#endif
    }

    void Open() {
        CreateWindow();
    }
    void Reopen() {
        window.reset();
        Open();
    }

    static chart::TChart* Chart() {
        return Form1->ChartSpectr;
    }

    // What the screen shows of the window: the backing store's pixels, the screen's own.
    static QImage Screen() {
        const auto* store = dynamic_cast<const QImage*>(Form1->backingStore()->paintDevice());
        if (store == nullptr) {
            return {};
        }
        QImage shown = store->convertToFormat(QImage::Format_RGB32);
        shown.setDevicePixelRatio(1.0);
        return shown;
    }
    static QImage Afresh() {
        QImage afresh = Form1->grab().toImage().convertToFormat(QImage::Format_RGB32);
        afresh.setDevicePixelRatio(1.0);
        return afresh;
    }

    // Runs the loop until the chart has shown its last change (at most 2 s).
    static bool Settle() {
        const bool settled = QTest::qWaitFor([] { return !Chart()->PaintPending(); }, 2000);
        QCoreApplication::processEvents();
        return settled && !Chart()->PaintPending();
    }

    // Feeds one block and runs the loop until the handler is done with it and the chart has
    // shown it (or 2 s have passed). True when the handler was.
    bool Deliver(const std::vector<int16_t>& block) {
        const int target = reads + 5;
        const bool handled = DeliverBlock(block, [&] { return reads >= target; });
        Settle();
        return handled;
    }

    // The mouse on the chart, at the chart's own pixels (the screen's).
    static void Mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        const QPointF pos = QPointF(at) / Chart()->devicePixelRatioF();
        QMouseEvent e(type, pos, Chart()->mapToGlobal(pos), button, held, {});
        QCoreApplication::sendEvent(Chart(), &e);
    }
    static void Drag(Qt::MouseButton button, QPoint from, QPoint to) {
        Mouse(QEvent::MouseButtonPress, from, button, button);
        Mouse(QEvent::MouseMove, (from + to) / 2, Qt::NoButton, button);
        QCoreApplication::processEvents();
        Mouse(QEvent::MouseMove, to, Qt::NoButton, button);
        Mouse(QEvent::MouseButtonRelease, to, button, Qt::NoButton);
    }

    // A pixel of the plotting area, kept inside it.
    static QPoint PlotPoint(int x, int y) {
        const chart::TPixelRect plot = Chart()->Layout().Plot;
        return {std::clamp(x, plot.Left, plot.Right), std::clamp(y, plot.Top, plot.Bottom)};
    }
    // A zoom by mouse to bins x0..x1 and values y0..y1, as far as the present view reaches.
    static void ZoomTo(double x0, double x1, double y0, double y1) {
        const chart::TChartLayout l = Chart()->Layout();
        Drag(Qt::LeftButton, PlotPoint(l.Bottom.ToPixel(x0), l.Left.ToPixel(y1)),
             PlotPoint(l.Bottom.ToPixel(x1), l.Left.ToPixel(y0)));
    }
    static void UndoByMouse() {
        const chart::TPixelRect plot = Chart()->Layout().Plot;
        Drag(Qt::LeftButton, {plot.Right - 5, plot.Bottom - 5},
             {plot.Right - 80, plot.Bottom - 60});
    }

    // Does one random change of state and says which.
    std::string RandomState(std::mt19937& random) {
        const auto pick = [&](int lo, int hi) {
            return std::uniform_int_distribution(lo, hi)(random);
        };
        const chart::TPixelRect plot = Chart()->Layout().Plot;
        switch (pick(0, 8)) {
        case 0: {
            const QPoint a(pick(plot.Left, plot.Right - 40), pick(plot.Top, plot.Bottom - 30));
            const QPoint b(pick(a.x() + 20, plot.Right), pick(a.y() + 20, plot.Bottom));
            Drag(Qt::LeftButton, a, b);
            return "zoom by mouse";
        }
        case 1:
            for (int n = pick(2, 3); n > 0; --n) {
                const chart::TPixelRect p = Chart()->Layout().Plot;
                const QPoint a(p.Left + p.Width() / 8, p.Top + p.Height() / 8);
                Drag(Qt::LeftButton, a, {p.Right - p.Width() / 8, p.Bottom - p.Height() / 8});
            }
            return "several zooms";
        case 2:
            UndoByMouse();
            return "undo by mouse";
        case 3: {
            const QPoint from(plot.Left + plot.Width() / 2, plot.Top + plot.Height() / 2);
            Drag(Qt::RightButton, from, from + QPoint(pick(-300, 300), pick(-150, 150)));
            return "pan";
        }
        case 4:
            // The line of a quiet block and a tone at bin 50 lie wholly outside.
            UndoByMouse();
            ZoomTo(80, 230, 100, 450);
            return "a view beside and above the line";
        case 5:
            UndoByMouse();
            ZoomTo(5, 250, -8, 490);
            return "a view with the line inside";
        case 6:
            UndoByMouse();
            ZoomTo(30, 200, 50, 250);
            return "a view whose edges the line crosses";
        case 7: {
            // Down makes the chart smaller; the splitter keeps each side at its minimum.
            const int dy = pick(0, 1) == 0 ? pick(100, 170) : -pick(60, 170);
            testform::DragSplitter(dy);
            return "splitter by " + std::to_string(dy);
        }
        default:
            Reopen();
            return "closed and opened again";
        }
    }

    // One random block and what it is.
    static std::pair<std::string, std::vector<int16_t>> RandomBlock(std::mt19937& random) {
        const auto real = [&](double lo, double hi) {
            return std::uniform_real_distribution(lo, hi)(random);
        };
        const chart::TChartLayout l = Chart()->Layout();
        switch (std::uniform_int_distribution(0, 7)(random)) {
        case 0:
            return {"silence", std::vector<int16_t>(1000, 0)};
        case 1: {
            const int bin = std::uniform_int_distribution(1, 255)(random);
            const double height = real(20, 700);
            return {"tone at bin " + std::to_string(bin) + ", height " + std::to_string(height),
                    Tone(bin, height)};
        }
        case 2: {
            // Inside the view as it stands: its peak among the values shown.
            const double bin = std::round(real(std::max(1.0, l.Bottom.Range.Min),
                                               std::max(1.0, std::min(255.0, l.Bottom.Range.Max))));
            const double height =
                real(std::max(5.0, l.Left.Range.Min), std::max(6.0, l.Left.Range.Max));
            return {"tone inside the view, bin " + std::to_string(bin), Tone(bin, height)};
        }
        case 3: {
            std::vector<int16_t> b(1000);
            const int period = std::uniform_int_distribution(4, 200)(random);
            for (int j = 0; j < 1000; ++j) {
                b[static_cast<size_t>(j)] = j % period < period / 2 ? 32767 : -32768;
            }
            return {"loud square, period " + std::to_string(period), b};
        }
        case 4: {
            std::normal_distribution<double> noise(0.0, real(100, 12000));
            std::vector<int16_t> b(1000);
            for (auto& s : b) {
                s = static_cast<int16_t>(std::clamp(noise(random), -32768.0, 32767.0));
            }
            return {"noise", b};
        }
        case 5: {
            std::vector<int16_t> b(1000);
            const double from = real(1, 100), to = real(100, 255);
            for (int j = 0; j < 1000; ++j) {
                const double t = j / 1000.0;
                b[static_cast<size_t>(j)] = static_cast<int16_t>(
                    std::lround(4000 * std::sin(2 * M_PI * (from * t + (to - from) * t * t / 2))));
            }
            return {"chirp", b};
        }
        case 6:
            return {"a tone at bin 50, height 300", Tone(50, 300)};
        default:
            return {"a tone at bin 100, height 300", Tone(100, 300)};
        }
    }

    int reads = 0;
    // The tick counter that tells when a block has been handled (the handler reads it five
    // times per block).
    const seam::Scoped tickSource{kernel::SetTickSourceForTesting,
                                  [this] { return static_cast<uint32_t>(++reads * 3); }};
};

// Pixel for pixel after each step; `steps` says how the window got there.
#define EXPECT_SCREEN_AS_PAINTED_AFRESH(steps)                                                     \
    do {                                                                                           \
        const QImage shown = Screen();                                                             \
        const QImage afresh = Afresh();                                                            \
        ASSERT_EQ(shown, afresh) << (steps) << "\n" << imagediff::FirstDifference(shown, afresh);  \
        ASSERT_FALSE(Chart()->PaintPending()) << (steps) << "\na change is left unpainted";        \
    } while (false)

// The case a user met: a zoom leaves the line out of view for some blocks, then a tone comes
// into view. It is drawn with the block that brings it.
TEST_F(ChartStates, AToneThatEntersAZoomedViewIsDrawnWithItsBlock) {
    ASSERT_TRUE(Deliver(Tone(50, 300)));
    ZoomTo(80, 230, 100, 450);
    ASSERT_TRUE(Settle());
    ASSERT_TRUE(Chart()->Zoomed());
    for (int n = 0; n < 3; ++n) {
        ASSERT_TRUE(Deliver(Tone(50, 300))) << n;
        EXPECT_SCREEN_AS_PAINTED_AFRESH("the line out of view, block " + std::to_string(n));
    }
    const int paints = Chart()->PaintCount();
    ASSERT_TRUE(Deliver(Tone(100, 300)));
    EXPECT_GT(Chart()->PaintCount(), paints);
    EXPECT_SCREEN_AS_PAINTED_AFRESH("the tone at bin 100 in view");
    // And the same when it leaves again and comes back, panned instead of zoomed.
    UndoByMouse();
    ASSERT_TRUE(Settle());
    const chart::TPixelRect plot = Chart()->Layout().Plot;
    const QPoint centre(plot.Left + plot.Width() / 2, plot.Top + plot.Height() / 2);
    Drag(Qt::RightButton, centre, centre + QPoint(-plot.Width() / 3, plot.Height()));
    ASSERT_TRUE(Settle());
    ASSERT_TRUE(Deliver(std::vector<int16_t>(1000, 0)));
    ASSERT_TRUE(Deliver(std::vector<int16_t>(1000, 0)));
    ASSERT_TRUE(Deliver(Tone(240, 900)));
    EXPECT_SCREEN_AS_PAINTED_AFRESH("panned, a tone into view");
}

TEST_F(ChartStates, AfterEveryBlockOfRandomSequencesTheScreenShowsTheWindowPaintedAfresh) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
        std::mt19937 random(seed);
        std::ostringstream steps;
        steps << "sequence " << seed << ":";
        for (int step = 0; step < 30; ++step) {
            if (std::uniform_int_distribution(0, 2)(random) == 0) {
                steps << "\n  " << RandomState(random);
                ASSERT_TRUE(Settle()) << steps.str();
                EXPECT_SCREEN_AS_PAINTED_AFRESH(steps.str());
            }
            for (int blocks = std::uniform_int_distribution(1, 3)(random); blocks > 0; --blocks) {
                const auto [what, block] = RandomBlock(random);
                steps << "\n  block: " << what;
                ASSERT_TRUE(Deliver(block)) << steps.str();
                EXPECT_SCREEN_AS_PAINTED_AFRESH(steps.str());
            }
        }
        Reopen();
    }
}

} // namespace
