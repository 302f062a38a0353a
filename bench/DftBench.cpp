// The spectrum stage of one block, three ways, measured in one run:
//   TableLoop  the plain per-bin loop over the 32-bit tables with a wrapping 32-bit
//              accumulator, CosSum and SinSum for bins 0..255;
//   Fftw       FFTW's 1000-point real FFT (FFTW_MEASURE) and the 256 magnitudes;
//   Engine     a new block written into TDFT::Samples, then CosSum and SinSum for bins
//              0..255 in that order (the work of one spectrum plot);
// and TDFT::FillTables. After the table the program prints each engine figure as a ratio to
// the references of the same run.
#include "analysis/UnitDFT.h"
#include "bench/MedianReporter.h"
#include "support/DftEngine.h"
#include "support/ScopedSeam.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int BlockCount = 16; // blocks cycled through, so that every iteration is a new block

// A tone at bin 37 plus noise. Loud blocks use the whole 16-bit range (the extremes
// included); typical ones stay within about a quarter of it.
std::vector<std::vector<int32_t>> MakeBlocks(bool loud) {
    std::vector<std::vector<int32_t>> blocks(BlockCount, std::vector<int32_t>(1000));
    uint32_t seed = loud ? 7u : 11u;
    const double amp = loud ? 30000.0 : 6000.0;
    const int noise = loud ? 2768 : 2000;
    for (auto& b : blocks) {
        for (int j = 0; j < 1000; ++j) {
            seed = seed * 1664525u + 1013904223u;
            const int n = static_cast<int>(seed >> 16) % (2 * noise + 1) - noise;
            const double v = amp * std::sin(6.283185307179586 * 37 * j / 1000.0) + n;
            b[j] = static_cast<int32_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, v))));
        }
        if (loud) {
            b[10] = -32768;
            b[990] = 32767;
        }
    }
    return blocks;
}

// The plain table loop, as the engine was first written: for each bin a 32-bit accumulator that
// wraps, over the 32-bit tables, divided by Scale * Scale in extended precision.
void TableLoopSums(const TDFT& e, const int32_t* samples, double* cosOut, double* sinOut) {
    const auto d = static_cast<long double>(e.Scale * e.Scale);
    for (int bin = 0; bin < 256; ++bin) {
        uint32_t acc = 0;
        for (uint16_t j = 0; j < 1000; ++j) {
            acc += static_cast<uint32_t>(samples[j]) * static_cast<uint32_t>(e.CosTable[j][bin]);
        }
        cosOut[bin] = static_cast<double>(static_cast<int32_t>(acc) / d);
        acc = 0;
        for (uint16_t j = 0; j < 1000; ++j) {
            acc += static_cast<uint32_t>(samples[j]) * static_cast<uint32_t>(e.SinTable[j][bin]);
        }
        sinOut[bin] = static_cast<double>(static_cast<int32_t>(acc) / d);
    }
}

void BM_TableLoop(benchmark::State& state) {
    const TDFT& e = Engine();
    const auto blocks = MakeBlocks(state.range(0) != 0);
    double c[256];
    double s[256];
    int n = 0;
    for (auto _ : state) {
        TableLoopSums(e, blocks[n++ % BlockCount].data(), c, s);
        benchmark::DoNotOptimize(c);
        benchmark::DoNotOptimize(s);
        benchmark::ClobberMemory();
    }
}

void BM_Fftw(benchmark::State& state) {
    const auto blocks = MakeBlocks(state.range(0) != 0);
    double* in = fftw_alloc_real(1000);
    fftw_complex* out = fftw_alloc_complex(501);
    const fftw_plan plan = fftw_plan_dft_r2c_1d(1000, in, out, FFTW_MEASURE);
    double m[256];
    int n = 0;
    for (auto _ : state) {
        const std::vector<int32_t>& b = blocks[n++ % BlockCount];
        for (int j = 0; j < 1000; ++j) {
            in[j] = b[j];
        }
        fftw_execute(plan);
        for (int k = 0; k < 256; ++k) {
            m[k] = std::sqrt(out[k][0] * out[k][0] + out[k][1] * out[k][1]) / 1000.0;
        }
        benchmark::DoNotOptimize(m);
        benchmark::ClobberMemory();
    }
    fftw_destroy_plan(plan);
    fftw_free(out);
    fftw_free(in);
}

void EngineRun(benchmark::State& state, bool portable) {
    TDFT& e = Engine();
    const seam::Scoped path(e, &TDFT::SetPortableForTesting, portable);
    const auto blocks = MakeBlocks(state.range(0) != 0);
    double c[256];
    double s[256];
    int n = 0;
    for (auto _ : state) {
        const std::vector<int32_t>& b = blocks[n++ % BlockCount];
        for (int j = 0; j < 1000; ++j) {
            e.Samples[j] = b[j];
        }
        for (int bin = 0; bin < 256; ++bin) {
            c[bin] = e.CosSum(bin);
            s[bin] = e.SinSum(bin);
        }
        benchmark::DoNotOptimize(c);
        benchmark::DoNotOptimize(s);
        benchmark::ClobberMemory();
    }
    static const char* const names[] = {"none", "avx2-quads", "avx2-split", "portable", "scalar"};
    state.SetLabel(names[static_cast<int>(e.LastPath())]);
}

void BM_Engine(benchmark::State& state) {
    EngineRun(state, false);
}

void BM_EnginePortable(benchmark::State& state) {
    EngineRun(state, true);
}

void BM_FillTables(benchmark::State& state) {
    auto e = std::make_unique<TDFT>();
    for (auto _ : state) {
        e->FillTables();
        benchmark::DoNotOptimize(e->CosTable[999][255]);
        benchmark::ClobberMemory();
    }
}

// Arg 1: a loud block (whole 16-bit range); arg 0: a typical one.
BENCHMARK(BM_TableLoop)->ArgName("loud")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fftw)->ArgName("loud")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Engine)->ArgName("loud")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EnginePortable)->ArgName("loud")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FillTables)->Unit(benchmark::kMillisecond);

// The console table, then the ratios of this run's figures (medians when repeated).
class TRatioReporter : public TMedianReporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nRatios (same run):\n");
        for (const char* block : {"0", "1"}) {
            const auto get = [&](const std::string& n) {
                const TFigure* f = Find(n + "/loud:" + block);
                return f == nullptr ? 0.0 : f->Seconds * 1e9;
            };
            const double loop = get("BM_TableLoop");
            const double fftw = get("BM_Fftw");
            const double eng = get("BM_Engine");
            const double port = get("BM_EnginePortable");
            if (loop > 0 && fftw > 0 && eng > 0 && port > 0) {
                std::printf("  %s block: engine %.2f us: %.0fx faster than the table loop, "
                            "%.2fx the time of FFTW; portable path %.2f us: %.0fx, %.2fx\n",
                            block[0] == '1' ? "loud   " : "typical", eng / 1e3, loop / eng,
                            eng / fftw, port / 1e3, loop / port, port / fftw);
            }
        }
        if (const TFigure* fill = Find("BM_FillTables")) {
            std::printf("  FillTables: %.3f ms\n", fill->Seconds * 1e3);
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
