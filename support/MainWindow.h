// The program's main window in a test or a benchmark, from its creation to a state that a fresh
// process would find.
#pragma once

#include "analysis/UnitDFT.h"
#include "app/Unit1.h"
#include "platform/ui/Application.h"
#include "platform/wavein/Device.h"
#include "platform/wavein/ScriptedDevice.h"
#include "support/ScopedSeam.h"

#include <QTest>

#include <memory>
#include <utility>

namespace testform {

// Puts the unit-level variables of app/Unit1.cpp back to what the program finds when it loads:
// no window, no engine, every other variable zero.
inline void ResetUnitState() {
    delete Form1;
    Form1 = nullptr;
    delete Dft;
    Dft = nullptr;
    SampleRate = 0.0;
    ThisTick = 0;
    LastTick = 0;
    StageStart = 0;
    Period = 0;
    WaveIn = nullptr;
    BufferMemory = nullptr;
    WaveHeader = wavein::WAVEHDR{};
    WideSamples = 0;
    Capturing = 0;
}

// Form1 as the program creates it (its creation starts capture), on `input` in place of the
// system's sound input. The test owns the window: it is not the application's main
// window, so closing it does not end the test program's loop.
//
// On destruction capture is stopped, the window and the engine are deleted, every unit-level
// variable is what the program finds when it loads, and the two seams set here are given back;
// a test holds any other seam it sets in a seam::Scoped of its own (support/ScopedSeam.h).
class MainWindow {
public:
    explicit MainWindow(std::shared_ptr<wavein::ScriptedInput> input)
        : input_(std::move(input)),
          factory_(wavein::SetDeviceFactoryForTesting, input_->Factory()) {
        ui::Application->CreateForm(Form1);
        ui::Application->SetMainFormForTesting(nullptr);
    }

    ~MainWindow() {
        if (Form1 != nullptr && Capturing != 0) {
            Form1->ToggleCapture();
        }
        // The notices of the stop are dropped with the window.
        ResetUnitState();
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
    const seam::Scoped factory_;
    // The tests feed the scripted input block by block, as fast as they like, not at the rate
    // of a sound card: the layer's clock stands still, so that a buffer handed back late has
    // been away for no time and the frames fed after it are all its own.
    const seam::Scoped clock_{wavein::SetClockForTesting, &StillClock};
};

} // namespace testform
