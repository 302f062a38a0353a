// ToggleCapture and the capture state of the main window, over the scripted device.
#include "analysis/UnitDFT.h"
#include "app/Unit1.h"
#include "platform/kernel/Memory.h"
#include "platform/ui/StatusBar.h"
#include "platform/wavein/Device.h"
#include "support/ScopedSeam.h"
#include "tests/app/MainWindowTest.h"
#include "tests/support/Ramp.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

using namespace wavein;
using namespace std::chrono_literals;

namespace {

// Every wave-input and buffer-memory call, in order, with what the tests look at.
struct Call {
    std::string name;
    WAVEFORMATEX format;
    const WAVEHDR* header = nullptr;
    DWORD flags = 0;
    char* data = nullptr;
    DWORD length = 0;
};
std::vector<Call> calls;

void OnMemory(const char* name, kernel::HGLOBAL) {
    Call c;
    c.name = name;
    calls.push_back(c);
}

std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const Call& c : calls) {
        names.push_back(c.name);
    }
    return names;
}

// Records the notices that reach the main window (they go on to its handlers).
class NoticeSpy : public QObject {
public:
    struct Notice {
        messages::TMessage message;
        uint8_t capturing;
    };
    std::vector<Notice> notices;

    std::size_t Count(messages::UINT msg) const {
        return std::count_if(notices.begin(), notices.end(),
                             [&](const Notice& n) { return n.message.Msg == msg; });
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == messages::TMessageEvent::EventType()) {
            notices.push_back({static_cast<messages::TMessageEvent*>(e)->Message, Capturing});
        }
        return false;
    }
};

void OnCall(const CallRecord& r) {
    Call c;
    c.name = r.name;
    if (r.format != nullptr) {
        c.format = *r.format;
    }
    c.header = r.header;
    if (r.header != nullptr) {
        c.flags = r.header->dwFlags;
        c.data = r.header->lpData;
        c.length = r.header->dwBufferLength;
    }
    calls.push_back(c);
}

// Every call traced from before the window's creation; each test creates the window itself,
// after preparing the input, since the window's creation starts capture.
class ToggleCaptureTest : public testform::MainWindowTest {
protected:
    ToggleCaptureTest() { calls.clear(); }
    void SetUp() override {}

    // The window as the program creates it: FormCreate ends by starting capture. Not shown:
    // capture needs no screen.
    void CreateUnshown() {
        window.emplace(input);
        Form1->installEventFilter(&spy);
    }

    NoticeSpy spy;
    const seam::Scoped callTrace{SetCallTraceForTesting, &OnCall};
    const seam::Scoped memoryTrace{kernel::SetMemoryTraceForTesting, &OnMemory};
};

TEST_F(ToggleCaptureTest, CreationOpensAndStartsInOrderWithTheFormat) {
    CreateUnshown();
    ASSERT_EQ(Names(),
              (std::vector<std::string>{"waveInOpen", "GlobalAlloc", "GlobalLock",
                                        "waveInPrepareHeader", "waveInAddBuffer", "waveInStart"}));
    const WAVEFORMATEX& f = calls[0].format;
    EXPECT_EQ(f.wFormatTag, 1);
    EXPECT_EQ(f.nChannels, 1);
    EXPECT_EQ(f.nSamplesPerSec, 20000u);
    EXPECT_EQ(f.nAvgBytesPerSec, 40000u);
    EXPECT_EQ(f.nBlockAlign, 2);
    EXPECT_EQ(f.wBitsPerSample, 16);
    EXPECT_EQ(f.cbSize, 0);
    // The header as it is prepared: the locked block, 2000 bytes, flags 4.
    EXPECT_EQ(calls[3].header, &WaveHeader);
    EXPECT_EQ(calls[3].flags, 4u);
    EXPECT_EQ(calls[3].length, 2000u);
    EXPECT_NE(calls[3].data, nullptr);
    EXPECT_EQ(calls[4].header, &WaveHeader);
    EXPECT_EQ(Capturing, 1);
    EXPECT_EQ(WideSamples, 1);
    EXPECT_NE(WaveIn, nullptr);
    EXPECT_NE(BufferMemory, nullptr);
    EXPECT_EQ(input->Calls(), (std::vector<std::string>{"Open 20000", "Start"}));
}

TEST_F(ToggleCaptureTest, ClosingTheWindowStopsInOrderAndKeepsTheHandles) {
    CreateUnshown();
    const HWAVEIN device = WaveIn;
    const kernel::HGLOBAL memory = BufferMemory;
    calls.clear();
    Form1->close();
    EXPECT_EQ(Names(), (std::vector<std::string>{"waveInReset", "waveInUnprepareHeader",
                                                 "waveInClose", "GlobalUnlock", "GlobalFree"}));
    EXPECT_EQ(Capturing, 0);
    EXPECT_EQ(WideSamples, 1);
    EXPECT_EQ(WaveIn, device);
    EXPECT_EQ(BufferMemory, memory);
    EXPECT_EQ(input->Calls(), (std::vector<std::string>{"Open 20000", "Start", "Stop", "Close"}));
}

TEST_F(ToggleCaptureTest, HandBackQueuesTheNoticesHeaderOnceWithoutPreparingIt) {
    CreateUnshown();
    input->Feed(Ramp(0, 1000), 250);
    ASSERT_TRUE(QTest::qWaitFor([&] { return spy.Count(MM_WIM_DATA) == 1; }));
    const messages::TMessage data = spy.notices.back().message;
    EXPECT_EQ(data.LParam, reinterpret_cast<messages::LPARAM>(&WaveHeader));
    EXPECT_EQ(data.WParam, reinterpret_cast<messages::WPARAM>(WaveIn));
    EXPECT_EQ(std::memcmp(WaveHeader.lpData, Ramp(0, 1000).data(), 2000), 0);

    // The hand-back rule, as the block handler applies it.
    calls.clear();
    if (Capturing != 0) {
        waveInAddBuffer(WaveIn, reinterpret_cast<WAVEHDR*>(data.LParam), sizeof(WAVEHDR));
    }
    ASSERT_EQ(Names(), std::vector<std::string>{"waveInAddBuffer"});
    EXPECT_EQ(calls[0].header, &WaveHeader);
    input->Feed(Ramp(3000, 1000), 100);
    ASSERT_TRUE(QTest::qWaitFor([&] { return spy.Count(MM_WIM_DATA) == 2; }));
    EXPECT_EQ(std::memcmp(WaveHeader.lpData, Ramp(3000, 1000).data(), 2000), 0);
    EXPECT_EQ(WaveHeader.dwFlags & wavein::WHDR_PREPARED, wavein::WHDR_PREPARED);
}

// The stop returns the queued buffer with a notice that is dispatched after the buffer's
// memory is gone, and a notice posted just before the stop may be waiting too. Both find
// Capturing at 0, which is how the block handler knows to drop them.
TEST_F(ToggleCaptureTest, NoticesAfterTheStopFindCapturingAtZero) {
    CreateUnshown();
    QTest::qWait(20);
    spy.notices.clear();
    input->Feed(Ramp(0, 400), 400); // partly filled when the window closes
    ASSERT_TRUE(input->WaitDelivered(2s));
    Form1->close();
    EXPECT_TRUE(spy.notices.empty()) << "nothing is dispatched inside the stop";
    QTest::qWait(50);
    ASSERT_EQ(spy.notices.size(), 2u);
    EXPECT_EQ(spy.notices[0].message.Msg, MM_WIM_DATA);
    EXPECT_EQ(spy.notices[0].message.LParam, reinterpret_cast<messages::LPARAM>(&WaveHeader));
    EXPECT_EQ(spy.notices[0].capturing, 0);
    EXPECT_EQ(spy.notices[1].message.Msg, MM_WIM_CLOSE);
}

TEST_F(ToggleCaptureTest, FullBufferWaitingAtTheStopIsNoticedOnceAfterIt) {
    CreateUnshown();
    input->Feed(Ramp(0, 1000), 1000);
    ASSERT_TRUE(input->WaitDelivered(2s)); // full, its notice not dispatched yet
    Form1->close();
    QTest::qWait(50);
    ASSERT_EQ(spy.Count(MM_WIM_DATA), 1u);
    for (const auto& n : spy.notices) {
        if (n.message.Msg == MM_WIM_DATA) {
            EXPECT_EQ(n.capturing, 0);
        }
    }
}

// Capture stopped and started again within one turn of the message loop. The old capture's
// data notice is dispatched only after the new device has been given the buffer, and it may
// name the same handle value, when the new device took the old one's place in memory. It is
// dropped unread, and the new capture goes on with its own blocks.
struct Restart {
    const char* name;
    std::size_t fedBefore; // samples delivered before the stop
};

void PrintTo(const Restart& r, std::ostream* os) {
    *os << r.name;
}

class RestartInOneTurn : public ToggleCaptureTest, public testing::WithParamInterface<Restart> {
protected:
    // True when the engine's samples are the block `expected`.
    static bool EngineHolds(const std::vector<int16_t>& expected) {
        return std::equal(Dft->Samples.begin(), Dft->Samples.end(), expected.begin(),
                          expected.end(), [](int32_t a, int16_t b) { return a == b; });
    }
};

TEST_P(RestartInOneTurn, DropsTheOldCapturesNoticeAndGoesOn) {
    CreateUnshown();
    input->Feed(Ramp(-3000, GetParam().fedBefore), GetParam().fedBefore);
    ASSERT_TRUE(input->WaitDelivered(2s));
    calls.clear();
    Form1->ToggleCapture();
    Form1->ToggleCapture();
    ASSERT_EQ(Capturing, 1);
    const HWAVEIN restarted = WaveIn;
    const std::vector<std::string> restart{"waveInReset",         "waveInUnprepareHeader",
                                           "waveInClose",         "GlobalUnlock",
                                           "GlobalFree",          "waveInOpen",
                                           "GlobalAlloc",         "GlobalLock",
                                           "waveInPrepareHeader", "waveInAddBuffer",
                                           "waveInStart"};
    ASSERT_EQ(Names(), restart);

    // The old notices come before the new device's open notice.
    ASSERT_TRUE(QTest::qWaitFor([&] { return spy.Count(MM_WIM_OPEN) == 2; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.Count(MM_WIM_DATA), 1u);
    EXPECT_EQ(spy.Count(MM_WIM_CLOSE), 1u);
    EXPECT_EQ(Names(), restart) << "the old notice gives nothing back";
    EXPECT_TRUE(Form1->StatusBar1->PanelText(0).isEmpty()) << "no block was handled";

    // The new capture's blocks, each handled once and given back to the new device.
    for (const int first : {0, 5000}) {
        SCOPED_TRACE(first);
        const std::size_t handed = calls.size();
        const std::vector<int16_t> block = Ramp(first, 1000);
        input->Feed(block, 250);
        ASSERT_TRUE(QTest::qWaitFor([&] { return calls.size() > handed; }));
        QCoreApplication::processEvents();
        ASSERT_EQ(calls.size(), handed + 1);
        EXPECT_EQ(calls.back().name, "waveInAddBuffer");
        EXPECT_EQ(calls.back().header, &WaveHeader);
        EXPECT_TRUE(EngineHolds(block));
        EXPECT_FALSE(Form1->StatusBar1->PanelText(0).isEmpty());
    }
    EXPECT_EQ(WaveIn, restarted);
    EXPECT_EQ(input->Calls(), (std::vector<std::string>{"Open 20000", "Start", "Stop", "Close",
                                                        "Open 20000", "Start"}));
}

INSTANTIATE_TEST_SUITE_P(
    Stops, RestartInOneTurn,
    // Part of a block, which the reset returns; a whole block, returned and not yet noticed.
    testing::Values(Restart{"WithABlockBegun", 400}, Restart{"WithAFullBlockWaiting", 1000}),
    [](const testing::TestParamInfo<Restart>& test) { return std::string(test.param.name); });

TEST_F(ToggleCaptureTest, NoInputDeviceLeavesTheWindowAloneAndStillReleasesTheBuffer) {
    input->FailOpen(MMSYSERR_BADDEVICEID, "there is no default input device");
    testing::internal::CaptureStderr();
    CreateUnshown();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "kelvara: the default sound input could not be opened: there is no default "
                   "input device\n");
    EXPECT_EQ(WaveIn, nullptr);
    EXPECT_EQ(Capturing, 1);
    EXPECT_EQ(Names(),
              (std::vector<std::string>{"waveInOpen", "GlobalAlloc", "GlobalLock",
                                        "waveInPrepareHeader", "waveInAddBuffer", "waveInStart"}));
    input->Feed(Ramp(0, 5000), 500);
    QTest::qWait(100);
    EXPECT_TRUE(spy.notices.empty());
    EXPECT_TRUE(Form1->StatusBar1->PanelText(0).isEmpty());

    calls.clear();
    Form1->close();
    EXPECT_EQ(Names(), (std::vector<std::string>{"waveInReset", "waveInUnprepareHeader",
                                                 "waveInClose", "GlobalUnlock", "GlobalFree"}));
    QTest::qWait(50);
    EXPECT_TRUE(spy.notices.empty());
}

} // namespace
