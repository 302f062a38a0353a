#include "analysis/UnitDFT.h"
#include "app/Unit1.h"
#include "platform/chart/Chart.h"
#include "platform/ui/Application.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Image.h"
#include "platform/ui/Splitter.h"
#include "tests/app/MainWindowTest.h"
#include "tests/support/ImageDiff.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

constexpr uint32_t kBlack = 0xFF000000u;
constexpr uint32_t kGreen = 0xFF008000u;

// A fresh main window for every test, created as the program creates it.
class Waveform : public testform::MainWindowTest {
protected:
    static ui::TBitmap* Bitmap() { return Form1->Image1->Picture()->Bitmap(); }
    static const QImage& Pixels() { return Bitmap()->Image(); }
    static void Draw(const std::vector<int16_t>& block) { Form1->DrawWaveform(block); }
    static std::vector<int16_t> Constant(int16_t s) { return std::vector<int16_t>(1000, s); }
};

// Black, with a green ring over width × height (cut to the image).
QImage Framed(QSize size, int width, int height) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(kBlack);
    for (int y = 0; y < std::min(height, size.height()); ++y) {
        for (int x = 0; x < std::min(width, size.width()); ++x) {
            if (x == 0 || y == 0 || x == width - 1 || y == height - 1) {
                image.setPixel(x, y, kGreen);
            }
        }
    }
    return image;
}

void GreenRow(QImage& image, int y, int fromX, int toX) {
    for (int x = fromX; x <= toX; ++x) {
        image.setPixel(x, y, kGreen);
    }
}

// What the window shows on the screen now (the offscreen platform's backing store).
QImage Screen() {
    return QGuiApplication::primaryScreen()
        ->grabWindow(Form1->winId())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

TEST_F(Waveform, BeforeTheFirstBlockTheImageIsBlackWithoutFrame) {
    // The image's size at creation: the client width of the widened window, whose frame is
    // not known before it is first shown.
    ASSERT_EQ(Pixels().size(), QSize(1008, 244));
    const QSize imageSize = Form1->Image1->size();
    ASSERT_EQ(imageSize, QSize(Form1->ClientWidth(), 244));
    QImage black(Pixels().size(), QImage::Format_RGB32);
    black.fill(kBlack);
    EXPECT_EQ(Pixels(), black);
    EXPECT_EQ(Form1->grab()
                  .toImage()
                  .convertToFormat(QImage::Format_RGB32)
                  .copy(QRect(QPoint(0, 0), imageSize)),
              black.copy(QRect(QPoint(0, 0), imageSize)));
}

TEST_F(Waveform, ABlockOfZerosIsARowAcrossInsideTheFrame) {
    const int w = Form1->Image1->width();
    Draw(Constant(0));
    QImage expected = Framed(Pixels().size(), w, 244);
    GreenRow(expected, 122, 0, w - 1);
    EXPECT_EQ(Pixels(), expected) << imagediff::FirstDifference(Pixels(), expected);
    EXPECT_EQ(Bitmap()->Canvas()->PenPos(), QPoint(static_cast<int>(std::lround(w * 0.999)), 122));
}

TEST_F(Waveform, TheSameBlockAgainOnAResizedImageIsDrawnAtTheNewSize) {
    Draw(Constant(0));
    Form1->Image1->resize(665, 200);
    Draw(Constant(0));
    EXPECT_EQ(Bitmap()->Canvas()->PenPos(), QPoint(664, 100));
    for (int x = 1; x < 664; ++x) {
        ASSERT_EQ(Pixels().pixel(x, 100), kGreen) << x; // the row across, at the new middle
        ASSERT_EQ(Pixels().pixel(x, 199), kGreen) << x; // the frame's new bottom
        ASSERT_EQ(Pixels().pixel(x, 122), kBlack) << x; // the old row, inside the new frame
    }
}

TEST_F(Waveform, SampleColumnsRoundHalvesToEven) {
    struct Case {
        int w;
        int j;
        int x;
    };
    const Case cases[] = {
        {1002, 250, 250}, {1002, 750, 752}, {1002, 999, 1001}, {1002, 500, 501}, {665, 100, 66},
        {665, 300, 200},  {665, 500, 332},  {665, 999, 664},   {665, 1, 1},      {1008, 999, 1007},
    };
    for (const auto& c : cases) {
        Form1->Image1->resize(c.w, 244);
        std::vector<int16_t> block = Constant(0);
        block[c.j] = 8192; // row 183
        Draw(block);
        if (c.j == 999) {
            // The last sample is where the trace ends: its own pixel is left out.
            EXPECT_EQ(Bitmap()->Canvas()->PenPos(), QPoint(c.x, 183)) << c.w << " " << c.j;
            continue;
        }
        // The sample's point is the only one on its row: the segment towards it leaves it
        // out, the one from it starts there and runs upwards.
        std::vector<int> lit;
        for (int x = 1; x < c.w - 1; ++x) { // inside the frame's left and right edges
            if (Pixels().pixel(x, 183) == kGreen) {
                lit.push_back(x);
            }
        }
        EXPECT_EQ(lit, std::vector<int>{c.x}) << "W " << c.w << ", sample " << c.j;
    }
}

TEST_F(Waveform, SampleRowsTruncateTowardZero) {
    struct Case {
        int16_t s;
        int row;
    };
    const Case cases[] = {
        {-134, 122}, {-1, 122},    {0, 122},     {1, 122},       {134, 122},   {135, 123},
        {-135, 121}, {8192, 183},  {-8192, 61},  {16383, 243},   {16384, 244}, {-16384, 0},
        {-16518, 0}, {-16519, -1}, {32767, 365}, {-32768, -122},
    };
    const int w = Form1->Image1->width();
    const int lastX = static_cast<int>(std::lround(w * 0.999)); // not a half for these widths
    for (const auto& c : cases) {
        // On the bitmap as it was made: the row inside the frame, or nothing but the frame.
        Draw(Constant(c.s));
        EXPECT_EQ(Bitmap()->Canvas()->PenPos(), QPoint(lastX, c.row)) << c.s;
        QImage expected = Framed(Pixels().size(), w, 244);
        if (c.row > 0 && c.row < 243) {
            GreenRow(expected, c.row, 0, lastX - 1);
        }
        EXPECT_EQ(Pixels(), expected)
            << c.s << ": " << imagediff::FirstDifference(Pixels(), expected);

        // A bitmap taller than the image shows what falls below it: the rows the formula
        // puts there, and the end pixel of the trace left out.
        Bitmap()->SetHeight(400);
        Bitmap()->Canvas()->FillRect(0, 0, 1008, 400);
        Draw(Constant(c.s));
        for (int y = 244; y < 400; ++y) {
            for (int x = 1; x < w; ++x) {
                const bool trace = y == c.row && x < lastX;
                ASSERT_EQ(Pixels().pixel(x, y), trace ? kGreen : kBlack)
                    << c.s << " at " << x << "," << y;
            }
        }
        Bitmap()->SetHeight(244);
    }
}

TEST_F(Waveform, TheBlockGoesToTheEngineUnchanged) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> any(-32768, 32767);
    std::vector<int16_t> block(1000);
    for (auto& s : block) {
        s = static_cast<int16_t>(any(random));
    }
    block[0] = -32768;
    block[1] = 32767;
    block[2] = -1;
    const std::vector<int16_t> before = block;
    Draw(block);
    EXPECT_EQ(block, before);
    ASSERT_EQ(Dft->Samples.size(), 1000u);
    for (int j = 0; j < 1000; ++j) {
        ASSERT_EQ(Dft->Samples[j], block[j]) << j;
    }
}

TEST_F(Waveform, ImageTallerThanTheBitmapAfterTheSplitterMovedDown) {
    testform::DragSplitter(100);
    ASSERT_EQ(Form1->Image1->height(), 344);
    const int w = Form1->Image1->width();
    Draw(Constant(0));
    ASSERT_EQ(Pixels().size(), QSize(1008, 244)) << "the bitmap keeps its size";
    // The frame's bottom edge lies below the bitmap; the middle row is 172.
    QImage expected = Framed(Pixels().size(), w, 344);
    GreenRow(expected, 172, 0, w - 1);
    EXPECT_EQ(Pixels(), expected) << imagediff::FirstDifference(Pixels(), expected);

    // On the window: the bitmap unscaled at the top, the background colour below it.
    Form1->update();
    Form1->Update();
    const QImage shown = Screen();
    EXPECT_EQ(shown.copy(0, 0, w, 244), expected.copy(0, 0, w, 244));
    const QRgb background = ui::ToQColor(ui::clBtnFace).rgb();
    for (int y = 244; y < 344; ++y) {
        for (int x = 0; x < w; ++x) {
            ASSERT_EQ(shown.pixel(x, y), background) << x << "," << y;
        }
    }
}

TEST_F(Waveform, ImageShorterThanTheBitmapAfterTheSplitterMovedUp) {
    Draw(Constant(8192));
    const QImage previous = Pixels().copy();
    testform::DragSplitter(-100);
    ASSERT_EQ(Form1->Image1->height(), 144);
    const int w = Form1->Image1->width();
    Draw(Constant(0));
    ASSERT_EQ(Pixels().size(), QSize(1008, 244));
    // Frame and trace in the upper 144 rows; the rest keeps the previous block.
    QImage expected = previous.copy();
    const QImage top = Framed(QSize(w, 144), w, 144);
    for (int y = 0; y < 144; ++y) {
        for (int x = 0; x < w; ++x) {
            expected.setPixel(x, y, top.pixel(x, y));
        }
    }
    GreenRow(expected, 72, 0, w - 1);
    EXPECT_EQ(Pixels(), expected) << imagediff::FirstDifference(Pixels(), expected);
}

TEST_F(Waveform, TheScreenShowsThePreviousBlockFirstAndTheNewOneOnTheNextRepaint) {
    const int w = Form1->Image1->width();
    Draw(Constant(8192));
    const QImage first = Pixels().copy();
    // Nothing has painted the window since: drawing the next block shows this one at once.
    Draw(Constant(-8192));
    const QImage second = Pixels().copy();
    ASSERT_NE(first, second);
    EXPECT_EQ(Screen().copy(0, 0, w, 244), first.copy(0, 0, w, 244));
    // The next repaint of the window brings the new block.
    Form1->Update();
    EXPECT_EQ(Screen().copy(0, 0, w, 244), second.copy(0, 0, w, 244));
}

// A 1000 Hz tone, a quarter of the full range, as the window shows it. With
// KELVARA_WAVEFORM_SHOT set, the screen is also saved to that file.
TEST_F(Waveform, TheWindowShowsAGreenTraceAndFrameOnBlack) {
    std::vector<int16_t> block(1000);
    for (int j = 0; j < 1000; ++j) {
        block[j] = static_cast<int16_t>(std::lround(8000 * std::sin(2 * M_PI * j / 20.0)));
    }
    Draw(block);
    Form1->Update();
    QCoreApplication::processEvents();
    const QImage shown = Screen();
    const int w = Form1->Image1->width();
    EXPECT_EQ(shown.copy(0, 0, w, 244), Pixels().copy(0, 0, w, 244));
    int green = 0;
    for (int y = 0; y < 244; ++y) {
        for (int x = 0; x < w; ++x) {
            const QRgb p = shown.pixel(x, y);
            ASSERT_TRUE(p == kGreen || p == kBlack) << x << "," << y;
            green += p == kGreen;
        }
    }
    // The tone's peaks lie on rows 122 ± 59: the first cycle (samples 0 to 20) covers every
    // row between them, and no column reaches beyond.
    for (int y = 63; y <= 181; ++y) {
        bool reached = false;
        for (int x = 1; x <= 21; ++x) {
            reached = reached || shown.pixel(x, y) == kGreen;
        }
        EXPECT_TRUE(reached) << "row " << y;
    }
    for (int x = 1; x < w - 1; ++x) {
        ASSERT_EQ(shown.pixel(x, 62), kBlack) << x;
        ASSERT_EQ(shown.pixel(x, 182), kBlack) << x;
    }
    EXPECT_GT(green, 2 * (w + 244));
    if (const char* path = std::getenv("KELVARA_WAVEFORM_SHOT")) {
        QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromLocal8Bit(path));
    }
}

} // namespace
