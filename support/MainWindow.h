// The program's main window in a test or a benchmark, from its creation to a state that a fresh
// process would find.
#pragma once

#include "app/Unit1.h"
#include "platform/kernel/ProcessState.h"
#include "platform/ui/Application.h"
#include "platform/wavein/Device.h"
#include "platform/wavein/ScriptedDevice.h"

#include <QTest>

#include <memory>
#include <utility>

namespace testform {

// Form1 as the program creates it (its creation starts capture), on `input` in place of the
// system's sound input. The test owns the window: it is not the application's main
// window, so closing it does not end the test program's loop.
//
// On destruction capture is stopped, the window and the engine are deleted, and every
// unit-level variable and every test seam is what a fresh process finds, whatever the test did
// to them: so a test cannot leave anything behind for the next one in the same process.
class MainWindow {
public:
    explicit MainWindow(std::shared_ptr<wavein::ScriptedInput> input) : input_(std::move(input)) {
        wavein::SetDeviceFactoryForTesting(input_->Factory());
        // The tests feed the scripted input block by block, as fast as they like, not at the
        // rate of a sound card: the layer's clock stands still, so that a buffer handed back
        // late has been away for no time and the frames fed after it are all its own.
        wavein::SetClockForTesting(&StillClock);
        ui::Application->CreateForm(Form1);
        ui::Application->SetMainFormForTesting(nullptr);
    }

    ~MainWindow() {
        if (Form1 != nullptr && Capturing != 0) {
            Form1->ToggleCapture();
        }
        // The notices of the stop are dropped with the window.
        delete Form1;
        Form1 = nullptr;
        // The engine, every unit-level variable and every seam (platform/kernel/ProcessState.h).
        kernel::ResetProcessState();
    }

    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Shows the window, as the program does once it is created, and runs the message loop until
    // it is on the screen (at most 5 s). True when it is.
    static bool Show() {
        Form1->show();
        return QTest::qWaitForWindowExposed(Form1);
    }

private:
    static int64_t StillClock() noexcept { return 0; }

    std::shared_ptr<wavein::ScriptedInput> input_;
};

} // namespace testform
