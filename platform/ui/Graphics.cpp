#include "platform/ui/Graphics.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace ui {

namespace {

// Products of two coordinate differences need up to 65 bits for lines that span more than
// 2^31 pixels; where the compiler has no 128-bit integer they stay exact for lines shorter
// than that.
#if defined(__SIZEOF_INT128__)
using Wide = __int128;
#else
using Wide = int64_t;
#endif

constexpr TColor kNoPixel = 0xFFFFFFFF;

// A line from (x0, y0) with `steps` pixels along its major axis. At step k the major
// coordinate is major0 + majorSign·k and the minor one minor0 + minorSign·Offset(k), where
// Offset(k) = floor((2·k·d + bias) / (2·steps)) rounds k·d/steps to the nearest integer; the
// bias sends an exact half towards the smaller minor coordinate.
struct LineSteps {
    int64_t major0;
    int64_t minor0;
    int64_t steps;
    int64_t d;
    int majorSign;
    int minorSign;
    int64_t bias;

    // Every line of a bitmap's size, and far beyond, fits the 64-bit division; only lines
    // of 2^30 pixels and more need the wide one.
    bool narrow = false;
    int64_t Offset(int64_t k) const {
        if (narrow) {
            return (2 * k * d + bias) / (2 * steps);
        }
        return static_cast<int64_t>((Wide{2} * k * d + bias) / (Wide{2} * steps));
    }
    int64_t Minor(int64_t k) const { return minor0 + minorSign * Offset(k); }
};

// The first k in [lo, hi] for which `pred` holds, or hi + 1; `pred` must be false up to some
// k and true from there on.
template <class Pred> int64_t FirstWhere(int64_t lo, int64_t hi, Pred pred) {
    int64_t count = hi - lo + 1;
    while (count > 0) {
        const int64_t half = count / 2;
        if (pred(lo + half)) {
            count = half;
        } else {
            lo += half + 1;
            count -= half + 1;
        }
    }
    return lo;
}

// A line's run of pixels in the image's words: from its first pixel, each step goes one pixel
// along the major axis, and one along the minor axis too when the error term reaches 2·steps.
struct Run {
    qsizetype majorStep;
    qsizetype minorStep;
    int64_t twoD;
    int64_t twoSteps;
};

// Paints the pixel at p and `count` steps on, starting with the error term `rest`; returns how
// many of the steps also went along the minor axis.
int64_t PaintRun(uint32_t* p, const Run& run, int64_t count, int64_t rest, uint32_t pixel) {
    int64_t minorSteps = 0;
    for (int64_t k = 0; k < count; ++k) {
        *p = pixel;
        p += run.majorStep;
        rest += run.twoD;
        if (rest >= run.twoSteps) {
            rest -= run.twoSteps;
            p += run.minorStep;
            ++minorSteps;
        }
    }
    *p = pixel; // the last step: stepping past it could leave the image
    return minorSteps;
}

// The rectangle with the corners a and b, in either order.
QRect Spanned(QPoint a, QPoint b) {
    return QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                 QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
}

} // namespace

// ---- TCanvas ---------------------------------------------------------------------------------

void TCanvas::Fill(int left, int top, int right, int bottom, uint32_t pixel) {
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, bitmap_.width_);
    bottom = std::min(bottom, bitmap_.height_);
    if (left >= right || top >= bottom) {
        return;
    }
    uint32_t* const words = bitmap_.Words(true);
    const qsizetype stride = bitmap_.wordsPerRow_;
    uint32_t* row = words + top * stride + left;
    const int width = right - left;
    for (int y = top; y < bottom; ++y, row += stride) {
        std::fill_n(row, width, pixel);
    }
}

void TCanvas::FillRect(int left, int top, int right, int bottom) {
    Fill(left, top, right, bottom, ToRgb32(brush_.Color));
    bitmap_.Forget();
    bitmap_.Changed(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)));
}

void TCanvas::Ring(int left, int top, int right, int bottom, uint32_t pixel) {
    Fill(left, top, right, top + 1, pixel);
    Fill(left, bottom - 1, right, bottom, pixel);
    Fill(left, top + 1, left + 1, bottom - 1, pixel);
    Fill(right - 1, top + 1, right, bottom - 1, pixel);
}

void TCanvas::Rectangle(int left, int top, int right, int bottom) {
    if (left >= right || top >= bottom) {
        bitmap_.Changed(QRect());
        return;
    }
    const uint32_t pen = ToRgb32(pen_.Color);
    const uint32_t brush = ToRgb32(brush_.Color);
    const QRect ring(QPoint(left, top), QPoint(right - 1, bottom - 1));
    const QRect area = TBitmap::Meet(ring, QRect(0, 0, bitmap_.width_, bitmap_.height_));
    TBitmap::TRedraw& redraw = bitmap_.redraw_;
    if (redraw.Valid && redraw.Ring == ring && redraw.Pen == pen && redraw.Brush == brush) {
        const QRect inside = redraw.Painted;
        if (!inside.isEmpty()) {
            Fill(inside.left(), inside.top(), inside.right() + 1, inside.bottom() + 1, brush);
        }
        Ring(left, top, right, bottom, pen);
        // What the lines painted on the ring changed nothing, unless they were of another
        // colour: then the ring's own pixels come back, and the whole ring counts as changed.
        const QRect changed = redraw.OffRing ? area : TBitmap::Meet(redraw.Painted, area);
        redraw.OffRing = false;
        redraw.Painted = QRect();
        bitmap_.Changed(changed);
        return;
    }
    Fill(left + 1, top + 1, right - 1, bottom - 1, brush);
    Ring(left, top, right, bottom, pen);
    redraw.Valid = !area.isEmpty();
    redraw.Ring = ring;
    redraw.Pen = pen;
    redraw.Brush = brush;
    redraw.Painted = QRect();
    redraw.OffRing = false;
    bitmap_.Changed(ring);
}

void TCanvas::MoveTo(int x, int y) {
    penPos_ = QPoint(x, y);
}

void TCanvas::LineTo(int x, int y) {
    const QPoint from = penPos_;
    penPos_ = QPoint(x, y);
    const uint32_t pixel = ToRgb32(pen_.Color);
    const auto inside = [this](int px, int py) {
        return static_cast<unsigned>(px) < static_cast<unsigned>(bitmap_.width_) &&
               static_cast<unsigned>(py) < static_cast<unsigned>(bitmap_.height_);
    };
    // A line whose two ends lie inside the bitmap lies inside it all (every step's minor
    // offset lies between 0 and d): the usual case, painted without cutting.
    if (inside(from.x(), from.y()) && inside(x, y)) {
        LineInside(from.x(), from.y(), x, y, pixel);
    } else {
        LineCut(from.x(), from.y(), x, y, pixel);
    }
}

void TCanvas::LineInside(int x0, int y0, int x1, int y1, uint32_t pixel) {
    const int dx = x1 - x0;
    const int dy = y1 - y0;
    const bool xMajor = std::abs(dx) > std::abs(dy);
    const int64_t steps = xMajor ? std::abs(dx) : std::abs(dy);
    if (steps == 0) {
        bitmap_.Changed(QRect());
        return;
    }
    const int64_t d = xMajor ? std::abs(dy) : std::abs(dx);
    const int majorSign = (xMajor ? dx : dy) > 0 ? 1 : -1;
    const int minorSign = (xMajor ? dy : dx) >= 0 ? 1 : -1;
    // The walk of LineSteps from step 0, whose offset is 0: its error term starts at the bias
    // (a half rounded towards the smaller minor coordinate). The end pixel itself is left out.
    const int64_t bias = minorSign > 0 ? steps - 1 : steps;
    const qsizetype stride = bitmap_.wordsPerRow_;
    uint32_t* p = bitmap_.Words(false);
    p += y0 * stride + x0;
    const Run run{majorSign * (xMajor ? 1 : stride), minorSign * (xMajor ? stride : 1), 2 * d,
                  2 * steps};
    const int64_t minorSteps = PaintRun(p, run, steps - 1, bias, pixel);

    // The run goes monotonically from its first pixel to its last.
    const int majorEnd = static_cast<int>(majorSign * (steps - 1));
    const int minorEnd = static_cast<int>(minorSign * minorSteps);
    const QPoint last(x0 + (xMajor ? majorEnd : minorEnd), y0 + (xMajor ? minorEnd : majorEnd));
    LinePainted(Spanned(QPoint(x0, y0), last), pixel);
}

void TCanvas::LineCut(int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint32_t pixel) {
    const int64_t dx = x1 - x0;
    const int64_t dy = y1 - y0;
    const bool xMajor = std::abs(dx) > std::abs(dy);

    LineSteps line{};
    line.steps = xMajor ? std::abs(dx) : std::abs(dy);
    if (line.steps == 0) {
        bitmap_.Changed(QRect());
        return;
    }
    line.major0 = xMajor ? x0 : y0;
    line.minor0 = xMajor ? y0 : x0;
    line.d = xMajor ? std::abs(dy) : std::abs(dx);
    line.majorSign = (xMajor ? dx : dy) > 0 ? 1 : -1;
    line.minorSign = (xMajor ? dy : dx) >= 0 ? 1 : -1;
    // Going towards larger minor coordinates, a half is rounded down, else up.
    line.bias = line.minorSign > 0 ? line.steps - 1 : line.steps;
    // k, d and bias stay below 2^30: 2·k·d + bias < 2^62.
    line.narrow = line.steps < (int64_t{1} << 30) && line.d < (int64_t{1} << 30);

    const int64_t majorSize = xMajor ? bitmap_.width_ : bitmap_.height_;
    const int64_t minorSize = xMajor ? bitmap_.height_ : bitmap_.width_;

    // The steps whose major coordinate lies inside the bitmap; the end pixel is left out.
    int64_t lo = 0;
    int64_t hi = line.steps - 1;
    if (line.majorSign > 0) {
        lo = std::max(lo, -line.major0);
        hi = std::min(hi, majorSize - 1 - line.major0);
    } else {
        lo = std::max(lo, line.major0 - (majorSize - 1));
        hi = std::min(hi, line.major0);
    }
    if (lo > hi) {
        bitmap_.Changed(QRect());
        return;
    }
    // The minor coordinate runs monotonically with k, so the steps inside the bitmap are
    // one run; a line that starts and ends inside needs no search.
    const auto inside = [&](int64_t k) {
        const int64_t m = line.Minor(k);
        return m >= 0 && m < minorSize;
    };
    if (!inside(lo) || !inside(hi)) {
        if (line.minorSign > 0) {
            lo = FirstWhere(lo, hi, [&](int64_t k) { return line.Minor(k) >= 0; });
            hi = FirstWhere(lo, hi, [&](int64_t k) { return line.Minor(k) >= minorSize; }) - 1;
        } else {
            lo = FirstWhere(lo, hi, [&](int64_t k) { return line.Minor(k) < minorSize; });
            hi = FirstWhere(lo, hi, [&](int64_t k) { return line.Minor(k) < 0; }) - 1;
        }
        if (lo > hi) {
            bitmap_.Changed(QRect());
            return;
        }
    }

    // Walk the run with the error term of the offset: rest = 2·k·d + bias − offset·2·steps.
    const int64_t twoSteps = 2 * line.steps;
    const int64_t twoD = 2 * line.d;
    const int64_t offset = line.Offset(lo);
    const int64_t rest =
        static_cast<int64_t>(Wide{2} * lo * line.d + line.bias - Wide{offset} * twoSteps);
    const int64_t major = line.major0 + line.majorSign * lo;
    const int64_t minor = line.minor0 + line.minorSign * offset;

    const qsizetype stride = bitmap_.wordsPerRow_;
    const int64_t px = xMajor ? major : minor;
    const int64_t py = xMajor ? minor : major;
    uint32_t* p = bitmap_.Words(false);
    p += py * stride + px;
    const Run run{line.majorSign * (xMajor ? 1 : stride), line.minorSign * (xMajor ? stride : 1),
                  twoD, twoSteps};
    const int64_t minorSteps = PaintRun(p, run, hi - lo, rest, pixel);

    // The run's bounds: it goes monotonically from its first pixel to its last.
    const int64_t majorEnd = major + line.majorSign * (hi - lo);
    const int64_t minorEnd = minor + line.minorSign * minorSteps;
    LinePainted(Spanned(QPoint(static_cast<int>(px), static_cast<int>(py)),
                        QPoint(static_cast<int>(xMajor ? majorEnd : minorEnd),
                               static_cast<int>(xMajor ? minorEnd : majorEnd))),
                pixel);
}

void TCanvas::LinePainted(const QRect& painted, uint32_t pixel) {
    // Over a kept rectangle only what lies inside its ring needs its brush again (the ring is
    // painted whole anyway). Ring pixels painted in the ring's own colour stay as they were.
    TBitmap::TRedraw& redraw = bitmap_.redraw_;
    const QRect inner = redraw.Ring.adjusted(1, 1, -1, -1);
    if (redraw.Valid && TBitmap::Holds(inner, painted)) {
        redraw.Painted = TBitmap::Join(redraw.Painted, painted);
        bitmap_.Changed(painted);
        return;
    }
    redraw.Painted = TBitmap::Join(redraw.Painted, TBitmap::Meet(painted, inner));
    QRect changed = painted;
    if (redraw.Valid) {
        if (pixel != redraw.Pen) {
            redraw.OffRing = true;
        } else if (!redraw.OffRing && TBitmap::Holds(redraw.Ring, painted)) {
            changed = TBitmap::Meet(painted, inner);
        }
    }
    bitmap_.Changed(changed);
}

TColor TCanvas::Pixels(int x, int y) const {
    if (x < 0 || y < 0 || x >= bitmap_.width_ || y >= bitmap_.height_) {
        return kNoPixel;
    }
    const QRgb rgb = bitmap_.image_.pixel(x, y);
    return static_cast<TColor>(qRed(rgb)) | (static_cast<TColor>(qGreen(rgb)) << 8) |
           (static_cast<TColor>(qBlue(rgb)) << 16);
}

// ---- TBitmap ---------------------------------------------------------------------------------

TBitmap::TBitmap() : canvas_(*this) {}

void TBitmap::SetWidth(int width) {
    Resize(width, height_);
}

void TBitmap::SetHeight(int height) {
    Resize(width_, height);
}

void TBitmap::SetDevicePixelRatio(double ratio) {
    devicePixelRatio_ = ratio;
    if (!image_.isNull()) {
        image_.setDevicePixelRatio(ratio); // detaches a shared image: new pixels
        words_ = nullptr;
    }
}

void TBitmap::Resize(int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == width_ && height == height_) {
        return;
    }
    QImage image;
    if (width > 0 && height > 0) {
        image = QImage(width, height, QImage::Format_RGB32);
        image.setDevicePixelRatio(devicePixelRatio_);
        image.fill(ToRgb32(clWhite));
        const int keepWidth = std::min(width, width_);
        const int keepHeight = std::min(height, height_);
        for (int y = 0; y < keepHeight; ++y) {
            std::memcpy(image.scanLine(y), image_.constScanLine(y),
                        static_cast<size_t>(keepWidth) * 4);
        }
    }
    image_ = std::move(image);
    words_ = nullptr;
    width_ = width;
    height_ = height;
    Forget();
    Changed(QRect(0, 0, width, height));
}

} // namespace ui
