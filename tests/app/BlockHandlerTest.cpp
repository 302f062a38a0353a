#include "analysis/UnitDFT.h"
#include "app/Unit1.h"
#include "platform/chart/Chart.h"
#include "platform/kernel/Tick.h"
#include "platform/ui/Image.h"
#include "platform/ui/StatusBar.h"
#include "support/ScopedSeam.h"
#include "tests/app/MainWindowTest.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <stdexcept>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The handler reads the tick counter five times per block: at the notice, and at the start
// and end of each of the two stages.
struct BlockTicks {
    uint32_t notice;
    uint32_t drawStart;
    uint32_t drawEnd;
    uint32_t plotStart;
    uint32_t plotEnd;
};

// A fresh main window on a scripted input, with a scripted tick counter whose readings
// can be checked or made to fail.
class BlockHandler : public testform::MainWindowTest {
protected:
    uint32_t NextTick() {
        ++reads;
        if (onRead) {
            onRead(reads);
        }
        if (ticks.empty()) {
            return 0;
        }
        const uint32_t t = ticks.front();
        ticks.pop_front();
        return t;
    }

    void QueueTicks(const BlockTicks& t) {
        ticks.insert(ticks.end(), {t.notice, t.drawStart, t.drawEnd, t.plotStart, t.plotEnd});
    }

    // Feeds one block and runs the message loop until the handler has read the counter
    // `expectedReads` more times (or 2 s have passed).
    bool Deliver(const std::vector<int16_t>& block, int expectedReads = 5) {
        const int target = reads + expectedReads;
        return DeliverBlock(block, [&] { return reads >= target; }) && reads == target;
    }

    static std::vector<int16_t> Tone(int bin, double amplitude) {
        std::vector<int16_t> block(1000);
        for (int j = 0; j < 1000; ++j) {
            block[j] =
                static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * bin * j / 1000)));
        }
        return block;
    }

    static QString Panel(int i) { return Form1->StatusBar1->PanelText(i); }

    std::deque<uint32_t> ticks;
    int reads = 0;
    std::function<void(int read)> onRead;
    std::vector<QString> reports;
    const seam::Scoped tickSource{kernel::SetTickSourceForTesting, [this] { return NextTick(); }};
    const seam::Scoped exceptionReport{*ui::Application,
                                       &ui::TApplication::SetExceptionReportForTesting,
                                       [this](const QString& m) { reports.push_back(m); }};
};

TEST_F(BlockHandler, PeriodAndStageTimesFollowTheWrappingCounter) {
    struct Case {
        const char* what;
        BlockTicks ticks;
        const char* period;
        const char* draw;
        const char* plot;
    };
    // Each case is the first block after LastTick is set to `previous`.
    struct Run {
        uint32_t previous;
        Case c;
    };
    const Run runs[] = {
        {0,
         {"first notice at 100000",
          {100000, 100000, 100003, 100003, 100004},
          "Period: 34464",
          "3",
          "1"}},
        {0,
         {"first notice 100000 short of the wrap",
          {4294867296u, 4294867296u, 4294867296u, 4294867296u, 4294867297u},
          "Period: 34464",
          "0",
          "1"}},
        {1000, {"70000 ms apart", {71000, 71000, 71000, 71000, 71000}, "Period: 4464", "0", "0"}},
        {1000, {"65536 ms apart", {66536, 66536, 66536, 66536, 66536}, "Period: 0", "0", "0"}},
        {4294967290u,
         {"the counter wraps between notices", {40, 40, 40, 40, 40}, "Period: 46", "0", "0"}},
        {2147483600u,
         {"stages across 2^31",
          {2147483640u, 2147483640u, 2147483650u, 2147483650u, 2147483700u},
          "Period: 40",
          "10",
          "50"}},
        {4294967200u,
         {"stages across the wrap",
          {4294967250u, 4294967290u, 40, 4294967295u, 5},
          "Period: 50",
          "46",
          "6"}},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.c.what);
        LastTick = static_cast<int32_t>(r.previous);
        QueueTicks(r.c.ticks);
        ASSERT_TRUE(Deliver(Tone(50, 1000)));
        EXPECT_EQ(Panel(0), r.c.period);
        EXPECT_EQ(Panel(1), r.c.draw);
        EXPECT_EQ(Panel(2), r.c.plot);
        EXPECT_EQ(Panel(3), "") << "panel 3 is never written";
        EXPECT_EQ(ThisTick, static_cast<int32_t>(r.c.ticks.notice));
        EXPECT_EQ(LastTick, ThisTick);
    }
    EXPECT_TRUE(reports.empty());
}

TEST_F(BlockHandler, EveryBlockIsDrawnAnalysedAndHandedBack) {
    // Three blocks in a row: each one reaches the image and the chart, which means the buffer
    // went back to the device after each notice.
    const int bins[] = {25, 50, 200};
    for (int bin : bins) {
        SCOPED_TRACE(bin);
        ASSERT_TRUE(Deliver(Tone(bin, 1000)));
        ASSERT_EQ(Form1->Series1->Count(), 256);
        int peak = 0;
        for (int k = 1; k < 256; ++k) {
            if (Form1->Series1->Y()[k] > Form1->Series1->Y()[peak]) {
                peak = k;
            }
        }
        EXPECT_EQ(peak, bin);
        EXPECT_NEAR(Form1->Series1->Y()[bin], 500.0, 1.0);
        EXPECT_EQ(Dft->Samples[250 / bin], Tone(bin, 1000)[250 / bin]);
    }
}

TEST_F(BlockHandler, StagesRunInOrderWhilePanel0StillShowsThePreviousPeriod) {
    QueueTicks({1000, 1000, 1005, 1005, 1006});
    ASSERT_TRUE(Deliver(Tone(10, 1000)));
    ASSERT_EQ(Panel(0), "Period: 1000");

    QueueTicks({1050, 1051, 1053, 1054, 1058});
    const int base = reads;
    std::vector<std::string> seen;
    onRead = [&](int read) {
        const int n = read - base;
        const auto series = std::to_string(Form1->Series1->Count());
        const auto p0 = Panel(0).toStdString();
        const auto p1 = Panel(1).toStdString();
        seen.push_back(std::to_string(n) + ": series " + series + ", " + p0 + ", panel 1 " + p1);
    };
    ASSERT_TRUE(Deliver(Tone(20, 1000)));
    onRead = nullptr;
    const std::vector<std::string> expected = {
        "1: series 256, Period: 1000, panel 1 5", // the notice: the last block still shown
        "2: series 0, Period: 1000, panel 1 5",   // the series was cleared before drawing
        "3: series 0, Period: 1000, panel 1 5",   // the end of drawing: panel 1 comes next
        "4: series 0, Period: 1000, panel 1 2",   // written; nothing plotted yet
        "5: series 256, Period: 1000, panel 1 2", // plotted; panel 0 still the old period
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(Panel(0), "Period: 50");
    EXPECT_EQ(Panel(1), "2");
    EXPECT_EQ(Panel(2), "4");
}

TEST_F(BlockHandler, AnErrorEndsTheHandlerAndCaptureStaysWithTheProgram) {
    QueueTicks({500, 500, 501, 501, 502});
    ASSERT_TRUE(Deliver(Tone(10, 1000)));
    ASSERT_EQ(Panel(0), "Period: 500");

    // The third reading of the next block, the end of the drawing stage, fails.
    ticks.insert(ticks.end(), {560, 560});
    onRead = [&](int read) {
        if (read == 8) {
            throw std::runtime_error("Out of system resources");
        }
    };
    ASSERT_TRUE(Deliver(Tone(30, 1000), 3));
    onRead = nullptr;
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "Out of system resources");
    // The remaining steps were skipped: panels and chart keep what they had.
    EXPECT_EQ(Panel(0), "Period: 500");
    EXPECT_EQ(Panel(1), "1");
    EXPECT_EQ(Form1->Series1->Count(), 0) << "cleared before drawing, never plotted";
    // The trace of the failed block was drawn: the drawing stage had ended.
    EXPECT_EQ(Dft->Samples[25], Tone(30, 1000)[25]);

    // No hand-back: no further block arrives, and the program goes on.
    input->Feed(Tone(40, 1000), 250);
    ASSERT_TRUE(input->WaitDelivered(2s));
    QTest::qWait(300);
    EXPECT_EQ(reads, 8) << "the handler did not run again";
    EXPECT_EQ(Panel(0), "Period: 500");
}

TEST_F(BlockHandler, BlocksGoOnWhileTheWindowIsMinimised) {
    Form1->showMinimized();
    QCoreApplication::processEvents();
    for (int i = 0; i < 3; ++i) {
        QueueTicks({static_cast<uint32_t>(100 + 50 * i), 0, 0, 0, 0});
        ASSERT_TRUE(Deliver(Tone(5 + i, 1000)));
        EXPECT_EQ(Form1->Series1->Count(), 256);
    }
    EXPECT_EQ(Panel(0), "Period: 50");
}

TEST_F(BlockHandler, NoticesAfterTheStopAreDropped) {
    ASSERT_TRUE(Deliver(Tone(10, 1000)));
    const QString period = Panel(0);
    const int before = reads;
    // A block whose notice is still queued when capture stops, and the reset's own notice.
    input->Feed(Tone(70, 1000), 1000);
    ASSERT_TRUE(input->WaitDelivered(2s));
    Form1->ToggleCapture();
    ASSERT_EQ(Capturing, 0);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(reads, before) << "the handler did not run for them";
    EXPECT_EQ(Panel(0), period);
    EXPECT_EQ(Capturing, 0);
    EXPECT_EQ(Dft->Samples[10], Tone(10, 1000)[10]) << "the released buffer was not read";
}

} // namespace
