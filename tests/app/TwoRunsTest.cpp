// The whole program run twice in one process: the window created, blocks handled, the window
// closed and gone. Each run starts from what the program finds when it loads and ends there
// again, and the second run does exactly what the first did: nothing of one run reaches the
// next.
#include "analysis/UnitDFT.h"
#include "app/Unit1.h"
#include "platform/kernel/Memory.h"
#include "platform/kernel/Tick.h"
#include "platform/ui/Application.h"
#include "platform/ui/StatusBar.h"
#include "platform/wavein/Device.h"
#include "platform/wavein/PortAudioDevice.h"
#include "platform/wavein/ScriptedDevice.h"
#include "support/MainWindow.h"
#include "support/ScopedSeam.h"
#include "tests/support/Ramp.h"

#include <QCoreApplication>
#include <QImage>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// What one run shows and does.
struct RunRecord {
    std::vector<std::string> calls;  // wave-input and buffer-memory calls, in order
    std::vector<std::string> device; // what the scripted input was asked
    std::vector<QStringList> panels; // the status panels after each block
    QImage window;                   // the window after the last block
    std::vector<int32_t> samples;    // the engine's samples after the last block
    uint8_t capturingAfterClose = 1;
};

// The unit-level variables and every seam of the program are as the program finds them when
// it loads.
void ExpectAsLoaded() {
    EXPECT_EQ(Form1, nullptr);
    EXPECT_EQ(Dft, nullptr);
    EXPECT_EQ(SampleRate, 0.0);
    EXPECT_EQ(ThisTick, 0);
    EXPECT_EQ(LastTick, 0);
    EXPECT_EQ(StageStart, 0);
    EXPECT_EQ(Period, 0);
    EXPECT_EQ(WaveIn, nullptr);
    EXPECT_EQ(BufferMemory, nullptr);
    EXPECT_EQ(WaveHeader.lpData, nullptr);
    EXPECT_EQ(WaveHeader.dwBufferLength, 0u);
    EXPECT_EQ(WaveHeader.dwBytesRecorded, 0u);
    EXPECT_EQ(WaveHeader.dwFlags, 0u);
    EXPECT_EQ(WideSamples, 0);
    EXPECT_EQ(Capturing, 0);

    // Each seam, set to the program's own behaviour, gives back the program's own behaviour.
    EXPECT_FALSE(kernel::SetTickSourceForTesting({}));
    EXPECT_EQ(kernel::SetMemoryTraceForTesting(nullptr), nullptr);
    EXPECT_FALSE(wavein::SetDeviceFactoryForTesting({}));
    EXPECT_EQ(wavein::SetClockForTesting(nullptr), nullptr);
    EXPECT_FALSE(wavein::SetCallTraceForTesting({}));
    EXPECT_FALSE(wavein::SetPortAudioConversionForTesting(false));
    EXPECT_EQ(wavein::SetPortAudioCallbackProbeForTesting(nullptr), nullptr);
    EXPECT_FALSE(ui::Application->SetExceptionReportForTesting({}));
    EXPECT_EQ(ui::Application->MainForm(), nullptr);
}

// A sine of `period` samples at `amplitude`, one block long.
std::vector<int16_t> Sine(double period, double amplitude) {
    std::vector<int16_t> v(1000);
    for (std::size_t i = 0; i < v.size(); ++i) {
        v[i] = static_cast<int16_t>(
            std::lround(amplitude * std::sin(2 * M_PI * static_cast<double>(i) / period)));
    }
    return v;
}

// The program from its window's creation to its close, on a scripted input, with a tick
// counter of its own that starts at 0 with the run.
RunRecord OneRun() {
    RunRecord run;
    int reads = 0;
    const seam::Scoped ticks{kernel::SetTickSourceForTesting,
                             [&reads] { return static_cast<uint32_t>(++reads * 7); }};
    const seam::Scoped callTrace{wavein::SetCallTraceForTesting,
                                 [&run](const auto& r) { run.calls.emplace_back(r.name); }};
    auto input = std::make_shared<wavein::ScriptedInput>();
    {
        testform::MainWindow window(input);
        EXPECT_TRUE(testform::MainWindow::Show());
        for (const std::vector<int16_t>& block :
             {Ramp(-9000, 1000), Sine(40.0, 12000.0), Sine(7.5, 3000.0)}) {
            const int target = reads + 5; // the handler reads the counter five times
            input->Feed(block, 250);
            EXPECT_TRUE(input->WaitDelivered(2s));
            EXPECT_TRUE(QTest::qWaitFor([&] { return reads >= target; }, 2000));
            QCoreApplication::processEvents();
            QStringList panels;
            for (int i = 0; i < 3; ++i) {
                panels << Form1->StatusBar1->PanelText(i);
            }
            run.panels.push_back(panels);
        }
        run.window = Form1->grab().toImage();
        run.samples.assign(Dft->Samples.begin(), Dft->Samples.end());
        Form1->close();
        QTest::qWait(50);
        run.capturingAfterClose = Capturing;
    }
    run.device = input->Calls();
    return run;
}

TEST(TwoRuns, TheSecondRunStartsAsTheFirstAndDoesWhatItDid) {
    {
        SCOPED_TRACE("before the first run");
        ExpectAsLoaded();
    }
    const RunRecord first = OneRun();
    {
        SCOPED_TRACE("after the first run");
        ExpectAsLoaded();
    }
    const RunRecord second = OneRun();
    {
        SCOPED_TRACE("after the second run");
        ExpectAsLoaded();
    }

    // The first run did what a run does.
    ASSERT_EQ(first.panels.size(), 3u);
    EXPECT_EQ(first.panels[0][0], QStringLiteral("Period: 7"));
    EXPECT_EQ(first.capturingAfterClose, 0);
    EXPECT_EQ(first.device, (std::vector<std::string>{"Open 20000", "Start", "Stop", "Close"}));
    const std::vector<int16_t> last = Sine(7.5, 3000.0);
    EXPECT_EQ(first.samples, std::vector<int32_t>(last.begin(), last.end()));

    EXPECT_EQ(second.calls, first.calls);
    EXPECT_EQ(second.device, first.device);
    EXPECT_EQ(second.panels, first.panels);
    EXPECT_EQ(second.samples, first.samples);
    EXPECT_EQ(second.capturingAfterClose, first.capturingAfterClose);
    ASSERT_FALSE(first.window.isNull());
    EXPECT_TRUE(second.window == first.window) << "the two runs' windows differ";
}

} // namespace
