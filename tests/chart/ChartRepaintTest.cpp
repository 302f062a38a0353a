// The chart's repaints after a change of its points: what reaches the screen is, pixel for
// pixel, what a full paint of the chart gives, although only the strips that the old and the
// new lines cross are painted; and its background's edges (grid, axis line, tick marks) land
// where each axis puts them.
#include "platform/chart/Chart.h"

#include "tests/chart/ChartSetUp.h"
#include "tests/support/ImageDiff.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace chart {
namespace {

// The main window's design of its spectrum chart: gradient, clear back wall, the three axes with
// their labels.
void Design(TChart& chart) {
    chart.SetGradient({true, ui::clBlack, 2113054, TGradientDirection::gdTopBottom});
    TChartWall wall = chart.BackWall();
    wall.BrushStyle = TBrushStyle::bsClear;
    wall.Pen.Visible = false;
    chart.SetBackWall(wall);
    TChartPen frame = chart.Frame();
    frame.Visible = false;
    chart.SetFrame(frame);
    chart.SetMargins({4, 4, 2, 2});
    FixLeftAxis(chart);
    TChartAxis left = chart.LeftAxis();
    left.Axis.Visible = false;
    left.LabelStyle = TAxisLabelStyle::talValue;
    left.AxisValuesFormat = "##0.##";
    left.LabelsFont = {"Arial", -15, ui::clGreen};
    left.Grid.Color = 2965549;
    left.Grid.Style = TPenStyle::psDashDotDot;
    left.Grid.SmallDots = true;
    left.Ticks.Visible = false;
    chart.SetLeftAxis(left);
    TChartAxis bottom = chart.BottomAxis();
    bottom.Axis.Color = 16384;
    bottom.LabelsAngle = 90;
    bottom.LabelsFont = {"Arial", -15, ui::clGreen};
    bottom.Grid.Color = 3362866;
    bottom.Grid.SmallDots = true;
    bottom.Ticks.Visible = false;
    bottom.Title.Caption = "Spectr";
    bottom.Title.Font = {"Arial", -11, ui::clWhite};
    chart.SetBottomAxis(bottom);
    TChartAxis top = chart.TopAxis();
    top.Axis.Visible = false;
    top.Grid.Visible = false;
    top.LabelStyle = TAxisLabelStyle::talValue;
    top.LabelsSeparation = 20;
    top.LabelsFont = {"Arial", -15, ui::clOlive};
    chart.SetTopAxis(top);
}

// A chart set up as the main window's spectrum chart, with one labelled series on both
// horizontal axes.
class ChartRepaint : public testing::Test {
protected:
    void SetUp() override {
        chart.resize(1008, 247);
        Design(chart);
        series = AddSpectrumSeries(chart);
        chart.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&chart));
        Plot([](int) { return 0.0; });
    }

    // A new set of 256 labelled points, painted as the loop paints it.
    void Plot(const std::function<double(int)>& magnitude) {
        series->Clear();
        for (int k = 0; k < 256; ++k) {
            series->AddXY(k, magnitude(k), std::to_string(20 * k), clTeeColor);
        }
        const int before = chart.PaintCount();
        QTRY_VERIFY_WITH_TIMEOUT(chart.PaintCount() > before, 2000);
        QCoreApplication::processEvents();
    }

    // What the screen shows of the chart (the offscreen platform's backing store).
    QImage Screen() const {
        return QGuiApplication::primaryScreen()
            ->grabWindow(chart.winId())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }
    // The chart painted whole, as a first paint or an exposure paints it.
    QImage FullPaint() { return chart.grab().toImage().convertToFormat(QImage::Format_RGB32); }

    TChart chart{nullptr};
    TFastLineSeries* series = nullptr;
};

TEST_F(ChartRepaint, EachNewLineReachesTheScreenAsAFullPaintDrawsIt) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> noise(0.0, 1.0);
    struct Case {
        const char* what;
        std::function<double(int)> magnitude;
    };
    const std::vector<Case> cases = {
        {"a peak at bin 50", [](int k) { return k == 50 ? 300.0 : 1.0; }},
        {"the peak moved to bin 51", [](int k) { return k == 51 ? 300.0 : 1.0; }},
        {"a peak above the scale, cut off", [](int k) { return k == 51 ? 3000.0 : 1.0; }},
        {"a noise floor", [&](int) { return 20.0 * noise(random); }},
        {"another noise floor", [&](int) { return 20.0 * noise(random); }},
        {"loud noise over the whole scale", [&](int) { return 600.0 * noise(random); }},
        {"the same again", [](int k) { return k == 51 ? 3000.0 : 1.0; }},
        {"all at zero", [](int) { return 0.0; }},
        {"all at zero once more", [](int) { return 0.0; }},
        {"a rising ramp", [](int k) { return 2.0 * k; }},
        {"below the scale's bottom", [](int) { return -50.0; }},
        {"bin 0 at 0, the rest flat", [](int k) { return k == 0 ? 0.0 : 100.0; }},
    };
    for (const Case& c : cases) {
        Plot(c.magnitude);
        const QImage shown = Screen();
        const QImage full = FullPaint();
        ASSERT_EQ(shown, full) << c.what << ": " << imagediff::FirstDifference(shown, full);
    }
    // Spectra as speech and noise give them: a floor with a few peaks, some beyond the scale,
    // some steep enough to cross several strips in one segment.
    std::uniform_int_distribution<int> bin(1, 255);
    for (int n = 0; n < 40; ++n) {
        std::vector<double> m(256);
        for (double& v : m) {
            v = 30.0 * noise(random);
        }
        for (int peaks = n % 5; peaks > 0; --peaks) {
            m[static_cast<size_t>(bin(random))] = 900.0 * noise(random);
        }
        Plot([&](int k) { return m[static_cast<size_t>(k)]; });
        const QImage shown = Screen();
        const QImage full = FullPaint();
        ASSERT_EQ(shown, full) << "spectrum " << n << ": "
                               << imagediff::FirstDifference(shown, full);
    }
}

TEST_F(ChartRepaint, ASmallChangeRepaintsOnlyTheStripsItsLinesCross) {
    Plot([](int k) { return k == 50 ? 300.0 : 1.0; });
    series->Clear();
    for (int k = 0; k < 256; ++k) {
        series->AddXY(k, k == 60 ? 300.0 : 1.0, std::to_string(20 * k), clTeeColor);
    }
    const QRegion area = chart.PendingArea();
    const TPixelRect plot = chart.Layout().Plot;
    long pixels = 0;
    for (const QRect& r : area) {
        pixels += static_cast<long>(r.width()) * r.height();
        EXPECT_GE(r.left(), plot.Left);
        EXPECT_LE(r.right(), plot.Right);
        EXPECT_GE(r.top(), plot.Top);
        EXPECT_LE(r.bottom(), plot.Bottom);
    }
    // The two peaks' strips run the plot's height, the flat line's strips a few rows.
    EXPECT_LT(pixels, static_cast<long>(plot.Width()) * plot.Height() / 4);
    // Where the old peak stood and where the new one stands is repainted up to the peaks.
    for (int bin : {50, 60}) {
        EXPECT_TRUE(area.contains(
            QPoint(chart.Layout().Bottom.ToPixel(bin), chart.Layout().Left.ToPixel(300.0))))
            << bin;
    }
    // Above the flat line, away from the peaks, nothing is.
    EXPECT_FALSE(area.contains(
        QPoint(chart.Layout().Bottom.ToPixel(200), chart.Layout().Left.ToPixel(150.0))));
    const int before = chart.PaintCount();
    QTRY_VERIFY_WITH_TIMEOUT(chart.PaintCount() > before, 2000);
    EXPECT_EQ(Screen(), FullPaint());
}

TEST_F(ChartRepaint, AChangeOfTheBackgroundRepaintsTheWholeChart) {
    Plot([](int k) { return k == 50 ? 300.0 : 1.0; });
    // Fewer points: the bottom axis's range and its labels change.
    series->Clear();
    for (int k = 0; k < 128; ++k) {
        series->AddXY(k, 1.0, std::to_string(20 * k), clTeeColor);
    }
    EXPECT_EQ(chart.PendingArea(), QRegion(chart.rect()));
    const int before = chart.PaintCount();
    QTRY_VERIFY_WITH_TIMEOUT(chart.PaintCount() > before, 2000);
    EXPECT_EQ(Screen(), FullPaint());
}

TEST_F(ChartRepaint, ARenderElsewhereLeavesTheScreensRepaintToCome) {
    Plot([](int k) { return k == 50 ? 300.0 : 1.0; });
    series->Clear();
    for (int k = 0; k < 256; ++k) {
        series->AddXY(k, k == 90 ? 400.0 : 5.0, std::to_string(20 * k), clTeeColor);
    }
    // A grab paints the changed chart into a picture of its own, not onto the screen.
    const QImage grabbed = FullPaint();
    const int before = chart.PaintCount();
    QTRY_VERIFY_WITH_TIMEOUT(chart.PaintCount() > before, 2000);
    EXPECT_EQ(Screen(), grabbed);
}

// The memos of the partial repaint, each given the change it must not outlive between the
// moment the chart works out what to paint and the paint itself.
TEST_F(ChartRepaint, WhatWasWorkedOutForAPaintIsDroppedWhenTheChartChangesBeforeIt) {
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"a new size", [&] { chart.resize(900, 200); }},
        {"the old size again", [&] { chart.resize(1008, 247); }},
        {"a zoom", [&] { chart.ZoomRect(200, 40, 700, 180); }},
        {"a pan", [&] { chart.PanBy(-40, 25); }},
        {"the zoom undone", [&] { chart.UndoZoom(); }},
        {"more points", [&] { series->AddXY(256, 200, "5120", clTeeColor); }},
        {"the series' colour",
         [&] {
             series->SetLinePen({ui::clWhite, 1});
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        Plot([&](int k) { return k == 40 + n ? 350.0 : 10.0 + n; });
        series->Clear();
        for (int k = 0; k < 256; ++k) {
            series->AddXY(k, k == 90 + n ? 420.0 : 30.0, std::to_string(20 * k), clTeeColor);
        }
        ++n;
        // The chart works out its pending area now, as the loop or the window's forced repaint
        // has it do, and then something changes before it paints.
        QCoreApplication::sendPostedEvents(&chart, ui::DeferredInvalidateEvent());
        c.change();
        QTRY_VERIFY_WITH_TIMEOUT(!chart.PaintPending(), 2000);
        QCoreApplication::processEvents();
        const QImage shown = Screen();
        const QImage full = FullPaint();
        ASSERT_EQ(shown, full) << c.what << ": " << imagediff::FirstDifference(shown, full);
    }
}

// The layout is kept while its inputs stay; new labels at the same X are such an input (the
// labels follow the sample rate).
TEST_F(ChartRepaint, NewLabelsAtTheSameXAreLaidOutAndDrawn) {
    Plot([](int k) { return k == 50 ? 300.0 : 1.0; });
    const QImage before = Screen();
    series->Clear();
    for (int k = 0; k < 256; ++k) {
        series->AddXY(k, k == 50 ? 300.0 : 1.0, std::to_string(40 * k), clTeeColor);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!chart.PaintPending(), 2000);
    const TChartLayout l = chart.Layout();
    ASSERT_FALSE(l.BottomLabels.empty());
    for (const TAxisLabel& label : l.BottomLabels) {
        EXPECT_EQ(label.Text, std::to_string(40 * static_cast<int>(label.Value)));
    }
    EXPECT_NE(Screen(), before);
    EXPECT_EQ(Screen(), FullPaint());
}

// Each setting of the chart and of its series, changed after the chart has painted and kept its
// layout and background, shows as it does on a chart that had it from the start: its setter
// drops what depends on it.
TEST_F(ChartRepaint, EachSettingChangedAfterAPaintShowsAsIfSetFromTheStart) {
    struct Case {
        const char* what;
        std::function<void(TChart&)> change;
    };
    const std::vector<Case> cases = {
        {"the panel's colour without the gradient",
         [](TChart& c) {
             c.SetColor(0x402010);
             TChartGradient g = c.Gradient();
             g.Visible = false;
             c.SetGradient(g);
         }},
        {"the gradient's colours",
         [](TChart& c) {
             c.SetGradient({true, 0x200000, 0x00A0A0, TGradientDirection::gdTopBottom});
         }},
        {"a solid back wall with its border",
         [](TChart& c) {
             c.SetBackWall({0x303030, TBrushStyle::bsSolid, {true, ui::clWhite, 1}});
         }},
        {"the frame",
         [](TChart& c) {
             c.SetFrame({true, 0x0000FF, 1});
         }},
        {"the margins",
         [](TChart& c) {
             c.SetMargins({10, 2, 8, 6});
         }},
        {"the line not cut off", [](TChart& c) { c.SetClipPoints(false); }},
        {"the left axis's format, grid and font",
         [](TChart& c) {
             TChartAxis a = c.LeftAxis();
             a.AxisValuesFormat = "0.0";
             a.Grid.Color = 0x00FFFF;
             a.LabelsFont.Height = -11;
             c.SetLeftAxis(a);
         }},
        {"the top axis's labels further apart",
         [](TChart& c) {
             TChartAxis a = c.TopAxis();
             a.LabelsSeparation = 200;
             c.SetTopAxis(a);
         }},
        {"the line's pen",
         [](TChart& c) {
             c.Series(0)->SetLinePen({ui::clWhite, 3});
         }},
        {"the series on the top axis alone",
         [](TChart& c) { c.Series(0)->SetHorizAxis(THorizAxis::aTopAxis); }},
        {"the bottom axis's labels level and its title",
         [](TChart& c) {
             TChartAxis a = c.BottomAxis();
             a.LabelsAngle = 0;
             a.Title.Caption = "Hz";
             c.SetBottomAxis(a);
         }},
    };
    const auto magnitude = [](int k) { return k == 60 ? 700.0 : 40.0 + 30.0 * std::sin(k * 0.2); };
    const auto make = [&](TChart& c) {
        c.resize(1008, 247);
        Design(c);
        auto* s = new TFastLineSeries(&c);
        s->SetHorizAxis(THorizAxis::aBothHorizAxis);
        s->SetLinePen({ui::clYellow, 1});
        for (int k = 0; k < 256; ++k) {
            s->AddXY(k, magnitude(k), std::to_string(20 * k), clTeeColor);
        }
    };
    for (const Case& c : cases) {
        TChart painted(nullptr);
        make(painted);
        painted.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&painted));
        QTRY_VERIFY_WITH_TIMEOUT(!painted.PaintPending(), 2000);
        c.change(painted);
        QTRY_VERIFY_WITH_TIMEOUT(!painted.PaintPending(), 2000);
        QCoreApplication::processEvents();
        const QImage shown = QGuiApplication::primaryScreen()
                                 ->grabWindow(painted.winId())
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32);

        TChart fresh(nullptr);
        make(fresh);
        c.change(fresh);
        const QImage expected = fresh.grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown, expected) << c.what << ": " << imagediff::FirstDifference(shown, expected);
    }
}

TEST_F(ChartRepaint, AZoomRectangleIsWipedWhenTheDragEnds) {
    Plot([](int k) { return k == 50 ? 300.0 : 1.0; });
    const TPixelRect plot = chart.Layout().Plot;
    const QPoint from(plot.Left + 40, plot.Top + 30);
    const QPoint to(plot.Left + 45, plot.Top + 33); // too short to zoom
    const auto mouse = [&](QEvent::Type type, QPoint at, Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(at), QPointF(chart.mapToGlobal(at)),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, {});
        QCoreApplication::sendEvent(&chart, &e);
    };
    const QImage before = Screen();
    mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
    mouse(QEvent::MouseMove, to, Qt::LeftButton);
    QTest::qWait(20);
    EXPECT_NE(Screen(), before) << "the rectangle is shown while dragging";
    mouse(QEvent::MouseButtonRelease, to, Qt::NoButton);
    ASSERT_FALSE(chart.Zoomed());
    QTest::qWait(20);
    // A new block after the drag: its repaint wipes the rectangle as well.
    Plot([](int k) { return k == 51 ? 300.0 : 1.0; });
    EXPECT_EQ(Screen(), FullPaint());
}

// Every edge of the plotting area with its axis's grid, line and tick marks on: each lands
// along its own edge, at the labels of its own axis.
TEST_F(ChartRepaint, GridAxisLineAndTicksAlongEachEdge) {
    TChartGradient gradient = chart.Gradient();
    gradient.Visible = false;
    chart.SetGradient(gradient);
    chart.SetColor(ui::clBlack);
    const ui::TColor gridColours[] = {0x0000A0, 0x00A000, 0xA00000};
    const ui::TColor lineColours[] = {0x0000FF, 0x00FF00, 0xFF0000};
    const ui::TColor tickColours[] = {0x00FFFF, 0xFFFF00, 0xFF00FF};
    TChartAxis axes[] = {chart.LeftAxis(), chart.BottomAxis(), chart.TopAxis()};
    for (int i = 0; i < 3; ++i) {
        TChartAxis& a = axes[i];
        a.Grid = {true, gridColours[i], 1, TPenStyle::psSolid, false};
        a.Axis = {true, lineColours[i], 2, TPenStyle::psSolid, false};
        a.Ticks = {true, tickColours[i], 4};
        a.LabelsFont.Color = ui::clBlack; // labels out of the way of the colours read
        a.Title.Caption.clear();
    }
    chart.SetLeftAxis(axes[0]);
    chart.SetBottomAxis(axes[1]);
    chart.SetTopAxis(axes[2]);
    Plot([](int) { return -100.0; }); // the line below the plotting area, cut off
    const QImage img = FullPaint();
    const TChartLayout l = chart.Layout();
    const auto at = [&](int x, int y) { return img.pixel(x, y); };
    const auto colour = [](ui::TColor c) { return ui::ToQColor(c).rgb(); };
    ASSERT_FALSE(l.LeftLabels.empty());
    ASSERT_GT(l.BottomLabels.size(), 2u);
    ASSERT_GT(l.TopLabels.size(), 2u);
    const auto labelAt = [](const std::vector<TAxisLabel>& labels, int pos) {
        return std::any_of(labels.begin(), labels.end(),
                           [pos](const TAxisLabel& a) { return a.Pos == pos; });
    };
    // A column and a row that no grid line runs along.
    int freeX = (l.Plot.Left + l.Plot.Right) / 2;
    while (labelAt(l.BottomLabels, freeX) || labelAt(l.TopLabels, freeX)) {
        ++freeX;
    }
    int freeY = l.Plot.Top + 1;
    while (labelAt(l.LeftLabels, freeY)) {
        ++freeY;
    }

    // The left axis: grid rows across the area, its line in the two columns left of it, ticks
    // at each label, over the line (their outer end lies under the labels, which are drawn
    // last).
    for (const TAxisLabel& lab : l.LeftLabels) {
        if (lab.Pos >= l.Plot.Top && lab.Pos <= l.Plot.Bottom) {
            EXPECT_EQ(at(freeX, lab.Pos), colour(gridColours[0])) << lab.Text;
        }
        EXPECT_EQ(at(l.Plot.Left - 1, lab.Pos), colour(tickColours[0])) << lab.Text;
        EXPECT_EQ(at(l.Plot.Left - 2, lab.Pos), colour(tickColours[0])) << lab.Text;
    }
    EXPECT_EQ(at(l.Plot.Left - 1, freeY), colour(lineColours[0]));
    EXPECT_EQ(at(l.Plot.Left - 2, freeY), colour(lineColours[0]));
    EXPECT_NE(at(l.Plot.Left - 3, freeY), colour(lineColours[0]));

    // The bottom axis: grid columns over the left axis's rows, its line in the two rows below
    // the area, ticks below at each label, over the line. One of its labels where the top axis
    // has none, whose grid is drawn last.
    const auto b = std::find_if(l.BottomLabels.begin() + 1, l.BottomLabels.end(),
                                [&](const TAxisLabel& a) { return !labelAt(l.TopLabels, a.Pos); });
    ASSERT_NE(b, l.BottomLabels.end());
    EXPECT_EQ(at(b->Pos, freeY), colour(gridColours[1]));
    EXPECT_EQ(at(b->Pos, l.LeftLabels.front().Pos), colour(gridColours[1])) << "over the rows";
    EXPECT_EQ(at(freeX, l.Plot.Bottom + 1), colour(lineColours[1]));
    EXPECT_EQ(at(freeX, l.Plot.Bottom + 2), colour(lineColours[1]));
    EXPECT_NE(at(freeX, l.Plot.Bottom + 3), colour(lineColours[1]));
    for (int dy = 1; dy <= 4; ++dy) {
        EXPECT_EQ(at(b->Pos, l.Plot.Bottom + dy), colour(tickColours[1])) << dy;
    }
    EXPECT_NE(at(b->Pos, l.Plot.Bottom + 5), colour(tickColours[1]));

    // The top axis: its grid over the others, its line in the two rows above the area, ticks
    // above at each label, over the line.
    for (const TAxisLabel& lab : l.TopLabels) {
        if (lab.Pos >= l.Plot.Left && lab.Pos <= l.Plot.Right) {
            EXPECT_EQ(at(lab.Pos, freeY), colour(gridColours[2])) << lab.Text;
            for (int dy = 1; dy <= 4; ++dy) {
                EXPECT_EQ(at(lab.Pos, l.Plot.Top - dy), colour(tickColours[2])) << lab.Text;
            }
            EXPECT_NE(at(lab.Pos, l.Plot.Top - 5), colour(tickColours[2])) << lab.Text;
        }
    }
    EXPECT_EQ(at(freeX, l.Plot.Top - 1), colour(lineColours[2]));
    EXPECT_EQ(at(freeX, l.Plot.Top - 2), colour(lineColours[2]));
    EXPECT_NE(at(freeX, l.Plot.Top - 3), colour(lineColours[2]));
    // And the screen after the change of settings shows the same.
    EXPECT_EQ(Screen(), img);
}

} // namespace
} // namespace chart
