// The spectrum chart of the main window: the points PlotSpectrum adds, the axes and labels at
// the window's real size, and the rendered chart.
#include "analysis/UnitDFT.h"
#include "app/Unit1.h"
#include "platform/chart/Chart.h"
#include "platform/ui/Application.h"
#include "tests/app/MainWindowTest.h"

#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// Feeds made-up blocks of 1000 samples through the transform and the window's plotting, then
// checks the outcome at three depths: the points in the series, the layout computed from them and
// the rendered pixels. Plot fills the shared engine and has Form1 plot it, and PlotTone builds on
// it with a cosine whose magnitude is known in advance. Tests of the drawn line plot first, then
// grab the chart and use the layout's axes to turn a bin and a magnitude into the pixel to look
// at.
class SpectrumTest : public testform::MainWindowTest {
protected:
    // One block as the block handler runs it: the series cleared, the block in the engine,
    // the spectrum plotted.
    static void Plot(const std::function<int(int)>& sample) {
        // Without this, a second plot in one test would add its points behind the old ones, and
        // index k would still read the first block.
        Form1->Series1->Clear();
        for (int j = 0; j < 1000; ++j) {
            Dft->Samples[j] = sample(j);
        }
        Form1->PlotSpectrum();
    }
    // A cosine of `amplitude` in `bin`: its magnitude there is amplitude / 2.
    static void PlotTone(int bin, double amplitude) {
        Plot([=](int j) {
            // A whole number of cycles fits the 1000 samples, so the tone stays out of the
            // neighbouring bins but for rounding: bin 50 at 600 gives 600, 571, 485 and repeats
            // every 20 samples.
            return static_cast<int>(std::lround(amplitude * std::cos(2 * M_PI * bin * j / 1000.0)));
        });
    }
    static QImage Render() { return Form1->ChartSpectr->grab().toImage(); }
    static bool Yellow(QRgb c) { return qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) < 80; }
    static int YellowPixels(const QImage& img, int x0, int y0, int x1, int y1) {
        int n = 0;
        // Both ends are inclusive and clamped to the image, so a range that ends above row 0
        // counts nothing.
        for (int y = std::max(0, y0); y <= std::min(y1, img.height() - 1); ++y) {
            for (int x = std::max(0, x0); x <= std::min(x1, img.width() - 1); ++x) {
                n += Yellow(img.pixel(x, y)) ? 1 : 0;
            }
        }
        return n;
    }
};

TEST_F(SpectrumTest, TheSeriesIsTheChartsFirst) {
    ASSERT_EQ(Form1->ChartSpectr->SeriesCount(), 1);
    EXPECT_EQ(Form1->ChartSpectr->Series(0), Form1->Series1);
    EXPECT_EQ(Form1->Series1->LinePen().Color, ui::clYellow);
    // Tied to both horizontal axes, the series gives the top axis the same range as the bottom
    // one.
    EXPECT_EQ(Form1->Series1->HorizAxis(), chart::THorizAxis::aBothHorizAxis);
}

TEST_F(SpectrumTest, ConstantBlockGives256LabelledPointsWithBin0AtZero) {
    Plot([](int) { return 1000; });
    ASSERT_EQ(Dft->CosSum(0), 1000.0) << "the constant component is there";
    const chart::TFastLineSeries* s = Form1->Series1;
    ASSERT_EQ(s->Count(), 256);
    for (int k = 0; k < 256; ++k) {
        EXPECT_EQ(s->X()[k], k);
        // One bin is the sample rate over the block length, 20000 / 1000 = 20 Hz.
        EXPECT_EQ(s->Labels()[k], std::to_string(20 * k));
        EXPECT_EQ(s->ValueColor(k), ui::clYellow);
        EXPECT_LT(s->Y()[k], 1.0) << k;
    }
    // The engine holds 1000 for bin 0, yet the plotted point must be exactly 0: the constant
    // component is kept off the chart.
    EXPECT_EQ(s->Y()[0], 0.0);
    for (auto [k, label] :
         {std::pair{0, "0"}, {1, "20"}, {50, "1000"}, {128, "2560"}, {255, "5100"}}) {
        EXPECT_EQ(s->Labels()[k], label);
    }
}

TEST_F(SpectrumTest, LabelsFollowTheSampleRateFromBlockToBlock) {
    // A rate whose bins fall between whole hertz ("%.0Lf": halves to even), then the program's
    // own rate again.
    struct Case {
        double rate;
        int bin;
        const char* label;
    };
    // Bins are 44.1 Hz apart here: bin 5 is 220.5 and goes down to 220, bin 15 is 661.5 and goes
    // up to 662. The cases at 20000 come last, which also leaves the global rate at that value.
    for (const Case& c :
         {Case{44100.0, 1, "44"}, Case{44100.0, 5, "220"}, Case{44100.0, 15, "662"},
          Case{44100.0, 255, "11246"}, Case{20000.0, 5, "100"}, Case{20000.0, 255, "5100"}}) {
        SampleRate = c.rate;
        Plot([](int) { return 0; });
        EXPECT_EQ(Form1->Series1->Labels()[static_cast<size_t>(c.bin)], c.label)
            << c.rate << " Hz, bin " << c.bin;
    }
}

TEST_F(SpectrumTest, ToneShowsItsMagnitudeInItsBin) {
    PlotTone(50, 600.0);
    const chart::TFastLineSeries* s = Form1->Series1;
    ASSERT_EQ(s->Count(), 256);
    EXPECT_NEAR(s->Y()[50], 300.0, 0.5);
    const double c = Dft->CosSum(50);
    const double sn = Dft->SinSum(50);
    // Compared exactly, so the squares and the root are taken in long double and narrowed once;
    // plain double could differ in the last bit.
    EXPECT_EQ(s->Y()[50], static_cast<double>(std::sqrt(static_cast<long double>(c) * c +
                                                        static_cast<long double>(sn) * sn)));
    EXPECT_LT(s->Y()[49], 1.0);
    EXPECT_LT(s->Y()[51], 1.0);
}

TEST_F(SpectrumTest, AxesSpanTheBinsAndTheFixedScale) {
    PlotTone(50, 600.0);
    const chart::TChartLayout l = Form1->ChartSpectr->Layout();
    EXPECT_EQ(l.Bottom.Range, (chart::TRange{0.0, 255.0}));
    EXPECT_EQ(l.Top.Range, (chart::TRange{0.0, 255.0}));
    EXPECT_EQ(l.Left.Range, (chart::TRange{-10.0, 500.0}));
    // With no points the horizontal axes collapse to 0, while the left one keeps its fixed scale.
    Form1->Series1->Clear();
    const chart::TChartLayout empty = Form1->ChartSpectr->Layout();
    EXPECT_EQ(empty.Bottom.Range, (chart::TRange{0.0, 0.0}));
    EXPECT_EQ(empty.Top.Range, (chart::TRange{0.0, 0.0}));
    EXPECT_EQ(empty.Left.Range, (chart::TRange{-10.0, 500.0}));
}

TEST_F(SpectrumTest, LabelsAtTheWindowsRealSize) {
    PlotTone(50, 600.0);
    ASSERT_EQ(Form1->ChartSpectr->width(), Form1->ClientWidth());
    ASSERT_EQ(Form1->ChartSpectr->height(), 247);
    const chart::TChartLayout l = Form1->ChartSpectr->Layout();

    std::vector<std::string> left;
    for (const auto& a : l.LeftLabels) {
        left.push_back(a.Text);
    }
    EXPECT_EQ(left, (std::vector<std::string>{"0", "100", "200", "300", "400", "500"}));

    ASSERT_FALSE(l.TopLabels.empty());
    const double topStep = l.TopLabels[1].Value - l.TopLabels[0].Value;
    EXPECT_EQ(l.TopLabels[0].Text, "0");
    EXPECT_EQ(topStep, 10.0);
    // The next step, 260, would lie beyond the last bin, 255.
    EXPECT_EQ(l.TopLabels.back().Text, "250");

    // The points' own labels; each kept one far enough from the one before, and every
    // skipped one too close to it.
    ASSERT_GT(l.BottomLabels.size(), 10u);
    const int lineHeight =
        QFontMetrics(chart::ToQFont(Form1->ChartSpectr->BottomAxis().LabelsFont)).height();
    const double minGap = lineHeight * 1.1;
    EXPECT_EQ(l.BottomLabels[0].Text, "0");
    for (size_t i = 1; i < l.BottomLabels.size(); ++i) {
        const auto& prev = l.BottomLabels[i - 1];
        const auto& cur = l.BottomLabels[i];
        EXPECT_EQ(cur.Text, std::to_string(20 * static_cast<int>(cur.Value)));
        EXPECT_GE(cur.Pos - prev.Pos, minGap);
        // Positions grow with the bin, so testing the last skipped bin covers the earlier ones:
        // between kept bins 0 and 6 it is bin 5. For adjacent kept bins nothing was skipped.
        const int skippedBefore = static_cast<int>(cur.Value) - 1;
        if (skippedBefore > prev.Value) {
            EXPECT_LT(l.Bottom.ToPixel(skippedBefore) - prev.Pos, minGap) << cur.Text;
        }
    }
}

TEST_F(SpectrumTest, GradientFromDarkGreenAtTheTopToBlackAtTheBottom) {
    PlotTone(50, 600.0);
    const QImage img = Render();
    for (int x : {0, 2, img.width() / 2, img.width() - 1}) {
        EXPECT_EQ(img.pixel(x, 0) & 0xFFFFFF, 0x1E3E20u) << x; // red 30, green 62, blue 32
        EXPECT_EQ(img.pixel(x, img.height() - 1) & 0xFFFFFF, 0u) << x;
    }
    // Evenly in between, also inside the plotting area (the back wall is clear).
    const chart::TPixelRect plot = Form1->ChartSpectr->Layout().Plot;
    const int y = img.height() / 2;
    const QRgb mid = img.pixel(plot.Left + 3, y + 1);
    // The fraction of the way down, 0 at the first row and 1 at the last: in 247 rows, row 124
    // gives 124 / 246 = 0.504 and a green of about 30.7.
    const double t = static_cast<double>(y + 1) / (img.height() - 1);
    EXPECT_NEAR(qGreen(mid), 62 * (1 - t), 1.0);
    EXPECT_NEAR(qRed(mid), 30 * (1 - t), 1.0);
}

TEST_F(SpectrumTest, YellowLineThroughThePoints) {
    PlotTone(50, 600.0);
    const QImage img = Render();
    const chart::TChartLayout l = Form1->ChartSpectr->Layout();
    // The flat part at 0 and the top of the peak at 300.
    for (int k : {10, 100, 200}) {
        EXPECT_TRUE(Yellow(img.pixel(l.Bottom.ToPixel(k), l.Left.ToPixel(Form1->Series1->Y()[k]))))
            << k;
    }
    EXPECT_TRUE(Yellow(img.pixel(l.Bottom.ToPixel(50), l.Left.ToPixel(Form1->Series1->Y()[50]))));
    // The margin of 2 rows leaves room for the line's own thickness at the peak.
    EXPECT_EQ(YellowPixels(img, 0, 0, img.width() - 1, l.Left.ToPixel(300.0) - 2), 0)
        << "nothing above the peak";
}

TEST_F(SpectrumTest, PeakAbove500IsCutOffAtThePlotsTop) {
    PlotTone(50, 2000.0); // magnitude 1000
    ASSERT_GT(Form1->Series1->Y()[50], 500.0);
    const QImage img = Render();
    const chart::TChartLayout l = Form1->ChartSpectr->Layout();
    // The line climbs from about 0 at bin 49 to 1000 at bin 50 and falls back by bin 51, so it
    // crosses 500 near 49.5 and 50.5, within these columns.
    const int x49 = l.Bottom.ToPixel(49);
    const int x51 = l.Bottom.ToPixel(51);
    EXPECT_GT(YellowPixels(img, x49, l.Plot.Top, x51, l.Plot.Top), 0) << "reaches the top edge";
    EXPECT_EQ(YellowPixels(img, 0, 0, img.width() - 1, l.Plot.Top - 1), 0) << "cut off above it";
}

TEST_F(SpectrumTest, NoLineBeforeTheFirstBlock) {
    Form1->Series1->Clear(); // as the design leaves it
    const QImage img = Render();
    EXPECT_EQ(YellowPixels(img, 0, 0, img.width() - 1, img.height() - 1), 0);
    // A blank image would pass the yellow count too, so this shows that the chart was really
    // drawn.
    EXPECT_EQ(img.pixel(0, 0) & 0xFFFFFF, 0x1E3E20u) << "the background is there";
}

} // namespace
