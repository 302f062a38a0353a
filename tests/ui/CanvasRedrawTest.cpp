// A rectangle drawn again over lines drawn since the last one, as the waveform redraws its
// frame for every block: whatever the canvas saves on the way, the pixels are those of a whole
// rectangle over what the bitmap held.
#include "platform/ui/Graphics.h"

#include "tests/support/ImageDiff.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr ui::TColor kPaper = 0x123456;

QRgb Rgb(ui::TColor c) {
    return ui::ToQColor(c).rgb();
}

// `before` with the rectangle (l, t, r, b) painted over it: the ring in `pen`, the inside in
// `brush`, cut to the image.
QImage WithRectangle(const QImage& before, QRect lrtb, ui::TColor pen, ui::TColor brush) {
    QImage out = before.copy();
    const int l = lrtb.left(), t = lrtb.top(), r = lrtb.right(), b = lrtb.bottom();
    for (int y = std::max(t, 0); y < std::min(b, out.height()); ++y) {
        for (int x = std::max(l, 0); x < std::min(r, out.width()); ++x) {
            const bool ring = x == l || x == r - 1 || y == t || y == b - 1;
            out.setPixel(x, y, Rgb(ring ? pen : brush));
        }
    }
    return out;
}

// A trace of `n` samples across `w` columns, as the waveform draws one, from (0, h).
void Trace(ui::TCanvas& c, int w, int h, double amplitude, double cycles, int n = 200) {
    c.MoveTo(0, h);
    for (int j = 0; j < n; ++j) {
        const int x = static_cast<int>(std::lround(static_cast<double>(w) * j / n));
        const int y = h / 2 + static_cast<int>(amplitude * std::sin(2 * M_PI * cycles * j / n));
        c.LineTo(x, y);
    }
}

// Rectangles are given as (left, top, right, bottom) in a QRect's four numbers.
QRect Ltrb(int l, int t, int r, int b) {
    QRect q;
    q.setCoords(l, t, r, b);
    return q;
}

struct Case {
    const char* what;
    QSize size;
    QRect first;  // the rectangle drawn first, with a green pen and a black brush
    QRect second; // the one drawn after the lines
    std::function<void(ui::TCanvas&)> between;
    ui::TColor pen = ui::clGreen;
    ui::TColor brush = ui::clBlack;
    // A change of the bitmap's size after the lines.
    std::function<void(ui::TBitmap&)> resize = nullptr;
};

TEST(CanvasRedraw, ARectangleOverLinesGivesTheWholeRectanglesPixels) {
    const std::vector<Case> cases = {
        {"a trace inside",
         {120, 60},
         Ltrb(0, 0, 120, 60),
         Ltrb(0, 0, 120, 60),
         [](ui::TCanvas& c) { Trace(c, 120, 60, 20, 3); }},
        {"a trace over the frame and off the bitmap",
         {120, 60},
         Ltrb(0, 0, 120, 60),
         Ltrb(0, 0, 120, 60),
         [](ui::TCanvas& c) { Trace(c, 120, 60, 45, 2); }},
        {"lines along the edges",
         {50, 30},
         Ltrb(0, 0, 50, 30),
         Ltrb(0, 0, 50, 30),
         [](ui::TCanvas& c) {
             c.MoveTo(0, 0);
             c.LineTo(49, 0);
             c.LineTo(49, 29);
             c.LineTo(0, 29);
             c.LineTo(0, 0);
         }},
        {"red lines over the green frame",
         {50, 30},
         Ltrb(0, 0, 50, 30),
         Ltrb(0, 0, 50, 30),
         [](ui::TCanvas& c) {
             c.Pen()->Color = 0x0000FF;
             c.MoveTo(0, 5);
             c.LineTo(49, 20);
             c.MoveTo(10, 0);
             c.LineTo(10, 30);
             c.Pen()->Color = ui::clGreen;
         }},
        {"a bitmap taller than the rectangle keeps the lines below it",
         {80, 70},
         Ltrb(0, 0, 80, 40),
         Ltrb(0, 0, 80, 40),
         [](ui::TCanvas& c) { Trace(c, 80, 40, 30, 2); }},
        {"a rectangle narrower than the bitmap",
         {80, 40},
         Ltrb(0, 0, 60, 40),
         Ltrb(0, 0, 60, 40),
         [](ui::TCanvas& c) { Trace(c, 80, 40, 15, 4); }},
        {"a rectangle partly outside the bitmap",
         {60, 40},
         Ltrb(-5, 10, 50, 60),
         Ltrb(-5, 10, 50, 60),
         [](ui::TCanvas& c) { Trace(c, 60, 40, 25, 1); }},
        {"a fill between",
         {60, 40},
         Ltrb(0, 0, 60, 40),
         Ltrb(0, 0, 60, 40),
         [](ui::TCanvas& c) {
             Trace(c, 60, 40, 10, 1);
             c.Brush()->Color = 0xFF00FF;
             c.FillRect(20, 5, 70, 12);
             c.Brush()->Color = ui::clBlack;
         }},
        {"a smaller rectangle the second time",
         {60, 40},
         Ltrb(0, 0, 60, 40),
         Ltrb(0, 0, 60, 25),
         [](ui::TCanvas& c) { Trace(c, 60, 40, 18, 2); }},
        {"other colours the second time",
         {60, 40},
         Ltrb(0, 0, 60, 40),
         Ltrb(0, 0, 60, 40),
         [](ui::TCanvas& c) { Trace(c, 60, 40, 12, 2); },
         0x00FFFF,
         0x202020},
        {"no lines at all", {60, 40}, Ltrb(0, 0, 60, 40), Ltrb(0, 0, 60, 40), [](ui::TCanvas&) {}},
        {"the bitmap made smaller and larger again, its new rows white",
         {60, 40},
         Ltrb(0, 0, 60, 40),
         Ltrb(0, 0, 60, 40),
         [](ui::TCanvas& c) { Trace(c, 60, 40, 3, 2); },
         ui::clGreen,
         ui::clBlack,
         [](ui::TBitmap& b) {
             b.SetHeight(8);
             b.SetHeight(40);
         }},
    };
    for (const Case& c : cases) {
        ui::TBitmap bitmap;
        bitmap.SetWidth(c.size.width());
        bitmap.SetHeight(c.size.height());
        ui::TCanvas& canvas = *bitmap.Canvas();
        canvas.Brush()->Color = kPaper;
        canvas.FillRect(0, 0, c.size.width(), c.size.height());
        canvas.Pen()->Color = ui::clGreen;
        canvas.Brush()->Color = ui::clBlack;
        canvas.Rectangle(c.first.left(), c.first.top(), c.first.right(), c.first.bottom());
        // Two rounds: lines, then the rectangle again.
        for (int round = 0; round < 2; ++round) {
            c.between(canvas);
            if (c.resize) {
                c.resize(bitmap);
            }
            const QImage before = bitmap.Image().copy();
            canvas.Pen()->Color = c.pen;
            canvas.Brush()->Color = c.brush;
            canvas.Rectangle(c.second.left(), c.second.top(), c.second.right(), c.second.bottom());
            const QImage expected = WithRectangle(before, c.second, c.pen, c.brush);
            ASSERT_EQ(bitmap.Image(), expected)
                << c.what << ", round " << round << ": "
                << imagediff::FirstDifference(bitmap.Image(), expected);
        }
    }
}

TEST(CanvasRedraw, TheRedrawnRectangleReportsOnlyWhereTheLinesWere) {
    ui::TBitmap bitmap;
    bitmap.SetWidth(200);
    bitmap.SetHeight(100);
    std::vector<QRect> changes;
    bitmap.OnChange = [&] { changes.push_back(bitmap.LastChange()); };
    ui::TCanvas& c = *bitmap.Canvas();
    c.Pen()->Color = ui::clGreen;
    c.Brush()->Color = ui::clBlack;
    c.Rectangle(0, 0, 200, 100);
    ASSERT_EQ(changes.back(), QRect(0, 0, 200, 100)) << "the first one covers all of it";
    // A flat trace on rows 48 to 52.
    c.MoveTo(10, 50);
    c.LineTo(100, 48);
    c.LineTo(190, 52);
    EXPECT_EQ(changes.back(), QRect(QPoint(100, 48), QPoint(189, 52)));
    c.Rectangle(0, 0, 200, 100);
    EXPECT_EQ(changes.back(), QRect(QPoint(10, 48), QPoint(189, 52)));
    // With nothing drawn since, the next one changes nothing.
    c.Rectangle(0, 0, 200, 100);
    EXPECT_TRUE(changes.back().isEmpty());
    // A line along the frame in the frame's own colour changes nothing there; after a line of
    // another colour over the frame, it does, and so does the next rectangle.
    c.MoveTo(0, 99);
    c.LineTo(0, 10);
    EXPECT_TRUE(changes.back().isEmpty()) << "green over the green frame";
    c.Pen()->Color = 0x0000FF;
    c.MoveTo(0, 50);
    c.LineTo(0, 40);
    EXPECT_EQ(changes.back(), QRect(QPoint(0, 41), QPoint(0, 50)));
    c.Pen()->Color = ui::clGreen;
    c.MoveTo(0, 60);
    c.LineTo(0, 30);
    EXPECT_EQ(changes.back(), QRect(QPoint(0, 31), QPoint(0, 60))) << "green over red";
    c.Rectangle(0, 0, 200, 100);
    EXPECT_EQ(changes.back(), QRect(0, 0, 200, 100)) << "the frame's own pixels come back";
    // A fill in between: the rectangle covers all of itself again.
    c.FillRect(0, 0, 1, 1);
    c.Rectangle(0, 0, 200, 100);
    EXPECT_EQ(changes.back(), QRect(0, 0, 200, 100));
}

} // namespace
