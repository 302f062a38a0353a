// Closing the main window more than once: a window system may deliver a second close request
// (a user who clicks the close box twice while the program is busy, two WM_DELETE_WINDOW in a
// row) after the first has already stopped capture. Every close after the first finds capture
// stopped and leaves it so: the device is opened once per run, whatever comes.
#include "app/Unit1.h"
#include "platform/kernel/Memory.h"
#include "platform/kernel/Tick.h"
#include "platform/ui/StatusBar.h"
#include "platform/wavein/Device.h"
#include "support/ScopedSeam.h"
#include "tests/app/MainWindowTest.h"
#include "tests/support/Ramp.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Every wave-input and buffer-memory call, by name, in order; `onCall` sees each one too.
std::vector<std::string> calls;
std::function<void(const std::string& name)> onCall;

void OnCall(const wavein::CallRecord& r) {
    calls.emplace_back(r.name);
    if (onCall) {
        onCall(r.name);
    }
}

void OnMemory(const char* name, kernel::HGLOBAL) {
    calls.emplace_back(name);
}

// Data notices that reach the main window, with the capture flag each one finds.
class DataNotices : public QObject {
public:
    std::vector<uint8_t> capturing;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == messages::TMessageEvent::EventType() &&
            static_cast<messages::TMessageEvent*>(e)->Message.Msg == wavein::MM_WIM_DATA) {
            capturing.push_back(Capturing);
        }
        return false;
    }
};

// A close request as the window system delivers one: a close event for the window's native
// window (a WM_DELETE_WINDOW on X11 becomes one), which reaches the window whether it is still
// shown or already hidden by an earlier close. RequestClose queues it behind what the loop
// already holds; SendClose handles it at once.
void RequestClose() {
    QCoreApplication::postEvent(Form1->windowHandle(), new QCloseEvent);
}

void SendClose() {
    QCloseEvent close;
    QCoreApplication::sendEvent(Form1->windowHandle(), &close);
}

// The lines of `text` that the program wrote (a toolkit's own warnings left out).
std::vector<std::string> ProgramLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        if (text.compare(at, 9, "kelvara: ") == 0) {
            lines.push_back(text.substr(at, end - at));
        }
        at = end + 1;
    }
    return lines;
}

// What a run that opened, started, stopped and closed the device once has called, in
// order, with nothing after the stop.
std::vector<std::string> OneRun() {
    return {"waveInOpen",      "GlobalAlloc",  "GlobalLock",  "waveInPrepareHeader",
            "waveInAddBuffer", "waveInStart",  "waveInReset", "waveInUnprepareHeader",
            "waveInClose",     "GlobalUnlock", "GlobalFree"};
}

// The window as the program creates it, with every device and memory call traced from its
// creation on.
class Close : public testform::MainWindowTest {
protected:
    Close() { calls.clear(); }
    ~Close() override { onCall = {}; }

    const seam::Scoped callTrace{wavein::SetCallTraceForTesting, &OnCall};
    const seam::Scoped memoryTrace{kernel::SetMemoryTraceForTesting, &OnMemory};
};

// The ways two or more close requests reach the window.
struct Pattern {
    const char* name;
    std::function<void()> close;
};

void PrintTo(const Pattern& p, std::ostream* os) {
    *os << p.name;
}

class CloseTwice : public Close, public testing::WithParamInterface<Pattern> {};

TEST_P(CloseTwice, OpensTheDeviceOnceAndLeavesCaptureStopped) {
    GetParam().close();
    // Anything the closes posted in turn (the device's close notice among it).
    QTest::qWait(50);
    EXPECT_EQ(Capturing, 0);
    EXPECT_EQ(calls, OneRun());
    EXPECT_EQ(input->Calls(), (std::vector<std::string>{"Open 20000", "Start", "Stop", "Close"}));
    EXPECT_FALSE(Form1->isVisible());

    // The device stays closed: what the input delivers now reaches nothing.
    input->Feed(Ramp(0, 1000), 250);
    QTest::qWait(50);
    EXPECT_EQ(calls, OneRun());
    EXPECT_TRUE(Form1->StatusBar1->PanelText(0).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Requests, CloseTwice,
    testing::Values(Pattern{"TwoQueuedAtOnce",
                            [] {
                                RequestClose();
                                RequestClose();
                                QCoreApplication::processEvents();
                            }},
                    // The user clicks again while the program is busy stopping capture.
                    Pattern{"SecondArrivesDuringTheStop",
                            [] {
                                onCall = [](const std::string& name) {
                                    if (name == "waveInReset") {
                                        RequestClose();
                                    }
                                };
                                RequestClose();
                                QCoreApplication::processEvents();
                            }},
                    Pattern{"ThreeQueuedAtOnce",
                            [] {
                                for (int i = 0; i < 3; ++i) {
                                    RequestClose();
                                }
                                QCoreApplication::processEvents();
                            }}),
    [](const testing::TestParamInfo<Pattern>& test) { return std::string(test.param.name); });

// A full block is waiting for the loop when two close requests come: the first stops capture,
// the block's notice then finds capture stopped and is dropped, and the second close leaves
// capture stopped.
TEST_F(Close, TwoClosesWithABlockWaitingDropTheBlockAndOpenOnce) {
    DataNotices notices;
    Form1->installEventFilter(&notices);
    input->Feed(Ramp(0, 1000), 1000);
    ASSERT_TRUE(input->WaitDelivered(2s));
    RequestClose();
    RequestClose();
    QTest::qWait(50);
    EXPECT_EQ(notices.capturing, std::vector<uint8_t>{0});
    EXPECT_EQ(Capturing, 0);
    EXPECT_EQ(calls, OneRun());
    EXPECT_TRUE(Form1->StatusBar1->PanelText(0).isEmpty());
}

// A close that is handled while a block is in hand (from inside the block's handling, as a
// nested message loop would dispatch it) stops capture there; the handler finishes the block
// from its own copy and does not give the buffer back to the closed device. A second close,
// requested at the same moment and handled after the block, changes nothing.
TEST_F(Close, CloseWhileABlockIsHandledStopsThereAndTheBufferIsNotHandedBack) {
    int reads = 0;
    const seam::Scoped tickSource{kernel::SetTickSourceForTesting, [&reads]() -> uint32_t {
                                      // The second reading starts the drawing stage: the block
                                      // has been copied out of the buffer.
                                      if (++reads == 2) {
                                          SendClose();
                                          RequestClose();
                                      }
                                      return 1000;
                                  }};
    ASSERT_TRUE(DeliverBlock(Ramp(-500, 1000), [] { return Capturing == 0; }));
    QTest::qWait(50);
    EXPECT_EQ(reads, 5) << "the handler ran through its block once";
    EXPECT_EQ(Form1->StatusBar1->PanelText(0), QStringLiteral("Period: 1000"));
    EXPECT_EQ(Capturing, 0);
    EXPECT_EQ(calls, OneRun());
    EXPECT_EQ(input->Calls(), (std::vector<std::string>{"Open 20000", "Start", "Stop", "Close"}));
}

// Without an input device the one open fails with one line on standard error; later closes
// do not try again, so no second line appears.
class CloseWithoutDevice : public Close {
protected:
    // The window is created in the test, once the input refuses to open.
    void SetUp() override {}
};

TEST_F(CloseWithoutDevice, TwoClosesSayItOnce) {
    input->FailOpen(wavein::MMSYSERR_BADDEVICEID, "there is no default input device");
    testing::internal::CaptureStderr();
    CreateWindow();
    RequestClose();
    RequestClose();
    QTest::qWait(50);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ProgramLines(err),
              std::vector<std::string>{"kelvara: the default sound input could not be opened: "
                                       "there is no default input device"});
    EXPECT_EQ(Capturing, 0);
    EXPECT_EQ(calls, OneRun());
}

// A window whose creation ended before capture was started (an error raised in FormCreate
// before its last step ends it there) has capture stopped from the beginning: closing it,
// once or twice, starts nothing either.
class CloseBeforeCapture : public testing::Test {
protected:
    void SetUp() override {
        calls.clear();
        // Built from its design; its creation handler does not run.
        Form1 = new TForm1();
        ASSERT_TRUE(testform::MainWindow::Show());
    }
    void TearDown() override { testform::ResetUnitState(); }

    std::shared_ptr<wavein::ScriptedInput> input = std::make_shared<wavein::ScriptedInput>();
    const seam::Scoped factory{wavein::SetDeviceFactoryForTesting, input->Factory()};
    const seam::Scoped callTrace{wavein::SetCallTraceForTesting, &OnCall};
    const seam::Scoped memoryTrace{kernel::SetMemoryTraceForTesting, &OnMemory};
};

TEST_F(CloseBeforeCapture, ClosesStartNothing) {
    RequestClose();
    RequestClose();
    QTest::qWait(50);
    EXPECT_FALSE(Form1->isVisible());
    EXPECT_EQ(Capturing, 0);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(input->Calls().empty());
}

} // namespace
