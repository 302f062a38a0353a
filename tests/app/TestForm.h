// The program's main window for the tests of tests/app: created as the program creates it,
// with a scripted sound input in place of the system's, and destroyed with capture stopped.
#pragma once

#include "app/Unit1.h"
#include "platform/ui/Application.h"
#include "platform/ui/Splitter.h"
#include "platform/wavein/Device.h"
#include "platform/wavein/ScriptedDevice.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTest>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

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

// Feeds `block` to the scripted input in chunks of 250 samples and runs the message loop until
// `done()` holds (or 2 s have passed). True when it held.
inline bool DeliverBlock(wavein::ScriptedInput& input, const std::vector<int16_t>& block,
                         const std::function<bool()>& done) {
    using namespace std::chrono_literals;
    input.Feed(block, 250);
    if (!input.WaitDelivered(2s)) {
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 2000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    QCoreApplication::processEvents();
    return done();
}

// Drags Form1's splitter by `dy` pixels (positive downwards) with the left button.
inline void DragSplitter(int dy) {
    ui::TSplitter* s = Form1->Splitter1;
    const QPoint from(500, 2);
    QTest::mousePress(s, Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(0, dy)),
                     QPointF(s->mapToGlobal(from + QPoint(0, dy))), Qt::NoButton, Qt::LeftButton,
                     {});
    QCoreApplication::sendEvent(s, &move);
    QTest::mouseRelease(s, Qt::LeftButton, {}, from + QPoint(0, dy));
}

} // namespace testform
