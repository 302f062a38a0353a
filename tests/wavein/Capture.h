// Capture into one buffer of a block, done as the program does it, for the tests of wave
// input over real and scripted devices; and what those tests read from the blocks and from
// the scripts that start them.
#pragma once

#include "platform/wavein/WaveIn.h"
#include "tests/wavein/Notices.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// The default input opened at 20000 Hz, mono, with one buffer of 1000 samples; the notices
// go to `window`.
struct BlockBuffer {
    NoticeRecorder window;
    std::vector<int16_t> samples;
    wavein::WAVEHDR header;
    wavein::HWAVEIN hwi = nullptr;

    // `fill`: what the buffer holds before anything is recorded into it.
    explicit BlockBuffer(int16_t fill = 0) : samples(1000, fill) {}

    wavein::MMRESULT Open() {
        const wavein::WAVEFORMATEX f = Format20k();
        return wavein::waveInOpen(&hwi, wavein::WAVE_MAPPER, &f, window.Callback(), 0,
                                  wavein::CALLBACK_WINDOW);
    }
    // Prepares the buffer and queues it, flagged as the program flags it.
    void Queue() {
        header.lpData = reinterpret_cast<char*>(samples.data());
        header.dwBufferLength = 2000;
        header.dwFlags = wavein::WHDR_BEGINLOOP;
        ASSERT_EQ(wavein::waveInPrepareHeader(hwi, &header, sizeof(wavein::WAVEHDR)),
                  wavein::MMSYSERR_NOERROR);
        ASSERT_EQ(wavein::waveInAddBuffer(hwi, &header, sizeof(wavein::WAVEHDR)),
                  wavein::MMSYSERR_NOERROR);
    }
    void Start() {
        ASSERT_NO_FATAL_FAILURE(Queue());
        ASSERT_EQ(wavein::waveInStart(hwi), wavein::MMSYSERR_NOERROR);
    }
    // The stop as the program does it: reset, unprepare, close, none of them checked (against
    // a server that is gone or frozen, or an open never completed, a step may fail). How long
    // it took (ms).
    qint64 Stop() {
        QElapsedTimer t;
        t.start();
        wavein::waveInReset(hwi);
        wavein::waveInUnprepareHeader(hwi, &header, sizeof(wavein::WAVEHDR));
        wavein::waveInClose(hwi);
        hwi = nullptr;
        return t.elapsed();
    }
    // The same where every step must succeed.
    void CheckedStop() {
        EXPECT_EQ(wavein::waveInReset(hwi), wavein::MMSYSERR_NOERROR);
        EXPECT_EQ(wavein::waveInUnprepareHeader(hwi, &header, sizeof(wavein::WAVEHDR)),
                  wavein::MMSYSERR_NOERROR);
        EXPECT_EQ(wavein::waveInClose(hwi), wavein::MMSYSERR_NOERROR);
        hwi = nullptr;
    }
};

// An open that fails at once, as where there is no sound system: MMSYSERR_BADDEVICEID within
// 2 s, no handle, no notice, and one line on standard error that gives `reason`.
inline void ExpectOpenFailsFast(BlockBuffer& c, const std::string& reason) {
    QElapsedTimer clock;
    clock.start();
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.Open(), wavein::MMSYSERR_BADDEVICEID);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_EQ(c.hwi, nullptr);
    EXPECT_NE(err.find("the default sound input could not be opened: " + reason), std::string::npos)
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    c.window.Settle(100);
    EXPECT_TRUE(c.window.notices.empty());
}

// Capture runs and `taken` blocks have come when the sound server (process `pid`) freezes: the
// stop still ends within 2 s, and the buffer is the program's again, out of the queue and
// written no more.
inline void ExpectStopWithinTwoSecondsOfAFreeze(BlockBuffer& c, int pid, std::size_t taken) {
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    c.window.Settle(300);
    if (c.window.Count(wavein::MM_WIM_DATA) > taken) {
        wavein::waveInAddBuffer(c.hwi, &c.header, sizeof(wavein::WAVEHDR));
    }
    const qint64 took = c.Stop();
    const std::vector<int16_t> after = c.samples;
    c.window.Settle(300);
    ::kill(pid, SIGCONT);
    std::printf("stop with a frozen server took %lld ms\n", static_cast<long long>(took));
    EXPECT_LT(took, 2000);
    EXPECT_EQ(c.samples, after) << "the buffer is the program's again";
    EXPECT_EQ(c.header.dwFlags & wavein::WHDR_INQUEUE, 0u);
}

// The magnitude of bin k (k cycles per block) of a 1000-sample block.
inline double BinMagnitude(const int16_t* s, int k) {
    double c = 0.0;
    double d = 0.0;
    for (int i = 0; i < 1000; ++i) {
        const double a = 2.0 * M_PI * k * i / 1000.0;
        c += s[i] * std::cos(a);
        d += s[i] * std::sin(a);
    }
    return std::hypot(c, d);
}

// The strongest of the 256 bins of a 1000-sample block.
inline int StrongestBin(const int16_t* s) {
    int best = 0;
    double bestMag = -1.0;
    for (int k = 0; k < 256; ++k) {
        const double mag = BinMagnitude(s, k);
        if (mag > bestMag) {
            bestMag = mag;
            best = k;
        }
    }
    return best;
}

// A number that the starting script passed in the environment; 0 where it passed none.
inline int EnvInt(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::atoi(v) : 0;
}
