// The rules between the wave-input layer and the devices below it: which device opens, a
// break in the sound, an open that never completed. Over scripted devices.
#include "platform/wavein/Device.h"
#include "platform/wavein/ScriptedDevice.h"
#include "platform/wavein/SystemDevice.h"
#include "platform/wavein/WaveIn.h"
#include "tests/support/Ramp.h"
#include "tests/wavein/Capture.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace wavein;
using namespace std::chrono_literals;

namespace {

// Capture into one buffer that holds -1 where nothing was recorded.
class DeviceRulesTest : public testing::Test, public BlockBuffer {
protected:
    DeviceRulesTest() : BlockBuffer(-1) {}
    void TearDown() override { SetDeviceFactoryForTesting({}); }
};

// The first kind of device gives way to the second only when it finds no sound system at
// all; any other answer of the first is the answer.
TEST_F(DeviceRulesTest, TheFallbackOpensOnlyWhereTheFirstFindsNoSoundSystem) {
    struct Case {
        MMRESULT first;
        MMRESULT second;
        MMRESULT result;
        bool secondAsked;
        const char* why; // in the stderr line, if any
    };
    const Case cases[] = {
        {MMSYSERR_NOERROR, MMSYSERR_NOERROR, MMSYSERR_NOERROR, false, nullptr},
        {MMSYSERR_NODRIVER, MMSYSERR_NOERROR, MMSYSERR_NOERROR, true, nullptr},
        {MMSYSERR_NODRIVER, MMSYSERR_BADDEVICEID, MMSYSERR_BADDEVICEID, true, "second: none"},
        {MMSYSERR_BADDEVICEID, MMSYSERR_NOERROR, MMSYSERR_BADDEVICEID, false, "first: busy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "first " << c.first << ", second " << c.second);
        auto first = std::make_shared<ScriptedInput>();
        auto second = std::make_shared<ScriptedInput>();
        if (c.first != MMSYSERR_NOERROR) {
            first->FailOpen(c.first,
                            c.first == MMSYSERR_NODRIVER ? "first: absent" : "first: busy");
        }
        if (c.second != MMSYSERR_NOERROR) {
            second->FailOpen(c.second, "second: none");
        }
        SetDeviceFactoryForTesting(
            [&] { return MakeFallbackDevice(first->Factory(), second->Factory()); });
        testing::internal::CaptureStderr();
        hwi = nullptr;
        EXPECT_EQ(Open(), c.result);
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.why == nullptr) {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_NE(err.find(std::string("could not be opened: ") + c.why + "\n"),
                      std::string::npos)
                << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        }
        EXPECT_EQ(second->Calls().empty(), !c.secondAsked);
        if (hwi != nullptr) {
            Start();
            EXPECT_STREQ(DeviceNameForTesting(hwi), "scripted");
            // Every call goes to the device that opened.
            std::shared_ptr<ScriptedInput>& opened = c.secondAsked ? second : first;
            opened->Feed(Ramp(0, 1000), 250);
            EXPECT_TRUE(window.WaitFor(MM_WIM_DATA, window.Count(MM_WIM_DATA) + 1));
            Stop();
            EXPECT_EQ(opened->Calls(),
                      (std::vector<std::string>{"Open 20000", "Start", "Stop", "Close"}));
            window.Settle(20);
        }
    }
}

// The server went away and came back in the middle of a block: the block starts over with
// the new sound instead of joining the two.
TEST_F(DeviceRulesTest, ABreakInTheSoundStartsTheBufferOver) {
    auto input = std::make_shared<ScriptedInput>();
    SetDeviceFactoryForTesting(input->Factory());
    ASSERT_EQ(Open(), MMSYSERR_NOERROR);
    Start();
    input->Feed(Ramp(0, 600), 200);
    input->Break();
    input->Feed(Ramp(5000, 1000), 250);
    ASSERT_TRUE(input->WaitDelivered(2s));
    ASSERT_TRUE(window.WaitFor(MM_WIM_DATA, 1));
    EXPECT_EQ(samples, Ramp(5000, 1000));
    EXPECT_EQ(header.dwBytesRecorded, 2000u);
    window.Settle(50);
    EXPECT_EQ(window.Count(MM_WIM_DATA), 1u);
    Stop();
}

// Input lost below the layer is counted where the program asks for it (InputOverflows), on
// the device itself and through the fallback that the program opens; each loss starts the
// buffer over, as a break does.
TEST_F(DeviceRulesTest, OverflowsAreCountedThroughEveryDevice) {
    struct Case {
        bool throughFallback;
        int overflows;
    };
    const Case cases[] = {{false, 0}, {false, 3}, {true, 0}, {true, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.throughFallback ? "through the fallback, " : "")
                                        << c.overflows << " overflows");
        auto input = std::make_shared<ScriptedInput>();
        auto absent = std::make_shared<ScriptedInput>();
        absent->FailOpen(MMSYSERR_NODRIVER, "absent");
        if (c.throughFallback) {
            SetDeviceFactoryForTesting(
                [&] { return MakeFallbackDevice(absent->Factory(), input->Factory()); });
        } else {
            SetDeviceFactoryForTesting(input->Factory());
        }
        std::fill(samples.begin(), samples.end(), int16_t{-1});
        const std::size_t seen = window.Count(MM_WIM_DATA);
        ASSERT_EQ(Open(), MMSYSERR_NOERROR);
        Start();
        EXPECT_EQ(InputOverflows(hwi), 0u);
        input->Feed(Ramp(0, 600), 200);
        for (int n = 0; n < c.overflows; ++n) {
            input->Overflow();
        }
        input->Feed(Ramp(5000, 1000), 250);
        ASSERT_TRUE(input->WaitDelivered(2s));
        ASSERT_TRUE(window.WaitFor(MM_WIM_DATA, seen + 1));
        EXPECT_EQ(InputOverflows(hwi), static_cast<uint64_t>(c.overflows));
        if (c.overflows > 0) {
            EXPECT_EQ(samples, Ramp(5000, 1000));
        } else {
            EXPECT_EQ(samples[599], 599);
            EXPECT_EQ(samples[600], 5000);
        }
        const HWAVEIN closed = hwi;
        Stop();
        EXPECT_EQ(InputOverflows(closed), 0u) << "a handle that is not open";
        window.Settle(20);
    }
}

// An open that returned before the device answered, and that never completed: the one line
// comes when it is given up, at the close, and not at the open.
TEST_F(DeviceRulesTest, AnOpenNeverCompletedIsReportedOnceWhenItIsGivenUp) {
    auto input = std::make_shared<ScriptedInput>();
    input->NeverAnswer("the sound server did not answer");
    SetDeviceFactoryForTesting(input->Factory());
    testing::internal::CaptureStderr();
    ASSERT_EQ(Open(), MMSYSERR_NOERROR);
    Start();
    input->Feed(Ramp(0, 1000), 250);
    window.Settle(100);
    const std::string atOpen = testing::internal::GetCapturedStderr();
    EXPECT_EQ(window.Count(MM_WIM_DATA), 0u);
    testing::internal::CaptureStderr();
    Stop();
    const std::string atClose = testing::internal::GetCapturedStderr();
    EXPECT_EQ(atOpen, "");
    EXPECT_NE(atClose.find("could not be opened: the sound server did not answer\n"),
              std::string::npos)
        << atClose;
    EXPECT_EQ(std::count(atClose.begin(), atClose.end(), '\n'), 1) << atClose;
}

} // namespace
