// The rest of one block, on the real main window (Qt's offscreen platform, a scripted sound
// input in place of PortAudio), measured in one run:
//   DrawWaveform   the drawing stage on a 1002 x 244 image (the client width of the 1008-pixel
//                  window inside a 3-pixel frame), its immediate repaint of the image included;
//   ChartRepaint   the chart's full repaint at its real size after a PlotSpectrum:
//                  ChartSpectr->repaint(), which paints the chart through the window's backing
//                  store and flushes it to the screen, as the window's own paint does;
//   Handler        the block handler WimData for a real data notice, from its first tick
//                  reading to the hand-back (the call of waveInAddBuffer), and on to the end
//                  of the block's painting (the window's repaint after the hand-back, then the
//                  chart's paint when the loop gets to it); with the allocations of each span;
//   FillTables     TDFT::FillTables;
//   Startup        from before CreateForm to the window exposed on the screen.
// Every figure is the wall-clock time of one run of the measured span (manual timing).
#include "analysis/UnitDFT.h"
#include "app/Unit1.h"
#include "bench/MedianReporter.h"
#include "bench/WindowBenchMain.h"
#include "platform/chart/Chart.h"
#include "platform/kernel/Tick.h"
#include "platform/messages/Messages.h"
#include "platform/ui/Application.h"
#include "platform/ui/Image.h"
#include "platform/ui/StatusBar.h"
#include "platform/wavein/Device.h"
#include "platform/wavein/ScriptedDevice.h"
#include "support/CountAllocations.h"
#include "support/MainWindow.h"
#include "support/ScopedSeam.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

std::shared_ptr<wavein::ScriptedInput> input;
std::optional<testform::MainWindow> window;

// Runs the message loop until `done` holds, at most 5 s. (Not QTest::qWaitFor: that sleeps
// 10 ms between passes of the loop, which would end the timed spans late.)
template <class F> bool Pump(F done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 5000) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    return true;
}

// Creates Form1 as the program does, on the scripted input, and shows it.
bool CreateAndShow() {
    input = std::make_shared<wavein::ScriptedInput>();
    window.emplace(input);
    Form1->show();
    return Pump(
        [] { return Form1->windowHandle() != nullptr && Form1->windowHandle()->isExposed(); });
}

// Destroys Form1, leaving the program's state as a fresh process finds it.
void DestroyForm() {
    window.reset();
    input.reset();
}

bool EnsureForm() {
    return window.has_value() || CreateAndShow();
}

// The window as the program sets it up on a screen without a window manager (offscreen, or
// Xvfb in the live script): 1008 pixels wide inside, no frame. (Once a shown window was
// resized, the offscreen platform counts a frame and SetWidth would make it narrower.)
void RealWidth() {
    if (Form1->width() != 1008) {
        Form1->SetClientSize(1008, Form1->height());
        QCoreApplication::processEvents();
    }
}

void BM_DrawWaveform(benchmark::State& state) {
    if (!EnsureForm()) {
        state.SkipWithError("the window was not exposed");
        return;
    }
    // The image of a window 1008 pixels wide with a 3-pixel frame on either side.
    Form1->SetClientSize(1002, Form1->height());
    QCoreApplication::processEvents();
    const auto blocks = ToneBlocks();
    int n = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        Form1->DrawWaveform(blocks[n++ % BlockCount]);
        const auto t1 = Clock::now();
        state.SetIterationTime(Seconds(t0, t1));
        benchmark::DoNotOptimize(Dft->Samples);
    }
    state.SetLabel(std::to_string(Form1->Image1->width()) + "x" +
                   std::to_string(Form1->Image1->height()));
    RealWidth();
}

void BM_ChartRepaint(benchmark::State& state) {
    if (!EnsureForm()) {
        state.SkipWithError("the window was not exposed");
        return;
    }
    RealWidth();
    const auto blocks = ToneBlocks();
    int n = 0;
    for (auto _ : state) {
        Form1->Series1->Clear();
        Form1->DrawWaveform(blocks[n++ % BlockCount]);
        Form1->PlotSpectrum();
        QCoreApplication::sendPostedEvents(Form1->ChartSpectr); // marks it for painting
        const auto t0 = Clock::now();
        Form1->ChartSpectr->repaint();
        const auto t1 = Clock::now();
        state.SetIterationTime(Seconds(t0, t1));
    }
    state.SetLabel(std::to_string(Form1->ChartSpectr->width()) + "x" +
                   std::to_string(Form1->ChartSpectr->height()));
}

// The window's forced repaint after a block (the handler's last step): the image's changed
// rows, the chart's changed strips and the status panels, painted and flushed to the screen.
void BM_BlockRepaint(benchmark::State& state) {
    if (!EnsureForm()) {
        state.SkipWithError("the window was not exposed");
        return;
    }
    RealWidth();
    const auto blocks = ToneBlocks();
    int n = 0;
    for (auto _ : state) {
        Form1->Series1->Clear();
        Form1->DrawWaveform(blocks[n % BlockCount]);
        Form1->PlotSpectrum();
        Form1->StatusBar1->SetPanelText(0,
                                        QStringLiteral("Period: ") + QString::number(50 + n % 3));
        ++n;
        const auto t0 = Clock::now();
        Form1->Update();
        const auto t1 = Clock::now();
        state.SetIterationTime(Seconds(t0, t1));
        QCoreApplication::processEvents(); // what the loop would do between blocks
    }
}

// The handler's spans, stamped from inside: the first tick reading of a notice, the
// hand-back, and the end of the dispatch.
struct THandlerStamps {
    bool armed = false;
    bool noticed = false;
    bool handedBack = false;
    Clock::time_point notice, handBack;
    long allocsAtNotice = 0, allocsAtHandBack = 0;
};
THandlerStamps stamps;

void BM_Handler(benchmark::State& state) {
    if (!EnsureForm()) {
        state.SkipWithError("the window was not exposed");
        return;
    }
    RealWidth();
    const auto start = Clock::now();
    const seam::Scoped tickSource(kernel::SetTickSourceForTesting, [start] {
        const auto now = Clock::now();
        if (stamps.armed && !stamps.noticed) {
            stamps.noticed = true;
            stamps.notice = now;
            stamps.allocsAtNotice = allocations::Counted();
        }
        return static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
    });
    const seam::Scoped callTrace(wavein::SetCallTraceForTesting, [](const wavein::CallRecord& r) {
        if (stamps.noticed && !stamps.handedBack && std::string(r.name) == "waveInAddBuffer") {
            stamps.handedBack = true;
            stamps.handBack = Clock::now();
            stamps.allocsAtHandBack = allocations::Counted();
        }
    });
    // The handler and the painting run on this thread; only its allocations are counted.
    allocations::Watch();
    const auto blocks = ToneBlocks();
    int n = 0;
    double whole = 0;
    long allocsToHandBack = 0, allocsWhole = 0;
    for (auto _ : state) {
        input->Feed(blocks[n++ % BlockCount], 1000);
        if (!input->WaitDelivered(2s)) {
            state.SkipWithError("the scripted input delivered nothing");
            break;
        }
        stamps = THandlerStamps{};
        stamps.armed = true;
        // The notice is posted once the block is in the buffer; it is dispatched here, and
        // the chart paints when the loop next gets to it.
        const int painted = Form1->ChartSpectr->PaintCount();
        Pump([painted] { return stamps.handedBack && Form1->ChartSpectr->PaintCount() > painted; });
        const auto end = Clock::now();
        const long allocsEnd = allocations::Counted();
        if (!stamps.handedBack) {
            state.SkipWithError("no notice was handled");
            break;
        }
        state.SetIterationTime(Seconds(stamps.notice, stamps.handBack));
        whole += Seconds(stamps.notice, end);
        allocsToHandBack += stamps.allocsAtHandBack - stamps.allocsAtNotice;
        allocsWhole += allocsEnd - stamps.allocsAtNotice;
    }
    allocations::Unwatch();
    stamps = THandlerStamps{};
    LastTick = 0;
    const double runs = static_cast<double>(state.iterations());
    state.counters["whole_us"] = runs > 0 ? 1e6 * whole / runs : 0;
    state.counters["allocs"] = runs > 0 ? static_cast<double>(allocsToHandBack) / runs : 0;
    state.counters["allocs_whole"] = runs > 0 ? static_cast<double>(allocsWhole) / runs : 0;
}

void BM_FillTables(benchmark::State& state) {
    auto e = std::make_unique<TDFT>();
    for (auto _ : state) {
        const auto t0 = Clock::now();
        e->FillTables();
        const auto t1 = Clock::now();
        state.SetIterationTime(Seconds(t0, t1));
        benchmark::DoNotOptimize(e->CosTable[999][255]);
    }
}

void BM_Startup(benchmark::State& state) {
    for (auto _ : state) {
        DestroyForm();
        const auto t0 = Clock::now();
        const bool exposed = CreateAndShow();
        const auto t1 = Clock::now();
        if (!exposed) {
            state.SkipWithError("the window was not exposed");
            break;
        }
        state.SetIterationTime(Seconds(t0, t1));
    }
}

BENCHMARK(BM_DrawWaveform)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChartRepaint)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlockRepaint)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Handler)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_FillTables)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Startup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The console table, then each figure (the median when repeated) against its target.
class TTargetReporter : public TMedianReporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nAgainst the targets (%s):\n",
                    Repeated() ? "medians of the repetitions" : "one run each");
        Line("BM_DrawWaveform", "DrawWaveform", 0.2e-3);
        Line("BM_ChartRepaint", "chart's full repaint", 2e-3);
        Line("BM_BlockRepaint", "window's repaint after a block", 1e-3);
        Line("BM_Handler", "handler, notice to hand-back", 1e-3);
        if (const TFigure* h = Find("BM_Handler")) {
            std::printf("  %-30s %9.1f us  (the repaints after the hand-back too)\n",
                        "notice to the block painted", h->Counters.at("whole_us"));
            if (allocations::Works()) {
                std::printf("  %-30s %9.1f     per notice to the hand-back, %.1f in all\n",
                            "allocations", h->Counters.at("allocs"),
                            h->Counters.at("allocs_whole"));
            } else {
                std::printf("  %-30s not counted in a sanitizer build\n", "allocations");
            }
        }
        Line("BM_FillTables", "FillTables", 5e-3);
        Line("BM_Startup", "start to first show", 300e-3);
    }

protected:
    std::string Key(const Run& run) const override { return run.run_name.function_name; }

private:
    void Line(const std::string& name, const char* what, double target) {
        const TFigure* f = Find(name);
        if (f == nullptr) {
            return;
        }
        const double s = f->Seconds;
        const bool us = target < 3e-3;
        std::printf("  %-30s %9.1f %s  target %g %s: %s%s%s\n", what, us ? s * 1e6 : s * 1e3,
                    us ? "us" : "ms", us ? target * 1e6 : target * 1e3, us ? "us" : "ms",
                    s <= target ? "met" : "MISSED", f->Label.empty() ? "" : ", ", f->Label.c_str());
    }
};

} // namespace

int main(int argc, char** argv) {
    TTargetReporter reporter;
    return RunWindowBenchmarks(argc, argv, reporter, [] { DestroyForm(); });
}
