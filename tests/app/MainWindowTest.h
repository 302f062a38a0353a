// The base fixture of the tests of the main window: a fresh Form1 for every test, shown, on a
// scripted sound input, and gone at the end of the test with everything it changed
// (support/MainWindow.h).
#pragma once

#include "app/Unit1.h"
#include "platform/ui/Splitter.h"
#include "platform/wavein/ScriptedDevice.h"
#include "support/MainWindow.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace testform {

class MainWindowTest : public testing::Test {
protected:
    // A fixture that must prepare the input before the window exists (the window starts
    // capture as it is created) overrides SetUp and calls CreateWindow itself.
    void SetUp() override { CreateWindow(); }
    void TearDown() override { window.reset(); }

    void CreateWindow() {
        window.emplace(input);
        ASSERT_TRUE(window->Show());
        ASSERT_TRUE(Form1->isVisible());
    }

    // Feeds `block` to the input in chunks of 250 samples and runs the message loop until
    // `done()` holds (at most 2 s). True when it held.
    bool DeliverBlock(const std::vector<int16_t>& block, const std::function<bool()>& done) {
        using namespace std::chrono_literals;
        input->Feed(block, 250);
        if (!input->WaitDelivered(2s)) {
            return false;
        }
        const bool held = QTest::qWaitFor(done, 2000);
        // And what that dispatch posted in turn.
        QCoreApplication::processEvents();
        return held && done();
    }

    // The sound input: delivers nothing until it is fed.
    std::shared_ptr<wavein::ScriptedInput> input = std::make_shared<wavein::ScriptedInput>();
    std::optional<MainWindow> window;
};

// Presses Form1's splitter's left button and moves the mouse by `dy` pixels (positive
// downwards) without releasing it.
inline void StartDrag(int dy) {
    ui::TSplitter* s = Form1->Splitter1;
    const QPoint from(500, 2);
    QTest::mousePress(s, Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(0, dy)),
                     QPointF(s->mapToGlobal(from + QPoint(0, dy))), Qt::NoButton, Qt::LeftButton,
                     {});
    QCoreApplication::sendEvent(s, &move);
}

// Drags Form1's splitter by `dy` pixels (positive downwards) with the left button.
inline void DragSplitter(int dy) {
    StartDrag(dy);
    QTest::mouseRelease(Form1->Splitter1, Qt::LeftButton, {}, QPoint(500, 2 + dy));
}

} // namespace testform
