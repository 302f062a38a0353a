#include "analysis/UnitDFT.h"
#include "app/Unit1.h"
#include "platform/chart/Chart.h"
#include "platform/ui/Application.h"
#include "platform/ui/Image.h"
#include "platform/ui/Splitter.h"
#include "platform/ui/StatusBar.h"
#include "platform/wavein/Device.h"
#include "platform/wavein/ScriptedDevice.h"
#include "tests/app/MainWindowTest.h"

#include <QMouseEvent>
#include <QTest>
#include <QWindow>

#include <QScreen>

#include <gtest/gtest.h>

#include <vector>

namespace {

// The program's one window, created as the program creates it; its scripted sound input
// delivers nothing: these tests need no sound.
using Form1Test = testform::MainWindowTest;

TEST_F(Form1Test, WindowAsDesigned) {
    EXPECT_EQ(Form1->windowTitle(), "Kelvara");
    // The offscreen platform's screen is 800x800: the window at (282, 148) would stick out of
    // it to the right, so it is moved (never resized) into the screen: wider than the screen,
    // it starts at its left edge; its height fits below 148.
    EXPECT_EQ(Form1->screen()->availableGeometry(), QRect(0, 0, 800, 800));
    EXPECT_EQ(Form1->pos(), QPoint(0, 148));
    // The outer width counts the frame, where the platform draws one.
    EXPECT_EQ(Form1->Width(), 1008);
    EXPECT_EQ(Form1->frameGeometry().width(), 1008);
    EXPECT_EQ(Form1->height(), 517);
    EXPECT_EQ(Form1->minimumSize(), Form1->maximumSize()) << "fixed frame";
    const auto flags = Form1->windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_TRUE(Form1->DoubleBuffered());
    EXPECT_EQ(Form1->palette().color(QPalette::Window), ui::ToQColor(ui::clBtnFace));
    EXPECT_EQ(Form1->font().pixelSize(), 11);
}

TEST_F(Form1Test, ASizeGivenFromOutsideIsUndone) {
    const QRect fixed = Form1->geometry();
    const QRect chart = Form1->ChartSpectr->geometry();
    // The platform's window resized, as a window manager or another program does it: the
    // window learns of the size from the platform, it did not ask for it.
    int resizes = 0;
    QSize given;
    struct Watch : QObject {
        int* count;
        QSize* size;
        Watch(int* c, QSize* s) : count(c), size(s) {}
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::Resize && *count == 0) {
                *size = static_cast<QWidget*>(o)->size();
            }
            *count += e->type() == QEvent::Resize;
            return false;
        }
    } watch(&resizes, &given);
    Form1->installEventFilter(&watch);
    Form1->windowHandle()->resize(700, 400);
    ASSERT_TRUE(QTest::qWaitFor([&] { return resizes > 0; }, 2000));
    EXPECT_EQ(given, QSize(700, 400)) << "the size from outside reached the window";
    EXPECT_TRUE(QTest::qWaitFor([&] { return Form1->geometry() == fixed; }, 2000))
        << "still " << Form1->width() << "x" << Form1->height();
    EXPECT_EQ(Form1->ChartSpectr->geometry(), chart);
    // And so it stays.
    QTest::qWait(400);
    EXPECT_EQ(Form1->geometry(), fixed);
    Form1->removeEventFilter(&watch);
}

TEST_F(Form1Test, ControlsStackFromTopToBottom) {
    const int w = Form1->ClientWidth();
    EXPECT_EQ(Form1->Image1->geometry(), QRect(0, 0, w, 244));
    EXPECT_EQ(Form1->Splitter1->geometry(), QRect(0, 244, w, 4));
    EXPECT_EQ(Form1->ChartSpectr->geometry(), QRect(0, 248, w, 247));
    EXPECT_EQ(Form1->StatusBar1->geometry(), QRect(0, 495, w, 22));
    EXPECT_EQ(Form1->Splitter1->cursor().shape(), Qt::SplitVCursor);
}

TEST_F(Form1Test, StatusPanelsEndAt100_150_200AndTheLastRunsToTheEnd) {
    const ui::TStatusBar* bar = Form1->StatusBar1;
    ASSERT_EQ(bar->PanelCount(), 4);
    EXPECT_EQ(bar->PanelRect(0).left(), 0);
    EXPECT_EQ(bar->PanelRect(1).left(), 100);
    EXPECT_EQ(bar->PanelRect(2).left(), 150);
    EXPECT_EQ(bar->PanelRect(3).left(), 200);
    EXPECT_EQ(bar->PanelRect(3).right(), bar->width() - 1);
    EXPECT_TRUE(bar->PanelText(3).isEmpty());
    EXPECT_FALSE(bar->SizeGrip);
}

TEST_F(Form1Test, EngineCreatedWithFilledTables) {
    ASSERT_NE(Dft, nullptr);
    EXPECT_EQ(SampleRate, 20000.0);
    EXPECT_EQ(Dft->CosTable[7][3], 991);
    EXPECT_EQ(ThisTick, 0);
    EXPECT_EQ(LastTick, 0);
    EXPECT_EQ(StageStart, 0);
}

// The widgets of the window other than its designed controls that are shown now.
std::vector<QWidget*> ShownExtras() {
    std::vector<QWidget*> extras;
    for (QWidget* w : Form1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (qobject_cast<ui::TControl*>(w) == nullptr && w->isVisible()) {
            extras.push_back(w);
        }
    }
    return extras;
}

TEST_F(Form1Test, DraggingTheSplitterShowsWhereTheBorderWillGo) {
    ui::TSplitter* s = Form1->Splitter1;
    const QPoint from(500, 2);
    EXPECT_TRUE(ShownExtras().empty());
    QTest::mousePress(s, Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(0, -50)),
                     QPointF(s->mapToGlobal(from + QPoint(0, -50))), Qt::NoButton, Qt::LeftButton,
                     {});
    QCoreApplication::sendEvent(s, &move);
    ASSERT_TRUE(s->Dragging());
    const auto line = ShownExtras();
    ASSERT_EQ(line.size(), 1u) << "a line while dragging";
    EXPECT_EQ(line[0]->geometry(), QRect(0, 244 - 50, Form1->ClientWidth(), 4));
    EXPECT_EQ(Form1->ChartSpectr->height(), 247) << "only the release resizes";
    QTest::mouseRelease(s, Qt::LeftButton, {}, from + QPoint(0, -50));
    EXPECT_TRUE(ShownExtras().empty()) << "gone after the release";
    EXPECT_EQ(Form1->ChartSpectr->height(), 297);
    testform::DragSplitter(50); // back to the design's layout
    EXPECT_EQ(Form1->ChartSpectr->height(), 247);
}

QRgb Inverted(QRgb c) {
    return qRgb(255 - qRed(c), 255 - qGreen(c), 255 - qBlue(c));
}

TEST_F(Form1Test, TheDragLineInvertsEveryOtherPixelOfWhatLiesUnderIt) {
    // Where the line lands: over the black image, over the top of the chart's gradient, half
    // over the splitter's own face colour and half over the chart, low over the chart's
    // darkest rows.
    struct Case {
        const char* over;
        int dy;
    };
    const Case cases[] = {
        {"the image", -50}, {"the chart", 50}, {"the face", 2}, {"the chart's foot", 160}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.over);
        const QImage before = Form1->grab().toImage();
        testform::StartDrag(c.dy);
        const QImage during = Form1->grab().toImage();
        // Back where it started before the release: nothing is resized.
        QTest::mouseRelease(Form1->Splitter1, Qt::LeftButton, {}, QPoint(500, 2));
        ASSERT_EQ(Form1->ChartSpectr->height(), 247);

        const QRect line(0, 244 + c.dy, Form1->ClientWidth(), 4);
        ASSERT_EQ(before.size(), during.size());
        int inverted = 0;
        int phaseMismatches = 0;
        int other = 0;
        const int phase = during.pixel(line.topLeft()) == before.pixel(line.topLeft()) ? 1 : 0;
        for (int y = 0; y < during.height(); ++y) {
            for (int x = 0; x < during.width(); ++x) {
                const QRgb was = before.pixel(x, y) | 0xff000000;
                const QRgb is = during.pixel(x, y) | 0xff000000;
                if (!line.contains(x, y)) {
                    other += is != was ? 1 : 0;
                    continue;
                }
                if (is == Inverted(was)) {
                    ++inverted;
                    phaseMismatches += (x + y) % 2 == phase ? 0 : 1;
                } else if (is != was) {
                    ++other;
                } else {
                    phaseMismatches += (x + y) % 2 != phase ? 0 : 1;
                }
            }
        }
        EXPECT_EQ(other, 0) << "pixels changed otherwise than inverted, or outside the line";
        EXPECT_EQ(inverted, line.width() * line.height() / 2) << "every other pixel inverted";
        EXPECT_EQ(phaseMismatches, 0) << "in a checkerboard";
    }
}

TEST_F(Form1Test, SplitterHoldsSnapsAndReopens) {
    ASSERT_EQ(Form1->ChartSpectr->height(), 247);
    testform::DragSplitter(-100); // up: the chart grows
    EXPECT_EQ(Form1->ChartSpectr->height(), 347);
    testform::DragSplitter(-200); // held where the image keeps 80
    EXPECT_EQ(Form1->ChartSpectr->height(), 411);
    EXPECT_EQ(Form1->Image1->height(), 80);
    testform::DragSplitter(331); // 411 - 331 = 80: snaps shut
    EXPECT_EQ(Form1->ChartSpectr->height(), 0);
    EXPECT_EQ(Form1->Image1->height(), 517 - 22 - 4);
    testform::DragSplitter(-60); // not past 80: stays shut
    EXPECT_EQ(Form1->ChartSpectr->height(), 0);
    testform::DragSplitter(-247); // reopens
    EXPECT_EQ(Form1->ChartSpectr->height(), 247);
    EXPECT_EQ(Form1->Splitter1->geometry(), QRect(0, 244, Form1->ClientWidth(), 4));
}

} // namespace
