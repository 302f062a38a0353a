// The program's main window for the tests of tests/app: created as the program creates it,
// with a scripted sound input in place of the system's, and destroyed with capture stopped.
#pragma once

#include "Application.h"
#include "Device.h"
#include "ScriptedDevice.h"
#include "Unit1.h"

#include <QTest>

#include <memory>

namespace testform {

// Creates Form1 (capture starts on the scripted input), shows it and waits until it is
// exposed. Returns the input, which delivers nothing until it is fed.
inline std::shared_ptr<wavein::ScriptedInput> Create() {
    auto input = std::make_shared<wavein::ScriptedInput>();
    wavein::SetDeviceFactoryForTesting(input->Factory());
    ui::Application->CreateForm(Form1);
    Form1->show();
    [[maybe_unused]] const bool exposed = QTest::qWaitForWindowExposed(Form1);
    return input;
}

// Closes capture and destroys Form1, leaving the unit's state as a new run would find it.
inline void Destroy() {
    if (Form1 != nullptr && Capturing != 0) {
        Form1->ToggleCapture();
    }
    ui::Application->ResetMainForm();
    delete Form1;
    Form1 = nullptr;
    wavein::SetDeviceFactoryForTesting({});
}

} // namespace testform
