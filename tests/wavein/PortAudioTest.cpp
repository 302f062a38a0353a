// The wave-input layer over real PortAudio and a private PulseAudio server. Started by
// with_pulse.sh, which brings up the server (or, for the no-server case, points the client at
// an empty runtime folder) and tells this program the tone's frequency (KV_TONE_HZ) and the
// server's process (KV_PULSE_PID); or, for the ToneDevice cases, by with_tone_pcm.sh, which
// makes the tests' own ALSA tone device the only input and passes its settings in
// KV_TONE_PCM.
#include "platform/wavein/Device.h"
#include "platform/wavein/PortAudioDevice.h"
#include "platform/wavein/WaveIn.h"
#include "support/CountAllocations.h"
#include "support/ScopedSeam.h"
#include "tests/wavein/Capture.h"
#include "tests/wavein/SineFit.h"
#include "tests/wavein/Tap.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace wavein;

namespace {

#ifdef KELVARA_TEST_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// These cases are about PortAudio: the layer opens it even where a PulseAudio-protocol
// server runs (the program itself would ask the server directly).
class PortAudioOnly : public testing::Environment {
public:
    void SetUp() override { SetDeviceFactoryForTesting(&MakePortAudioDevice); }
    void TearDown() override { SetDeviceFactoryForTesting({}); }
};
[[maybe_unused]] testing::Environment* const portAudioOnly =
    testing::AddGlobalTestEnvironment(new PortAudioOnly);

// Opens the default input through PortAudio, whatever device the layer would try first.
struct Capture : BlockBuffer {
    const seam::Scoped portAudio{SetDeviceFactoryForTesting,
                                 DeviceFactory([] { return MakePortAudioDevice(); })};

    // Handles `count` data notices as the program does: look at the block, hand it back.
    // Returns the arrival times (ms) and strongest bins.
    void Blocks(int count, std::vector<qint64>& times, std::vector<int>& bins) {
        QElapsedTimer clock;
        clock.start();
        for (int n = 0; n < count; ++n) {
            ASSERT_TRUE(window.WaitFor(MM_WIM_DATA, static_cast<std::size_t>(n + 1), 5000))
                << "block " << n;
            times.push_back(clock.elapsed());
            ASSERT_EQ(window.notices.back().LParam, reinterpret_cast<messages::LPARAM>(&header));
            ASSERT_EQ(header.dwBytesRecorded, 2000u);
            // The block is analysed after the hand-back, so that the analysis (slow here)
            // does not lengthen the gaps that are being timed.
            const std::vector<int16_t> block = samples;
            ASSERT_EQ(waveInAddBuffer(hwi, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
            bins.push_back(StrongestBin(block.data()));
        }
    }
    // Opens and starts capture and takes `count` blocks, handing each back. Under a
    // sanitizer PortAudio's start (it opens every ALSA device, here each through the pulse
    // plugin, a connection to the server apiece) takes most of the open's 1.5 s, and on a
    // busy machine more: the cases that use this are about what follows an open, so there
    // the open is tried again, once the one given up has finished (until then the layer
    // says the sound system is still not answering), for up to 10 s. The open's limit
    // itself is the frozen-server cases' part, and a plain build opens at the first try.
    void OpenStartAndTake(int count) {
        MMRESULT rc = Open();
        if (kSanitized) {
            for (int n = 0; rc != MMSYSERR_NOERROR && n < 20; ++n) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                rc = Open();
            }
        }
        ASSERT_EQ(rc, MMSYSERR_NOERROR);
        Start();
        std::vector<qint64> times;
        std::vector<int> bins;
        Blocks(count, times, bins);
    }
};

// `slack`: how much longer than 50 ms a block may take on average.
void ExpectToneBlocksEvery50ms(bool convert, double slack) {
    const int hz = EnvInt("KV_TONE_HZ");
    ASSERT_GT(hz, 0) << "run through with_pulse.sh";
    const seam::Scoped conversion(SetPortAudioConversionForTesting, convert);
    Capture c;
    ASSERT_EQ(c.Open(), MMSYSERR_NOERROR);
    c.Start();
    std::vector<qint64> times;
    std::vector<int> bins;
    // The server's sink takes a second or more (on a loaded machine) to run steadily; the
    // first blocks come late, so only the last 30 are timed.
    c.Blocks(80, times, bins);
    c.CheckedStop();
    if (testing::Test::HasFatalFailure()) {
        return;
    }
    const std::size_t first = times.size() - 30;
    std::vector<qint64> gaps;
    for (std::size_t i = first + 1; i < times.size(); ++i) {
        gaps.push_back(times[i] - times[i - 1]);
    }
    std::sort(gaps.begin(), gaps.end());
    const qint64 median = gaps[gaps.size() / 2];
    std::string all;
    for (std::size_t i = 1; i < times.size(); ++i) {
        all += std::to_string(times[i] - times[i - 1]) + " ";
    }
    std::printf("gaps (ms): %s\n", all.c_str());
    EXPECT_GE(median, 40);
    EXPECT_LE(median, 50 + static_cast<qint64>(slack));
    const qint64 span = times.back() - times[first];
    const double mean = static_cast<double>(span) / 29.0;
    EXPECT_GE(mean, 45.0) << "blocks over " << span << " ms";
    EXPECT_LE(mean, 50.0 + slack) << "blocks over " << span << " ms";
    for (std::size_t i = first; i < bins.size(); ++i) {
        EXPECT_EQ(bins[i], hz / 20) << "block " << i;
    }
}

TEST(RealCapture, BlocksOf1000ArriveEvery50msWithTheTonesBin) {
    ExpectToneBlocksEvery50ms(false, 6.0);
}

TEST(RealCapture, ConvertedFromTheDevicesOwnRateTheyCarryTheToneToo) {
    ExpectToneBlocksEvery50ms(true, 6.0);
}

// A counter through PortAudio and ALSA's pulse plugin (nothing converts it), every block
// through the exact tap: each is exact inside, and on average blocks follow each other by
// 50 ms and the time of the samples missing between them (the buffer's time away), to within
// 1 ms, at 19.6 blocks a second or more.
TEST(RealCapture, TheCounterIsExactInsideEveryBlockAndTheGapsAreTheTimeAway) {
    const char* signal = std::getenv("KV_TONE_HZ");
    ASSERT_TRUE(signal != nullptr && std::string(signal) == "counter")
        << "run through with_pulse.sh with the counter";
    Capture c;
    ASSERT_EQ(c.Open(), MMSYSERR_NOERROR);
    c.Start();
    Tap tap;
    for (std::size_t n = 0; n < 220; ++n) {
        ASSERT_TRUE(c.window.WaitFor(MM_WIM_DATA, n + 1, 5000)) << "block " << n;
        tap.Copy(c.samples.data(), c.samples.size());
        ASSERT_EQ(waveInAddBuffer(c.hwi, &c.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    c.CheckedStop();
    const TapFigures f(tap, 20, true);
    std::printf("%.2f blocks/s, mean period %.2f ms, longest %.1f ms; missing between blocks "
                "%.2f ms on average, %.2f at most; %zu broken blocks\n",
                f.blocksPerSecond, f.meanPeriodMs, f.longestPeriodMs, f.meanGapMs, f.longestGapMs,
                f.broken);
    EXPECT_EQ(f.broken, 0u) << f.breaks;
    EXPECT_GE(f.blocksPerSecond, 19.6) << f.periods;
    EXPECT_NEAR(f.meanPeriodMs, 50.0 + f.meanGapMs, 1.0) << f.periods;
}

TEST(RealCapture, ServerGoneDuringCaptureStopsTheBlocksAndNothingHangs) {
    const int pid = EnvInt("KV_PULSE_PID");
    ASSERT_GT(pid, 0) << "run through with_pulse.sh";
    Capture c;
    ASSERT_NO_FATAL_FAILURE(c.OpenStartAndTake(25));
    testing::internal::CaptureStderr();
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    c.window.Settle(500); // a block on its way may still come
    const std::size_t seen = c.window.Count(MM_WIM_DATA);
    if (seen > 25) {
        EXPECT_EQ(waveInAddBuffer(c.hwi, &c.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    c.window.Settle(500);
    EXPECT_LE(c.window.Count(MM_WIM_DATA), seen + 1) << "the blocks stop";
    EXPECT_LT(c.Stop(), 2000);
    // Nothing of ours on standard error. PortAudio's ALSA host writes a few lines of its own
    // when its stream fails, through a debug print that its shared library gives no way to
    // redirect; these, and only these, may appear.
    const std::string err = testing::internal::GetCapturedStderr();
    std::istringstream lines(err);
    std::string line;
    int portAudioLines = 0;
    while (std::getline(lines, line)) {
        EXPECT_TRUE(line.rfind("Expression '", 0) == 0 &&
                    line.find("' failed in 'src/hostapi/alsa/pa_linux_alsa.c', line: ") !=
                        std::string::npos)
            << line;
        ++portAudioLines;
    }
    std::printf("PortAudio wrote %d lines\n", portAudioLines);
    EXPECT_LE(portAudioLines, 3);
}

TEST(RealCapture, NoServerFailsFastWithItsCode) {
    Capture c;
    ExpectOpenFailsFast(c, "");
}

// A program that ends while PortAudio is still stuck in an open against a frozen server ends
// with its own status, also when the server goes on just then and the stuck open with it,
// loading ALSA's plugins while the process exits. Each round is a program of its own.
TEST(RealCapture, ExitWhileAnOpenIsStuckEndsWithItsStatus) {
    const int pid = EnvInt("KV_PULSE_PID");
    ASSERT_GT(pid, 0) << "run through with_pulse.sh";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int round = 0; round < 4; ++round) {
        EXPECT_EXIT(
            {
                ::kill(pid, SIGSTOP);
                Capture c;
                const MMRESULT rc = c.Open();
                ::kill(pid, SIGCONT);
                std::exit(rc == MMSYSERR_NOERROR ? 1 : 7);
            },
            testing::ExitedWithCode(7), "")
            << "round " << round;
    }
    ::kill(pid, SIGCONT);
}

TEST(RealCapture, FrozenServerFailsWithinTwoSecondsAndTheLoopRuns) {
    const int pid = EnvInt("KV_PULSE_PID");
    ASSERT_GT(pid, 0) << "run through with_pulse.sh";
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    Capture c;
    QElapsedTimer clock;
    clock.start();
    testing::internal::CaptureStderr();
    const MMRESULT rc = c.Open();
    const std::string err = testing::internal::GetCapturedStderr();
    const qint64 took = clock.elapsed();
    // The loop still turns, and a second try does not wait on the stuck one.
    c.window.Settle(50);
    clock.restart();
    Capture again;
    testing::internal::CaptureStderr();
    const MMRESULT rc2 = again.Open();
    testing::internal::GetCapturedStderr();
    const qint64 took2 = clock.elapsed();
    ::kill(pid, SIGCONT);
    EXPECT_NE(rc, MMSYSERR_NOERROR);
    EXPECT_LT(took, 2000);
    EXPECT_NE(err.find("the default sound input could not be opened: "), std::string::npos) << err;
    EXPECT_NE(rc2, MMSYSERR_NOERROR);
    EXPECT_LT(took2, 100);
}

} // namespace

namespace {

TEST(RealCapture, ServerFrozenDuringCaptureStillClosesWithinTwoSeconds) {
    const int pid = EnvInt("KV_PULSE_PID");
    ASSERT_GT(pid, 0) << "run through with_pulse.sh";
    Capture c;
    ASSERT_NO_FATAL_FAILURE(c.OpenStartAndTake(25));
    ExpectStopWithinTwoSecondsOfAFreeze(c, pid, 25);
}

} // namespace

// ---- Against the tests' own ALSA tone device (with_tone_pcm.sh) ----------------------------

namespace {

// A number among the device's settings ("rate 48000 channels 2 tone 10"), or `otherwise`.
double ToneSetting(const std::string& key, double otherwise) {
    const char* fields = std::getenv("KV_TONE_PCM");
    std::istringstream in(fields != nullptr ? fields : "");
    std::string k;
    double v = 0.0;
    while (in >> k >> v) {
        if (k == key) {
            return v;
        }
    }
    return otherwise;
}

std::atomic<long> callbacksWatched{0};
// Milliseconds that the next callback is to sleep before its work: a callback thread that the
// machine does not run for that long.
std::atomic<int> stallNextCallbackMs{0};

void WatchCallbacks(bool inside) {
    if (inside) {
        callbacksWatched.fetch_add(1, std::memory_order_relaxed);
        if (const int ms = stallNextCallbackMs.exchange(0); ms > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
        allocations::Watch();
    } else {
        allocations::Unwatch();
    }
}

// One block as the test saw it: when its notice came, when it was handed back, its samples.
struct Block {
    qint64 noticeUs = 0;
    qint64 handedBackUs = 0;
    std::vector<int16_t> samples;
};

// Opens the default input through PortAudio (never another device), starts it and handles
// `count` blocks as the program does: copy, hand back, then look.
class ToneCapture : public BlockBuffer {
public:
    const seam::Scoped portAudio{SetDeviceFactoryForTesting,
                                 DeviceFactory([] { return MakePortAudioDevice(); })};
    const seam::Scoped probe{SetPortAudioCallbackProbeForTesting, &WatchCallbacks};

    void OpenAndStart() {
        ASSERT_EQ(Open(), MMSYSERR_NOERROR);
        ASSERT_NO_FATAL_FAILURE(Queue());
        clock.start();
        ASSERT_EQ(waveInStart(hwi), MMSYSERR_NOERROR);
    }

    void Take(std::size_t count, std::vector<Block>& blocks) {
        for (std::size_t n = 0; n < count; ++n) {
            ++noticesWanted;
            ASSERT_TRUE(window.WaitFor(MM_WIM_DATA, noticesWanted, 5000)) << "block " << n;
            Block b;
            b.noticeUs = clock.nsecsElapsed() / 1000;
            ASSERT_EQ(header.dwBytesRecorded, 2000u);
            b.samples = samples;
            b.handedBackUs = clock.nsecsElapsed() / 1000;
            ASSERT_EQ(waveInAddBuffer(hwi, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
            blocks.push_back(std::move(b));
        }
    }

    void Restart() {
        ASSERT_EQ(waveInReset(hwi), MMSYSERR_NOERROR);
        ASSERT_TRUE(window.WaitFor(MM_WIM_DATA, ++noticesWanted, 1000)) << "the reset's notice";
        ASSERT_EQ(waveInAddBuffer(hwi, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveInStart(hwi), MMSYSERR_NOERROR);
    }

    QElapsedTimer clock;
    std::size_t noticesWanted = 0;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// `count` blocks from a device that records only at `rate` Hz: the conversion hands the
// blocks over as steadily as a device at 20000 Hz would. The tone (10 Hz: one cycle per
// 2000 frames) is followed from block to block: each block is one clean stretch of it (no
// splice inside), and the frames lost between two blocks are those of the time the buffer
// was away (its notice's way to the handler and the hand-back); never the odd counts of a
// converter's burst cut off at the buffer's end. On average the period is 50 ms and that
// time, the callback allocates nothing and nothing overruns.
//
// The time the buffer was away is measured, not assumed. The phases place every block on
// the device's own time line (frame s of the device is recorded at T0 + s / 20 ms), and a
// frame cannot be noticed before it was recorded: the notice of a block ending with frame e
// came `lag` = notice - T0 - e / 20 ms after that frame, and the frames lost after it are at
// most those of lag and the hand-back. T0 is unknown, but the lag of each block is known
// relative to the smallest lag of the blocks before it, whose own way (a prompt notice at
// least once, and a callback's 10 ms of frames that reach the buffer in one piece) the
// allowance of 200 frames covers. A loaded machine that delays a notice lengthens the lag
// measured; frames dropped by the conversion advance the time line without lag, and are
// seen.
void ExpectConvertedBlocksWholeAndSteady(double rate, std::size_t count) {
    const double hz = ToneSetting("tone", 0);
    ASSERT_EQ(ToneSetting("rate", 0), rate) << "run through with_tone_pcm.sh";
    ASSERT_GT(hz, 0);
    const long allocationsBefore = allocations::Counted();
    ToneCapture c;
    ASSERT_NO_FATAL_FAILURE(c.OpenAndStart());
    std::vector<Block> blocks;
    c.Take(count, blocks);
    const uint64_t overflows = InputOverflows(c.hwi);
    c.CheckedStop();
    const long allocated = allocations::Counted() - allocationsBefore;
    ASSERT_FALSE(testing::Test::HasFatalFailure());

    const double w = 2.0 * M_PI * hz / 20000.0;
    std::vector<double> periods;
    std::vector<long> lost;
    int splices = 0;
    int odd = 0;
    // Block n-1's first frame on the device's time line (block 1 starts at 0), its notice's
    // lag relative to T0 + that frame's time, and the smallest lag so far, in microseconds.
    long first = 0;
    double lagUs = static_cast<double>(blocks[1].noticeUs) - 999.0 * 50.0;
    double leastLagUs = lagUs;
    qint64 worstHeldUs = 0;
    double worstLateUs = 0;
    for (std::size_t n = 1; n < blocks.size(); ++n) {
        // (The first block is the subject of FirstBlockAfterEveryStartIsAllInput.)
        const SineFit fit = FitSine(blocks[n].samples.data(), 0, 1000, hz);
        if (fit.residual > 100.0) {
            ++splices;
            std::printf("block %zu: residual %.1f\n", n, fit.residual);
        }
        if (n >= 2) {
            const SineFit prev = FitSine(blocks[n - 1].samples.data(), 0, 1000, hz);
            const double d = (fit.phase - prev.phase) / w - 1000.0;
            const double wrapped = d - 2000.0 * std::floor((d + 200.0) / 2000.0);
            const long frames = std::lround(wrapped);
            lost.push_back(frames);
            // The hand-back's time, the notice's lag beyond the least, and the 200 frames of
            // the least lag's own way.
            const qint64 heldUs = blocks[n - 1].handedBackUs - blocks[n - 1].noticeUs;
            const double lateUs = lagUs - leastLagUs;
            worstHeldUs = std::max(worstHeldUs, heldUs);
            worstLateUs = std::max(worstLateUs, lateUs);
            if (frames < -1 || static_cast<double>(frames) >
                                   200.0 + static_cast<double>(heldUs) / 50.0 + lateUs / 50.0) {
                ++odd;
                std::printf("block %zu: %ld frames lost, held %lld us, notice %.0f us later "
                            "than the most prompt before it\n",
                            n, frames, static_cast<long long>(heldUs), lateUs);
            }
            first += 1000 + frames;
            lagUs =
                static_cast<double>(blocks[n].noticeUs) - static_cast<double>(first + 999) * 50.0;
            leastLagUs = std::min(leastLagUs, lagUs);
        }
        periods.push_back(static_cast<double>(blocks[n].noticeUs - blocks[n - 1].noticeUs) /
                          1000.0);
    }
    std::vector<double> lostSorted(lost.begin(), lost.end());
    std::printf("frames lost between blocks: median %.0f, max %.0f; periods median %.2f ms, "
                "%.1f..%.1f\n",
                Median(lostSorted), *std::max_element(lostSorted.begin(), lostSorted.end()),
                Median(periods), *std::min_element(periods.begin(), periods.end()),
                *std::max_element(periods.begin(), periods.end()));
    std::printf("longest hand-back %lld us; latest notice %.0f us after the most prompt\n",
                static_cast<long long>(worstHeldUs), worstLateUs);
    EXPECT_EQ(splices, 0) << "blocks with a splice inside";
    EXPECT_EQ(odd, 0) << "gaps of other than the chunks the hand-back explains";
    const double meanLostMs =
        std::accumulate(lost.begin(), lost.end(), 0.0) / static_cast<double>(lost.size()) / 20.0;
    const double meanPeriod = static_cast<double>(blocks.back().noticeUs - blocks[1].noticeUs) /
                              1000.0 / static_cast<double>(count - 2);
    EXPECT_NEAR(meanPeriod, 50.0 + meanLostMs, 1.0);
    EXPECT_NEAR(Median(periods), 50.0, 1.0);
    const auto steady = std::count_if(periods.begin(), periods.end(),
                                      [](double p) { return std::fabs(p - 50.0) <= 10.0; });
    EXPECT_GE(steady, static_cast<long>(static_cast<double>(periods.size()) * 0.95))
        << "periods within 10 ms of 50";
    EXPECT_EQ(overflows, 0u);
    EXPECT_GE(callbacksWatched.load(), static_cast<long>(count * 5 - 100))
        << "a callback every 10 ms";
    if (allocations::Works()) {
        EXPECT_EQ(allocated, 0) << "allocations in PortAudio's callback";
    }
}

} // namespace

// A minute at 48000 Hz in stereo.
TEST(ToneDevice, ConvertedFrom48kHzStereoForAMinuteBlocksAreWholeAndSteady) {
    ExpectConvertedBlocksWholeAndSteady(48000, 1200);
}

// Ten seconds at 44100 Hz in stereo: 441 frames in, 200 out, every callback.
TEST(ToneDevice, ConvertedFrom44100HzStereoBlocksAreWholeAndSteady) {
    ExpectConvertedBlocksWholeAndSteady(44100, 200);
}

// A device that PortAudio takes for 20000 Hz but that runs at 20180 Hz: the frames are
// converted from the stream's actual rate, so a 4000 Hz tone reads as 4000 Hz (bin 200) and
// not as 3964 Hz (bin 198).
TEST(ToneDevice, RateWithinOnePercentOfTheWantedIsConvertedToo) {
    const double hz = ToneSetting("tone", 0);
    ASSERT_EQ(ToneSetting("rate", 0), 20180) << "run through with_tone_pcm.sh";
    ToneCapture c;
    ASSERT_NO_FATAL_FAILURE(c.OpenAndStart());
    std::vector<Block> blocks;
    c.Take(20, blocks);
    c.CheckedStop();
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    for (std::size_t n = 2; n < blocks.size(); ++n) {
        EXPECT_EQ(StrongestBin(blocks[n].samples.data()), std::lround(hz / 20)) << "block " << n;
        const SineFit fit = FitSine(blocks[n].samples.data(), 0, 1000, hz);
        EXPECT_LT(fit.residual, 0.02 * fit.amplitude) << "block " << n;
    }
}

// After a reset and a new start, the first block holds nothing of the tone from before the
// stop (the device plays the next tone after each stop: 1000 Hz, then 3000 Hz).
TEST(ToneDevice, FirstBlockAfterARestartHoldsNothingFromBeforeTheStop) {
    const double first = ToneSetting("tone", 0);
    const double next = first + ToneSetting("step", 0);
    ASSERT_GT(next, first) << "run through with_tone_pcm.sh with a step";
    ToneCapture c;
    ASSERT_NO_FATAL_FAILURE(c.OpenAndStart());
    std::vector<Block> before;
    c.Take(10, before);
    ASSERT_NO_FATAL_FAILURE(c.Restart());
    std::vector<Block> after;
    c.Take(3, after);
    c.CheckedStop();
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    const int oldBin = static_cast<int>(first / 20);
    const int newBin = static_cast<int>(next / 20);
    EXPECT_GT(BinMagnitude(before.back().samples.data(), oldBin), 1e6);
    for (std::size_t n = 0; n < after.size(); ++n) {
        const double old = BinMagnitude(after[n].samples.data(), oldBin);
        const double fresh = BinMagnitude(after[n].samples.data(), newBin);
        // (The onset of the new tone in the first block spreads a little, 0.6 %, everywhere.)
        EXPECT_LT(old, 0.02 * fresh) << "block " << n << " after the restart";
    }
}

// The first block after every start, through the exact tap (the copy the handler takes),
// holds only converted input: the tone from its first sample on. Before, the converter's
// priming silence reached the buffer: 13 ms of zeros and near-zeros began every first block.
TEST(ToneDevice, FirstBlockAfterEveryStartIsAllInput) {
    const double hz = ToneSetting("tone", 0);
    const double amplitude = ToneSetting("amplitude", 12000);
    ASSERT_GT(hz, 0) << "run through with_tone_pcm.sh";
    ToneCapture c;
    ASSERT_NO_FATAL_FAILURE(c.OpenAndStart());
    for (int start = 0; start < 5; ++start) {
        if (start > 0) {
            ASSERT_NO_FATAL_FAILURE(c.Restart());
        }
        std::vector<Block> blocks;
        c.Take(1, blocks);
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        const std::vector<int16_t>& s = blocks[0].samples;
        // A cycle of the tone in the first 20 samples (1 ms)...
        const int loudest =
            std::abs(*std::max_element(s.begin(), s.begin() + 20, [](int16_t a, int16_t b) {
                return std::abs(a) < std::abs(b);
            }));
        EXPECT_GT(loudest, amplitude / 2) << "start " << start;
        // ...and one clean sine from the end of that millisecond, in which the converter's
        // filter rings in the tone's abrupt onset, to the end of the block.
        const SineFit fit = FitSine(s.data(), 20, 1000, hz);
        EXPECT_NEAR(fit.amplitude, amplitude, 0.02 * amplitude) << "start " << start;
        EXPECT_LT(fit.residual, 0.02 * amplitude) << "start " << start;
    }
    c.CheckedStop();
}

// Overruns that the device reports are counted, and capture goes on after each, with no block
// that joins the sound from before and after the hole.
TEST(ToneDevice, OverrunsAreCountedAndCaptureGoesOn) {
    const double every = ToneSetting("overrun", 0);
    ASSERT_GT(every, 0) << "run through with_tone_pcm.sh with overruns";
    ToneCapture c;
    ASSERT_NO_FATAL_FAILURE(c.OpenAndStart());
    std::vector<Block> blocks;
    c.Take(60, blocks); // 3 s
    const uint64_t overflows = InputOverflows(c.hwi);
    c.CheckedStop();
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    const double seconds =
        static_cast<double>(blocks.back().noticeUs - blocks.front().noticeUs) / 1e6;
    const double expected = seconds * ToneSetting("rate", 0) / every;
    std::printf("%llu overruns in %.1f s\n", static_cast<unsigned long long>(overflows), seconds);
    EXPECT_GE(overflows, static_cast<uint64_t>(expected) - 1);
    EXPECT_LE(overflows, static_cast<uint64_t>(expected) + 2);
    EXPECT_EQ(InputOverflows(nullptr), 0u);
    // Each hole restarts the device's tone at phase 0: the block after it starts at the
    // join (its first frames carry the converter's smear of the jump) and holds no join inside.
    const double hz = ToneSetting("tone", 0);
    int joined = 0;
    for (std::size_t n = 1; n < blocks.size(); ++n) {
        const SineFit fit = FitSine(blocks[n].samples.data(), 20, 1000, hz);
        if (fit.residual > 20.0) {
            ++joined;
            std::printf("block %zu: residual %.1f\n", n, fit.residual);
        }
    }
    EXPECT_EQ(joined, 0) << "blocks with a join of two stretches after their first millisecond";
}

// The buffering below PortAudio, about 0.1 s, covers a callback thread that does not run for
// 60 ms: nothing overruns. One held up for 250 ms overruns, and that is counted; capture goes
// on after it.
TEST(ToneDevice, BufferingCoversAStalledCallbackAndALongerStallIsCounted) {
    ASSERT_GT(ToneSetting("rate", 0), 0) << "run through with_tone_pcm.sh";
    ToneCapture c;
    ASSERT_NO_FATAL_FAILURE(c.OpenAndStart());
    std::vector<Block> blocks;
    c.Take(10, blocks);
    stallNextCallbackMs = 60;
    c.Take(10, blocks);
    const uint64_t afterShort = InputOverflows(c.hwi);
    stallNextCallbackMs = 250;
    c.Take(10, blocks);
    const uint64_t afterLong = InputOverflows(c.hwi);
    c.CheckedStop();
    EXPECT_EQ(afterShort, 0u);
    EXPECT_EQ(afterLong, 1u);
}
