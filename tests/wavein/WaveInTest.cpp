// The wave-input layer over the scripted device: buffer queue, hand-off, notices, errors.
#include "platform/wavein/WaveIn.h"
#include "platform/wavein/Device.h"
#include "platform/wavein/ScriptedDevice.h"
#include "support/CountAllocations.h"
#include "support/ScopedSeam.h"
#include "tests/support/Ramp.h"
#include "tests/wavein/Notices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

using namespace wavein;
using namespace std::chrono_literals;

namespace {

// One 2000-byte buffer with its header, as the program has it.
struct Buffer {
    std::vector<int16_t> samples = std::vector<int16_t>(1000, -1);
    WAVEHDR header;
    Buffer() {
        header.lpData = reinterpret_cast<char*>(samples.data());
        header.dwBufferLength = 2000;
        header.dwFlags = WHDR_BEGINLOOP;
    }
};

// The layer's clock, set by the test (nanoseconds): it stands still unless a test moves it,
// so that a buffer handed back at once has been away for no time at all.
std::atomic<int64_t> fakeNow{0};
int64_t FakeClock() noexcept {
    return fakeNow.load();
}
void SetFakeMs(double ms) {
    fakeNow.store(static_cast<int64_t>(ms * 1e6));
}

class WaveInTest : public testing::Test {
protected:
    void SetUp() override { SetFakeMs(0); }
    void TearDown() override {
        if (hwi != nullptr) {
            waveInReset(hwi);
            waveInClose(hwi);
        }
    }

    void Open() {
        const WAVEFORMATEX f = Format20k();
        ASSERT_EQ(waveInOpen(&hwi, WAVE_MAPPER, &f, window.Callback(), 0, CALLBACK_WINDOW),
                  MMSYSERR_NOERROR);
        ASSERT_NE(hwi, nullptr);
    }
    void Queue(Buffer& b) {
        ASSERT_EQ(waveInPrepareHeader(hwi, &b.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveInAddBuffer(hwi, &b.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    void Feed(const std::vector<int16_t>& samples, std::size_t chunk) {
        input->Feed(samples, chunk);
        ASSERT_TRUE(input->WaitDelivered(2s));
    }

    std::shared_ptr<ScriptedInput> input = std::make_shared<ScriptedInput>();
    const seam::Scoped factory{SetDeviceFactoryForTesting, input->Factory()};
    const seam::Scoped clock{SetClockForTesting, Clock(&FakeClock)};
    NoticeRecorder window;
    HWAVEIN hwi = nullptr;
};

TEST_F(WaveInTest, FullBufferComesBackDoneWithItsNotice) {
    Open();
    Buffer b;
    Queue(b);
    EXPECT_EQ(b.header.dwFlags, WHDR_BEGINLOOP | WHDR_PREPARED | WHDR_INQUEUE);
    ASSERT_EQ(waveInStart(hwi), MMSYSERR_NOERROR);
    Feed(Ramp(0, 2500), 300);
    ASSERT_TRUE(window.WaitFor(MM_WIM_DATA, 1));

    ASSERT_EQ(window.notices.size(), 2u);
    EXPECT_EQ(window.notices[0].Msg, MM_WIM_OPEN);
    EXPECT_EQ(window.notices[0].WParam, reinterpret_cast<messages::WPARAM>(hwi));
    EXPECT_EQ(window.notices[1].WParam, reinterpret_cast<messages::WPARAM>(hwi));
    EXPECT_EQ(window.notices[1].LParam, reinterpret_cast<messages::LPARAM>(&b.header));
    EXPECT_EQ(b.header.dwBytesRecorded, 2000u);
    EXPECT_EQ(b.header.dwFlags, WHDR_BEGINLOOP | WHDR_PREPARED | WHDR_DONE);
    EXPECT_EQ(b.samples, Ramp(0, 1000));
    window.Settle();
    EXPECT_EQ(window.Count(MM_WIM_DATA), 1u) << "one notice per returned buffer";
}

// A buffer handed back `awayMs` after it came back: the frames that stand for that time are
// dropped, whether they came before the hand-back (held) or come after it, and it starts with
// the next frame. 1500 frames came while it was away, at once.
struct AwayCase {
    double awayMs;
    std::vector<int16_t> next; // the block that follows
};

class HandBack : public WaveInTest, public testing::WithParamInterface<AwayCase> {};

TEST_P(HandBack, TheNextBlockStartsAfterTheFramesOfTheTimeAway) {
    Open();
    Buffer b;
    Queue(b);
    ASSERT_EQ(waveInStart(hwi), MMSYSERR_NOERROR);
    Feed(Ramp(0, 2500), 300); // 1000 fill the buffer, 1500 find none queued
    ASSERT_TRUE(window.WaitFor(MM_WIM_DATA, 1));
    EXPECT_EQ(b.samples, Ramp(0, 1000));
    SetFakeMs(GetParam().awayMs);
    ASSERT_EQ(waveInAddBuffer(hwi, &b.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    Feed(Ramp(5000, 2000), 64);
    ASSERT_TRUE(window.WaitFor(MM_WIM_DATA, 2));
    EXPECT_EQ(b.samples, GetParam().next);
    EXPECT_EQ(waveInReset(hwi), MMSYSERR_NOERROR); // while the buffer lives
}

std::vector<int16_t> Join(std::vector<int16_t> a, const std::vector<int16_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    TimesAway, HandBack,
    testing::Values(AwayCase{0, Ramp(1000, 1000)}, AwayCase{10, Ramp(1200, 1000)},
                    AwayCase{60, Join(Ramp(2200, 300), Ramp(5000, 700))},
                    // Longer than what came while it was away stands for: the frames of the
                    // rest of that time come after the hand-back.
                    AwayCase{100, Ramp(5500, 1000)}),
    [](const testing::TestParamInfo<AwayCase>& c) {
        return std::to_string(static_cast<int>(c.param.awayMs)) + "ms";
    });

class Pieces : public WaveInTest, public testing::WithParamInterface<std::size_t> {};

// A server's pieces of any size, one every piece's time, and a program that hands the buffer
// back 2 ms after each notice: every block is 1000 frames in a row, and between two blocks
// exactly the 40 frames of those 2 ms are missing, wherever the blocks end in the pieces.
// (Before, the rest of the piece in which a block ended was dropped, and a block a few frames
// short waited for the next piece.)
TEST_P(Pieces, BlocksFollowEachOtherByTheHandBackTimeWhateverThePieces) {
    const std::size_t piece = GetParam();
    Open();
    Buffer b;
    Queue(b);
    ASSERT_EQ(waveInStart(hwi), MMSYSERR_NOERROR);
    std::vector<std::vector<int16_t>> blocks;
    int fed = 0;
    while (blocks.size() < 30) {
        fed += static_cast<int>(piece);
        SetFakeMs(fed / 20.0); // the piece comes when its last frame is recorded
        Feed(Ramp(fed - static_cast<int>(piece), piece), piece);
        // Block k is due once its last frame, k * 1040 + 999, has come.
        const auto due = static_cast<std::size_t>((fed - 1000) / 1040 + 1);
        for (std::size_t k = blocks.size(); fed >= 1000 && k < due; ++k) {
            ASSERT_TRUE(window.WaitFor(MM_WIM_DATA, k + 1)) << "block " << k;
            blocks.push_back(b.samples);
            SetFakeMs(fed / 20.0 + 2.0);
            ASSERT_EQ(waveInAddBuffer(hwi, &b.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        }
    }
    EXPECT_EQ(waveInReset(hwi), MMSYSERR_NOERROR); // while the buffer lives
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        ASSERT_EQ(blocks[k], Ramp(static_cast<int>(k) * 1040, 1000)) << "block " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, Pieces, testing::Values(64, 441, 499, 733, 1000));

TEST_F(WaveInTest, QueuedBuffersFillInOrderWithoutGaps) {
    Open();
    Buffer a, b;
    Queue(a);
    Queue(b);
    ASSERT_EQ(waveInStart(hwi), MMSYSERR_NOERROR);
    Feed(Ramp(0, 2000), 333);
    ASSERT_TRUE(window.WaitFor(MM_WIM_DATA, 2));
    EXPECT_EQ(window.notices[1].LParam, reinterpret_cast<messages::LPARAM>(&a.header));
    EXPECT_EQ(window.notices[2].LParam, reinterpret_cast<messages::LPARAM>(&b.header));
    EXPECT_EQ(a.samples, Ramp(0, 1000));
    EXPECT_EQ(b.samples, Ramp(1000, 1000));
}

TEST_F(WaveInTest, ResetReturnsQueuedBuffersWithNoticesAndCloseNoticeComesLast) {
    Open();
    Buffer a, b;
    Queue(a);
    Queue(b);
    ASSERT_EQ(waveInStart(hwi), MMSYSERR_NOERROR);
    Feed(Ramp(0, 400), 100);
    EXPECT_EQ(waveInClose(hwi), WAVERR_STILLPLAYING) << "buffers still queued";
    ASSERT_EQ(waveInReset(hwi), MMSYSERR_NOERROR);
    // Reset gives the buffers back at once; the device no longer writes them.
    EXPECT_EQ(a.header.dwFlags, WHDR_BEGINLOOP | WHDR_PREPARED | WHDR_DONE);
    EXPECT_EQ(a.header.dwBytesRecorded, 800u);
    EXPECT_EQ(b.header.dwFlags, WHDR_BEGINLOOP | WHDR_PREPARED | WHDR_DONE);
    EXPECT_EQ(b.header.dwBytesRecorded, 0u);
    EXPECT_TRUE(std::equal(a.samples.begin(), a.samples.begin() + 400, Ramp(0, 400).begin()));
    input->Feed(Ramp(0, 3000), 100); // a stopped device delivers nothing

    EXPECT_EQ(waveInUnprepareHeader(hwi, &a.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(a.header.dwFlags, WHDR_BEGINLOOP | WHDR_DONE);
    ASSERT_EQ(waveInClose(hwi), MMSYSERR_NOERROR);
    const HWAVEIN closed = hwi;
    hwi = nullptr;
    window.Settle();
    ASSERT_EQ(window.notices.size(), 4u);
    EXPECT_EQ(window.notices[1].Msg, MM_WIM_DATA);
    EXPECT_EQ(window.notices[1].LParam, reinterpret_cast<messages::LPARAM>(&a.header));
    EXPECT_EQ(window.notices[2].Msg, MM_WIM_DATA);
    EXPECT_EQ(window.notices[2].LParam, reinterpret_cast<messages::LPARAM>(&b.header));
    EXPECT_EQ(window.notices[3].Msg, MM_WIM_CLOSE);
    EXPECT_EQ(window.notices[3].WParam, reinterpret_cast<messages::WPARAM>(closed));
    EXPECT_EQ(input->Calls(), (std::vector<std::string>{"Open 20000", "Start", "Stop", "Close"}));
    EXPECT_EQ(b.samples, std::vector<int16_t>(1000, -1));
}

TEST_F(WaveInTest, BufferFilledJustBeforeResetIsReturnedOnceInOrder) {
    Open();
    Buffer a, b;
    Queue(a);
    Queue(b);
    ASSERT_EQ(waveInStart(hwi), MMSYSERR_NOERROR);
    Feed(Ramp(0, 1200), 1200); // a is full, its hand-off not yet dispatched; b holds 200
    ASSERT_EQ(waveInReset(hwi), MMSYSERR_NOERROR);
    window.Settle();
    ASSERT_EQ(window.Count(MM_WIM_DATA), 2u);
    EXPECT_EQ(window.notices[1].LParam, reinterpret_cast<messages::LPARAM>(&a.header));
    EXPECT_EQ(window.notices[2].LParam, reinterpret_cast<messages::LPARAM>(&b.header));
    EXPECT_EQ(a.header.dwBytesRecorded, 2000u);
    EXPECT_EQ(b.header.dwBytesRecorded, 400u);
}

TEST_F(WaveInTest, DeviceThatStopsDeliveringJustStopsTheNotices) {
    Open();
    Buffer b;
    Queue(b);
    ASSERT_EQ(waveInStart(hwi), MMSYSERR_NOERROR);
    Feed(Ramp(0, 1000), 250);
    ASSERT_TRUE(window.WaitFor(MM_WIM_DATA, 1));
    ASSERT_EQ(waveInAddBuffer(hwi, &b.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    Feed(Ramp(0, 300), 300); // then nothing more
    window.Settle(200);
    EXPECT_EQ(window.Count(MM_WIM_DATA), 1u);
    ASSERT_EQ(waveInReset(hwi), MMSYSERR_NOERROR);
    EXPECT_EQ(b.header.dwBytesRecorded, 600u);
    ASSERT_TRUE(window.WaitFor(MM_WIM_DATA, 2));
}

TEST_F(WaveInTest, FailedOpenReturnsItsCodeAndSaysWhyOnStandardError) {
    input->FailOpen(MMSYSERR_BADDEVICEID, "there is no default input device");
    const WAVEFORMATEX f = Format20k();
    HWAVEIN h = reinterpret_cast<HWAVEIN>(0x1234);
    testing::internal::CaptureStderr();
    EXPECT_EQ(waveInOpen(&h, WAVE_MAPPER, &f, window.Callback(), 0, CALLBACK_WINDOW),
              MMSYSERR_BADDEVICEID);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(err, "kelvara: the default sound input could not be opened: there is no default "
                   "input device\n");

    // What the program then does with the null handle: every call fails, nothing happens.
    Buffer b;
    EXPECT_EQ(waveInPrepareHeader(h, &b.header, sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInAddBuffer(h, &b.header, sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInStart(h), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInReset(h), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInUnprepareHeader(h, &b.header, sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInClose(h), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(b.header.dwFlags, WHDR_BEGINLOOP);
    window.Settle();
    EXPECT_TRUE(window.notices.empty());
}

TEST_F(WaveInTest, FormatsOtherThanMono16BitPcmAreRefused) {
    struct Case {
        const char* what;
        void (*spoil)(WAVEFORMATEX&);
    };
    const Case cases[] = {
        {"not PCM", [](WAVEFORMATEX& f) { f.wFormatTag = 3; }},
        {"stereo", [](WAVEFORMATEX& f) { f.nChannels = 2; }},
        {"8-bit", [](WAVEFORMATEX& f) { f.wBitsPerSample = 8; }},
        {"block align", [](WAVEFORMATEX& f) { f.nBlockAlign = 4; }},
        {"byte rate", [](WAVEFORMATEX& f) { f.nAvgBytesPerSec = 20000; }},
        {"rate 0", [](WAVEFORMATEX& f) { f.nSamplesPerSec = f.nAvgBytesPerSec = 0; }},
    };
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        WAVEFORMATEX f = Format20k();
        c.spoil(f);
        HWAVEIN h = nullptr;
        EXPECT_EQ(waveInOpen(&h, WAVE_MAPPER, &f, window.Callback(), 0, CALLBACK_WINDOW),
                  WAVERR_BADFORMAT)
            << c.what;
        EXPECT_EQ(h, nullptr);
    }
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(input->Calls().empty()) << "the device is not asked";
}

TEST_F(WaveInTest, MisuseIsRefusedWithItsCode) {
    const WAVEFORMATEX f = Format20k();
    HWAVEIN h = nullptr;
    EXPECT_EQ(waveInOpen(&h, 7, &f, window.Callback(), 0, CALLBACK_WINDOW), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waveInOpen(&h, WAVE_MAPPER, nullptr, 0, 0, CALLBACK_WINDOW), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveInOpen(&h, WAVE_MAPPER, &f, 0, 0, 0x30000), MMSYSERR_INVALFLAG);

    Open();
    Buffer b;
    EXPECT_EQ(waveInAddBuffer(hwi, &b.header, sizeof(WAVEHDR)), WAVERR_UNPREPARED);
    EXPECT_EQ(waveInPrepareHeader(hwi, &b.header, sizeof(WAVEHDR) - 4), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveInPrepareHeader(hwi, nullptr, sizeof(WAVEHDR)), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveInPrepareHeader(reinterpret_cast<HWAVEIN>(&b), &b.header, sizeof(WAVEHDR)),
              MMSYSERR_INVALHANDLE)
        << "a pointer that is no open handle is not followed";
    Queue(b);
    EXPECT_EQ(waveInAddBuffer(hwi, &b.header, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveInUnprepareHeader(hwi, &b.header, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveInReset(hwi), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInUnprepareHeader(hwi, &b.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInAddBuffer(hwi, &b.header, sizeof(WAVEHDR)), WAVERR_UNPREPARED);
    EXPECT_EQ(waveInClose(hwi), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(hwi), MMSYSERR_INVALHANDLE) << "closed handles are stale";
    hwi = nullptr;
}

// A buffer is a whole number of frames: any other length is refused when it is prepared, and
// when it is added after its length was changed, and the buffer stays out of the device's
// hands. Whole-frame buffers of any size are taken and filled to their end.
TEST_F(WaveInTest, BuffersOfPartFramesAreRefused) {
    Open();
    for (const DWORD length : {1u, 3u, 1999u, 2001u}) {
        Buffer b;
        b.header.dwBufferLength = length;
        EXPECT_EQ(waveInPrepareHeader(hwi, &b.header, sizeof(WAVEHDR)), MMSYSERR_INVALPARAM)
            << length;
        EXPECT_EQ(b.header.dwFlags & WHDR_PREPARED, 0u) << length;
    }
    Buffer changed;
    ASSERT_EQ(waveInPrepareHeader(hwi, &changed.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    changed.header.dwBufferLength = 1999;
    EXPECT_EQ(waveInAddBuffer(hwi, &changed.header, sizeof(WAVEHDR)), MMSYSERR_INVALPARAM);
    EXPECT_EQ(changed.header.dwFlags & WHDR_INQUEUE, 0u);

    Buffer small;
    small.header.dwBufferLength = 2; // one frame
    Buffer rest;
    rest.header.dwBufferLength = 1998;
    Queue(small);
    Queue(rest);
    ASSERT_EQ(waveInStart(hwi), MMSYSERR_NOERROR);
    Feed(Ramp(0, 1000), 250);
    ASSERT_TRUE(window.WaitFor(MM_WIM_DATA, 2));
    EXPECT_EQ(small.header.dwBytesRecorded, 2u);
    EXPECT_EQ(small.samples[0], 0);
    EXPECT_EQ(rest.header.dwBytesRecorded, 1998u);
    EXPECT_TRUE(std::equal(rest.samples.begin(), rest.samples.begin() + 999, Ramp(1, 999).begin()));
}

// A device whose frames the test delivers itself, on a thread of its own, to watch what the
// layer does on the device thread.
class HandDevice final : public Device {
public:
    explicit HandDevice(FrameSink** sink) : sink_(sink) {}
    MMRESULT Open(uint32_t, FrameSink* sink, std::string&) override {
        *sink_ = sink;
        return MMSYSERR_NOERROR;
    }
    MMRESULT Start() override { return MMSYSERR_NOERROR; }
    MMRESULT Stop() override { return MMSYSERR_NOERROR; }
    MMRESULT Close() override { return MMSYSERR_NOERROR; }
    uint64_t Overflows() const override { return 0; }

private:
    FrameSink** sink_;
};

TEST_F(WaveInTest, DeviceThreadAllocatesNothing) {
    FrameSink* sink = nullptr;
    const seam::Scoped hand(SetDeviceFactoryForTesting,
                            [&] { return std::make_unique<HandDevice>(&sink); });
    Open();
    ASSERT_NE(sink, nullptr);
    Buffer a, b;
    Queue(a);
    Queue(b);
    ASSERT_EQ(waveInStart(hwi), MMSYSERR_NOERROR);
    const std::vector<int16_t> frames = Ramp(0, 700);
    const long before = allocations::Counted();
    std::thread device([&] {
        allocations::Watch();
        for (int i = 0; i < 5; ++i) { // fills both buffers, then drops
            sink->Deliver(frames.data(), frames.size());
        }
        allocations::Unwatch();
    });
    device.join();
    if (allocations::Works()) {
        EXPECT_EQ(allocations::Counted() - before, 0);
    }
    ASSERT_TRUE(window.WaitFor(MM_WIM_DATA, 2));
    EXPECT_EQ(b.samples[0], 300);
}

// After the reset the layer's gate keeps even a device that goes on calling away from the
// buffers, which the program is about to release.
TEST_F(WaveInTest, NoFrameReachesABufferAfterReset) {
    FrameSink* sink = nullptr;
    const seam::Scoped hand(SetDeviceFactoryForTesting,
                            [&] { return std::make_unique<HandDevice>(&sink); });
    Open();
    Buffer b;
    Queue(b);
    ASSERT_EQ(waveInStart(hwi), MMSYSERR_NOERROR);
    std::atomic<bool> stop{false};
    // One frame at a time, slowly, so that the buffer is only partly filled at the reset.
    const int16_t frame = 77;
    std::atomic<int> delivered{0};
    std::thread device([&] {
        while (!stop) {
            sink->Deliver(&frame, 1);
            ++delivered;
            std::this_thread::sleep_for(50us);
        }
    });
    while (delivered < 20) {
        std::this_thread::yield();
    }
    ASSERT_EQ(waveInReset(hwi), MMSYSERR_NOERROR);
    const std::vector<int16_t> after = b.samples;
    const DWORD recorded = b.header.dwBytesRecorded;
    std::this_thread::sleep_for(20ms);
    stop = true;
    device.join();
    EXPECT_EQ(b.samples, after);
    EXPECT_EQ(b.header.dwBytesRecorded, recorded);
    EXPECT_GT(recorded, 0u);
    EXPECT_LT(recorded, 2000u);
}

} // namespace
