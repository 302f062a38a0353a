// The series' line at sharp turns: drawn as a line-to draws it, it never runs past its points.
// Every pixel of the line lies within one screen pixel of the polyline through the points' exact
// places, in the screen's pixels; at the tips too; and the line is one piece, without gaps. Built
// twice: at 100 % and, with KELVARA_TEST_SCALE, on a screen that the platform scales.
#include "platform/chart/Chart.h"

#include "tests/chart/ChartSetUp.h"

#include <QImage>
#include <QPixmap>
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

#ifdef KELVARA_TEST_SCALE
// The toolkit reads its scale factor once, when the test entry makes the application object,
// so it is set before main() runs.
const bool scaledScreen = qputenv("QT_SCALE_FACTOR", KELVARA_TEST_SCALE);
#endif

class ChartLine : public testing::Test {
protected:
    void SetUp() override {
#ifdef KELVARA_TEST_SCALE
        ASSERT_TRUE(scaledScreen);
#endif
        chart.resize(1008, 247);
        FixLeftAxis(chart);
        series = AddSpectrumSeries(chart);
        chart.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&chart));
#ifdef KELVARA_TEST_SCALE
        ASSERT_EQ(chart.devicePixelRatioF(), std::stod(KELVARA_TEST_SCALE));
#endif
    }

    // The chart with these 256 points, painted whole, in the screen's pixels.
    QImage Render(const std::vector<double>& y) {
        series->Clear();
        for (int k = 0; k < 256; ++k) {
            series->AddXY(k, y[static_cast<size_t>(k)], std::to_string(20 * k), clTeeColor);
        }
        return chart.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    TChart chart{nullptr};
    TFastLineSeries* series = nullptr;
};

// The rows that the polyline through the exact places crosses over the columns x0..x1.
std::pair<double, double> RowsOver(const std::vector<double>& px, const std::vector<double>& py,
                                   double x0, double x1) {
    double lo = 1e9;
    double hi = -1e9;
    const auto take = [&](double y) {
        lo = std::min(lo, y);
        hi = std::max(hi, y);
    };
    for (size_t i = 0; i + 1 < px.size(); ++i) {
        const double a = std::max(x0, px[i]);
        const double b = std::min(x1, px[i + 1]);
        if (a > b) {
            continue;
        }
        const auto at = [&](double x) {
            const double w = px[i + 1] - px[i];
            return w > 0 ? py[i] + (py[i + 1] - py[i]) * (x - px[i]) / w : py[i];
        };
        take(at(a));
        take(at(b));
    }
    return {lo, hi};
}

TEST_F(ChartLine, NoPixelRunsPastTheTurns) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> noise(0.0, 480.0);
    struct Case {
        const char* what;
        std::function<double(int)> magnitude;
    };
    const std::vector<Case> cases = {
        {"alternating bins", [](int k) { return k % 2 ? 480.0 : 5.0; }},
        {"alternating full scale", [](int k) { return k % 2 ? 500.0 : -10.0; }},
        {"alternating pairs", [](int k) { return k % 4 < 2 ? 470.0 : 20.0; }},
        {"a step", [](int k) { return k < 128 ? 30.0 : 450.0; }},
        {"single spikes", [](int k) { return k % 17 == 3 ? 470.0 : 15.0; }},
        {"noise", [&](int) { return noise(random); }},
        {"smooth", [](int k) { return 250.0 + 190.0 * std::sin(k * 0.29) + 0.37 * (k % 7); }},
        {"a tone", [](int k) { return 400.0 / (1.0 + 0.5 * (k - 50) * (k - 50)); }},
    };
    const QRgb yellow = 0xFFFFFF00u;
    for (const Case& c : cases) {
        std::vector<double> y(256);
        for (int k = 0; k < 256; ++k) {
            y[static_cast<size_t>(k)] = c.magnitude(k);
        }
        const QImage image = Render(y);
        const TChartLayout layout = chart.Layout();
        ASSERT_EQ(image.width(), static_cast<int>(std::lround(1008 * chart.devicePixelRatioF())));
        std::vector<double> px(256);
        std::vector<double> py(256);
        for (size_t k = 0; k < 256; ++k) {
            px[k] = layout.Bottom.ToPixelF(static_cast<double>(k));
            py[k] = layout.Left.ToPixelF(y[k]);
        }
        int pixels = 0;
        double worst = 0.0;
        QPoint where;
        for (int row = layout.Plot.Top; row <= layout.Plot.Bottom; ++row) {
            for (int col = layout.Plot.Left; col <= layout.Plot.Right; ++col) {
                if (image.pixel(col, row) != yellow) {
                    continue;
                }
                ++pixels;
                const auto [lo, hi] = RowsOver(px, py, col - 1.5, col + 1.5);
                const double beyond =
                    std::max({lo - row, row - hi, px.front() - col, col - px.back(), 0.0});
                if (beyond > worst) {
                    worst = beyond;
                    where = QPoint(col, row);
                }
            }
        }
        EXPECT_GT(pixels, 256) << c.what;
        // And nothing missing between the points: the line is one piece, each pixel touching
        // the next at a side or a corner, from the first point to the last.
        const QRect plot(QPoint(layout.Plot.Left, layout.Plot.Top),
                         QPoint(layout.Plot.Right, layout.Plot.Bottom));
        const QPoint start(layout.Bottom.ToPixel(0.0), layout.Left.ToPixel(y.front()));
        ASSERT_EQ(image.pixel(start), yellow) << c.what << ": the first point";
        std::vector<bool> seen(static_cast<size_t>(plot.width()) * plot.height());
        const auto index = [&](QPoint q) {
            return static_cast<size_t>(q.y() - plot.top()) * plot.width() + (q.x() - plot.left());
        };
        std::vector<QPoint> next{start};
        seen[index(start)] = true;
        int reached = 0;
        while (!next.empty()) {
            const QPoint q = next.back();
            next.pop_back();
            ++reached;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const QPoint n = q + QPoint(dx, dy);
                    if (plot.contains(n) && !seen[index(n)] && image.pixel(n) == yellow) {
                        seen[index(n)] = true;
                        next.push_back(n);
                    }
                }
            }
        }
        EXPECT_EQ(reached, pixels) << c.what << ": the line falls apart into pieces";
        EXPECT_LE(worst, 1.0) << c.what << ": a line pixel " << worst
                              << " screen pixels beyond the exact polyline at (" << where.x()
                              << ", " << where.y() << ")";
    }
}

} // namespace
} // namespace chart
