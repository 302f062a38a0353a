// What each kept thing of the window's painting saves, measured side by side in one run on the
// real main window (Qt's offscreen platform, a scripted sound input): each benchmark runs the
// same work with the kept thing in use and with it dropped before each run, the two in turn
// (so that both see the same state of a busy machine), through the program's own code both
// ways.
//   ChartBackground  the chart's repaint after a new spectrum; dropped: the background image
//                    (gradient, grids, axes, labels) is drawn again, and then the whole chart
//   ChartLayout      the layout the chart paints by: kept, Layout() of an unchanged chart;
//                    dropped, ComputeLayout from the same inputs with the fonts' own widths
//   LabelWidths      ComputeLayout with the 256 labels' widths looked up in a table of widths
//                    (kept) or asked of the font every time (dropped)
//   StatusPanels     the status bar's repaint after a new text in panel 0; kept: the texts come
//                    back (as the running period does), so each is copied from its kept look;
//                    dropped: every text is new and drawn
//   WaveformFrame    DrawWaveform and the painting of the rows it changed; dropped: the canvas
//                    forgets its last rectangle, so the frame fills the whole image again
//                    instead of what the trace painted, and every row is painted
// Every figure is the wall-clock time of one run of the measured span; the counters and the
// summary after the table give the medians of each side and the difference.
//
//     taskset -c 2 build/bench/kelvara_bench_cache --benchmark_repetitions=7
//         --benchmark_report_aggregates_only=true
#include "analysis/UnitDFT.h"
#include "app/Unit1.h"
#include "bench/MedianReporter.h"
#include "bench/WindowBenchMain.h"
#include "platform/chart/Chart.h"
#include "platform/chart/Series.h"
#include "platform/ui/Application.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Image.h"
#include "platform/ui/StatusBar.h"
#include "platform/wavein/ScriptedDevice.h"
#include "support/MainWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

std::shared_ptr<wavein::ScriptedInput> input;
std::optional<testform::MainWindow> window;

bool EnsureForm() {
    if (window.has_value()) {
        return true;
    }
    input = std::make_shared<wavein::ScriptedInput>();
    window.emplace(input);
    Form1->show();
    QElapsedTimer timer;
    timer.start();
    while (Form1->windowHandle() == nullptr || !Form1->windowHandle()->isExposed()) {
        if (timer.elapsed() > 5000) {
            return false;
        }
        QCoreApplication::processEvents();
    }
    // 1008 pixels wide inside, as on a screen without a window manager.
    Form1->SetClientSize(1008, Form1->height());
    QCoreApplication::processEvents();
    return true;
}

// Runs `once(kept)` with the kept thing in use and dropped in turn, iteration by iteration, so
// that both see the same state of the machine; each gives the seconds of its measured span.
// The counters are the medians of each.
template <class F> void Pair(benchmark::State& state, F once) {
    std::vector<double> kept, dropped;
    for (auto _ : state) {
        const double k = once(true);
        const double d = once(false);
        kept.push_back(k);
        dropped.push_back(d);
        state.SetIterationTime(k + d);
    }
    const auto median = [](std::vector<double>& v) {
        if (v.empty()) {
            return 0.0;
        }
        std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
        return v[v.size() / 2] * 1e6;
    };
    state.counters["kept_us"] = median(kept);
    state.counters["dropped_us"] = median(dropped);
}

// The next block drawn and its spectrum plotted, as the handler does, the chart marked for
// painting.
void NextBlock(int n) {
    static const auto blocks = ToneBlocks();
    Form1->Series1->Clear();
    Form1->DrawWaveform(blocks[static_cast<size_t>(n % BlockCount)]);
    Form1->PlotSpectrum();
    QCoreApplication::sendPostedEvents(Form1->ChartSpectr, ui::DeferredInvalidateEvent());
}

void BM_ChartBackground(benchmark::State& state) {
    if (!EnsureForm()) {
        state.SkipWithError("the window was not exposed");
        return;
    }
    chart::TChart* c = Form1->ChartSpectr;
    int n = 0;
    Pair(state, [&](bool kept) {
        if (!kept) {
            // Not seen under the gradient, but the background is drawn again.
            c->SetColor(n % 2 == 0 ? 0x132B13 : 0x132B14);
        }
        NextBlock(n++);
        const auto t0 = Clock::now();
        c->repaint();
        const auto t1 = Clock::now();
        return Seconds(t0, t1);
    });
}

// The layout's inputs as the chart gives them for one of its axes, with label widths from
// `width`.
chart::TAxisInput Input(const chart::TChartAxis& axis, chart::TRange range, bool shown,
                        const std::function<int(const std::string&)>& width) {
    chart::TAxisInput in;
    in.Visible = shown;
    in.Range = range;
    in.ValuesFormat = axis.AxisValuesFormat;
    in.LabelsSeparation = axis.LabelsSeparation;
    in.LabelsAngle = axis.LabelsAngle;
    in.Labels = {width, QFontMetrics(chart::ToQFont(axis.LabelsFont)).height()};
    in.TickLength = axis.Ticks.Visible ? axis.Ticks.Length : 0;
    in.AxisLineWidth = axis.Axis.Visible ? axis.Axis.Width : 0;
    in.TitleHeight =
        axis.Title.Caption.empty() ? 0 : QFontMetrics(chart::ToQFont(axis.Title.Font)).height();
    return in;
}

chart::TChartLayout Compute(const std::function<int(const std::string&)>& width) {
    const chart::TChart* c = Form1->ChartSpectr;
    const chart::TFastLineSeries* s = Form1->Series1;
    const chart::TRange x{0, 255};
    chart::TAxisInput bottom = Input(c->BottomAxis(), x, true, width);
    bottom.TextLabels = true;
    return chart::ComputeLayout(c->width(), c->height(), c->Margins(),
                                Input(c->LeftAxis(), {-10, 500}, true, width),
                                Input(c->TopAxis(), x, true, width), bottom, s->X(), s->Labels());
}

void BM_ChartLayout(benchmark::State& state) {
    if (!EnsureForm()) {
        state.SkipWithError("the window was not exposed");
        return;
    }
    NextBlock(0);
    const QFontMetrics fm(chart::ToQFont(Form1->ChartSpectr->BottomAxis().LabelsFont));
    const auto width = [&fm](const std::string& t) {
        return fm.horizontalAdvance(QString::fromStdString(t));
    };
    Pair(state, [&](bool kept) {
        const auto t0 = Clock::now();
        chart::TChartLayout l = kept ? Form1->ChartSpectr->Layout() : Compute(width);
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(l);
        return Seconds(t0, t1);
    });
}

void BM_LabelWidths(benchmark::State& state) {
    if (!EnsureForm()) {
        state.SkipWithError("the window was not exposed");
        return;
    }
    NextBlock(0);
    const QFontMetrics fm(chart::ToQFont(Form1->ChartSpectr->BottomAxis().LabelsFont));
    std::unordered_map<std::string, int> table;
    const auto asked = [&](const std::string& t) {
        return fm.horizontalAdvance(QString::fromStdString(t));
    };
    const auto lookedUp = [&](const std::string& t) {
        auto it = table.find(t);
        if (it == table.end()) {
            it = table.emplace(t, fm.horizontalAdvance(QString::fromStdString(t))).first;
        }
        return it->second;
    };
    Pair(state, [&](bool kept) {
        const auto t0 = Clock::now();
        chart::TChartLayout l = kept ? Compute(lookedUp) : Compute(asked);
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(l);
        return Seconds(t0, t1);
    });
}

void BM_StatusPanels(benchmark::State& state) {
    if (!EnsureForm()) {
        state.SkipWithError("the window was not exposed");
        return;
    }
    ui::TStatusBar* bar = Form1->StatusBar1;
    static int fresh = 1000000; // texts never shown before, across runs too
    int n = 0;
    Pair(state, [&](bool kept) {
        const int value = kept ? 49 + n++ % 3 : fresh++;
        bar->SetPanelText(0, QStringLiteral("Period: ") + QString::number(value));
        const auto t0 = Clock::now();
        bar->repaint();
        const auto t1 = Clock::now();
        return Seconds(t0, t1);
    });
}

void BM_WaveformFrame(benchmark::State& state) {
    if (!EnsureForm()) {
        state.SkipWithError("the window was not exposed");
        return;
    }
    const auto blocks = ToneBlocks();
    ui::TCanvas* canvas = Form1->Image1->Picture()->Bitmap()->Canvas();
    int n = 0;
    Pair(state, [&](bool kept) {
        if (!kept) {
            // One pixel of the frame in the frame's inside colour: the canvas forgets the
            // rectangle, and the frame paints it over again.
            canvas->Brush()->Color = ui::clBlack;
            canvas->FillRect(0, 0, 1, 1);
        }
        // What the run before changed reaches the screen outside the measured span; the span
        // holds the drawing and the painting of what it changed, since the kept rectangle
        // leaves fewer rows to paint.
        Form1->Image1->Repaint();
        const auto t0 = Clock::now();
        Form1->DrawWaveform(blocks[static_cast<size_t>(n++ % BlockCount)]);
        Form1->Image1->Repaint();
        const auto t1 = Clock::now();
        return Seconds(t0, t1);
    });
}

BENCHMARK(BM_ChartBackground)
    ->ArgName("kept")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChartLayout)
    ->ArgName("kept")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LabelWidths)
    ->ArgName("kept")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StatusPanels)
    ->ArgName("kept")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WaveformFrame)
    ->ArgName("kept")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The console table, then each pair: kept, dropped and what keeping saves.
class TPairReporter : public TMedianReporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nWhat keeping saves (%s; us per run):\n",
                    Repeated() ? "medians of the repetitions" : "one run each");
        for (const char* name : {"BM_ChartBackground", "BM_ChartLayout", "BM_LabelWidths",
                                 "BM_StatusPanels", "BM_WaveformFrame"}) {
            const TFigure* f = Find(name);
            if (f == nullptr) {
                continue;
            }
            const double k = f->Counters.at("kept_us");
            const double d = f->Counters.at("dropped_us");
            std::printf("  %-20s kept %8.1f  dropped %8.1f  saves %8.1f (%.2fx)\n", name + 3, k, d,
                        d - k, d / k);
        }
    }

protected:
    std::string Key(const Run& run) const override { return run.run_name.function_name; }
};

} // namespace

int main(int argc, char** argv) {
    TPairReporter reporter;
    return RunWindowBenchmarks(argc, argv, reporter, [] {
        window.reset();
        input.reset();
    });
}
