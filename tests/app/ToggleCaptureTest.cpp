// ToggleCapture and the capture state of the main window, over the scripted device.
#include "app/Unit1.h"
#include "platform/kernel/Memory.h"
#include "platform/ui/StatusBar.h"
#include "platform/wavein/Device.h"
#include "support/ScopedSeam.h"
#include "tests/app/MainWindowTest.h"
#include "tests/support/Ramp.h"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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
