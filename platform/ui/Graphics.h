// Bitmaps and their canvas. The canvas is a small rasterizer of its own on a Format_RGB32
// image, so that every pixel follows the rules of the GDI drawing calls that the window
// designs were made for:
//
//   FillRect(l, t, r, b)   the pixels l <= x < r, t <= y < b in the brush colour
//   Rectangle(l, t, r, b)  the same pixels: their outermost ring in the pen colour, the inside
//                          in the brush colour
//   MoveTo(x, y)           the current position becomes (x, y); nothing is painted
//   LineTo(x, y)           a 1-pixel line from the current position towards (x, y), the end
//                          pixel itself left out; (x, y) becomes the current position
//
// Lines follow the diamond rule of cosmetic lines: one pixel for each step along the major
// axis (x when |dx| > |dy|, else y), the minor coordinate rounded to the nearest pixel, and a
// line passing exactly halfway between two pixels lights the upper one (x-major lines) or the
// left one (y-major lines). Everything outside the bitmap is cut off; a cut line lights
// exactly the pixels inside the bitmap that the whole line would light.
//
// Everything here is used from the GUI thread only.
#pragma once

#include "platform/ui/Colors.h"

#include <QImage>
#include <QPoint>
#include <QRect>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace ui {

enum class TPenStyle { psSolid };
enum class TBrushStyle { bsSolid };

// A 1-pixel pen.
struct TPen {
    TColor Color = clBlack;
    TPenStyle Style = TPenStyle::psSolid;
};

struct TBrush {
    TColor Color = clWhite;
    TBrushStyle Style = TBrushStyle::bsSolid;
};

class TBitmap;

class TCanvas {
public:
    explicit TCanvas(TBitmap& bitmap) : bitmap_(bitmap) {}
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    TPen* Pen() { return &pen_; }
    TBrush* Brush() { return &brush_; }

    void FillRect(int left, int top, int right, int bottom);
    void Rectangle(int left, int top, int right, int bottom);
    void MoveTo(int x, int y);
    void LineTo(int x, int y);

    // The current position.
    QPoint PenPos() const { return penPos_; }
    // The colour of one pixel; 0xFFFFFFFF outside the bitmap.
    TColor Pixels(int x, int y) const;

private:
    // Paints the pixels l <= x < r, t <= y < b, cut to the bitmap.
    void Fill(int left, int top, int right, int bottom, uint32_t pixel);
    // A line from (x0, y0) towards (x1, y1), both inside the bitmap: nothing to cut.
    void LineInside(int x0, int y0, int x1, int y1, uint32_t pixel);
    // A line with an end outside the bitmap: only its pixels inside are painted.
    void LineCut(int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint32_t pixel);
    // Reports the bounds of a line's pixels as the bitmap's change, and keeps them for the
    // next redraw of a kept rectangle.
    void LinePainted(const QRect& painted, uint32_t pixel);
    // The ring of the rectangle (l, t, r, b), cut to the bitmap.
    void Ring(int left, int top, int right, int bottom, uint32_t pixel);

    TBitmap& bitmap_;
    TPen pen_;
    TBrush brush_;
    QPoint penPos_;
};

class TBitmap {
public:
    TBitmap();
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    int Width() const { return width_; }
    int Height() const { return height_; }
    // Resizing keeps the pixels that both sizes share; new pixels are white.
    void SetWidth(int width);
    void SetHeight(int height);

    TCanvas* Canvas() { return &canvas_; }

    // The pixels: Format_RGB32, null while either side is 0.
    const QImage& Image() const { return image_; }

    // How many of the bitmap's pixels make one unit of the painter that shows it (the screen's
    // device pixel ratio); carried by Image(), kept across resizing.
    void SetDevicePixelRatio(double ratio);

    // Called after every change of size or content.
    std::function<void()> OnChange;
    // The pixels that the latest change may have changed (cut to the bitmap; pixels painted in
    // the colour they had may be left out); read it in OnChange.
    QRect LastChange() const { return lastChange_; }
    // How many changes the bitmap has had: equal readings mean the same pixels in between.
    uint64_t Changes() const { return changes_; }

private:
    friend class TCanvas;
    void Resize(int width, int height);
    void Changed(const QRect& area) {
        ++changes_;
        lastChange_ = Meet(area, QRect(0, 0, width_, height_));
        if (OnChange) {
            OnChange();
        }
    }
    // QRect's intersection, union and containment, inline: a line calls them for each segment.
    static QRect Meet(const QRect& a, const QRect& b) {
        const QRect m(QPoint(std::max(a.left(), b.left()), std::max(a.top(), b.top())),
                      QPoint(std::min(a.right(), b.right()), std::min(a.bottom(), b.bottom())));
        return m.isEmpty() ? QRect() : m;
    }
    static QRect Join(const QRect& a, const QRect& b) {
        if (a.isEmpty()) {
            return b;
        }
        if (b.isEmpty()) {
            return a;
        }
        return QRect(QPoint(std::min(a.left(), b.left()), std::min(a.top(), b.top())),
                     QPoint(std::max(a.right(), b.right()), std::max(a.bottom(), b.bottom())));
    }
    static bool Holds(const QRect& outer, const QRect& inner) {
        return inner.left() >= outer.left() && inner.right() <= outer.right() &&
               inner.top() >= outer.top() && inner.bottom() <= outer.bottom();
    }

    // The pixels for writing, as words, and the words per row. Taken afresh (QImage::bits,
    // which also marks the image as changed for Qt's caches) when `fresh` or while the image is
    // shared (a copy was taken of Image()); otherwise the pointer taken last still holds, as a
    // painter's would.
    uint32_t* Words(bool fresh) {
        if (fresh || words_ == nullptr || !image_.isDetached()) {
            words_ = reinterpret_cast<uint32_t*>(image_.bits());
            wordsPerRow_ = image_.bytesPerLine() / 4;
        }
        return words_;
    }

    int width_ = 0;
    int height_ = 0;
    QImage image_;
    uint32_t* words_ = nullptr;
    qsizetype wordsPerRow_ = 0;
    double devicePixelRatio_ = 1.0;
    QRect lastChange_;
    uint64_t changes_ = 0;
    TCanvas canvas_;

    // A rectangle drawn over and over with the same pens, with lines in between, as an
    // oscilloscope redraws its screen: the bounds of what the lines painted since the last such
    // rectangle, when nothing else has changed the bitmap since. Outside those bounds the
    // bitmap already holds what the next equal rectangle paints, so that one paints only its
    // inside within them and its ring again: the same pixels as a whole rectangle. For the live
    // tone that spares filling about half the image, and the image control paints only the
    // rows that changed (kelvara_bench_cache's WaveformFrame measures both).
    struct TRedraw {
        bool Valid = false;
        QRect Ring; // the rectangle as given
        uint32_t Pen = 0;
        uint32_t Brush = 0;
        QRect Painted;        // the bounds of the pixels painted since inside the ring
        bool OffRing = false; // lines of another colour than the ring's painted on it
    };
    TRedraw redraw_;
    void Forget() { redraw_.Valid = false; }
};

} // namespace ui
