// The wave-input layer over real PortAudio and a private PulseAudio server. Started by
// with_pulse.sh, which brings up the server (or, for the no-server case, points the client at
// an empty runtime folder) and tells this program the tone's frequency (KV_TONE_HZ) and the
// server's process (KV_PULSE_PID).
#include "platform/wavein/Device.h"
#include "platform/wavein/PortAudioDevice.h"
#include "platform/wavein/WaveIn.h"
#include "tests/support/ScopedSeam.h"
#include "tests/wavein/Notices.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <vector>

using namespace wavein;

namespace {

// These cases are about PortAudio: the layer opens it even where a PulseAudio-protocol
// server runs (the program itself would ask the server directly).
class PortAudioOnly : public testing::Environment {
public:
    void SetUp() override { SetDeviceFactoryForTesting(&MakePortAudioDevice); }
    void TearDown() override { SetDeviceFactoryForTesting({}); }
};
[[maybe_unused]] testing::Environment* const portAudioOnly =
    testing::AddGlobalTestEnvironment(new PortAudioOnly);

int EnvInt(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::atoi(v) : 0;
}

// The strongest of the 256 bins of a 1000-sample block (bin k: k cycles per block).
int StrongestBin(const int16_t* s) {
    int best = 0;
    double bestMag = -1.0;
    for (int k = 0; k < 256; ++k) {
        double c = 0.0;
        double d = 0.0;
        for (int i = 0; i < 1000; ++i) {
            const double a = 2.0 * M_PI * k * i / 1000.0;
            c += s[i] * std::cos(a);
            d += s[i] * std::sin(a);
        }
        const double mag = std::hypot(c, d);
        if (mag > bestMag) {
            bestMag = mag;
            best = k;
        }
    }
    return best;
}

struct Capture {
    NoticeRecorder window;
    std::vector<int16_t> samples = std::vector<int16_t>(1000);
    WAVEHDR header;
    HWAVEIN hwi = nullptr;

    MMRESULT Open() {
        const WAVEFORMATEX f = Format20k();
        return waveInOpen(&hwi, WAVE_MAPPER, &f, window.Callback(), 0, CALLBACK_WINDOW);
    }
    void Start() {
        header.lpData = reinterpret_cast<char*>(samples.data());
        header.dwBufferLength = 2000;
        header.dwFlags = WHDR_BEGINLOOP;
        ASSERT_EQ(waveInPrepareHeader(hwi, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveInAddBuffer(hwi, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveInStart(hwi), MMSYSERR_NOERROR);
    }
    // Handles `count` data notices as the program does: look at the block, hand it back.
    // Returns the arrival times (ms) and strongest bins.
    void Blocks(int count, std::vector<qint64>& times, std::vector<int>& bins) {
        QElapsedTimer clock;
        clock.start();
        for (int n = 0; n < count; ++n) {
            ASSERT_TRUE(window.WaitFor(MM_WIM_DATA, static_cast<std::size_t>(n + 1), 5000))
                << "block " << n;
            times.push_back(clock.elapsed());
            ASSERT_EQ(window.notices.back().LParam, reinterpret_cast<ui::LPARAM>(&header));
            ASSERT_EQ(header.dwBytesRecorded, 2000u);
            // The block is analysed after the hand-back, so that the analysis (slow here)
            // does not lengthen the gaps that are being timed.
            const std::vector<int16_t> block = samples;
            ASSERT_EQ(waveInAddBuffer(hwi, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
            bins.push_back(StrongestBin(block.data()));
        }
    }
    // Opens and starts capture and takes `count` blocks, handing each back.
    void OpenStartAndTake(int count) {
        ASSERT_EQ(Open(), MMSYSERR_NOERROR);
        Start();
        std::vector<qint64> times;
        std::vector<int> bins;
        Blocks(count, times, bins);
    }
    void Stop() {
        EXPECT_EQ(waveInReset(hwi), MMSYSERR_NOERROR);
        EXPECT_EQ(waveInUnprepareHeader(hwi, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        EXPECT_EQ(waveInClose(hwi), MMSYSERR_NOERROR);
    }
};

// `slack`: how much longer than 50 ms a block may take on average. Converted frames come in
// bursts of the device's own period, so there a block may wait for one more chunk.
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
    c.Stop();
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
    ExpectToneBlocksEvery50ms(true, 20.0);
}

TEST(RealCapture, ServerGoneDuringCaptureStopsTheBlocksAndNothingHangs) {
    const int pid = EnvInt("KV_PULSE_PID");
    ASSERT_GT(pid, 0) << "run through with_pulse.sh";
    Capture c;
    ASSERT_NO_FATAL_FAILURE(c.OpenStartAndTake(25));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    c.window.Settle(500); // a block on its way may still come
    const std::size_t seen = c.window.Count(MM_WIM_DATA);
    if (seen > 25) {
        ASSERT_EQ(waveInAddBuffer(c.hwi, &c.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    c.window.Settle(500);
    EXPECT_LE(c.window.Count(MM_WIM_DATA), seen + 1) << "the blocks stop";
    QElapsedTimer clock;
    clock.start();
    waveInReset(c.hwi);
    waveInUnprepareHeader(c.hwi, &c.header, sizeof(WAVEHDR));
    waveInClose(c.hwi);
    EXPECT_LT(clock.elapsed(), 2000);
}

TEST(RealCapture, NoServerFailsFastWithItsCode) {
    Capture c;
    QElapsedTimer clock;
    clock.start();
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.Open(), MMSYSERR_BADDEVICEID);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_EQ(c.hwi, nullptr);
    EXPECT_NE(err.find("the default sound input could not be opened: "), std::string::npos);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    c.window.Settle(100);
    EXPECT_TRUE(c.window.notices.empty());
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
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    c.window.Settle(300);
    if (c.window.Count(MM_WIM_DATA) > 25) {
        waveInAddBuffer(c.hwi, &c.header, sizeof(WAVEHDR));
    }
    QElapsedTimer clock;
    clock.start();
    waveInReset(c.hwi);
    waveInUnprepareHeader(c.hwi, &c.header, sizeof(WAVEHDR));
    waveInClose(c.hwi);
    const qint64 took = clock.elapsed();
    std::printf("stop with a frozen server took %lld ms\n", static_cast<long long>(took));
    // The buffer is the program's again: it may be released now.
    const std::vector<int16_t> after = c.samples;
    c.window.Settle(300);
    ::kill(pid, SIGCONT);
    EXPECT_LT(took, 2000);
    EXPECT_EQ(c.samples, after);
    EXPECT_EQ(c.header.dwFlags & WHDR_INQUEUE, 0u);
}

} // namespace
