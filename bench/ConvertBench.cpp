// The PortAudio device's rate conversion (platform/wavein/RateConverter.h): one 10-ms callback
// of a device that cannot record at 20000 Hz, converted and handed on, for the device rates
// met in practice. Each benchmark's time is that of one callback (10 ms of sound), and its
// `realtime` counter the seconds of sound converted per second of work: the share of one core
// that the conversion takes while it runs is 1 / realtime (4 us per 10 ms is 0.04 %).
// Plain Google Benchmark output; run it pinned to a core for steady figures:
//
//     taskset -c 2 build/bench/kelvara_bench_convert --benchmark_repetitions=5
#include "platform/wavein/RateConverter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

struct Discard final : wavein::FrameSink {
    std::size_t frames = 0;
    void Deliver(const int16_t*, std::size_t n) noexcept override { frames += n; }
    void Discontinuity() noexcept override {}
};

void Convert(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    const int channels = static_cast<int>(state.range(1));
    const auto chunk = static_cast<std::size_t>(std::lround(rate / 100));
    std::string why;
    auto converter = wavein::RateConverter::Create(rate, 20000, channels, chunk, why);
    if (converter == nullptr) {
        state.SkipWithError(why.c_str());
        return;
    }
    // One second of a tone, cycled through.
    std::vector<int16_t> second(static_cast<std::size_t>(rate) * channels);
    for (std::size_t i = 0; i < second.size(); ++i) {
        second[i] = static_cast<int16_t>(std::lround(
            8000 * std::sin(2 * M_PI * 1000 * static_cast<double>(i / channels) / rate)));
    }
    Discard sink;
    std::size_t at = 0;
    for (auto _ : state) {
        if (at + chunk > static_cast<std::size_t>(rate)) {
            at = 0;
        }
        converter->Process(second.data() + at * channels, chunk, sink);
        at += chunk;
    }
    benchmark::DoNotOptimize(sink.frames);
    state.counters["realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) *
                                                        static_cast<double>(chunk) / rate,
                                                    benchmark::Counter::kIsRate);
}

BENCHMARK(Convert)
    ->ArgNames({"rate", "channels"})
    ->Args({48000, 2})
    ->Args({44100, 2})
    ->Args({96000, 2})
    ->Args({22050, 1})
    ->Args({20180, 1});

} // namespace

BENCHMARK_MAIN();
