// Extreme blocks through the whole block handler, from the scripted input to the rendered
// chart: full-scale square waves, a block of -32768, alternating +32767/-32768, loud noise and
// silence. The sums must be exact, the plotted magnitudes must follow from them, and peaks
// beyond the fixed scale must be cut off at the plotting area. The sanitizer builds run the
// same cases for undefined behaviour and reads outside the buffers.
#include "analysis/UnitDFT.h"
#include "app/Unit1.h"
#include "platform/chart/Chart.h"
#include "platform/kernel/Tick.h"
#include "platform/ui/Image.h"
#include "support/ScopedSeam.h"
#include "tests/app/MainWindowTest.h"

#include <QCoreApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

struct Case {
    std::string name;
    std::function<int16_t(int j)> sample;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

std::vector<int16_t> Block(const Case& c) {
    std::vector<int16_t> block(1000);
    for (int j = 0; j < 1000; ++j) {
        block[j] = c.sample(j);
    }
    return block;
}

// A square wave between the extremes of 16 bits, `cycles` whole cycles per block.
int16_t Square(int j, int cycles) {
    return (j * cycles * 2 / 1000) % 2 == 0 ? int16_t{32767} : int16_t{-32768};
}

int16_t Noise(int j) {
    static std::vector<int16_t> noise = [] {
        std::mt19937 gen(20260101);
        std::uniform_int_distribution<int> d(-32768, 32767);
        std::vector<int16_t> v(1000);
        for (auto& s : v) {
            s = static_cast<int16_t>(d(gen));
        }
        return v;
    }();
    return noise[j];
}

const Case kCases[] = {
    {"square_bin50_full_scale", [](int j) { return Square(j, 50); }},
    {"square_bin1_full_scale", [](int j) { return Square(j, 1); }},
    {"square_bin255_full_scale", [](int j) { return Square(j, 255); }},
    {"all_minus_32768", [](int) { return int16_t{-32768}; }},
    {"all_plus_32767", [](int) { return int16_t{32767}; }},
    {"alternating_extremes", [](int j) { return j % 2 == 0 ? int16_t{32767} : int16_t{-32768}; }},
    {"loud_noise", Noise},
    {"silence", [](int) { return int16_t{0}; }},
};

// The exact sum of one bin, accumulated in 64 bits and divided as the engine divides.
double ReferenceSum(const int32_t (&table)[1000][256], const std::vector<int16_t>& block, int bin) {
    int64_t acc = 0;
    for (int j = 0; j < 1000; ++j) {
        acc += static_cast<int64_t>(block[j]) * table[j][bin];
    }
    return static_cast<double>(static_cast<long double>(acc) / 1000000.0L);
}

bool Yellow(QRgb c) {
    return qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) < 80;
}

int YellowPixels(const QImage& img, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = std::max(0, y0); y <= std::min(y1, img.height() - 1); ++y) {
        for (int x = std::max(0, x0); x <= std::min(x1, img.width() - 1); ++x) {
            n += Yellow(img.pixel(x, y)) ? 1 : 0;
        }
    }
    return n;
}

class Pathological : public testform::MainWindowTest, public testing::WithParamInterface<Case> {
protected:
    // Feeds one block in chunks of 250 samples and runs the message loop until the handler
    // has read the tick counter five times, as it does for every processed block.
    bool Deliver(const std::vector<int16_t>& block) {
        const int target = reads + 5;
        return DeliverBlock(block, [&] { return reads >= target; }) && reads == target;
    }

    int reads = 0;
    const seam::Scoped tickSource{kernel::SetTickSourceForTesting, [this] {
                                      ++reads;
                                      return static_cast<uint32_t>(1000 + reads);
                                  }};
};

TEST_P(Pathological, ExactSumsAndTheirMagnitudesClippedOnTheChart) {
    const std::vector<int16_t> block = Block(GetParam());
    ASSERT_TRUE(Deliver(block)) << "the handler ran for the block";

    // The block reached the engine unchanged, sample for sample.
    for (int j = 0; j < 1000; ++j) {
        ASSERT_EQ(Dft->Samples[j], block[j]) << "sample " << j;
    }

    // The waveform: traces that leave the bitmap are cut off at its edges; the bitmap holds
    // the black ground, the green frame (round the image control's area) and the green
    // trace, nothing else.
    const QImage& wave = Form1->Image1->Picture()->Bitmap()->Image();
    ASSERT_FALSE(wave.isNull());
    const int right = Form1->Image1->width() - 1;
    const int bottom = Form1->Image1->height() - 1;
    int strange = 0;
    for (int y = 0; y < wave.height(); ++y) {
        for (int x = 0; x < wave.width(); ++x) {
            const QRgb p = wave.pixel(x, y) & 0xFFFFFF;
            strange += (p != 0x000000 && p != 0x008000) ? 1 : 0;
            const bool inside = x <= right && y <= bottom;
            if (inside && (x == 0 || y == 0 || x == right || y == bottom)) {
                ASSERT_EQ(p, 0x008000u) << "frame pixel " << x << "," << y;
            }
        }
    }
    EXPECT_EQ(strange, 0) << "pixels neither black nor green";

    // Exact sums, and the chart's points made of them.
    const chart::TFastLineSeries* series = Form1->Series1;
    ASSERT_EQ(series->Count(), 256);
    double highest = 0.0;
    int peak = 0;
    for (int k = 0; k < 256; ++k) {
        const double c = Dft->CosSum(k);
        const double s = Dft->SinSum(k);
        ASSERT_EQ(c, ReferenceSum(Dft->CosTable, block, k)) << "cosine sum of bin " << k;
        ASSERT_EQ(s, ReferenceSum(Dft->SinTable, block, k)) << "sine sum of bin " << k;
        const long double cl = c;
        const long double sl = s;
        const double m = k == 0 ? 0.0 : static_cast<double>(std::sqrt(cl * cl + sl * sl));
        ASSERT_EQ(series->X()[k], k);
        ASSERT_EQ(series->Y()[k], m) << "magnitude of bin " << k;
        ASSERT_TRUE(std::isfinite(series->Y()[k]));
        if (m > highest) {
            highest = m;
            peak = k;
        }
    }

    // The rendered chart: the line stays inside the plotting area; a peak beyond the scale
    // reaches its top edge and is cut off there.
    const QImage img = Form1->ChartSpectr->grab().toImage();
    const chart::TChartLayout l = Form1->ChartSpectr->Layout();
    ASSERT_GT(YellowPixels(img, 0, 0, img.width() - 1, img.height() - 1), 0) << "a line is drawn";
    EXPECT_EQ(YellowPixels(img, 0, 0, img.width() - 1, l.Plot.Top - 1), 0) << "nothing above";
    EXPECT_EQ(YellowPixels(img, 0, l.Plot.Bottom + 1, img.width() - 1, img.height() - 1), 0)
        << "nothing below";
    if (highest > 500.0) {
        // Every stretch of the line that climbs past 500 or comes back from above meets the
        // top edge between its two bins.
        int crossings = 0;
        for (int k = 0; k < 255; ++k) {
            const bool above = series->Y()[k] > 500.0;
            if (above != (series->Y()[k + 1] > 500.0)) {
                ++crossings;
                EXPECT_GT(YellowPixels(img, l.Bottom.ToPixel(k), l.Plot.Top,
                                       l.Bottom.ToPixel(k + 1), l.Plot.Top),
                          0)
                    << "the line from bin " << k << " to " << k + 1 << " reaches the top edge";
            }
        }
        EXPECT_GT(crossings, 0) << "the peak of " << highest << " at bin " << peak;
    } else {
        const int y = l.Left.ToPixel(highest);
        EXPECT_EQ(YellowPixels(img, 0, l.Plot.Top, img.width() - 1, y - 2), 0)
            << "nothing above the highest point, " << highest;
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, Pathological, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& test) { return test.param.name; });

} // namespace
