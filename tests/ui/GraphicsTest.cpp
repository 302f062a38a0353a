/*
 * Checks, pixel by pixel, what drawing on a bitmap's canvas leaves behind, and then how a window's
 * image control shows and repaints such a bitmap. The canvas tests start from a bitmap painted in
 * one paper colour, draw on it and compare the set of ink-coloured pixels with one written out by
 * hand or worked out by a slow reference line. Later tests hold a copy of the image across further
 * drawing, resize a bitmap while counting its change reports, and count the paint events of a
 * shown control. The control tests need a window that is really exposed, which their fixture waits
 * for.
 */
#include "platform/ui/Graphics.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Image.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Pixel = std::pair<int, int>;
using PixelSet = std::set<Pixel>;

// Differs from the green, black and white used below, so a pixel that was not painted cannot pass
// for a painted one.
constexpr ui::TColor kPaper = 0x123456;
constexpr ui::TColor kInk = ui::clGreen;

// A bitmap of the given size painted all over in kPaper, with kInk as the pen colour.
struct Sheet {
    ui::TBitmap bitmap;
    ui::TCanvas* canvas = nullptr;
    // The size has to be set before the fill, because pixels gained by resizing are white, not
    // paper. The brush is still kPaper afterwards, so a test that fills in another colour must set
    // the brush first.
    Sheet(int width, int height) {
        bitmap.SetWidth(width);
        bitmap.SetHeight(height);
        canvas = bitmap.Canvas();
        canvas->Brush()->Color = kPaper;
        canvas->FillRect(0, 0, width, height);
        canvas->Pen()->Color = kInk;
    }
    // Reads the pixels back through the canvas. A set forgets the order of painting and whether a
    // pixel was painted twice, so the comparisons that use it are about the final picture only.
    PixelSet Lit(ui::TColor colour = kInk) const {
        PixelSet lit;
        for (int y = 0; y < bitmap.Height(); ++y) {
            for (int x = 0; x < bitmap.Width(); ++x) {
                if (canvas->Pixels(x, y) == colour) {
                    lit.insert({x, y});
                }
            }
        }
        return lit;
    }
};

// Pairs come out sorted by x and then by y, not in the order in which a line runs. An empty set
// gives an empty string.
std::string Show(const PixelSet& s) {
    std::ostringstream out;
    for (const auto& [x, y] : s) {
        out << "(" << x << "," << y << ")";
    }
    return out.str();
}

TEST(Canvas, PixelsHoldTheExactColours) {
    Sheet sheet(3, 2);
    EXPECT_EQ(sheet.bitmap.Image().format(), QImage::Format_RGB32);
    sheet.canvas->Brush()->Color = ui::clGreen;
    sheet.canvas->FillRect(0, 0, 1, 1);
    sheet.canvas->Brush()->Color = ui::clBlack;
    sheet.canvas->FillRect(1, 0, 2, 1);
    EXPECT_EQ(sheet.bitmap.Image().pixel(0, 0), 0xFF008000u);
    EXPECT_EQ(sheet.bitmap.Image().pixel(1, 0), 0xFF000000u);
    EXPECT_EQ(sheet.canvas->Pixels(0, 0), ui::clGreen);
    EXPECT_EQ(sheet.canvas->Pixels(1, 0), ui::clBlack);
    EXPECT_EQ(sheet.canvas->Pixels(2, 1), kPaper);
    // On a sheet 3 wide, x = 3 is the first column outside. The answer there has its top byte set,
    // so it equals none of the colours drawn here, white included.
    EXPECT_EQ(sheet.canvas->Pixels(3, 0), 0xFFFFFFFFu) << "outside";
    EXPECT_EQ(sheet.canvas->Pixels(0, -1), 0xFFFFFFFFu) << "outside";
}

TEST(Canvas, FillRectPaintsTheHalfOpenRangeCutToTheBitmap) {
    // The right and bottom bounds are left out: (1,1,3,2) covers x 1 and 2 on row 1. Cutting to
    // the 5 × 4 sheet leaves (-100,-7,1,2) with column 0, rows 0 and 1, and (4,3,400,365) with the
    // last pixel alone.
    struct Case {
        int l, t, r, b;
        PixelSet expected;
    };
    const Case cases[] = {
        {1, 1, 3, 2, {{1, 1}, {2, 1}}},
        {-100, -7, 1, 2, {{0, 0}, {0, 1}}},
        {4, 3, 400, 365, {{4, 3}}},
        {2, 2, 2, 3, {}}, // no width
        {3, 1, 1, 3, {}}, // inverted
        {5, 0, 9, 4, {}}, // beside the bitmap
        {-122, -50, -1, 4, {}},
    };
    for (const auto& c : cases) {
        Sheet sheet(5, 4);
        sheet.canvas->Brush()->Color = kInk;
        sheet.canvas->FillRect(c.l, c.t, c.r, c.b);
        EXPECT_EQ(sheet.Lit(), c.expected) << c.l << "," << c.t << "," << c.r << "," << c.b;
    }
}

TEST(Canvas, RectangleIsThePenRingAroundTheBrushFill) {
    // Small sizes have no inside: (2,2,3,3) is one pen pixel and (2,2,4,4) is four. (5,5,5,6) has
    // no width and paints nothing.
    struct Case {
        int l, t, r, b;
    };
    const Case cases[] = {{1, 1, 7, 6}, {0, 0, 9, 7},   {2, 2, 3, 3},   {2, 2, 4, 4},
                          {3, 1, 4, 6}, {-3, 2, 20, 5}, {-5, -5, 4, 3}, {5, 5, 5, 6}};
    const ui::TColor fill = ui::clBlack;
    for (const auto& c : cases) {
        Sheet sheet(9, 7);
        sheet.canvas->Brush()->Color = fill;
        sheet.canvas->Rectangle(c.l, c.t, c.r, c.b);
        for (int y = 0; y < 7; ++y) {
            for (int x = 0; x < 9; ++x) {
                const bool covered = x >= c.l && x < c.r && y >= c.t && y < c.b;
                // The ring belongs to the rectangle as given, not to the part left after cutting.
                // For (-3,2,20,5) the side edges lie off the sheet, so rows 2 and 4 are all pen
                // and row 3 is all fill, with no pen pixel at x = 0 or x = 8.
                const bool ring = x == c.l || x == c.r - 1 || y == c.t || y == c.b - 1;
                const ui::TColor expected = !covered ? kPaper : ring ? kInk : fill;
                EXPECT_EQ(sheet.canvas->Pixels(x, y), expected)
                    << "rect " << c.l << "," << c.t << "," << c.r << "," << c.b << " at " << x
                    << "," << y;
            }
        }
        EXPECT_EQ(sheet.canvas->PenPos(), QPoint(0, 0)) << "the position stays";
    }
}

TEST(Canvas, LineToLightsItsPixelsAndLeavesOutTheEnd) {
    struct Case {
        const char* what;
        int x0, y0, x1, y1;
        PixelSet expected;
    };
    const Case cases[] = {
        {"right", 1, 1, 5, 1, {{1, 1}, {2, 1}, {3, 1}, {4, 1}}},
        {"left", 5, 1, 1, 1, {{5, 1}, {4, 1}, {3, 1}, {2, 1}}},
        {"up", 2, 6, 2, 2, {{2, 6}, {2, 5}, {2, 4}, {2, 3}}},
        {"down", 2, 2, 2, 6, {{2, 2}, {2, 3}, {2, 4}, {2, 5}}},
        {"one step", 3, 3, 3, 4, {{3, 3}}},
        {"nothing", 3, 3, 3, 3, {}},
        {"diagonal", 0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}}},
        {"anti-diagonal", 4, 0, 1, 3, {{4, 0}, {3, 1}, {2, 2}}},
        // Exactly halfway between two rows, an x-major line takes the upper one, whichever
        // way it runs.
        {"x-major half", 0, 0, 4, 1, {{0, 0}, {1, 0}, {2, 0}, {3, 1}}},
        {"x-major half back", 4, 1, 0, 0, {{4, 1}, {3, 1}, {2, 0}, {1, 0}}},
        {"x-major half up", 0, 1, 4, 0, {{0, 1}, {1, 1}, {2, 0}, {3, 0}}},
        // ... and a y-major line the left column.
        {"y-major half", 0, 0, 1, 4, {{0, 0}, {0, 1}, {0, 2}, {1, 3}}},
        {"y-major half back", 1, 4, 0, 0, {{1, 4}, {1, 3}, {0, 2}, {0, 1}}},
        {"y-major half up", 0, 4, 1, 0, {{0, 4}, {0, 3}, {0, 2}, {1, 1}}},
        {"y-major halves of two", 2, 0, 0, 4, {{2, 0}, {1, 1}, {1, 2}, {0, 3}}},
        {"steep", 3, 0, 1, 5, {{3, 0}, {3, 1}, {2, 2}, {2, 3}, {1, 4}}},
        {"shallow", 0, 2, 6, 0, {{0, 2}, {1, 2}, {2, 1}, {3, 1}, {4, 1}, {5, 0}}},
    };
    for (const auto& c : cases) {
        Sheet sheet(8, 8);
        sheet.canvas->MoveTo(c.x0, c.y0);
        sheet.canvas->LineTo(c.x1, c.y1);
        EXPECT_EQ(sheet.Lit(), c.expected) << c.what << ": " << Show(sheet.Lit());
        // The position becomes the given end although that pixel is not lit, so a following LineTo
        // starts by lighting it.
        EXPECT_EQ(sheet.canvas->PenPos(), QPoint(c.x1, c.y1)) << c.what;
    }
}

TEST(Canvas, MoveToPaintsNothingAndLinesJoinWithoutGaps) {
    Sheet sheet(8, 8);
    sheet.canvas->MoveTo(2, 3);
    EXPECT_TRUE(sheet.Lit().empty());
    EXPECT_EQ(sheet.canvas->PenPos(), QPoint(2, 3));
    // A closed path: each corner is lit once, by the segment that starts there.
    sheet.canvas->LineTo(5, 3);
    sheet.canvas->LineTo(5, 6);
    sheet.canvas->LineTo(2, 6);
    sheet.canvas->LineTo(2, 3);
    PixelSet ring;
    // The indexes i and i + 1 give columns 2 to 5 and rows 3 to 6. Corners are inserted twice,
    // which a set ignores. The start (2,3) is lit by the first segment, as the last one leaves out
    // its end.
    for (int i = 2; i <= 5; ++i) {
        ring.insert({i, 3});
        ring.insert({i, 6});
        ring.insert({2, i + 1});
        ring.insert({5, i + 1});
    }
    EXPECT_EQ(sheet.Lit(), ring);
}

// The pixels that the line from (x0, y0) to (x1, y1) lights, one by one: step k of the major
// axis, the minor offset k·d/D rounded to the nearest integer, an exact half towards the
// smaller minor coordinate; only those inside width × height.
PixelSet ReferenceLine(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int width, int height) {
    PixelSet lit;
    const int64_t dx = x1 - x0;
    const int64_t dy = y1 - y0;
    // Equal lengths count as y-major. The choice does not matter there, since d equals steps and
    // the offset is then exactly k.
    const bool xMajor = std::llabs(dx) > std::llabs(dy);
    // Zero when both ends are the same point. The loop is then skipped, so nothing is divided by
    // zero and the set stays empty.
    const int64_t steps = std::max(std::llabs(dx), std::llabs(dy));
    const int64_t d = xMajor ? std::llabs(dy) : std::llabs(dx);
    const int64_t majorSign = (xMajor ? dx : dy) > 0 ? 1 : -1;
    const int64_t minorSign = (xMajor ? dy : dx) >= 0 ? 1 : -1;
    // Stops before k = steps, which leaves the end pixel out.
    for (int64_t k = 0; k < steps; ++k) {
        const int64_t whole = k * d / steps;
        // Doubling the remainder and comparing it with steps finds an exact half in whole numbers,
        // with no floating-point rounding to blur it.
        const int64_t twiceRest = 2 * (k * d % steps);
        int64_t offset = whole;
        // A half moves on only when the minor axis runs downwards in value, which always lands on
        // the smaller coordinate. From (0,1) to (4,0), k = 2 gives whole 0 and twiceRest 4 =
        // steps, so the offset is 1 and y = 0. From (0,0) to (4,1), the same k keeps offset 0, and
        // y is 0 again.
        if (twiceRest > steps || (twiceRest == steps && minorSign < 0)) {
            offset = whole + 1;
        }
        const int64_t major = (xMajor ? x0 : y0) + majorSign * k;
        const int64_t minor = (xMajor ? y0 : x0) + minorSign * offset;
        const int64_t x = xMajor ? major : minor;
        const int64_t y = xMajor ? minor : major;
        if (x >= 0 && x < width && y >= 0 && y < height) {
            lit.insert({static_cast<int>(x), static_cast<int>(y)});
        }
    }
    return lit;
}

TEST(Canvas, CutLinesLightExactlyTheWholeLinesPixelsInside) {
    constexpr int kWidth = 37;
    constexpr int kHeight = 23;
    // A fixed seed makes a failing line come up again on the next run with the same standard
    // library.
    std::mt19937 random(20261222);
    std::uniform_int_distribution<int> near(-60, 100);
    std::uniform_int_distribution<int> far(-3000, 3000);
    std::vector<std::pair<QPoint, QPoint>> lines = {
        {{0, 244}, {0, 10}},     // the first segment of a trace: from just below
        {{5, -122}, {6, 365}},   // the loudest samples of a block, both ends outside
        {{6, 365}, {7, -122}},   //
        {{-1, 5}, {40, 5}},      // a row across, both ends outside
        {{-50, -40}, {80, 60}},  // crossing a corner region
        {{-10, 30}, {50, -10}},  //
        {{36, 22}, {1000, 900}}, // leaving from the last pixel
        {{10, -1}, {11, -200}},  // outside all the way
    };
    for (int i = 0; i < 4000; ++i) {
        // Every fourth line may have ends thousands of pixels away. The others stay near the 37 ×
        // 23 sheet, where many cross an edge or a corner.
        auto& dist = i % 4 == 0 ? far : near;
        lines.push_back({{dist(random), dist(random)}, {dist(random), dist(random)}});
    }
    // Both ends inside, the bitmap's edges among them: the lines that need no cutting.
    std::uniform_int_distribution<int> insideX(0, kWidth - 1);
    std::uniform_int_distribution<int> insideY(0, kHeight - 1);
    for (int i = 0; i < 2000; ++i) {
        lines.push_back({{insideX(random), insideY(random)}, {insideX(random), insideY(random)}});
    }
    for (const auto& [from, to] : lines) {
        Sheet sheet(kWidth, kHeight);
        sheet.canvas->MoveTo(from.x(), from.y());
        sheet.canvas->LineTo(to.x(), to.y());
        // The reference walks the whole line and drops what lies outside, so a cut line must keep
        // the slope and the rounding of the uncut one. Restarting the line at the edge from a
        // rounded point would shift some of its pixels.
        ASSERT_EQ(sheet.Lit(), ReferenceLine(from.x(), from.y(), to.x(), to.y(), kWidth, kHeight))
            << "(" << from.x() << "," << from.y() << ") to (" << to.x() << "," << to.y() << ")";
    }
}

TEST(Canvas, ACopyOfTheImageKeepsItsPixelsWhileTheCanvasDrawsOn) {
    Sheet sheet(20, 10);
    sheet.canvas->MoveTo(1, 1);
    sheet.canvas->LineTo(18, 1); // the canvas has written to these pixels already
    // Copies of a QImage share their pixels until one of them is written to. From here on the
    // canvas must not write through to the shared pixels, by the plain line or by the cut one.
    const QImage copy = sheet.bitmap.Image();
    sheet.canvas->MoveTo(1, 5);
    sheet.canvas->LineTo(18, 5);
    sheet.canvas->MoveTo(-5, 8); // and a cut line
    sheet.canvas->LineTo(30, 8);
    EXPECT_EQ(copy.pixel(4, 1), ui::ToRgb32(kInk));
    EXPECT_EQ(copy.pixel(4, 5), ui::ToRgb32(kPaper));
    EXPECT_EQ(copy.pixel(4, 8), ui::ToRgb32(kPaper));
    EXPECT_EQ(sheet.canvas->Pixels(4, 5), kInk);
    EXPECT_EQ(sheet.canvas->Pixels(4, 8), kInk);
}

TEST(Canvas, ACopyTakenBeforeTheRatioChangesKeepsItsPixelsToo) {
    Sheet sheet(20, 10);
    sheet.canvas->MoveTo(1, 1);
    sheet.canvas->LineTo(18, 1);
    const QImage copy = sheet.bitmap.Image();
    sheet.bitmap.SetDevicePixelRatio(2.0); // the shared image is detached here
    sheet.canvas->MoveTo(1, 5);
    sheet.canvas->LineTo(18, 5);
    EXPECT_EQ(copy.pixel(4, 5), ui::ToRgb32(kPaper));
    // Both views must show the new line: a canvas still drawing into the pixels from before the
    // change would fail here or on the next check. The ratio does not scale coordinates, so (4,5)
    // is the same pixel as before.
    EXPECT_EQ(sheet.canvas->Pixels(4, 5), kInk);
    EXPECT_EQ(sheet.bitmap.Image().pixel(4, 5), ui::ToRgb32(kInk));
}

TEST(Canvas, LinesFromTheFarEndsOfTheCoordinateRange) {
    // Each end fits a 32-bit int, but the span of 4,000,000,000 does not, and on the diagonal a
    // step times the span can pass the signed 64-bit range too. The expected pixels are written
    // out, because the reference would walk every step.
    constexpr int kFar = 2000000000;
    Sheet sheet(6, 4);
    sheet.canvas->MoveTo(-kFar, 2);
    sheet.canvas->LineTo(kFar, 2);
    PixelSet row;
    for (int x = 0; x < 6; ++x) {
        row.insert({x, 2});
    }
    EXPECT_EQ(sheet.Lit(), row);

    Sheet diagonal(6, 4);
    diagonal.canvas->MoveTo(-kFar, -kFar);
    diagonal.canvas->LineTo(kFar, kFar);
    EXPECT_EQ(diagonal.Lit(), (PixelSet{{0, 0}, {1, 1}, {2, 2}, {3, 3}}));

    Sheet column(6, 4);
    column.canvas->MoveTo(3, kFar);
    column.canvas->LineTo(3, -kFar);
    EXPECT_EQ(column.Lit(), (PixelSet{{3, 0}, {3, 1}, {3, 2}, {3, 3}}));
}

TEST(Bitmap, ResizingKeepsTheCommonPixelsAndNewOnesAreWhite) {
    ui::TBitmap bitmap;
    int changes = 0;
    bitmap.OnChange = [&] { ++changes; };
    EXPECT_TRUE(bitmap.Image().isNull());
    bitmap.SetWidth(4);
    // The width is remembered while the height is still 0, although there is no image yet.
    EXPECT_EQ(bitmap.Width(), 4);
    EXPECT_EQ(bitmap.Height(), 0);
    EXPECT_TRUE(bitmap.Image().isNull());
    // Drawing on an empty bitmap is cut off entirely.
    bitmap.Canvas()->FillRect(0, 0, 4, 4);
    bitmap.Canvas()->LineTo(3, 3);
    bitmap.SetHeight(3);
    ASSERT_EQ(bitmap.Image().size(), QSize(4, 3));
    // White here also shows that the two drawings on the empty bitmap left nothing behind for
    // later.
    EXPECT_EQ(bitmap.Canvas()->Pixels(3, 2), ui::clWhite);
    bitmap.Canvas()->Brush()->Color = ui::clGreen;
    bitmap.Canvas()->FillRect(0, 0, 4, 3);
    bitmap.SetWidth(6);
    bitmap.SetHeight(2);
    EXPECT_EQ(bitmap.Image().size(), QSize(6, 2));
    EXPECT_EQ(bitmap.Canvas()->Pixels(3, 1), ui::clGreen);
    EXPECT_EQ(bitmap.Canvas()->Pixels(4, 0), ui::clWhite);
    // Four size changes and three drawings. The fill and the line on the empty bitmap are counted
    // too, so a change is reported even when no pixel was touched.
    EXPECT_EQ(changes, 7);
}

// A window with an image control of 60 × 40 whose bitmap is 30 × 20.
class ImageControl : public testing::Test {
protected:
    void SetUp() override {
        form.SetClientSize(60, 40);
        image = new ui::TImage(&form);
        image->setGeometry(0, 0, 60, 40);
        ui::TBitmap* bitmap = image->Picture()->Bitmap();
        bitmap->SetWidth(30);
        bitmap->SetHeight(20);
        bitmap->Canvas()->Brush()->Color = ui::clBlack;
        bitmap->Canvas()->Pen()->Color = ui::clGreen;
        bitmap->Canvas()->Rectangle(0, 0, 30, 20);
        form.show();
        // The paint tests need a window that is on the screen. A failure here is fatal, and
        // GoogleTest then skips the body of the test.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    }
    ui::TForm form;
    ui::TImage* image = nullptr;
};

TEST_F(ImageControl, ShowsTheBitmapUnscaledAndTheBackgroundBeside) {
    const QImage shot = form.grab().toImage();
    const QColor background = ui::ToQColor(ui::clBtnFace);
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 60; ++x) {
            QColor expected = background;
            if (x < 30 && y < 20) {
                // The ring is that of the 30 × 20 bitmap, not of the control. A scaled bitmap
                // would put it at x = 59 and y = 39.
                const bool ring = x == 0 || x == 29 || y == 0 || y == 19;
                expected = ring ? QColor(0, 128, 0) : QColor(0, 0, 0);
            }
            ASSERT_EQ(shot.pixelColor(x, y), expected) << x << "," << y;
        }
    }
}

class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        // Returning false lets the event go on to the control, so counting does not keep it from
        // painting.
        return false;
    }
};

TEST_F(ImageControl, RepaintPaintsAtOnceAndDrawingAsksForAPaint) {
    // Delivers what showing the window left in the queue before the counter is installed, so those
    // events are not counted.
    QCoreApplication::sendPostedEvents();
    PaintCounter counter;
    image->installEventFilter(&counter);

    // Drawing on the bitmap asks for one painting of the control; Repaint delivers it before
    // it returns.
    ui::TCanvas* canvas = image->Picture()->Bitmap()->Canvas();
    canvas->MoveTo(1, 10);
    // These 27 calls each change the bitmap, yet together they lead to a single painting.
    for (int x = 2; x < 29; ++x) {
        canvas->LineTo(x, 10);
    }
    EXPECT_EQ(counter.paints, 0) << "asked for, not painted yet";
    image->Repaint();
    EXPECT_EQ(counter.paints, 1) << "painted before Repaint returns";

    // With nothing changed since, the screen already shows the bitmap: no second copy of it.
    image->Repaint();
    EXPECT_EQ(counter.paints, 1);

    // Without Repaint, the window's next repaint delivers the control's painting.
    canvas->LineTo(29, 20);
    EXPECT_EQ(counter.paints, 1);
    // The line just drawn starts at (28,10), where the loop left the pen, and turns black pixels
    // green, so there is something new to paint.
    form.Update();
    EXPECT_EQ(counter.paints, 2);
    image->removeEventFilter(&counter);
}

} // namespace
