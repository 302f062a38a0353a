// The PortAudio device's rate converter, offline: what it releases per call, whether the
// sound comes through whole, what a reset forgets, and that a call never allocates.
#include "platform/wavein/RateConverter.h"
#include "support/CountAllocations.h"
#include "tests/wavein/SineFit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

using namespace wavein;

namespace {

struct Recorder final : FrameSink {
    std::vector<int16_t> frames;
    std::size_t calls = 0;
    void Deliver(const int16_t* f, std::size_t n) noexcept override {
        frames.insert(frames.end(), f, f + n);
        ++calls;
    }
    void Discontinuity() noexcept override { cuts.push_back(frames.size()); }
    std::vector<std::size_t> cuts; // frames delivered before each Discontinuity
};

// `frames` frames of a sine of `hz` at `rate`, on every one of `channels` channels, from
// sample `first` of the tone on.
std::vector<int16_t> Tone(double hz, double rate, int channels, std::size_t first,
                          std::size_t frames, double amplitude = 10000.0) {
    std::vector<int16_t> v(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
        const double s =
            amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(first + i) / rate);
        for (int c = 0; c < channels; ++c) {
            v[i * channels + c] = static_cast<int16_t>(std::lround(s));
        }
    }
    return v;
}

// Hands a stereo tone to the converter in the device's chunks of 480 frames.
void ProcessInChunks(RateConverter& conv, const std::vector<int16_t>& tone, FrameSink& sink) {
    for (std::size_t i = 0; i + 480 <= tone.size() / 2; i += 480) {
        conv.Process(tone.data() + i * 2, 480, sink);
    }
}

struct Case {
    double rate;
    int channels;
    std::size_t chunk; // the device's callback size
    std::size_t call;  // frames per call here
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.rate << " Hz, " << c.channels << " channels, chunk " << c.chunk << ", calls of "
        << c.call;
}

class RateConverterCases : public testing::TestWithParam<Case> {};

// Every call releases exactly the frames its input stands for, less the converter's delay
// (its silence, which stands for no input, is not handed on), and the tone comes out whole:
// one sine from the first frame on, in step with the input, with no frame lost or doubled
// anywhere (a single one would shift the phase of the rest by 18 degrees). No call allocates.
TEST_P(RateConverterCases, ReleasesOnScheduleAndKeepsEveryFrame) {
    const Case c = GetParam();
    std::string why;
    auto conv = RateConverter::Create(c.rate, 20000, c.channels, c.chunk, why);
    ASSERT_NE(conv, nullptr) << why;
    Recorder sink;
    sink.frames.reserve(20000 * 61);
    const std::size_t total = static_cast<std::size_t>(c.rate * 60); // a minute
    const std::vector<int16_t> in = Tone(1000.0, c.rate, c.channels, 0, total);
    const long allocationsBefore = allocations::Counted();
    const std::size_t delay = conv->Delay();
    std::size_t consumed = 0;
    std::size_t wrong = 0;
    while (consumed + c.call <= total) {
        allocations::Watch();
        conv->Process(in.data() + consumed * c.channels, c.call, sink);
        allocations::Unwatch();
        consumed += c.call;
        const auto due = static_cast<std::size_t>(
            std::floor(static_cast<double>(consumed) * (20000.0 / c.rate)));
        wrong += sink.frames.size() != (due > delay ? due - delay : 0) ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0u) << "calls that released other than their due";
    if (allocations::Works()) {
        EXPECT_EQ(allocations::Counted() - allocationsBefore, 0);
    }
    EXPECT_GT(delay, 0u);
    EXPECT_LT(delay, 1000u) << "under 50 ms";
    // The tone from the first frame on: past the few frames over which the filter rings in
    // the tone's abrupt onset, one sine to the end, in step with the input (to within a frame;
    // the tone repeats every 20 frames). The first frames are no silence.
    EXPECT_GT(*std::max_element(sink.frames.begin(), sink.frames.begin() + 20), 5000);
    const SineFit fit = FitSine(sink.frames.data(), 20, sink.frames.size(), 1000.0);
    EXPECT_NEAR(fit.amplitude, 10000.0, 100.0);
    EXPECT_LT(fit.residual, 20.0);
    const double lag = std::remainder(-fit.phase / (2.0 * M_PI) * 20.0, 20.0);
    EXPECT_LT(std::fabs(lag), 1.0);
}

INSTANTIATE_TEST_SUITE_P(DeviceRates, RateConverterCases,
                         testing::Values(Case{48000, 2, 480, 480}, Case{44100, 1, 441, 441},
                                         Case{22050, 1, 221, 221}, Case{20180, 1, 202, 202},
                                         Case{96000, 2, 960, 960},
                                         // Calls shorter and longer than the device's chunk.
                                         Case{48000, 1, 480, 100}, Case{48000, 1, 480, 1500}),
                         [](const testing::TestParamInfo<Case>& test) {
                             const Case& c = test.param;
                             return std::to_string(static_cast<int>(c.rate)) + "Hz_" +
                                    std::to_string(c.channels) + "ch_calls" +
                                    std::to_string(c.call);
                         });

// The sound before a reset never comes out after it: after the reset the converter releases
// the new tone only, from its first frame, with none of the old tone's frequency.
TEST(RateConverter, ResetForgetsTheSoundBefore) {
    std::string why;
    auto conv = RateConverter::Create(48000, 20000, 2, 480, why);
    ASSERT_NE(conv, nullptr) << why;
    Recorder sink;
    const std::vector<int16_t> before = Tone(1000.0, 48000, 2, 0, 48000);
    ProcessInChunks(*conv, before, sink);
    conv->Reset();
    Recorder after;
    const std::vector<int16_t> next = Tone(3000.0, 48000, 2, 0, 24000);
    ProcessInChunks(*conv, next, after);
    ASSERT_GE(after.frames.size(), 2000u);
    const SineFit old = FitSine(after.frames.data(), 0, 2000, 1000.0);
    const SineFit fresh = FitSine(after.frames.data(), 20, 2000, 3000.0);
    EXPECT_LT(old.amplitude, 20.0);
    EXPECT_NEAR(fresh.amplitude, 10000.0, 100.0);
    EXPECT_LT(fresh.residual, 20.0);
}

} // namespace

namespace {

// A hole in the input (frames lost, so the tone jumps by a quarter cycle) is told to the sink
// where it comes out of the converter: the frames before that point are the sound before the
// hole, those after it the sound after, each one clean stretch of the tone outside the few
// milliseconds over which the converter's filter smears the join. Told at once instead, 20 ms
// early, a buffer that starts over there would still begin with sound from before the hole.
TEST(RateConverter, AHoleIsToldWhereItComesOut) {
    std::string why;
    auto conv = RateConverter::Create(48000, 20000, 2, 480, why);
    ASSERT_NE(conv, nullptr) << why;
    Recorder sink;
    const std::vector<int16_t> before = Tone(1000.0, 48000, 2, 0, 24000);
    const std::vector<int16_t> after = Tone(1000.0, 48000, 2, 12, 24000); // 12 of 48: 90 deg
    ProcessInChunks(*conv, before, sink);
    conv->Discontinuity();
    EXPECT_TRUE(sink.cuts.empty()) << "not before the hole comes out";
    ProcessInChunks(*conv, after, sink);
    ASSERT_EQ(sink.cuts.size(), 1u);
    const std::size_t cut = sink.cuts[0];
    EXPECT_EQ(cut, 10000u) << "0.5 s of input before the hole";
    const int16_t* out = sink.frames.data();
    const SineFit old = FitSine(out, cut - 400, cut - 200, 1000.0);
    const SineFit fresh = FitSine(out, cut + 200, cut + 400, 1000.0);
    const SineFit across = FitSine(out, cut - 400, cut + 400, 1000.0);
    EXPECT_LT(old.residual, 20.0);
    EXPECT_LT(fresh.residual, 20.0);
    EXPECT_GT(across.residual, 1000.0) << "the join is inside";
    EXPECT_NEAR(std::remainder(fresh.phase - old.phase - M_PI / 2, 2 * M_PI), 0.0, 0.05);
}

} // namespace
