// The chart widget: its series, the repaint rule and the mouse's zoom and pan.
#include "platform/chart/Chart.h"

#include "tests/chart/ChartSetUp.h"

#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

namespace chart {
namespace {

// AddXY returns the index at which the point landed. After X = 1 and 3, the point at X = 2 goes in
// at index 1 and pushes 3 to index 2; a second 3 then lands at index 3, behind its equal. Values,
// labels and colours must move together, or a label would end up under another point's X.
TEST(FastLineSeries, KeepsPointsInOrderOfX) {
    TFastLineSeries s(nullptr);
    EXPECT_EQ(s.AddXY(1.0, 10.0, "a", clTeeColor), 0);
    EXPECT_EQ(s.AddXY(3.0, 30.0, "c", clTeeColor), 1);
    EXPECT_EQ(s.AddXY(2.0, 20.0, "b", ui::clGreen), 1) << "put in its place";
    EXPECT_EQ(s.AddXY(3.0, 31.0, "d", clTeeColor), 3) << "after an equal X";
    EXPECT_EQ(s.X(), (std::vector<double>{1, 2, 3, 3}));
    EXPECT_EQ(s.Y(), (std::vector<double>{10, 20, 30, 31}));
    EXPECT_EQ(s.Labels(), (std::vector<std::string>{"a", "b", "c", "d"}));
    // Set after the points were added, on purpose: clTeeColor is resolved when the colour is read,
    // so point 0 turns yellow, while the green point, now at index 1, keeps its own.
    s.SetSeriesColor(ui::clYellow);
    EXPECT_EQ(s.ValueColor(0), ui::clYellow) << "clTeeColor is the series' colour";
    EXPECT_EQ(s.ValueColor(1), ui::clGreen);
    EXPECT_TRUE(s.HasLabels());
    s.Clear();
    EXPECT_EQ(s.Count(), 0);
    EXPECT_FALSE(s.HasLabels());
}

// With loNone a point is appended wherever its X lies. The order is set before the first AddXY, as
// the points here are placed when they are added. Empty label texts do not count as labels.
TEST(FastLineSeries, UnorderedXStaysAsAdded) {
    TFastLineSeries s(nullptr);
    s.XValues.Order = TChartValueOrder::loNone;
    s.AddXY(2.0, 0.0, "", clTeeColor);
    s.AddXY(1.0, 0.0, "", clTeeColor);
    EXPECT_EQ(s.X(), (std::vector<double>{2, 1}));
    EXPECT_FALSE(s.HasLabels());
}

class ChartWidgetTest : public testing::Test {
protected:
    // The series is filled before the window is shown, and the wait for exposure matters because
    // the tests below count paints, which a window not yet on screen does not get.
    void SetUp() override {
        chart.resize(600, 250);
        FixLeftAxis(chart);
        series = new TFastLineSeries(&chart);
        series->SetHorizAxis(THorizAxis::aBothHorizAxis);
        Fill();
        chart.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&chart));
    }
    // Y equals X, so the automatic horizontal axes run from 0 to 255. Without the Clear, a refill
    // would put a second point behind each equal X.
    void Fill() {
        series->Clear();
        for (int k = 0; k < 256; ++k) {
            series->AddXY(k, k, std::to_string(20 * k), clTeeColor);
        }
    }
    void Mouse(QEvent::Type type, Qt::MouseButton button, QPoint at) {
        // Qt reports the buttons still held after the event: none on a release, the dragged one on
        // a press or a move.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : button;
        QMouseEvent e(type, QPointF(at), QPointF(chart.mapToGlobal(at)),
                      type == QEvent::MouseMove ? Qt::NoButton : button, held, {});
        // Delivered synchronously, so the chart has handled the event when this returns and the
        // tests can check it at once.
        QCoreApplication::sendEvent(&chart, &e);
    }
    void Drag(Qt::MouseButton button, QPoint from, QPoint to) {
        Mouse(QEvent::MouseButtonPress, button, from);
        Mouse(QEvent::MouseMove, button, (from + to) / 2);
        Mouse(QEvent::MouseMove, button, to);
        Mouse(QEvent::MouseButtonRelease, button, to);
    }
    TChart chart{nullptr};
    TFastLineSeries* series = nullptr;
};

TEST_F(ChartWidgetTest, OwnsItsSeries) {
    ASSERT_EQ(chart.SeriesCount(), 1);
    EXPECT_EQ(chart.Series(0), series);
    EXPECT_EQ(series->ParentChart(), &chart);
}

TEST_F(ChartWidgetTest, ChangesOnlyMarkForRepaintingAndPaintOnce) {
    // Paints left over from showing the window are let through first, so that they are not counted
    // below.
    QCoreApplication::processEvents();
    const int before = chart.PaintCount();
    Fill(); // a clear and 256 additions
    EXPECT_EQ(chart.PaintCount(), before) << "nothing painted yet";
    QTRY_VERIFY_WITH_TIMEOUT(chart.PaintCount() > before, 2000);
    // Leaves time for a surplus second paint to arrive, which would make the count before + 2.
    QTest::qWait(50);
    EXPECT_EQ(chart.PaintCount(), before + 1);
}

TEST_F(ChartWidgetTest, ARepaintForcedBeforeTheLoopRunsDoesNotPaintTheChangedChart) {
    QCoreApplication::processEvents();
    const int before = chart.PaintCount();
    series->Clear();
    // The window's forced repaint, as the block handler does between clearing and refilling.
    QCoreApplication::sendPostedEvents(&chart, QEvent::UpdateRequest);
    // Only events of the type UpdateRequest were delivered above, so a change that asked for its
    // update at once would have painted the empty chart here.
    EXPECT_EQ(chart.PaintCount(), before) << "not painted cleared";
    Fill();
    QTRY_VERIFY_WITH_TIMEOUT(chart.PaintCount() > before, 2000);
    QTest::qWait(50);
    EXPECT_EQ(chart.PaintCount(), before + 1) << "painted once, refilled";
}

TEST_F(ChartWidgetTest, AutomaticAxesFollowTheSeries) {
    EXPECT_EQ(chart.Layout().Bottom.Range, (TRange{0.0, 255.0}));
    EXPECT_EQ(chart.Layout().Top.Range, (TRange{0.0, 255.0}));
    EXPECT_EQ(chart.Layout().Left.Range, (TRange{-10.0, 500.0}));
    series->Clear();
    // Without points an automatic axis falls back to 0 to 0; the layout shows this without waiting
    // for a paint.
    EXPECT_EQ(chart.Layout().Bottom.Range, (TRange{0.0, 0.0}));
    EXPECT_EQ(chart.Layout().Top.Range, (TRange{0.0, 0.0}));
    EXPECT_EQ(chart.Layout().Left.Range, (TRange{-10.0, 500.0})) << "fixed";
}

TEST_F(ChartWidgetTest, LeftDragZoomsAndDragBackUndoes) {
    const TPixelRect plot = chart.Layout().Plot;
    const QPoint from(plot.Left + 20, plot.Top + 10);
    const QPoint to(plot.Left + 220, plot.Top + 110);
    // Copies from before the drag: afterwards the layout's own maps turn the same pixels into
    // values of the zoomed range.
    const TAxisMap bottomBefore = chart.Layout().Bottom;
    const TAxisMap leftBefore = chart.Layout().Left;
    Drag(Qt::LeftButton, from, to);
    ASSERT_TRUE(chart.Zoomed());
    for (const TChartAxis* a : {&chart.LeftAxis(), &chart.TopAxis(), &chart.BottomAxis()}) {
        EXPECT_FALSE(a->Automatic);
    }
    EXPECT_NEAR(chart.BottomAxis().Minimum, bottomBefore.ToValue(from.x()), 1e-9);
    EXPECT_NEAR(chart.BottomAxis().Maximum, bottomBefore.ToValue(to.x()), 1e-9);
    // Rows grow downwards, so the drag's upper end gives the left axis its maximum.
    EXPECT_NEAR(chart.LeftAxis().Maximum, leftBefore.ToValue(from.y()), 1e-9);
    EXPECT_NEAR(chart.LeftAxis().Minimum, leftBefore.ToValue(to.y()), 1e-9);
    EXPECT_EQ(chart.Layout().Top.Range, chart.Layout().Bottom.Range);

    // New blocks do not move a zoomed axis.
    Fill();
    EXPECT_NEAR(chart.Layout().Bottom.Range.Min, bottomBefore.ToValue(from.x()), 1e-9);

    Drag(Qt::LeftButton, to, from); // towards the upper left
    EXPECT_FALSE(chart.Zoomed());
    EXPECT_TRUE(chart.BottomAxis().Automatic);
    EXPECT_TRUE(chart.TopAxis().Automatic);
    // Undoing restores each axis's earlier state rather than making all automatic: the left one
    // was fixed and returns to -10 to 500.
    EXPECT_FALSE(chart.LeftAxis().Automatic);
    EXPECT_EQ(chart.Layout().Bottom.Range, (TRange{0.0, 255.0}));
    EXPECT_EQ(chart.Layout().Left.Range, (TRange{-10.0, 500.0}));
}

TEST_F(ChartWidgetTest, ClickDoesNothing) {
    const TPixelRect plot = chart.Layout().Plot;
    Drag(Qt::LeftButton, QPoint(plot.Left + 50, plot.Top + 50),
         QPoint(plot.Left + 53, plot.Top + 52));
    EXPECT_FALSE(chart.Zoomed());
    EXPECT_TRUE(chart.BottomAxis().Automatic);
}

TEST_F(ChartWidgetTest, RightDragPans) {
    const TPixelRect plot = chart.Layout().Plot;
    const TAxisMap before = chart.Layout().Bottom;
    const QPoint from(plot.Left + 100, plot.Top + 50);
    Drag(Qt::RightButton, from, from + QPoint(60, 0));
    ASSERT_TRUE(chart.Zoomed());
    EXPECT_FALSE(chart.BottomAxis().Automatic);
    EXPECT_FALSE(chart.TopAxis().Automatic);
    // The plot follows the pointer, so a drag to the right lowers both ends by the values that 60
    // pixels span: with a shift of 30 the axis would run from -30 to 225.
    const double shift = before.ToValue(plot.Left + 60) - before.ToValue(plot.Left);
    EXPECT_NEAR(chart.BottomAxis().Minimum, -shift, 1e-9);
    EXPECT_NEAR(chart.BottomAxis().Maximum, 255.0 - shift, 1e-9);
    EXPECT_DOUBLE_EQ(chart.LeftAxis().Minimum, -10.0);

    // A pan counts as zoomed too, and the same left drag towards the upper left undoes it.
    Drag(Qt::LeftButton, QPoint(plot.Left + 300, plot.Top + 100), from);
    EXPECT_FALSE(chart.Zoomed());
    EXPECT_EQ(chart.Layout().Bottom.Range, (TRange{0.0, 255.0}));
}

TEST_F(ChartWidgetTest, ZoomIsOffWhenNotAllowed) {
    chart.SetAllowZoom(false);
    chart.SetAllowPanning(false);
    const TPixelRect plot = chart.Layout().Plot;
    // Both drags span 190 by 90 pixels, far more than a click, so only the two switches can keep
    // the chart unzoomed.
    Drag(Qt::LeftButton, QPoint(plot.Left + 10, plot.Top + 10),
         QPoint(plot.Left + 200, plot.Top + 100));
    Drag(Qt::RightButton, QPoint(plot.Left + 10, plot.Top + 10),
         QPoint(plot.Left + 200, plot.Top + 100));
    EXPECT_FALSE(chart.Zoomed());
}

} // namespace
} // namespace chart
